// The shared library exports exactly the ten Kx72wrap_ functions, and the operation
// set is chosen from the environment when the library is loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "include/kx72/kx72wrap.h"

namespace {

// Checks the built library from the outside, once by its symbol table and once by loading it. The
// first test compares the names that nm lists with a fixed set, so a missing export fails as well
// as an extra one. The second sets the mode before dlopen, because the library reads it while
// loading, and then calls through pointers from dlsym. If nm cannot be started the name set is
// empty, which fails the comparison.
std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    std::set<std::string> names;
    // The quotes keep a path with spaces together as one shell argument.
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[256];
        // Skips the address, then takes the type letter and the name; 255 leaves room for the NUL.
        // Absolute symbols, type A, are left out since they are not functions.
        if (std::sscanf(line, "%*s %c %255s", &type, name) == 2 && type != 'A') {
            std::string symbol = name;
            // Cuts a version suffix from the '@' on; without one, the whole name is kept.
            names.insert(symbol.substr(0, symbol.find('@')));
        }
    }
    ::pclose(pipe);
    return names;
}

TEST(Exports, ExactlyTheTenFunctions) {
    const std::set<std::string> expected = {"Kx72wrap_connect",        "Kx72wrap_disconnect",
                                            "Kx72wrap_finalization",   "Kx72wrap_geterrno",
                                            "Kx72wrap_initialization", "Kx72wrap_ioctl",
                                            "Kx72wrap_list",           "Kx72wrap_read",
                                            "Kx72wrap_refreshlist",    "Kx72wrap_write"};
    EXPECT_EQ(defined_dynamic_symbols(KX72WRAP_LIBRARY), expected);
}

TEST(Exports, StubModeChosenAtLoad) {
    ::setenv("KX72WRAP_MODE", "lm", 1);
    ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 1);
    void* library = ::dlopen(KX72WRAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ::unsetenv("KX72WRAP_MODE");
    ASSERT_NE(library, nullptr) << ::dlerror();
    // Looked up by name in the handle, so the call reaches the library loaded just now.
    auto connect =
        reinterpret_cast<decltype(&Kx72wrap_connect)>(::dlsym(library, "Kx72wrap_connect"));
    auto geterrno =
        reinterpret_cast<decltype(&Kx72wrap_geterrno)>(::dlsym(library, "Kx72wrap_geterrno"));
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(geterrno, nullptr);
    int32_t door = 0;
    EXPECT_EQ(connect(&door, 0), 1);
    EXPECT_EQ(door, KX72WRAP_NO_DOOR);
    char text[32];
    EXPECT_EQ(geterrno(text, sizeof text), 1);
    EXPECT_STREQ(text, "unimplemented function");
    EXPECT_EQ(::dlclose(library), 0);
}

}  // namespace
