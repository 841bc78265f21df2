/*
 * Implements a scripted operator, a wrapper library over linked functions, and a temporary virtual
 * printer for driving the printer flows. The fixture describes its device in process-wide
 * environment variables and then reloads the wrapper, so two fixtures must not be alive together:
 * both would share one device and one pause hook. The operator takes answers and files from the
 * front of its queues and appends everything to one event list, which keeps the order across
 * questions, messages and results.
 */
#include "tests/printer_protocol/flow_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "include/kx72/kx72wrap.h"
#include "printer_protocol/printer_protocol_testing.h"
#include "printer_wrap/wrap_testing.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::test {
namespace fs = std::filesystem;

printer::WrapperApi LinkedLibrary::Api() const {
    return {Kx72wrap_connect, Kx72wrap_disconnect, Kx72wrap_read, Kx72wrap_write,
            Kx72wrap_geterrno};
}

void LinkedLibrary::Finalize() {
    Kx72wrap_finalization();
}

bool ScriptedOperator::Ask(const std::string& text, const std::string& title) {
    events.push_back("ask " + title + "|" + text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedOperator::Inform(const std::string& text, const std::string& title) {
    events.push_back("inform " + title + "|" + text);
}

std::string ScriptedOperator::ChooseFile() {
    events.push_back("choose");
    if (files.empty()) return {};
    std::string file = files.front();
    files.pop_front();
    return file;
}

void ScriptedOperator::ClearResult(bool transparent) {
    events.push_back(transparent ? "clear transparent" : "clear");
}

void ScriptedOperator::ShowResult(const std::string& title, const std::string& value) {
    events.push_back("result " + title + "|" + value);
}

std::vector<std::string> ScriptedOperator::Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& event : events) {
        // Searching from position 0 makes this a prefix test, so a result line whose value happens
        // to contain "ask " is not taken for a box.
        if (event.rfind("ask ", 0) == 0 || event.rfind("inform ", 0) == 0) boxes.push_back(event);
    }
    return boxes;
}

VirtualPrinterFixture::VirtualPrinterFixture(const std::string& feed, bool present) {
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("kx72_flows_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    // Process ids are reused, so a folder of the same name may remain from an earlier run.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "device");
    if (!feed.empty()) {
        std::ofstream(dir_ / "feed.ini") << feed;
        ::setenv("KX72_VIRTUAL_FEED", (dir_ / "feed.ini").c_str(), 1);
    } else {
        ::unsetenv("KX72_VIRTUAL_FEED");
    }
    // An empty device folder: a virtual device without a printer.
    ::setenv("KX72_VIRTUAL_DEVICE", present ? "builtin" : (dir_ / "device").c_str(), 1);
    ::setenv("KX72_VIRTUAL_PRINT_DIR", (dir_ / "pages").c_str(), 1);
    ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 1);
    // Comes after the variables are set, so the reload sees the new device and feed.
    kx72::wrap::testing::Reload();
    printer::testing::SetPauseHook([this](int ms) {
        std::lock_guard lock(mutex_);
        pauses_.push_back(ms);
    });
}

VirtualPrinterFixture::~VirtualPrinterFixture() {
    // The hook captures this object and must go before the members it writes to.
    printer::testing::SetPauseHook({});
    ::unsetenv("KX72_VIRTUAL_FEED");
    ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    kx72::wrap::testing::Reload();
    // With an error code the removal reports file system errors without throwing, and a throw from
    // a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<int> VirtualPrinterFixture::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

}  // namespace kx72::test
