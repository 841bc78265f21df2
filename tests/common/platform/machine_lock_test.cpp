#include "common/platform/machine_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using kx72::platform::ChooseLockFolder;
using kx72::platform::DeviceLockName;
using kx72::platform::MachineLock;
namespace fs = std::filesystem;

std::string UniqueName(const char* what) {
    return std::string("KX72TEST_") + what + "_" + std::to_string(getpid());
}

TEST(MachineLock, TwoHoldersExcludeEachOther) {
    const std::string name = UniqueName("pair");
    MachineLock first(name), second(name);
    ASSERT_TRUE(first.lock(1000));
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(second.lock(30));
    EXPECT_FALSE(second.held());
    first.unlock();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.lock(1000));
    EXPECT_FALSE(first.lock(0));
    second.unlock();
}

TEST(MachineLock, OneObjectIsOneUnitForAllThreads) {
    MachineLock lock(UniqueName("threads"));
    ASSERT_TRUE(lock.lock(1000));
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock.lock(30); }).join();
    EXPECT_FALSE(other_got_it);
    // Like a semaphore, another thread may give the unit back.
    std::thread([&] { lock.unlock(); }).join();
    EXPECT_TRUE(lock.lock(1000));
    lock.unlock();
}

TEST(MachineLock, ThreadsTakeTurns) {
    MachineLock lock(UniqueName("turns"));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entries{0};
    auto worker = [&] {
        for (int i = 0; i < 50; ++i) {
            if (!lock.lock(5000)) continue;
            if (inside.fetch_add(1) != 0) ++overlaps;
            ++entries;
            inside.fetch_sub(1);
            lock.unlock();
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(entries.load(), 150);
}

// A child process takes the lock and reports it through a pipe, then waits to be killed.
pid_t SpawnHolder(const std::string& name) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        MachineLock lock(name);
        char ok = lock.lock(2000) ? '1' : '0';
        if (write(fds[1], &ok, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(fds[1]);
    char ok = 0;
    if (read(fds[0], &ok, 1) != 1 || ok != '1') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(fds[0]);
    return pid;
}

TEST(MachineLock, AnotherProcessHoldsItUntilItDies) {
    const std::string name = UniqueName("killed");
    pid_t holder = SpawnHolder(name);
    ASSERT_GT(holder, 0);
    MachineLock lock(name);
    EXPECT_FALSE(lock.lock(50));
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    EXPECT_TRUE(lock.lock(5000));
    lock.unlock();
}

// A fresh folder for one test, removed at its end.
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/kx72-locktest-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = std::string(pattern);
        chmod(root_.c_str(), 0755);  // other users may look in, as in /tmp
    }
    ~Scratch() { fs::remove_all(root_); }
    // A folder `name` with `mode` (set exactly, whatever the umask), owned by `uid`.
    std::string Folder(const std::string& name, mode_t mode, uid_t uid = 0) const {
        const std::string path = root_ + "/" + name;
        mkdir(path.c_str(), 0700);
        if (chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) return {};
        chmod(path.c_str(), mode);
        return path;
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

  private:
    std::string root_;
};

// Points KX72_LOCK_DIR at `folder` for one test, then back to the test program's own.
class LockDirOverride {
  public:
    explicit LockDirOverride(const std::string& folder) {
        if (const char* old = std::getenv("KX72_LOCK_DIR")) old_ = old;
        setenv("KX72_LOCK_DIR", folder.c_str(), 1);
    }
    ~LockDirOverride() {
        if (old_.empty()) {
            unsetenv("KX72_LOCK_DIR");
        } else {
            setenv("KX72_LOCK_DIR", old_.c_str(), 1);
        }
    }

  private:
    std::string old_;
};

struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};
Nobody FindNobody() {
    Nobody n;
    if (const passwd* pw = getpwnam("nobody")) n = {pw->pw_uid, pw->pw_gid, true};
    return n;
}

// Runs `attempt` in a child process as user nobody; the child reports one byte
// ('1' success, '0' failure) and, after a success, keeps running until killed (so
// that a lock it took stays held). Returns the byte and the child's pid.
template <typename Attempt>
std::pair<char, pid_t> AsNobody(const Nobody& nobody, Attempt attempt) {
    int fds[2];
    if (pipe(fds) != 0) return {'?', -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char ok = '0';
        if (setgroups(0, nullptr) == 0 && setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0)
            ok = attempt() ? '1' : '0';
        if (write(fds[1], &ok, 1) != 1) _exit(2);
        if (ok == '1') {
            for (;;) pause();
        }
        _exit(0);
    }
    close(fds[1]);
    char ok = '?';
    if (read(fds[0], &ok, 1) != 1) ok = '?';
    close(fds[0]);
    return {ok, pid};
}

void Reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(LockFolder, ChoosesOnlyFoldersThatOtherUsersCannotWriteOrReplace) {
    const Nobody nobody = FindNobody();
    ASSERT_TRUE(nobody.found);
    Scratch s;
    const std::string shared = s.Folder("shared", 02770);
    const std::string world = s.Folder("world", 01777);  // like /run/lock or /tmp
    const std::string foreign = s.Folder("foreign", 0700, nobody.uid);
    const std::string runtime = s.Folder("runtime", 0700);
    const std::string open_runtime = s.Folder("open-runtime", 0777);
    symlink(shared.c_str(), s.Path("link-to-shared").c_str());
    const std::string linked_runtime = s.Folder("linked-runtime", 0700);
    symlink(shared.c_str(), (linked_runtime + "/kx72").c_str());
    const std::string missing = s.Path("missing");
    const std::string tmp_own = s.Path("tmp-own");

    struct Case {
        const char* what;
        std::string override_dir, shared_dir, runtime_dir, per_user_tmp;
        std::string expected;
    } cases[] = {
        {"own folder named by the variable", runtime, shared, "", "", runtime},
        {"variable naming a link", s.Path("link-to-shared"), shared, "", "", ""},
        {"variable naming a world-writable folder", world, shared, "", "", ""},
        {"variable naming another user's folder", foreign, shared, "", "", ""},
        {"the group-shared folder", "", shared, runtime, tmp_own, shared},
        {"a world-writable shared folder is passed over", "", world, runtime, tmp_own,
         runtime + "/kx72"},
        {"a linked shared folder is passed over", "", s.Path("link-to-shared"), runtime, "",
         runtime + "/kx72"},
        {"no shared folder: the runtime folder", "", missing, runtime, tmp_own, runtime + "/kx72"},
        {"a runtime folder others may write is passed over", "", missing, open_runtime, tmp_own,
         tmp_own},
        {"a link planted as the runtime lock folder", "", missing, linked_runtime, tmp_own, ""},
        {"no runtime folder: the per-user folder", "", missing, "", tmp_own, tmp_own},
        {"a per-user folder made by somebody else", "", missing, "", foreign, ""},
    };
    for (const Case& c : cases) {
        const std::string chosen =
            ChooseLockFolder(c.override_dir.c_str(), c.shared_dir.c_str(), c.runtime_dir.c_str(),
                             c.per_user_tmp.c_str());
        EXPECT_EQ(chosen, c.expected) << c.what;
        if (!chosen.empty() && chosen != shared && chosen != c.override_dir) {
            EXPECT_EQ(ModeOf(chosen), 0700u) << c.what << ": a folder of our own is ours alone";
        }
    }
    struct stat st {};
    ASSERT_EQ(lstat((linked_runtime + "/kx72").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link was left as it was";
}

TEST(LockFolder, AnotherUserCanNeitherPlantALinkNorReachTheLockFiles) {
    const Nobody nobody = FindNobody();
    ASSERT_TRUE(nobody.found);
    Scratch s;
    const std::string shared = s.Folder("shared", 02770);
    const std::string runtime = s.Folder("runtime", 0700);
    for (const std::string& folder :
         {ChooseLockFolder(nullptr, shared.c_str(), nullptr, nullptr),
          ChooseLockFolder(nullptr, s.Path("missing").c_str(), runtime.c_str(), nullptr)}) {
        ASSERT_FALSE(folder.empty());
        LockDirOverride in(folder);
        MachineLock lock(UniqueName("reach"));
        ASSERT_TRUE(lock.lock(1000));
        lock.unlock();
        const std::string planted = folder + "/kx72-planted.lock";
        const std::string file = lock.path();
        auto [planted_ok, planter] =
            AsNobody(nobody, [&] { return symlink("/etc/passwd", planted.c_str()) == 0; });
        Reap(planter);
        EXPECT_EQ(planted_ok, '0') << folder << ": nobody planted a link";
        auto [opened_ok, opener] =
            AsNobody(nobody, [&] { return ::open(file.c_str(), O_RDONLY) >= 0; });
        Reap(opener);
        EXPECT_EQ(opened_ok, '0') << folder << ": nobody opened the lock file";
    }
}

TEST(MachineLock, ARaceOfAnotherUserForAReadLockCannotHoldTheLockUp) {
    const Nobody nobody = FindNobody();
    ASSERT_TRUE(nobody.found);
    // Even in a folder that other users may look into, the file itself stays closed to them.
    Scratch s;
    const std::string folder = s.Folder("visible", 0755);
    LockDirOverride in(folder);
    MachineLock lock(UniqueName("readlock"));
    ASSERT_TRUE(lock.lock(1000));
    lock.unlock();
    EXPECT_EQ(ModeOf(lock.path()), 0600u);
    auto [held, holder] = AsNobody(nobody, [&] {
        const int fd = ::open(lock.path().c_str(), O_RDONLY);
        if (fd < 0) return false;
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    });
    EXPECT_EQ(held, '0') << "nobody took a read lock on the file";
    EXPECT_TRUE(lock.lock(300));
    lock.unlock();
    Reap(holder);
}

TEST(MachineLock, SharedFolderFilesAreForTheGroupOnly) {
    Scratch s;
    LockDirOverride in(s.Folder("shared", 02770));
    const mode_t old_umask = umask(077);  // a strict umask must not lock the group out
    MachineLock lock(UniqueName("group"));
    const bool taken = lock.lock(1000);
    umask(old_umask);
    ASSERT_TRUE(taken);
    lock.unlock();
    EXPECT_EQ(ModeOf(lock.path()), 0660u);
}

TEST(MachineLock, APlantedLinkIsNeverFollowed) {
    Scratch s;
    const std::string folder = s.Folder("locks", 0700);
    LockDirOverride in(folder);
    const std::string victim = s.Path("victim");
    { std::ofstream(victim) << "keep"; }
    chmod(victim.c_str(), 0600);
    const std::string dangling_target = s.Path("created-through-link");
    const std::string to_victim = UniqueName("to-victim"), dangling = UniqueName("dangling");
    MachineLock probe_a(to_victim), probe_b(dangling);
    ASSERT_EQ(symlink(victim.c_str(), probe_a.path().c_str()), 0);
    ASSERT_EQ(symlink(dangling_target.c_str(), probe_b.path().c_str()), 0);
    EXPECT_FALSE(probe_a.lock(50));
    EXPECT_FALSE(probe_b.lock(50));
    EXPECT_EQ(ModeOf(victim), 0600u);
    std::string content;
    std::ifstream(victim) >> content;
    EXPECT_EQ(content, "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target))) << "no file made through a link";
}

TEST(MachineLock, DeviceNamesAreSafeShortAndDistinct) {
    const std::string long_path = "/tmp/" + std::string(400, 'x') + "/usb#vid_2f72&pid_0072#a";
    const std::string names[] = {
        DeviceLockName("KX72LIBSEMAUSB", "/tmp/a/usb#vid_2f72&pid_0072#one"),
        DeviceLockName("KX72LIBSEMAUSB", "/tmp/a/usb#vid_2f72&pid_0072_one"),
        DeviceLockName("KX72LIBSEMAUSB", "../../etc/passwd"),
        DeviceLockName("KX72LIBSEMAUSB", long_path),
    };
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("KX72LIBSEMAUSB-", 0), 0u) << name;
        EXPECT_LT(name.size(), 100u) << name;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_."),
                  std::string::npos)
            << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
    }
    EXPECT_NE(names[0], names[1]) << "paths that read alike once made safe";
    EXPECT_EQ(names[0], DeviceLockName("KX72LIBSEMAUSB", "/tmp/a/usb#vid_2f72&pid_0072#one"));
}

}  // namespace
