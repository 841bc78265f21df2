// Shared set-up of the wrapper tests: a private folder, the environment the library
// reads at load, the trace redirected to a file, and a fake USB bus whose printers are
// virtual printers behind Unix sockets found through a fake sysfs tree.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/kx72/kx72wrap.h"
#include "printer_wrap/device_node.h"
#include "printer_wrap/usb_ifc.h"
#include "printer_wrap/wrap_testing.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::test {

namespace fs = std::filesystem;

// Takes ints so that values above 0x7F can be listed without a narrowing error. The string keeps
// its own length, so zero bytes count too: {0x03, 0x00, 0x1D} gives a size of 3.
inline std::string command_bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text += static_cast<char>(b);
    return text;
}

// 14 14 1B 14 03 00 1D 00 02: the printer answers with its USB id.
inline const std::string kUsbIdCommand =
    command_bytes({0x14, 0x14, 0x1B, 0x14, 0x03, 0x00, 0x1D, 0x00, 0x02});

// Printers behind sockets in a fake sysfs tree; each entry is (vendor, product) as
// sysfs writes them.
class FakeBus {
  public:
    // Builds, for each entry i, what a lookup by node name needs: class/lp0/device links to
    // devices/1-1/interface, and the id files lie one level above that target, as in real sysfs. A
    // socket named dev/lp0 stands for the node.
    FakeBus(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& printers)
        : root_(root) {
        fs::create_directories(root / "class");
        fs::create_directories(root / "dev");
        for (std::size_t i = 0; i < printers.size(); ++i) {
            const std::string name = "lp" + std::to_string(i);
            const fs::path usb = root / "devices" / ("1-" + std::to_string(i + 1));
            fs::create_directories(usb / "interface");
            std::ofstream(usb / "idVendor") << printers[i].first << "\n";
            std::ofstream(usb / "idProduct") << printers[i].second << "\n";
            fs::create_directories(root / "class" / name);
            fs::create_directory_symlink(usb / "interface", root / "class" / name / "device");
            // The host lives on the heap because the server is built on a reference to it; moving
            // the pointer into hosts_ leaves its address unchanged.
            auto host = std::make_unique<kx72::vprinter::PrinterHost>(
                std::make_shared<kx72::vprinter::Printer>(kx72::vprinter::sample_feed(),
                                                          root / ("print" + std::to_string(i)),
                                                          "ID-" + name));
            auto server = std::make_unique<kx72::vprinter::PrinterSocketServer>(*host);
            std::string error;
            // ASSERT can't be used in a constructor, so a server that fails to start is reported
            // and the loop goes on.
            EXPECT_TRUE(server->start(root / "dev" / name, error)) << error;
            hosts_.push_back(std::move(host));
            servers_.push_back(std::move(server));
        }
        // The roots are switched after the whole tree and its sockets exist; the caller still has
        // to reload the wrapper.
        wrap::testing::SetDiscoveryRoots((root / "class").string(), (root / "dev").string());
    }
    // Servers go before the hosts they refer to, then discovery returns to the system's real
    // folders.
    ~FakeBus() {
        servers_.clear();
        hosts_.clear();
        wrap::testing::SetDiscoveryRoots("/sys/class/usbmisc", "/dev/usb");
    }
    kx72::vprinter::PrinterHost& host(std::size_t i) { return *hosts_.at(i); }

  private:
    fs::path root_;
    std::vector<std::unique_ptr<kx72::vprinter::PrinterHost>> hosts_;
    std::vector<std::unique_ptr<kx72::vprinter::PrinterSocketServer>> servers_;
};

// Every test starts and ends with the wrapper loaded on the builtin device; between the two a test
// may switch to a fake bus. A derived fixture that overrides SetUp or TearDown has to call these.
class WrapFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterised tests have slashes in their names, which would otherwise turn into nested
        // folders.
        for (auto& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps test processes running side by side apart, and the test's name
        // separates tests within one process.
        dir_ = fs::temp_directory_path() / ("kx72wrap_test_" + std::to_string(::getpid())) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        trace_file_ = dir_ / "trace.txt";
        // Values inherited from the caller's shell would change the wrapper's behaviour, so they
        // are dropped before the load below.
        for (const char* variable : {"KX72WRAP_MODE", "ALL_PRINTERS_GOOD", "CHUNK_SIZE", "WLOGERR",
                                     "WLOGMODE", "WLOGFILE", "WLOGSIZE", "KX72_VIRTUAL_FEED"}) {
            ::unsetenv(variable);
        }
        ::setenv("KX72WRAP_DEBUG_FILE", trace_file_.c_str(), 1);
        ::setenv("KX72_VIRTUAL_PRINT_DIR", (dir_ / "printed").c_str(), 1);
        // Comes last because it reloads the wrapper, which must find the environment set above.
        use_builtin();
    }

    void TearDown() override {
        // These hooks belong to the process, not to the fixture, so a test's settings would leak
        // into the next one.
        wrap::testing::SetIdleCloseMs(0);
        wrap::testing::SetStepSleep(nullptr);
        // Destroying the bus restores the discovery roots, so it has to precede the reload.
        bus_.reset();
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        for (const char* variable : {"KX72WRAP_MODE", "CHUNK_SIZE", "ALL_PRINTERS_GOOD"})
            ::unsetenv(variable);
        wrap::testing::Reload();
        ::unsetenv("KX72WRAP_DEBUG_FILE");
        std::error_code ignored;
        // The error code keeps a failed removal from throwing.
        fs::remove_all(dir_, ignored);
        fs::remove(dir_.parent_path(), ignored);  // the process's folder, once it is empty
    }

    // The in-process virtual printer as printer 0.
    void use_builtin() {
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        wrap::testing::Reload();
    }

    // A fake bus with the given printers (discovered through sysfs).
    FakeBus& use_bus(const std::vector<std::pair<std::string, std::string>>& printers) {
        ::unsetenv("KX72_VIRTUAL_DEVICE");
        // The old bus must be gone before the new one is built: assigning over it would run its
        // destructor last, putting the real discovery roots back, and both would want the same
        // folder.
        bus_.reset();
        bus_ = std::make_unique<FakeBus>(dir_ / "bus", printers);
        wrap::testing::Reload();
        return *bus_;
    }

    // Reads the file afresh on each call, so lines written since the last one are seen; a file
    // that doesn't exist gives an empty list.
    std::vector<std::string> trace_lines() const {
        std::ifstream in(trace_file_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::size_t count_trace(const std::string& text) const {
        std::size_t n = 0;
        // Counts lines, not occurrences: a line holding the text twice adds 1.
        for (const auto& line : trace_lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    // Waits (bounded) until the trace holds `times` lines containing `text`.
    bool await_trace(const std::string& text, std::size_t times = 1) const {
        // Polls every 5 ms for up to 10 seconds, on a clock that changes of the system time don't
        // move.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (count_trace(text) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void clear_trace() const { std::ofstream(trace_file_, std::ios::trunc); }

    int32_t connect(int32_t printer = 0) {
        int32_t door = 0;
        // A failed connect is recorded but doesn't stop the test, which then goes on with whatever
        // door holds.
        EXPECT_EQ(Kx72wrap_connect(&door, printer), 0);
        return door;
    }

    // Writes `bytes` and reads one reply (timeout -1).
    std::string exchange(int32_t door, const std::string& bytes) {
        uint32_t count = 0;
        EXPECT_EQ(
            Kx72wrap_write(door, bytes.data(), static_cast<int32_t>(bytes.size()), &count, -1), 0);
        char reply[512];
        EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, -1), 0);
        // The length comes from count, as the reply may hold zero bytes, and is capped at the
        // buffer's 512.
        return std::string(reply, std::min<std::size_t>(count, sizeof reply));
    }

    static std::string usb_id_of(const std::string& reply) {
        // Drops six leading bytes and one trailing byte: a reply of 21 bytes leaves the 14 of
        // "KX72P-USB-0001". Seven bytes or fewer leave no id, so the result is empty.
        return reply.size() > 7 ? reply.substr(6, reply.size() - 7) : std::string();
    }

    fs::path dir_;
    fs::path trace_file_;
    // Null unless the test called use_bus.
    std::unique_ptr<FakeBus> bus_;
};

}  // namespace kx72::test
