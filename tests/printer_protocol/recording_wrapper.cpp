/*
 * Passes wrapper calls on to a real library and keeps a list of them for tests to inspect. Load
 * stores the inner library's functions, and Api then hands out recording functions that call those
 * and note the outcome. Because these are plain functions with no object to refer to, the list and
 * the stored functions are shared by the whole process. Load must therefore succeed before a
 * function from Api is used, and a second recorder would clear the first one's list.
 */
#include "tests/printer_protocol/recording_wrapper.h"

#include <algorithm>
#include <cstdio>

namespace kx72::test {
namespace {

std::mutex calls_mutex;
std::vector<WrapperCall> calls;
printer::WrapperApi target{};

void record(const char* name, int32_t result, printer::Bytes bytes = {}) {
    // The lock is taken only after the real call has returned, so a slow read does not block other
    // threads. Entries are therefore in order of completion.
    std::lock_guard lock(calls_mutex);
    calls.push_back({name, result, std::move(bytes)});
}

int32_t rec_connect(int32_t* door, int32_t printer) {
    const int32_t result = target.connect(door, printer);
    record("connect", result);
    return result;
}
int32_t rec_disconnect(int32_t* door) {
    const int32_t result = target.disconnect(door);
    record("disconnect", result);
    return result;
}
int32_t rec_read(int32_t door, void* buffer, int32_t length, uint32_t* count, int32_t timeout) {
    const int32_t result = target.read(door, buffer, length, count, timeout);
    // The reported count is capped at the buffer length, so the copy stays inside the buffer. A
    // failed read is recorded without bytes.
    const auto stored = std::min<uint32_t>(*count, static_cast<uint32_t>(length));
    record("read", result,
           printer::Bytes(static_cast<const char*>(buffer), result == 0 ? stored : 0));
    return result;
}
int32_t rec_write(int32_t door, const void* buffer, int32_t length, uint32_t* count,
                  int32_t timeout) {
    const int32_t result = target.write(door, buffer, length, count, timeout);
    // The bytes offered are recorded in full, even when the write fails or takes fewer.
    record("write", result, printer::Bytes(static_cast<const char*>(buffer), length));
    return result;
}
int32_t rec_geterrno(char* text, uint32_t size) {
    return target.geterrno(text, size);
}

}  // namespace

RecordingLibrary::RecordingLibrary(printer::WrapperLibrary& inner) : inner_(inner) {
    Clear();
}

RecordingLibrary::~RecordingLibrary() {
    Clear();
}

bool RecordingLibrary::Load(std::string& failure) {
    // A scripted failure returns before the inner library is touched.
    if (!load_failure.empty()) {
        failure = load_failure;
        return false;
    }
    if (!inner_.Load(failure)) return false;
    std::lock_guard lock(calls_mutex);
    target = inner_.Api();
    return true;
}

printer::WrapperApi RecordingLibrary::Api() const {
    return {rec_connect, rec_disconnect, rec_read, rec_write, rec_geterrno};
}

void RecordingLibrary::Finalize() {
    inner_.Finalize();
    record("finalization", 0);
}

std::vector<WrapperCall> RecordingLibrary::Calls() const {
    std::lock_guard lock(calls_mutex);
    return calls;
}

std::vector<std::string> RecordingLibrary::CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call.name);
    return names;
}

std::vector<printer::Bytes> RecordingLibrary::Written() const {
    std::vector<printer::Bytes> written;
    for (const auto& call : Calls()) {
        if (call.name == "write") written.push_back(call.bytes);
    }
    return written;
}

void RecordingLibrary::Clear() {
    std::lock_guard lock(calls_mutex);
    calls.clear();
}

std::string hex(const printer::Bytes& bytes) {
    std::string text;
    char part[4];
    for (unsigned char byte : bytes) {
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", byte);
        text += part;
    }
    return text;
}

}  // namespace kx72::test
