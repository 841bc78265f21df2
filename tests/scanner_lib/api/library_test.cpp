// The built shared library as a host sees it: its exported names, a C caller, and a
// copy loaded with dlopen beside its own kx72lib.ini (load and unload actions).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
// g++ 12 at -O1 reports a false "maybe uninitialized" inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string>

#include "tests/scanner_lib/api/c_header_check.h"
#include "tests/scanner_lib/frame/test_files.h"

namespace {

// Compared as a set, so the order in which nm prints symbols is irrelevant, while a missing name
// and an extra one both fail the test.
const std::set<std::string> kExports = {"kxClose",
                                        "kxEject",
                                        "kxFree",
                                        "kxGetBuffer",
                                        "kxGetErrorDescription",
                                        "kxGetStatus",
                                        "kxInit",
                                        "kxMultiPageAppend",
                                        "kxMultiPageClose",
                                        "kxMultiPageOpen",
                                        "kxPipeIO",
                                        "kxPostProcess",
                                        "kxReset",
                                        "kxSaveFormat",
                                        "kxScan",
                                        "kxScanFeeder",
                                        "kxScanRaw",
                                        "kxSetEvent",
                                        "kxSetParam",
                                        "kxStop",
                                        "kxTrace",
                                        "kxTraceSet"};

std::string RunCommand(const std::string& command) {
    std::string out;
    // The deleter closes the pipe on every return path and is not run when popen gave null. In
    // that case the caller gets an empty string, the same as for a command that printed nothing.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    // Only the n bytes of each read are appended, so a short last chunk adds no stale data; a read
    // of 0 ends the loop.
    std::array<char, 4096> chunk{};
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
    return out;
}

TEST(Library, ExportsTheTwentyTwoNamesAndNothingElse) {
    const std::string out = RunCommand("nm -D --defined-only " KX72LIB_PATH);
    std::set<std::string> names;
    // Captures the type letter and the name up to any version suffix: "0000000000001a20 T
    // kxInit@@V1" yields "T" and "kxInit". Lines that do not start with a hexadecimal address are
    // skipped.
    std::regex symbol(R"(^[0-9a-f]+ ([A-Za-z]) ([^@\s]+))");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, symbol)) continue;
        // Its name would otherwise land in the set and break the comparison with kExports.
        if (m[1] == "A") continue;  // the version node
        names.insert(m[2]);
    }
    EXPECT_EQ(names, kExports) << out;
}

TEST(Library, SecondNameIsTheSameLibrary) {
    const std::filesystem::path std_name =
        std::filesystem::path(KX72LIB_PATH).parent_path() / "libkx72libstd.so";
    ASSERT_TRUE(std::filesystem::exists(std_name));
    // Compares file identity after following links, so a symbolic or hard link passes but a
    // separate file with the same bytes does not.
    EXPECT_TRUE(std::filesystem::equivalent(std_name, KX72LIB_PATH));
}

TEST(Library, UsableFromC) {
    EXPECT_EQ(kx72_c_export_count(), 22);
    EXPECT_EQ(kx72_c_ok(), 1);
    char text[74];
    EXPECT_EQ(kx72_c_describe(-1, text), 1);
    EXPECT_STREQ(text, "Device Not Found");
    EXPECT_EQ(kx72_c_set_event(0), -99);  // no kxInit yet: the library is not executable
}

// A private copy of the library with a kx72lib.ini beside it.
class LoadedCopy : public ::testing::Test {
  protected:
    // Copying gives the loader a different file, so it maps a separate instance with its own
    // globals and its own load actions. Nothing is loaded yet, which leaves the test free to add
    // an ini first.
    void SetUp() override {
        folder_ = dir_.File("lib");
        std::filesystem::create_directories(folder_);
        library_ = folder_ + "/libkx72lib.so";
        std::filesystem::copy_file(KX72LIB_PATH, library_);
        log_ = dir_.File("kx72.log");
    }
    // Call this before Open, since the configuration is picked up while the library loads.
    void WriteIni(const std::string& text) {
        kx72::test::WriteFile(folder_ + "/kx72lib.ini", text);
    }
    void Open() {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL
        // keeps the copy's names out of global lookup, so tests reach them through Fn.
        handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void Close() {
        ASSERT_EQ(dlclose(handle_), 0);
        // Keeps TearDown from closing the same handle a second time.
        handle_ = nullptr;
    }
    void TearDown() override {
        // Reached with a live handle when a failed assertion ended the test before its own Close.
        if (handle_) dlclose(handle_);
    }
    template <typename F>
    F* Fn(const char* name) {
        // F is a plain function type such as int(int). The result is null for an unknown name and
        // must not be called after Close has unloaded the copy.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

    kx72::test::TempDir dir_;
    std::string folder_, library_, log_;
    void* handle_ = nullptr;
};

TEST_F(LoadedCopy, BannersAtLoadAndUnload) {
    WriteIni("[LOG]\nTRACELEVEL=3\nMODE=2\nFILENAME=" + log_ + "\n");
    Open();
    const std::string opened = kx72::test::ReadFile(log_);
    // rfind with start 0 can match only at the very beginning, so this is a prefix test: the log
    // has to open with the newline and the banner.
    EXPECT_EQ(opened.rfind("\n***************** Starting Session: Version: 1.38 ", 0), 0u)
        << opened;
    const auto messages = kx72::test::ReadTraceMessages(log_);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "KX72LIB.DLL V. 137 0");
    EXPECT_EQ(messages[1], "Using configuration: " + folder_ + "/kx72lib.ini");
    Close();
    // Read after Close because the closing banner is written at unload. The dot does not cross a
    // newline, so the banner must fit on one line, and the end anchor requires it to be the last
    // one.
    EXPECT_TRUE(std::regex_search(kx72::test::ReadFile(log_),
                                  std::regex(R"(\*{17}  Closing Session: .*\*{17}\n$)")));
}

TEST_F(LoadedCopy, NoIniNoLog) {
    // With no WriteIni call, this also checks through the assertions in Open and Close that a
    // missing configuration does not stop the library from loading.
    Open();
    Close();
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(LoadedCopy, ReadyWithoutDevice) {
    WriteIni("[LOG]\nTRACELEVEL=3\nMODE=2\nFILENAME=" + log_ + "\n");
    Open();
    // dlsym carries no type information, so the compiler cannot check these signatures; they have
    // to be kept in step with the exported functions by hand.
    auto set_param = Fn<int(int, const char*)>("kxSetParam");
    auto init = Fn<int(int, const char*)>("kxInit");
    auto scan = Fn<int(int, int, int, char*, unsigned*)>("kxScan");
    auto stop = Fn<int()>("kxStop");
    auto reset = Fn<int(int)>("kxReset");
    auto close = Fn<int()>("kxClose");
    ASSERT_TRUE(set_param && init && scan && stop && reset && close);

    // Loaded: nothing is executable yet.
    EXPECT_EQ(set_param(32, "600"), -99);
    EXPECT_EQ(stop(), -98);
    // kxInit without a device: -1, the library is ready but not initialised.
    EXPECT_EQ(init(0, nullptr), -1);
    // The same call returned -99 before kxInit, so even a kxInit that fails with -1 changes the
    // state enough for parameters to be accepted.
    EXPECT_EQ(set_param(32, "600"), 1);
    char codeline[64];
    unsigned length = sizeof codeline;
    // Scanning, resetting and closing need more than that ready state and are still refused with
    // -98, the code kxStop gave before kxInit.
    EXPECT_EQ(scan(0, 0, 5000, codeline, &length), -98);
    EXPECT_EQ(reset(0), -98);
    EXPECT_EQ(close(), -98);
    Close();
    // The message is searched for at any position, because the load messages and those of the
    // other calls share this log.
    const auto messages = kx72::test::ReadTraceMessages(log_);
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "kxInit.FindKXDevice(): Device not found!"),
        messages.end())
        << kx72::test::ReadFile(log_);
}

}  // namespace
