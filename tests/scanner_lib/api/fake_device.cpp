/*
 * Replaces the device link, command and queue functions with stubs that talk to no hardware. Most
 * append their name, some with their arguments, to one shared record, and many return a result the
 * test chose beforehand. A test resets the record, sets results, runs the code under test and then
 * counts entries.
 */
#include "tests/scanner_lib/api/fake_device.h"

#include <algorithm>

#include "scanner_lib/engine/engine_life.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/link/device_link.h"

namespace kx72::test {

FakeDevice fake;

void ResetFake() {
    // Also empties the call list and the recorded path, but leaves the global isCmdExecutable as
    // the last test left it.
    fake = FakeDevice{};
}

int Calls(const std::string& name) {
    // Matches whole entries, so arguments must be spelled out: "CMD_Eject" does not count
    // "CMD_Eject(1)".
    return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), name));
}

}  // namespace kx72::test

namespace kx72 {

using kx72::test::fake;

int LoadSetupApi(int mode) {
    fake.calls.push_back("LoadSetupApi(" + std::to_string(mode) + ")");
    return fake.setup_result;
}
int KXLIB_Open() {
    fake.calls.push_back("KXLIB_Open");
    return fake.open_result;
}
int KXLIB_Close() {
    fake.calls.push_back("KXLIB_Close");
    // A side effect beyond the record: code under test sees commands as executable after a close.
    isCmdExecutable = 1;
    return 1;
}

void ReleaseTransport() {}
int FindKXDevice(const char* ini_path) {
    fake.calls.push_back("FindKXDevice");
    // A std::string must not be built from a null pointer, hence the substitute text.
    fake.find_ini = ini_path ? ini_path : "(null)";
    return fake.find_result;
}
int CMD_Reset() {
    fake.calls.push_back("CMD_Reset");
    return fake.command_result;
}
// The buffer is never written, so callers keep whatever it held.
int CMD_GetStatus(char*, int length) {
    fake.calls.push_back("CMD_GetStatus(" + std::to_string(length) + ")");
    return fake.command_result;
}
int CMD_Inquiry(char*, int length) {
    fake.calls.push_back("CMD_Inquiry(" + std::to_string(length) + ")");
    return fake.command_result;
}
int CMD_Eject(int pocket) {
    fake.calls.push_back("CMD_Eject(" + std::to_string(pocket) + ")");
    return fake.command_result;
}
int CMD_GenWrite(const void*, unsigned length) {
    fake.calls.push_back("CMD_GenWrite(" + std::to_string(length) + ")");
    return fake.command_result;
}
int CMD_GenRead(void*, unsigned length) {
    fake.calls.push_back("CMD_GenRead(" + std::to_string(length) + ")");
    return fake.command_result;
}
int CMD_GenImage(int side, void*, unsigned length) {
    fake.calls.push_back("CMD_GenImage(" + std::to_string(side) + "," + std::to_string(length) +
                         ")");
    return fake.command_result;
}

void QU_Init() {
    fake.calls.push_back("QU_Init");
}
int QU_Clear() {
    fake.calls.push_back("QU_Clear");
    return 1;
}
void EngineUnload() {
    fake.calls.push_back("EngineUnload");
}

}  // namespace kx72
