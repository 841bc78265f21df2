// A host program that keeps its signals to itself, as a daemon waiting with sigtimedwait
// does, and uses the kit's libraries loaded with dlopen:
//
//   signal_host before-load|after-load|after-use LIBRARY...
//
// It blocks SIGINT and SIGTERM in its main thread before loading the libraries, after
// loading them, or only after using them (so every thread the libraries made meanwhile
// was started from a thread with the signals open). It uses every library it loaded:
// the printer wrapper opens the printer and makes a timed read, the SANE backend scans
// one page. Then it counts the threads the libraries left running, names each one that
// leaves SIGINT or SIGTERM unblocked and sends itself 20 signals, each of which it must
// take itself with sigtimedwait. A library thread that takes one instead ends the
// process by the signal's default action.
// Exit 0 when every thread blocks them and all 20 arrived.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void BlockStopSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, set, nullptr);
}

template <typename Function>
Function Symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// Opens the first printer, starts a timed read (its worker thread) and closes it again.
bool UsePrinterWrapper(void* library) {
    auto connect = Symbol<int32_t (*)(int32_t*, int32_t)>(library, "Kx72wrap_connect");
    auto read =
        Symbol<int32_t (*)(int32_t, void*, int32_t, uint32_t*, int32_t)>(library, "Kx72wrap_read");
    auto disconnect = Symbol<int32_t (*)(int32_t*)>(library, "Kx72wrap_disconnect");
    if (!connect || !read || !disconnect) return true;  // not the wrapper
    int32_t door = 0;
    if (connect(&door, 0) != 0) return false;
    char buffer[64];
    uint32_t count = 0;
    read(door, buffer, sizeof buffer, &count, 100);  // nothing to read: it times out
    return disconnect(&door) == 0;
}

// Scans one page through the SANE backend (the scanner library's threads run meanwhile).
bool UseSaneBackend(void* library) {
    using Handle = void*;
    auto init = Symbol<int (*)(int*, void*)>(library, "sane_init");
    auto open = Symbol<int (*)(const char*, Handle*)>(library, "sane_open");
    auto start = Symbol<int (*)(Handle)>(library, "sane_start");
    auto read = Symbol<int (*)(Handle, unsigned char*, int, int*)>(library, "sane_read");
    auto cancel = Symbol<void (*)(Handle)>(library, "sane_cancel");
    auto close = Symbol<void (*)(Handle)>(library, "sane_close");
    auto exit = Symbol<void (*)()>(library, "sane_exit");
    if (!init || !open || !start || !read || !cancel || !close || !exit) return true;
    constexpr int kGood = 0, kEof = 5;
    Handle handle = nullptr;
    if (init(nullptr, nullptr) != kGood || open("kx72", &handle) != kGood) return false;
    bool scanned = start(handle) == kGood;
    unsigned char buffer[65536];
    int length = 0, status;
    while (scanned && (status = read(handle, buffer, sizeof buffer, &length)) == kGood) {
    }
    scanned = scanned && status == kEof;
    cancel(handle);
    close(handle);
    exit();
    return scanned;
}

// The names of the threads other than this one that leave SIGINT or SIGTERM unblocked;
// `others` counts the threads other than this one.
std::string ThreadsTakingStopSignals(int* others) {
    *others = 0;
    std::string found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return "(no /proc/self/task)";
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        ++*others;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line, name;
        unsigned long long blocked = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("SigBlk:", 0) == 0)
                std::istringstream(line.substr(7)) >> std::hex >> blocked;
        }
        const unsigned long long stop = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        if ((blocked & stop) != stop) found += " " + tid + "(" + name + ")";
    }
    closedir(tasks);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: signal_host before-load|after-load|after-use LIBRARY...\n");
        return 2;
    }
    const std::string when = argv[1];
    sigset_t stop;
    if (when == "before-load") BlockStopSignals(&stop);
    void* libraries[8] = {};
    const int count = argc - 2 < 8 ? argc - 2 : 8;
    for (int i = 0; i < count; ++i) {
        // Global, so that a library loaded later finds an earlier one by its SONAME.
        libraries[i] = dlopen(argv[2 + i], RTLD_NOW | RTLD_GLOBAL);
        if (libraries[i] == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", argv[2 + i], dlerror());
            return 3;
        }
    }
    if (when == "after-load") BlockStopSignals(&stop);
    for (int i = 0; i < count; ++i) {
        if (!UsePrinterWrapper(libraries[i]) || !UseSaneBackend(libraries[i])) {
            std::fprintf(stderr, "using %s failed\n", argv[2 + i]);
            return 4;
        }
    }
    if (when == "after-use") BlockStopSignals(&stop);

    int others = 0;
    const std::string open_threads = ThreadsTakingStopSignals(&others);
    std::printf("library threads: %d\n", others);
    if (!open_threads.empty())
        std::printf("threads that take SIGINT or SIGTERM:%s\n", open_threads.c_str());
    int received = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const int sent = round % 2 == 0 ? SIGTERM : SIGINT;
        kill(getpid(), sent);
        const timespec limit{5, 0};
        if (sigtimedwait(&stop, nullptr, &limit) == sent) ++received;
    }
    std::printf("received %d of %d\n", received, kRounds);
    std::fflush(stdout);
    return open_threads.empty() && received == kRounds ? 0 : 1;
}
