// The log folder, and the start-up step that keeps the library's own log out of the
// current folder.
//
// The scanner library opens its log while it is loaded, before main(), from the
// [LOG] section of the kx72lib.ini beside it; a relative FILENAME (the default is
// "kx72lib.log") is then relative to the current folder, which for kx72 scan is
// often the folder of the scans. The executable's pre-initialisation step runs
// before any library's constructor: when that settings file exists, it moves the
// process into the log folder for the library's load, and the executable's own
// constructor moves it back before main(). Nothing else happens in between.
//
// That step runs before the initialisers of every shared object, preloaded ones too
// (umockdev, fakeroot, sanitizer runtimes), whose wrappers of the C library's file calls
// are not ready then; so it makes its file-system calls as plain system calls.
#include "tools/log_folder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/kx72/kx72lib.h"

namespace kx72::cli {

namespace {

// The file-system calls of the start-up step, past any preloaded wrapper.
int RawMkdir(const char* path, mode_t mode) {
    return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}
int RawOpen(const char* path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}
int RawClose(int fd) {
    return static_cast<int>(::syscall(SYS_close, fd));
}
bool RawExists(const char* path) {
    return ::syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
}
bool RawIsFolder(const char* path) {
    const int fd = RawOpen(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    RawClose(fd);
    return true;
}

// getenv() over `env`: before the C library has started, only the environment handed to
// the pre-initialisation step is there.
const char* Find(char** env, const char* name) {
    const std::size_t length = std::strlen(name);
    for (char** entry = env; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

bool FolderPath(char** env, char* out, std::size_t size) {
    const char* state = Find(env, "XDG_STATE_HOME");
    int n;
    if (state != nullptr && state[0] == '/') {
        n = std::snprintf(out, size, "%s/kx72", state);
    } else {
        const char* home = Find(env, "HOME");
        if (home == nullptr || home[0] != '/') return false;
        n = std::snprintf(out, size, "%s/.local/state/kx72", home);
    }
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

bool LogFolderPath(char* out, std::size_t size) {
    return FolderPath(environ, out, size);
}

bool MakeLogFolder(const char* path) {
    char partial[4096];
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) return false;
    for (std::size_t i = 1; i <= length; ++i) {
        if (i < length && path[i] != '/') continue;
        std::memcpy(partial, path, i);
        partial[i] = '\0';
        if (RawMkdir(partial, 0700) != 0 && errno != EEXIST) return false;
    }
    return RawIsFolder(path);
}

namespace {

int g_start_folder = -1;  // the current folder while the libraries load

// True when the settings file the library reads at its load exists.
bool LibrarySettingsExist() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kxInit), &info) == 0 || info.dli_fname == nullptr)
        return false;
    char ini[4096];
    const char* slash = std::strrchr(info.dli_fname, '/');
    const int folder = slash ? static_cast<int>(slash - info.dli_fname) + 1 : 0;
    const int n = std::snprintf(ini, sizeof ini, "%.*skx72lib.ini", folder, info.dli_fname);
    return n > 0 && static_cast<std::size_t>(n) < sizeof ini && RawExists(ini);
}

void EnterLogFolder(int, char**, char** env) {
    if (!LibrarySettingsExist()) return;
    char folder[4096];
    if (!FolderPath(env, folder, sizeof folder) || !MakeLogFolder(folder)) return;
    const int start = RawOpen(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) return;
    if (::syscall(SYS_chdir, folder) != 0) {
        RawClose(start);
        return;
    }
    g_start_folder = start;
}

__attribute__((constructor(101))) void LeaveLogFolder() {
    if (g_start_folder < 0) return;
    if (::fchdir(g_start_folder) != 0) {
        std::fprintf(stderr, "kx72: cannot return to the current folder\n");
        std::_Exit(1);
    }
    ::close(g_start_folder);
    g_start_folder = -1;
}

}  // namespace

__attribute__((section(".preinit_array"),
               used)) void (*const kEnterLogFolder)(int, char**, char**) = EnterLogFolder;

}  // namespace kx72::cli
