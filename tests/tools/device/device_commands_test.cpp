// kx72 status / reset / eject as a person runs them, on the builtin device and on
// a running kx72-virtual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/machine_lock.h"
#include "common/platform/unix_socket.h"
#include "common/platform/usb_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/virtual_device/daemon_process.h"

namespace {

struct CliResult {
    int exit_code;
    std::string out;
};

// Runs the kx72 command line with `device` as KX72_VIRTUAL_DEVICE ("" = unset), through
// the commands of `runner` (limits for the command).
CliResult Kx72(const std::string& device, const std::string& args,
               const std::string& runner = "") {
    const std::string env =
        device.empty() ? "env -u KX72_VIRTUAL_DEVICE " : "KX72_VIRTUAL_DEVICE='" + device + "' ";
    FILE* p = popen((env + runner + KX72_CLI + " " + args + " 2>&1").c_str(), "r");
    CliResult r{-1, {}};
    if (!p) return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) r.out += buffer;
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Kx72DeviceCommands, StatusResetEjectOnTheBuiltinDevice) {
    const CliResult status = Kx72("builtin", "status");
    EXPECT_EQ(status.exit_code, 0) << status.out;
    for (const char* line :
         {"front camera   yes", "rear camera    yes", "\"KX72\"", "state          0 (idle)",
          "sensor         0x01 (a document waits at the input)"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
    EXPECT_EQ(Kx72("builtin", "reset").out, "reset done\n");
    EXPECT_EQ(Kx72("builtin", "eject --pocket 1").out, "document ejected (pocket 1)\n");
}

TEST(Kx72DeviceCommands, AgainstARunningVirtualDevice) {
    kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN, {"--model", "plus", "--no-rear"});
    ASSERT_TRUE(daemon.ready());
    const CliResult status = Kx72(daemon.dir().string(), "status");
    EXPECT_EQ(status.exit_code, 0) << status.out;
    EXPECT_NE(status.out.find("rear camera    no"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"KX72 PLUS\""), std::string::npos) << status.out;
    EXPECT_EQ(Kx72(daemon.dir().string(), "eject").exit_code, 0);
    const std::string after = daemon.AwaitStatus("pockets=1,0");
    EXPECT_NE(after.find("pockets=1,0"), std::string::npos) << after;
}

// A stripe reply longer than one transfer: the stripe read reports it, and the printer id
// read by the next process is the id, not the rest of the stripe.
TEST(Kx72DeviceCommands, ALongPrinterReplyIsNotLeftForTheNextProcess) {
    const kx72::test::TempFolder folder("kx72-long-reply");
    const std::string feed = folder.File("feed.ini");
    {
        FILE* f = std::fopen(feed.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "[long]\nSTRIPE=%s\n", std::string(600, '4').c_str());
        std::fclose(f);
    }
    {
        kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN, {"--feed", feed});
        ASSERT_TRUE(daemon.ready());
        const CliResult stripe = Kx72(daemon.dir().string(), "printer stripe-read");
        EXPECT_NE(stripe.exit_code, 0);
        EXPECT_NE(stripe.out.find("Reply too long"), std::string::npos) << stripe.out;
        const CliResult id = Kx72(daemon.dir().string(), "printer id");
        EXPECT_EQ(id.exit_code, 0) << id.out;
        EXPECT_EQ(id.out, "KX72P-VIRT-0001\n");
    }
}

TEST(Kx72DeviceCommands, FailuresSayWhyAndExitNonZero) {
    const CliResult none = Kx72("/nonexistent/kx72-device-folder", "status");
    EXPECT_NE(none.exit_code, 0);
    EXPECT_NE(none.out.find("no scanner found"), std::string::npos) << none.out;
    EXPECT_NE(Kx72("builtin", "eject --pocket 12").exit_code, 0) << "pocket out of range";
}

// A fake KX72 in a folder that everyone may write: the control, printer and pipe sockets
// are bound and listening (by `nobody` when the test runs as root, as another user on a
// shared machine would). It counts the connections it got.
class FakeDevice {
  public:
    FakeDevice() {
        dir_ = root_ + "/dev";
        // The other user makes the device folder in a folder of theirs.
        if (geteuid() == 0 && chown(root_.c_str(), 65534, 65534) != 0) return;
        const std::string itf =
            dir_ + "/usb#vid_2f72&pid_0072#fake" + kx72::usb_ids::kScannerClassSuffix;
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            // Everyone may write the folder (and, without root, that alone makes it suspect).
            if (mkdir(dir_.c_str(), 0777) != 0 || chmod(dir_.c_str(), 0777) != 0 ||
                mkdir(itf.c_str(), 0777) != 0)
                _exit(3);
            std::vector<int> listeners;
            for (const std::string& name : {dir_ + "/control", dir_ + "/PRINTER", itf + "/PIPE00",
                                            itf + "/PIPE01", itf + "/PIPE02", itf + "/PIPE03"})
                listeners.push_back(kx72::platform::ListenUnix(name));
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0) _exit(4);
            int connections = 0;
            for (const int fd : listeners) {
                fcntl(fd, F_SETFL, O_NONBLOCK);
                while (accept(fd, nullptr, nullptr) >= 0) ++connections;
            }
            _exit(connections > 100 ? 100 : connections);
        }
        close(ready[1]);
        close(done[0]);
        char byte = 0;
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        done_ = done[1];
    }
    ~FakeDevice() {
        if (pid_ > 0 && done_ >= 0) Connections();
    }
    bool ready() const { return ready_; }
    const std::string& dir() const { return dir_; }
    // Ends the fake device; the connections it got, or -1.
    int Connections() {
        close(done_);
        done_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    kx72::test::TempFolder folder_{"kx72-fake"};
    std::string root_ = folder_.path().string(), dir_;
    pid_t pid_ = -1;
    int done_ = -1;
    bool ready_ = false;
};

// Nothing is sent to a device folder another user made or could swap: every command
// refuses it, names the reason, and the fake device never sees a connection.
TEST(Kx72DeviceCommands, ADeviceFolderOfAnotherUserIsNotUsed) {
    FakeDevice fake;
    ASSERT_TRUE(fake.ready());
    const std::string reason =
        geteuid() == 0 ? fake.dir() + " belongs to user nobody (65534), not to this user or root"
                       : fake.dir() + " may be written by other users";
    for (const char* command : {"status", "scan --count 1 --out /tmp", "printer id"}) {
        const CliResult chosen = Kx72("", std::string(command) + " --device " + fake.dir());
        EXPECT_EQ(chosen.exit_code, 3) << command << "\n" << chosen.out;
        EXPECT_NE(chosen.out.find(fake.dir() + ": not used as a device folder: " + reason),
                  std::string::npos)
            << command << "\n"
            << chosen.out;
    }
    // Chosen through the variable, the libraries themselves refuse it.
    for (const char* command : {"status", "printer id"}) {
        const CliResult variable = Kx72(fake.dir(), command);
        EXPECT_EQ(variable.exit_code, 3) << command << "\n" << variable.out;
        EXPECT_NE(variable.out.find("(KX72_VIRTUAL_DEVICE; not used as a device folder: " + reason),
                  std::string::npos)
            << command << "\n"
            << variable.out;
    }
    const CliResult list = Kx72("", "list --device " + fake.dir());
    EXPECT_NE(list.out.find("not found: not used as a device folder: " + reason), std::string::npos)
        << list.out;
    EXPECT_EQ(fake.Connections(), 0);
}

TEST(Kx72DeviceCommands, ABusyDeviceIsListedAsBusy) {
    kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    std::string scanner;  // the device's interface folder, whose lock a user holds
    for (const auto& entry : std::filesystem::directory_iterator(daemon.dir()))
        if (entry.path().string().ends_with(kx72::usb_ids::kScannerClassSuffix))
            scanner = entry.path().string();
    ASSERT_FALSE(scanner.empty());
    kx72::platform::MachineLock held(kx72::platform::DeviceLockName("KX72LIBSEMAUSB", scanner));
    ASSERT_TRUE(held.lock(1000));
    const CliResult list = Kx72("", "list --device " + daemon.dir().string());
    held.unlock();
    EXPECT_NE(list.out.find("busy: in use by another process (-11"), std::string::npos)
        << list.out;
    EXPECT_EQ(list.out.find("not found: -11"), std::string::npos) << list.out;
    EXPECT_EQ(list.exit_code, 0) << "a busy device is there";
}

TEST(Kx72DeviceCommands, ARefusedLockFolderIsNamedNotTakenForAMissingDevice) {
    const kx72::test::TempFolder temp("kx72-open-locks");
    const std::string folder = temp.path().string();
    chmod(folder.c_str(), 01777);  // anybody could plant files here: never used for locks
    const CliResult status =
        Kx72("", std::string("status"), "KX72_LOCK_DIR=" + std::string(folder) + " ");
    EXPECT_NE(status.exit_code, 0);
    EXPECT_NE(status.out.find(std::string("no usable lock folder for the device locks (") +
                              folder + ": writable by every user)"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("udev rule"), std::string::npos) << status.out;
}

// A settings file that is no regular file (an endless device, a FIFO nobody writes
// to) counts as a missing one: the command runs on the defaults, at once and in
// little memory, instead of reading without end or waiting for ever.
TEST(Kx72DeviceCommands, EndlessOrBlockingSettingsFilesAreIgnored) {
    const kx72::test::TempFolder folder("kx72-cli-ini");
    const std::string fifo = folder.File("kx72lib.ini");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The bounds only turn a hang or a runaway read into a failure; a sanitizer
    // reserves more address space than any cap would allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limits = "";
#else
    const std::string limits = "prlimit --as=1073741824 ";
#endif
    for (const std::string& ini : {std::string("/dev/zero"), fifo}) {
        const CliResult status =
            Kx72("builtin", "status --ini " + ini, limits + "timeout -s KILL 60 ");
        EXPECT_EQ(status.exit_code, 0) << ini << "\n" << status.out;
        EXPECT_NE(status.out.find("state          0 (idle)"), std::string::npos) << status.out;
    }
}

}  // namespace
