// The exports that use the link, end to end against the builtin virtual scanner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "tests/support/temp_folder.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72 {
namespace {

// A path that cannot be opened gives an empty string rather than an error, so a log that was never
// written shows up as a failed search in the calling test.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The exports work on process-wide state: environment variables, the selected backend, the
// keep-open setting and the trace file. SetUp therefore starts each test from the builtin base
// model, and TearDown puts back what tests change through the environment, ini file or trace.
class Exports : public ::testing::Test {
  protected:
    // Holds the ini file and the logs. TearDown runs before members are destroyed, so the folder
    // still exists when the trace is pointed at off.log there.
    test::TempFolder dir{"kx72-exports"};
    void SetUp() override { Device("builtin", "base"); }
    void TearDown() override {
        kxClose();
        LoadSetupApi(-1);
        unsetenv("KX72_VIRTUAL_MODEL");
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        SetKeepOpen(false);
        kxTraceSet(2, 0, 0, (dir.path() / "off.log").c_str());
    }
    // Starts over as a fresh process would: the given device and model.
    void Device(const char* selection, const char* model) {
        kxClose();
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        if (selection) {
            setenv("KX72_VIRTUAL_DEVICE", selection, 1);
        } else {
            // Removed rather than set to an empty value, so that the ini file's VIRTUAL entry can
            // decide.
            unsetenv("KX72_VIRTUAL_DEVICE");
        }
        setenv("KX72_VIRTUAL_MODEL", model, 1);
    }
    std::filesystem::path Ini(const std::string& usb_section) {
        const auto path = dir.path() / "kx72lib.ini";
        // Each call overwrites the previous ini file. The stream is a temporary that closes at the
        // end of this statement, so the text is on disk before the path is returned.
        std::ofstream(path) << "[USB]\n" << usb_section;
        return path;
    }
    // Call this before the export whose lines are wanted. The file name is the same each time, so
    // a test that calls it twice finds the earlier lines in the log as well.
    std::filesystem::path Trace() {
        const auto path = dir.path() / "trace.log";
        kxTraceSet(6, 12, 16, path.c_str());
        return path;
    }
    // The trace so far: reopening the log (appending) writes out what it holds.
    static std::string TraceText(const std::filesystem::path& path) {
        kxTraceSet(2, 12, 16, path.c_str());
        return ReadFile(path);
    }
};

TEST_F(Exports, StatusAndInquiryThroughKxGetStatus) {
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    char inquiry[64] = {};
    ASSERT_EQ(kxGetStatus(1, inquiry, sizeof inquiry), KXLIB_OK);
    EXPECT_EQ(inquiry[1], 0x03);
    EXPECT_STREQ(inquiry + 8, "KX72");
    char status[100];
    // The filler makes untouched bytes visible: byte 16 must still be 0x7E after a status reply.
    std::memset(status, 0x7E, sizeof status);
    ASSERT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK);
    EXPECT_EQ(status[2] & 1, 1);
    EXPECT_EQ(status[16], 0x7E) << "sixteen bytes only";
    EXPECT_EQ(kxGetStatus(3, status, sizeof status), -100);
    EXPECT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK) << "the device was closed again";
}

TEST_F(Exports, KxInitResetsADeviceLeftInTheMiddleOfADocument) {
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    // A client that went away during its scan: the document stays in the track.
    ASSERT_EQ(KXLIB_Open(), 1);
    const uint8_t block[kScanBlockBytes] = {0, 0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    char status[kStatusBytes] = {};
    ASSERT_EQ(CMD_Scan(block, status, sizeof status), KXLIB_OK);
    ASSERT_EQ(status[1], DS_SCANNING);
    // Closes the link without ending the scan, which leaves the builtin scanner in DS_SCANNING for
    // the next kxInit to find.
    KXLIB_Close();
    kxClose();

    // Tracing starts only now, so the reset message can come only from the second kxInit.
    const auto trace = Trace();
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    EXPECT_NE(TraceText(trace).find("device left in the middle of a document, reset"),
              std::string::npos);
    ASSERT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK);
    EXPECT_EQ(status[1], DS_IDLE) << "ready again";
    EXPECT_EQ(status[2] & kSensorDocument, kSensorDocument) << "the next document is offered";
}

TEST_F(Exports, ResetAndEject) {
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    EXPECT_EQ(kxReset(0), KXLIB_OK);
    EXPECT_EQ(kxEject(0, 1, 0), KXLIB_OK);
    // The device acknowledges the frame before it moves the document: await the pocket.
    std::string state;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The state is read at least once, and the last reading is kept, so a timeout fails below with
    // the device's actual state in the message.
    do {
        state = link::testing::BuiltinScanner()->Control("STATUS", "");
        if (state.find("pockets=0,1") != std::string::npos) break;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < give_up);
    EXPECT_NE(state.find("pockets=0,1"), std::string::npos) << state;
}

TEST_F(Exports, PipeIoChecksItsArgumentsThenMovesRawBytes) {
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    // Drops the frames recorded so far, so the emptiness check after the loop covers the refused
    // calls alone.
    link::testing::BuiltinScanner()->ClearFrames();
    // One byte more than the largest accepted length of 65536; the last byte serves as a guard
    // against writing too far.
    std::vector<uint8_t> buffer(65537, 0);
    struct Case {
        int pipe, mode;
        unsigned length;
        int result;
    } refused[] = {
        {0, 0, 0, -103}, {0, 0, 65537, -103}, {4, 0, 8, -100}, {-1, 1, 8, -100},
        {1, 2, 8, -101}, {0, 1, 8, -101},     {2, 0, 8, -101}, {3, 0, 8, -101},
    };
    for (const Case& c : refused) {
        // kxPipeIO takes the length by pointer, so each call gets its own copy of the table's
        // value.
        unsigned length = c.length;
        EXPECT_EQ(kxPipeIO(c.pipe, c.mode, buffer.data(), &length), c.result)
            << c.pipe << " " << c.mode;
    }
    EXPECT_TRUE(link::testing::BuiltinScanner()->frames().empty()) << "nothing reached the device";

    const uint8_t status_frame[] = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x03};
    unsigned length = sizeof status_frame;
    // This frame asks for the status that the read from pipe 1 below collects, so the write has to
    // come first.
    ASSERT_EQ(kxPipeIO(0, 0, const_cast<uint8_t*>(status_frame), &length), KXLIB_OK);
    length = 65536;  // the largest reply length passes; a short reply is zero-filled
    // With 0xEE everywhere beforehand, the zeros at 16 and 65535 prove that the tail was filled,
    // and 0xEE at 65536 that filling stopped there.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(kxPipeIO(1, 1, buffer.data(), &length), KXLIB_OK);
    EXPECT_EQ(buffer[0], 0x03);
    EXPECT_EQ(buffer[16], 0);
    EXPECT_EQ(buffer[65535], 0);
    EXPECT_EQ(buffer[65536], 0xEE);

    link::testing::BuiltinScanner()->QueueImageData(3, std::vector<uint8_t>(100, 0x42));
    length = 100;
    ASSERT_EQ(kxPipeIO(3, 1, buffer.data(), &length), KXLIB_OK);
    EXPECT_EQ(buffer[99], 0x42);
}

TEST_F(Exports, ThePlusModelIsFoundAfterTheBaseModelIsNot) {
    Device("builtin", "plus");
    const auto trace = Trace();
    ASSERT_EQ(kxInit(0, nullptr), KXLIB_OK);
    EXPECT_EQ(PlusFlag(), 1);
    const std::string log = TraceText(trace);
    // The log must show the failed open before the Plus model is recognized, which proves the
    // order of the attempts and not just the outcome.
    const auto failed_base = log.find("E\t\tDriverOpenUsb: 0");
    const auto plus = log.find("KX72 PLUS Recognized");
    ASSERT_NE(failed_base, std::string::npos);
    ASSERT_NE(plus, std::string::npos);
    EXPECT_LT(failed_base, plus);
}

TEST_F(Exports, IniSettingsChooseIdsKeepOpenAndTheDevice) {
    // PRODUCTID names the Plus model's id: the Plus device opens as the "base" model.
    Device("builtin", "plus");
    auto trace = Trace();
    ASSERT_EQ(kxInit(0, Ini("PRODUCTID=0x0172\nPRODUCTID_PLUS=0x0999\n").c_str()), KXLIB_OK);
    EXPECT_EQ(PlusFlag(), 0);
    EXPECT_NE(TraceText(trace).find("KX72 Recognized"), std::string::npos);
    kxClose();
    // Neither Device nor TearDown resets the product ids, so they are put back here before the
    // base model is opened below.
    SetProductIds(0x0072, 0x0172);

    // DISABLEOPENCLOSE: the second export reuses the handles of the first.
    for (int keep_open : {0, 1}) {
        Device("builtin", "base");
        trace = Trace();
        ASSERT_EQ(kxInit(0, Ini("DISABLEOPENCLOSE=" + std::to_string(keep_open) + "\n").c_str()),
                  KXLIB_OK);
        char status[16];
        // A baseline taken after kxInit. The log also holds lines from earlier rounds, so only
        // growth beyond this count tells whether the status calls searched again: it must grow
        // with 0 and stay equal with 1.
        const int searches = Count(TraceText(trace), "Attempting to open");
        ASSERT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK);
        ASSERT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK);
        EXPECT_EQ(Count(TraceText(trace), "Attempting to open") > searches, keep_open == 0)
            << keep_open;
        kxClose();
        SetKeepOpen(false);
        LoadSetupApi(-1);
    }

    // VIRTUAL in the ini file selects the device when the environment does not.
    Device(nullptr, "base");
    ASSERT_EQ(kxInit(0, Ini("VIRTUAL=builtin\n").c_str()), KXLIB_OK);
    EXPECT_STREQ(link::testing::BackendName(), "builtin");
}

TEST_F(Exports, AFolderWithoutDaemonIsNoDevice) {
    // The folder is never created, so the selection names neither the builtin scanner nor an
    // existing folder. kxInit and kxGetStatus report this with different codes, -1 and -98.
    Device((dir.path() / "nothing-here").c_str(), "base");
    EXPECT_EQ(kxInit(0, nullptr), -1);
    char status[16];
    EXPECT_EQ(kxGetStatus(2, status, sizeof status), -98);
}

}  // namespace
}  // namespace kx72
