/*
 * Test support that runs printer flows against the real wrapper functions while noting each
 * connect, disconnect, read and write. RecordingLibrary hands out the rec_ functions, which call
 * the wrapper first and then append to one list shared by the whole process. ScriptedOperator
 * plays the person from prepared answers and files and logs the events in order.
 * VirtualPrinterFixture sets up the virtual device through environment variables and empties the
 * shared list, so it has to exist before a flow starts.
 */
#include "flow_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kx72wrap.h"
#include "kx72wrap_internal.h"
#include "printer_flows_testing.h"
#include "printer_host.h"

namespace kx72::printer::test {
namespace fs = std::filesystem;
namespace {

// Guards calls, which a flow may extend on one thread while a test reads it on another.
std::mutex calls_mutex;
// Global because the rec_ functions are plain functions without an object to write to. All
// RecordingLibrary objects therefore see the same list.
std::vector<WrapperCall> calls;

// Runs after the wrapper call has returned, so the lock is not held during device work and the
// list follows the order in which calls finished.
void record(const char* name, int32_t result, Bytes bytes = {}) {
    std::lock_guard lock(calls_mutex);
    calls.push_back({name, result, std::move(bytes)});
}

int32_t rec_connect(int32_t* door, int32_t printer) {
    const int32_t result = Kx72wrap_connect(door, printer);
    record("connect", result);
    return result;
}
int32_t rec_disconnect(int32_t* door) {
    const int32_t result = Kx72wrap_disconnect(door);
    record("disconnect", result);
    return result;
}
int32_t rec_read(int32_t door, void* buffer, int32_t length, uint32_t* count, int32_t timeout) {
    const int32_t result = Kx72wrap_read(door, buffer, length, count, timeout);
    // Limits the copy to the caller's buffer: with length 16 and a count of 20, 16 bytes are kept.
    // A failed read is recorded without bytes.
    const auto stored = std::min<uint32_t>(*count, static_cast<uint32_t>(length));
    record("read", result, Bytes(static_cast<const char*>(buffer), result == 0 ? stored : 0));
    return result;
}
int32_t rec_write(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                  int32_t timeout) {
    const int32_t result = Kx72wrap_write(door, buffer, length, count, timeout);
    // Keeps the bytes the caller asked to send, whatever the result and count say, so Written()
    // also lists failed or partial writes.
    record("write", result, Bytes(static_cast<const char*>(buffer), length));
    return result;
}

}  // namespace

bool RecordingLibrary::Load(std::string& failure) {
    // An empty load_failure means success; any other text makes the load fail with that message.
    failure = load_failure;
    return load_failure.empty();
}

WrapperApi RecordingLibrary::Api() const {
    // The error number query goes straight to the wrapper and leaves no entry in the list.
    return {rec_connect, rec_disconnect, rec_read, rec_write, Kx72wrap_geterrno};
}

void RecordingLibrary::Finalize() {
    if (load_failure.empty()) Kx72wrap_finalization();
}

std::vector<WrapperCall> RecordingLibrary::Calls() const {
    // Returns a copy made under the lock, so callers can walk through it while a flow goes on
    // recording.
    std::lock_guard lock(calls_mutex);
    return calls;
}

std::vector<std::string> RecordingLibrary::CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call.name);
    return names;
}

std::vector<Bytes> RecordingLibrary::Written() const {
    std::vector<Bytes> written;
    for (const auto& call : Calls()) {
        if (call.name == "write") written.push_back(call.bytes);
    }
    return written;
}

void RecordingLibrary::Clear() {
    std::lock_guard lock(calls_mutex);
    calls.clear();
}

bool ScriptedOperator::Ask(const std::string& text, const std::string& title) {
    events.push_back("ask " + title + "|" + text);
    // With no answers left the operator agrees, so a test scripts answers only up to the last
    // refusal it needs.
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
    // An empty name stands for a file dialog closed without a choice.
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
        // rfind from position 0 is a test for the prefix; the space in it keeps other event words
        // out.
        if (event.rfind("ask ", 0) == 0 || event.rfind("inform ", 0) == 0) boxes.push_back(event);
    }
    return boxes;
}

VirtualPrinterFixture::VirtualPrinterFixture(const std::string& feed, bool present) {
    static int serial = 0;
    // Process id and serial number keep apart both parallel test processes and several fixtures in
    // one process.
    dir_ = fs::temp_directory_path() /
           ("kx72_flows_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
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
    // Comes after the variables are set, so the reload takes place with this fixture's feed and
    // device in the environment.
    kx72wrap::testhooks::reload();
    testing::SetPauseHook([this](int ms) {
        std::lock_guard lock(mutex_);
        // The hook only notes the length and returns, so tests can check the pauses afterwards.
        pauses_.push_back(ms);
    });
    std::lock_guard lock(calls_mutex);
    calls.clear();
}

VirtualPrinterFixture::~VirtualPrinterFixture() {
    // The hook holds this object's address, so it is removed before the object goes away.
    testing::SetPauseHook({});
    ::unsetenv("KX72_VIRTUAL_FEED");
    ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    kx72wrap::testhooks::reload();
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor.
    fs::remove_all(dir_, ignored);
}

std::vector<int> VirtualPrinterFixture::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    // Room for a space, two hex digits and the closing zero. The bytes 1B 0C give "1B 0C", with no
    // space in front of the first.
    char part[4];
    // Unsigned, because a negative char would be widened and printed with leading FF digits.
    for (unsigned char byte : bytes) {
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", byte);
        text += part;
    }
    return text;
}

}  // namespace kx72::printer::test
