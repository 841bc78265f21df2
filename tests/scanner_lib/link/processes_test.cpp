// Processes sharing one device: one kx72-virtual served to two clients, and a
// lock holder that dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "tests/support/temp_folder.h"
#include "tests/virtual_device/daemon_process.h"

namespace kx72 {
namespace {

// A child process with its standard input and output connected to us.
class Child {
  public:
    Child(std::vector<std::string> args, const std::string& device) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (to_) fclose(to_);
        if (from_) fclose(from_);
    }
    std::string ReadLine() {
        char line[128] = {};
        if (!from_ || !fgets(line, sizeof line, from_)) return {};
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void WriteLine(const std::string& s) {
        fputs((s + "\n").c_str(), to_);
        fflush(to_);
    }
    // Waits for the exit: its status, or -1 for a signal.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

TEST(Processes, TwoClientsShareOneVirtualDeviceWithoutInterleavedTransfers) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const std::string dir = daemon.dir().string();
    constexpr int kRounds = 40;
    // Each opens its session in turn, then both run at once.
    Child a({KX72_LINK_CLIENT, "status-rounds", std::to_string(kRounds)}, dir);
    ASSERT_EQ(a.ReadLine(), "ready");
    Child b({KX72_LINK_CLIENT, "status-rounds", std::to_string(kRounds)}, dir);
    ASSERT_EQ(b.ReadLine(), "ready");
    a.WriteLine("go");
    b.WriteLine("go");
    EXPECT_EQ(a.ReadLine(), "bad 0");
    EXPECT_EQ(b.ReadLine(), "bad 0");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    const std::string transfers = daemon.Control("TRANSFERS");
    EXPECT_NE(transfers.find(" overlaps=0"), std::string::npos) << transfers;
    unsigned long count = 0;
    std::sscanf(transfers.c_str(), "OK transfers=%lu", &count);
    EXPECT_GE(count, 2u * 2 * kRounds) << "a frame and a reply per status request";
}

TEST(Processes, TwoClientsWithDifferentCommandsNeverReceiveEachOthersReplies) {
    // One asks for status records, the other for the identity, both at once: each
    // command and its reply go under the device lock, so neither reads the other's.
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const std::string dir = daemon.dir().string();
    constexpr int kRounds = 60;
    Child status({KX72_LINK_CLIENT, "status-rounds", std::to_string(kRounds)}, dir);
    ASSERT_EQ(status.ReadLine(), "ready");
    Child identity({KX72_LINK_CLIENT, "inquiry-rounds", std::to_string(kRounds)}, dir);
    ASSERT_EQ(identity.ReadLine(), "ready");
    status.WriteLine("go");
    identity.WriteLine("go");
    EXPECT_EQ(status.ReadLine(), "bad 0");
    EXPECT_EQ(identity.ReadLine(), "bad 0");
    EXPECT_EQ(status.Wait(), 0);
    EXPECT_EQ(identity.Wait(), 0);
}

// Uses the device at `device` ("builtin" or a daemon's folder) from this process.
void UseDevice(const std::string& device) {
    setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);
    link::testing::UseBackend(nullptr);
    LoadSetupApi(-1);
    ASSERT_EQ(LoadSetupApi(0), 1);
}

TEST(Processes, AKilledDeviceHolderBlocksTheNextProcessForAtMostOneWait) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const std::string dir = daemon.dir().string();
    UseDevice(dir);
    ASSERT_EQ(KXLIB_Open(), 1);
    const std::string path = link::testing::OpenedDevicePath();
    KXLIB_Close();
    ASSERT_FALSE(path.empty());
    Child holder({KX72_LINK_CLIENT, "hold-device-lock", path}, dir);
    ASSERT_EQ(holder.ReadLine(), "locked");
    link::testing::SetWaits(0, 300);
    EXPECT_EQ(KXLIB_Open(), KX_ERR_DEVICE_NOT_AVAILABLE) << "the holder has the device";
    holder.Kill();
    // The lock went with its holder: the next open waits at most one bound, then works.
    ASSERT_EQ(KXLIB_Open(), 1);
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    KXLIB_Close();
    link::testing::SetWaits(0, 0);
    LoadSetupApi(-1);
}

TEST(Processes, EveryProcessHasItsOwnBuiltinDevice) {
    // The builtin device lives inside each process: a process holding its own never
    // keeps another from its own, and no lock file is needed for it (here no usable
    // lock folder exists at all).
    const std::string old_dir = std::getenv("KX72_LOCK_DIR") ? std::getenv("KX72_LOCK_DIR") : "";
    const test::TempFolder unusable("kx72-world");
    chmod(unusable.path().c_str(), 01777);
    setenv("KX72_LOCK_DIR", unusable.path().c_str(), 1);
    UseDevice("builtin");
    link::testing::SetWaits(0, 300);
    ASSERT_EQ(KXLIB_Open(), 1) << "the builtin device needs no lock folder";
    Child other({KX72_LINK_CLIENT, "status-once"}, "builtin");
    EXPECT_EQ(other.ReadLine(), "ready") << "the other process opened its own builtin device";
    other.WriteLine("go");
    EXPECT_EQ(other.ReadLine(), "status 1") << "KXLIB_OK";
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    KXLIB_Close();
    link::testing::SetWaits(0, 0);
    LoadSetupApi(-1);
    setenv("KX72_LOCK_DIR", old_dir.c_str(), 1);
}

unsigned long FramesOf(const test::VirtualDaemon& daemon) {
    const std::string status = daemon.Control("STATUS");
    const auto at = status.find(" frames=");
    return at == std::string::npos ? 0 : std::strtoul(status.c_str() + at + 8, nullptr, 10);
}

// Waits (bounded) until the daemon has received more than `frames` frames; the daemon
// offers no notice to await, so its count is polled.
bool AwaitFrames(const test::VirtualDaemon& daemon, unsigned long frames) {
    for (int i = 0; i < 500; ++i) {
        if (FramesOf(daemon) > frames) return true;
        usleep(10'000);
    }
    return false;
}

TEST(Processes, AStalledDeviceHoldsUpOnlyTheProcessesThatWantIt) {
    test::VirtualDaemon stalled(KX72_VIRTUAL_BIN), other(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(stalled.ready());
    ASSERT_TRUE(other.ready());
    // A client of the first device waits for a reply that never comes (15 s).
    Child client({KX72_LINK_CLIENT, "status-once"}, stalled.dir().string());
    ASSERT_EQ(client.ReadLine(), "ready");
    ASSERT_EQ(stalled.Control("FAULT deadpipe"), "OK fault deadpipe");
    const unsigned long before = FramesOf(stalled);
    client.WriteLine("go");
    ASSERT_TRUE(AwaitFrames(stalled, before)) << "the client's status request arrived";

    link::testing::SetWaits(0, 300);
    UseDevice(other.dir().string());
    EXPECT_EQ(KXLIB_Open(), 1) << "another device is not held up by the stalled one";
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KXLIB_OK);
    KXLIB_Close();
    UseDevice(stalled.dir().string());
    EXPECT_EQ(KXLIB_Open(), KX_ERR_DEVICE_NOT_AVAILABLE) << "the stalled device stays busy";
    link::testing::SetWaits(0, 0);
    LoadSetupApi(-1);
    client.Kill();
}

}  // namespace
}  // namespace kx72
