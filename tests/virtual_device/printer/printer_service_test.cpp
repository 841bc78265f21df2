// The printer service of the daemon: its socket in the device folder reached through
// kx72wrap, and its control verb.
#include "virtual_device/printer/printer_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "include/kx72/kx72wrap.h"
#include "printer_wrap/wrap_testing.h"

namespace kx72::vprinter {
namespace {

namespace fs = std::filesystem;

// Drives one printer service from start to stop, with the wrapper calls and the control verb
// acting on the same service object. A feed with a single document is loaded first, then the
// service starts in a device folder, and the environment points the wrapper there before the first
// connect. One command and its reply are exchanged, then unplugging and plugging through Control()
// must show up in the result of the next connect.
TEST(PrinterService, ServesTheFeedThroughTheFolderAndTakesControlLines) {
    // The process id in the name keeps parallel runs apart, and remove_all clears what an earlier
    // run with the same id left.
    const fs::path dir = fs::temp_directory_path() / ("kx72_service_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "device");
    std::ofstream(dir / "feed.ini") << "[one]\nCODELINE=<42<\nSTRIPE=9\n";
    kx72::virt::Feed feed;
    std::string error;
    ASSERT_TRUE(feed.Load(dir / "feed.ini", &error)) << error;
    kx72::virt::EventLog log;
    PrinterService service(feed, &log, dir / "pages");
    ASSERT_TRUE(service.Start(dir / "device", &error)) << error;

    ::setenv("KX72_VIRTUAL_DEVICE", (dir / "device").c_str(), 1);
    ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 1);
    kx72::wrap::testing::Reload();
    int32_t door = 0;
    ASSERT_EQ(Kx72wrap_connect(&door, 0), 0);
    // The explicit length 6 keeps the final zero byte, which would otherwise end the string. "5R"
    // is a separate literal because \x00 would take the 5 as another hex digit. Eight bytes are
    // sent.
    const std::string cheque = std::string("\x14\x14\x1B\x14\x02\x00", 6) + "5R";
    uint32_t count = 0;
    ASSERT_EQ(Kx72wrap_write(door, cheque.data(), static_cast<int32_t>(cheque.size()), &count, -1),
              0);
    char reply[100];
    ASSERT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, -1), 0);
    // Drops seven bytes before the code line and one after it, so the expected four characters
    // mean a count of 12.
    EXPECT_EQ(std::string(reply + 7, count - 8), "<42<");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);

    std::string answer;
    EXPECT_FALSE(service.Control("STATUS", "", &answer));
    ASSERT_TRUE(service.Control("PRINTER", "status", &answer));
    // rfind from position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the answer open.
    EXPECT_EQ(answer.rfind("OK present document 0 stripe \"9\"", 0), 0u) << answer;
    ASSERT_TRUE(service.Control("PRINTER", "UNPLUG", &answer));
    EXPECT_EQ(Kx72wrap_connect(&door, 0), 516);
    ASSERT_TRUE(service.Control("PRINTER", "PLUG", &answer));
    EXPECT_EQ(Kx72wrap_connect(&door, 0), 0);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);

    service.Stop();
    EXPECT_FALSE(fs::exists(dir / "device" / kPrinterNodeName));
    ::unsetenv("KX72_VIRTUAL_DEVICE");
    kx72::wrap::testing::Reload();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kx72::vprinter
