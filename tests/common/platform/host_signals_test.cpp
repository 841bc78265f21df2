// The kit's libraries leave a host's signals to the host: every thread they start blocks
// the asynchronous signals, whether the host blocked them before loading the libraries,
// after loading them or only after using them, and loading starts no thread at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/signal_blocked_thread.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// With a null set the first argument is ignored and the call only reads the mask.
sigset_t MaskOfThisThread() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(SignalBlockedThread, BlocksEveryAsynchronousSignalAndLeavesTheCallerAsItWas) {
    const sigset_t before = MaskOfThisThread();
    sigset_t seen;
    std::thread thread =
        kx72::platform::StartSignalBlockedThread([&seen](int) { seen = MaskOfThisThread(); }, 0);
    // `seen` belongs to the other thread until this join and may be read only after it.
    thread.join();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGPIPE, SIGALRM})
        EXPECT_EQ(sigismember(&seen, signal), 1) << signal;
    // A fault of the thread's own code must still reach its handler.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&seen, fault), 0) << fault;
    const sigset_t after = MaskOfThisThread();
    // Compared signal by signal, as sigset_t has no equality of its own.
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
}

// A failed spawn leaves these defaults: exit code -1, signal 0 and no output. An exit code of -1
// with signal 0 therefore means that the host never ran.
struct HostRun {
    int exit_code = -1;  // -1: ended by a signal
    int signal = 0;
    std::string out;
};

class HostSignals : public ::testing::TestWithParam<const char*> {
  protected:
    // Run hands this folder to the host as SANE_CONFIG_DIR, so the file must be complete before
    // the host starts.
    void SetUp() override {
        root_ = temp_.path();
        FILE* conf = std::fopen((root_ / "kx72.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        std::fputs("wait 200\n", conf);
        std::fclose(conf);
    }

    // Starts the host program with `when` and the library paths as arguments, waits for it to end
    // and returns its status with its standard output. `when` also names the output file.
    HostRun Run(const std::string& when, const std::vector<std::string>& libraries) {
        std::vector<std::string> args = {KX72_SIGNAL_HOST, when};
        args.insert(args.end(), libraries.begin(), libraries.end());
        // This is the host's whole environment; apart from the lock folder below, nothing of the
        // test's own is passed on.
        std::vector<std::string> env_text = {
            "KX72_VIRTUAL_DEVICE=builtin",
            "SANE_CONFIG_DIR=" + root_.string(),
            "TMPDIR=" + root_.string(),
            "KX72_VIRTUAL_PRINT_DIR=" + (root_ / "printed").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
        };
        if (const char* locks = getenv("KX72_LOCK_DIR"))
            env_text.push_back(std::string("KX72_LOCK_DIR=") + locks);
        // These point into the strings of `args` and `env_text`. Both vectors must be complete by
        // now, since growing them could move the strings, and must live until the spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path out = root_ / (when + ".out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A file and not a pipe: nobody reads while waitpid blocks, and a full pipe would stop the
        // host for good. Standard error stays the test's.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        HostRun run;
        // posix_spawn returns an error number rather than -1, and does not search PATH, so argv[0]
        // has to be a path.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        FILE* file = std::fopen(out.c_str(), "r");
        if (file != nullptr) {
            // A line over 511 characters arrives in pieces, which are joined again in `out`.
            char line[512];
            while (std::fgets(line, sizeof line, file) != nullptr) run.out += line;
            std::fclose(file);
        }
        return run;
    }

    kx72::test::TempFolder temp_{"kx72-host-signals"};
    fs::path root_;
};

TEST_P(HostSignals, TheHostReceivesEverySignalItself) {
    const HostRun run = Run(GetParam(), {KX72_LIB_FILE, KX72_WRAP_FILE, KX72_SANE_FILE});
    // Checked first because a signal that the host does not handle may end it, and then the output
    // says little.
    EXPECT_EQ(run.signal, 0) << "the host was ended by signal " << run.signal << "\n" << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("received 20 of 20"), std::string::npos) << run.out;
    // The libraries' threads were there to be asked: the printer's and the scanner's.
    int threads = 0;
    const auto at = run.out.find("library threads: ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // 17 is the length of "library threads: "; atoi stops at the first character that is not a
    // digit.
    threads = std::atoi(run.out.c_str() + at + 17);
    EXPECT_GE(threads, 1) << run.out;
}

INSTANTIATE_TEST_SUITE_P(BlockedWhen, HostSignals,
                         ::testing::Values("before-load", "after-load", "after-use"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "before-load" becomes "before_load".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
