// The builtin device module is found beside the library that asks for it, in the folder
// kx72/ (links resolved), and only when no other user can have put it there; a missing or
// refused module is named in the message; loading it starts no thread. Each case loads a
// copy of the printer wrapper (which looks for its printers while it is being loaded) in
// a child process, so that every case starts with the module not loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "kx72/kx72-builtin-device.so";

struct Load {
    std::string report;  // the child's stderr, then what it found
    int exit_code = -1;
};

// The calling process's threads, counted in /proc.
long ThreadCount() {
    return static_cast<long>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// In a child: loads `library` with KX72_VIRTUAL_DEVICE=builtin, then reports the module
// files mapped into the process ("mapped: PATH") and the threads the load added ("new
// threads: N"; counted against the child's own start, since a sanitizer's runtime may
// keep a thread of its own).
Load LoadInChild(const fs::path& library) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 2);
        close(out[0]);
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        const long threads_before = ThreadCount();
        if (dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            _exit(2);
        }
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            const auto at = line.find('/');
            if (line.find("kx72-builtin-device.so") != std::string::npos && at != std::string::npos)
                std::fprintf(stderr, "mapped: %s\n", line.substr(at).c_str());
        }
        std::fprintf(stderr, "new threads: %ld\n", ThreadCount() - threads_before);
        std::fflush(stderr);
        _exit(0);
    }
    close(out[1]);
    Load load;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) load.report.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    load.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return load;
}

class BuiltinModule : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx72-seam-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "lib");
        fs::copy_file(KX72_WRAP_FILE, Library());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Library() const { return root_ / "lib" / "libkx72wrap.so.1"; }
    fs::path Module() const { return root_ / "lib" / kModule; }
    void PlaceModule(fs::perms perms) {
        fs::create_directories(Module().parent_path());
        fs::copy_file(KX72_BUILTIN_MODULE_FILE, Module());
        fs::permissions(Module(), perms);
    }

    fs::path root_;
};

TEST_F(BuiltinModule, IsLoadedFromTheLibrarysOwnFolderStartingNoThread) {
    PlaceModule(fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const Load load = LoadInChild(Library());
    EXPECT_EQ(load.exit_code, 0) << load.report;
    EXPECT_NE(load.report.find("mapped: " + Module().string()), std::string::npos) << load.report;
    EXPECT_NE(load.report.find("new threads: 0\n"), std::string::npos) << load.report;
    EXPECT_EQ(load.report.find("no builtin virtual device"), std::string::npos) << load.report;
}

TEST_F(BuiltinModule, IsFoundBesideTheRealLibraryWhenTheHostLoadsItThroughALink) {
    PlaceModule(fs::perms::owner_all);
    fs::create_directories(root_ / "app");
    fs::create_symlink(Library(), root_ / "app" / "libkx72wrap.so.1");
    const Load load = LoadInChild(root_ / "app" / "libkx72wrap.so.1");
    EXPECT_NE(load.report.find("mapped: " + Module().string()), std::string::npos) << load.report;
}

TEST_F(BuiltinModule, MissingOrWritableByOthersIsRefusedWithTheFileNamed) {
    struct Case {
        const char* name;
        bool present;
        fs::perms perms;
        std::string message;
    };
    const Case cases[] = {
        {"missing", false, fs::perms::none, Module().string() + " is missing"},
        {"group-writable", true, fs::perms::owner_all | fs::perms::group_write,
         Module().string() + " may be written by other users"},
        {"world-writable", true, fs::perms::owner_all | fs::perms::others_write,
         Module().string() + " may be written by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Module().parent_path());
        if (c.present) PlaceModule(c.perms);
        const Load load = LoadInChild(Library());
        EXPECT_EQ(load.exit_code, 0) << load.report;  // the library loads; it finds no printer
        EXPECT_NE(load.report.find("kx72: no builtin virtual device: " + c.message),
                  std::string::npos)
            << load.report;
        EXPECT_EQ(load.report.find("mapped:"), std::string::npos) << load.report;
    }
}

}  // namespace
