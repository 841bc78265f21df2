// A recording device link and engine for the export tests: every call is logged and
// the results are set by the test.
#pragma once

#include <string>
#include <vector>

namespace kx72::test {

struct FakeDevice {
    int setup_result = 1;            // LoadSetupApi(0)
    int open_result = 1;             // KXLIB_Open
    int find_result = 1;             // FindKXDevice
    int command_result = 7;          // every CMD_*
    std::string find_ini;            // the path FindKXDevice was given ("(null)" for none)
    std::vector<std::string> calls;  // "KXLIB_Open", "CMD_Reset", "QU_Clear", ...
};

extern FakeDevice fake;

// Clears the record and restores the default results.
void ResetFake();
// How often `name` was called.
int Calls(const std::string& name);

}  // namespace kx72::test
