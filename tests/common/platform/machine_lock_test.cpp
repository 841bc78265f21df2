/*
 * Exercises the lock between threads, processes and users, and the choice of the folder that holds
 * its files. Forked children report through pipes, so the parent knows when a lock is held or
 * refused. The folder cases build their trees in a Scratch and, where a real lock is taken there,
 * point KX72_LOCK_DIR at them with LockDirOverride. AsNobody tries something as another user and
 * Reap ends the child it leaves. These cases need root, as Scratch gives folders to uid 0 by
 * default and the children switch users.
 */
#include "common/platform/machine_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace {

using kx72::platform::ChooseLockFolder;
using kx72::platform::DeviceLockName;
using kx72::platform::MachineLock;
namespace fs = std::filesystem;

// The pid keeps test programs running side by side apart. A name shared with a child is built
// before the fork, since the child's own pid would give another.
std::string UniqueName(const char* what) {
    return std::string("KX72TEST_") + what + "_" + std::to_string(getpid());
}

// Both objects are in one process, where classic fcntl record locks would never conflict; the
// exclusion must hold here too.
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
    // Starts as true, so the check fails unless the thread really ran and was refused.
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock.lock(30); }).join();
    EXPECT_FALSE(other_got_it);
    // Like a semaphore, another thread may give the unit back.
    std::thread([&] { lock.unlock(); }).join();
    // Succeeds only if the other thread's unlock really gave the lock back.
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
            // A timeout skips the entry and so shows up as a total below 150, which is 3 threads
            // times 50 rounds.
            if (!lock.lock(5000)) continue;
            // fetch_add returns the count before the addition: anything but 0 means that another
            // thread was inside.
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
        // Never leaves this scope, so the lock is neither unlocked nor destroyed; only the kill
        // ends it.
        for (;;) pause();
    }
    // Once this copy is closed, a child that dies before reporting makes the read return 0 rather
    // than block.
    close(fds[1]);
    char ok = 0;
    // A pid is returned only when the child surely holds the lock. Otherwise the child is ended
    // and collected here, and the caller gets -1.
    if (read(fds[0], &ok, 1) != 1 || ok != '1') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(fds[0]);
    return pid;
}

// A child that waits for the lock (at most `wait_ms`), writes its `tag` to `report`
// when it has it, keeps it `hold_ms`, then exits.
pid_t SpawnWaiter(const std::string& name, char tag, int report, int wait_ms, int hold_ms) {
    const pid_t pid = fork();
    if (pid == 0) {
        MachineLock lock(name);
        // '-' reports a timeout, so the parent gets one byte either way.
        const char got = lock.lock(wait_ms) ? tag : '-';
        if (write(report, &got, 1) != 1) _exit(2);
        if (got != '-') usleep(hold_ms * 1000);
        // _exit runs no destructor: the lock is released when the kernel closes the child's
        // descriptors.
        _exit(0);
    }
    return pid;
}

// Whether a process is queued at place `index` (0 the first) of the lock file `path`.
bool QueuedAt(const std::string& path, int index) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Zeroed because the F_OFD commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // A waiter at place n holds a lock on byte 16 + n of the file: the first on 16, the third on
    // 18.
    fl.l_start = 16 + index;
    fl.l_len = 1;
    // F_OFD_GETLK takes nothing. It sets l_type to F_UNLCK if the write lock could be had, and
    // otherwise describes the lock in the way, which here means that somebody is queued.
    const bool queued = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(fd);
    return queued;
}

// Tries 2000 times, 1 ms apart, so it gives up after a little over two seconds.
bool AwaitQueuedAt(const std::string& path, int index) {
    for (int i = 0; i < 2000; ++i) {  // the child's queueing cannot be awaited otherwise
        if (QueuedAt(path, index)) return true;
        usleep(1000);
    }
    return false;
}

TEST(MachineLock, AWaitingProcessGetsItsTurnBetweenTwoHolds) {
    // This process takes the lock again and again with no pause between, as a batch takes
    // it for each document; a process that waits meanwhile must get a turn.
    const std::string name = UniqueName("turn");
    MachineLock mine(name);
    ASSERT_TRUE(mine.lock(1000));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t waiter = SpawnWaiter(name, 'w', fds[1], 3000, 0);
    // Without this the loop could run through many holds before the child had even begun to wait.
    ASSERT_TRUE(AwaitQueuedAt(mine.path(), 0));
    int holds = 0;
    // Turns the read in the loop into a poll: it returns -1 until the child has written its byte.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char got = 0;
    // 2000 holds of 2 ms last at least 4 s, longer than the waiter's 3 s limit. A waiter that gets
    // no turn thus still ends the loop by writing '-', and the last check fails.
    while (read(fds[0], &got, 1) != 1 && holds < 2000) {
        // Nothing may come between these two calls: the test is whether a lock retaken at once
        // still lets the waiter in.
        mine.unlock();
        ASSERT_TRUE(mine.lock(5000));
        ++holds;
        usleep(2000);
    }
    mine.unlock();
    waitpid(waiter, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, 'w') << "the waiting process got no turn in " << holds << " holds";
}

TEST(MachineLock, WaitingProcessesAreServedInTheirOrder) {
    const std::string name = UniqueName("order");
    MachineLock mine(name);
    ASSERT_TRUE(mine.lock(1000));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t waiters[3];
    const char tags[] = "abc";
    for (int i = 0; i < 3; ++i) {
        waiters[i] = SpawnWaiter(name, tags[i], fds[1], 5000, 20);
        // The next child starts only once this one is in its place, which fixes the order of
        // arrival as a, b, c.
        ASSERT_TRUE(AwaitQueuedAt(mine.path(), i)) << "waiter " << tags[i] << " queued";
    }
    mine.unlock();
    // This process wants it again at once: it queues up behind the three.
    ASSERT_TRUE(mine.lock(5000));
    mine.unlock();
    // The children have copies of this end. With the parent's closed, the reads below reach the
    // end of the pipe when the last child has exited.
    close(fds[1]);
    std::string order;
    char c;
    while (read(fds[0], &c, 1) == 1) order += c;
    close(fds[0]);
    for (pid_t w : waiters) waitpid(w, nullptr, 0);
    // A waiter that timed out would appear as '-'.
    EXPECT_EQ(order, "abc");
}

TEST(MachineLock, AnotherProcessHoldsItUntilItDies) {
    const std::string name = UniqueName("killed");
    pid_t holder = SpawnHolder(name);
    ASSERT_GT(holder, 0);
    MachineLock lock(name);
    EXPECT_FALSE(lock.lock(50));
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    // Waits until the process is gone, since the kernel drops its locks only as it closes its
    // files.
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    EXPECT_TRUE(lock.lock(5000));
    lock.unlock();
}

// A fresh folder for one test, removed at its end.
class Scratch {
  public:
    Scratch() {
        chmod(root_.c_str(), 0755);  // other users may look in, as in /tmp
    }
    // A folder `name` with `mode` (set exactly, whatever the umask), owned by `uid`.
    std::string Folder(const std::string& name, mode_t mode, uid_t uid = 0) const {
        // mkdir's mode is subject to the umask, so chmod sets the final one, such as 02770, at the
        // end. Group -1 leaves the group alone. When the owner cannot be set, as without root, the
        // result is an empty string.
        const std::string path = root_ + "/" + name;
        mkdir(path.c_str(), 0700);
        if (chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0) return {};
        chmod(path.c_str(), mode);
        return path;
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

  private:
    // Has to stay before root_, which is initialised from it.
    kx72::test::TempFolder folder_{"kx72-locktest"};
    std::string root_ = folder_.path().string();
};

// Points KX72_LOCK_DIR at `folder` for one test, then back to the test program's own.
class LockDirOverride {
  public:
    // The environment belongs to the whole process, so a MachineLock meant for this folder is made
    // while the override is in scope.
    explicit LockDirOverride(const std::string& folder) {
        if (const char* old = std::getenv("KX72_LOCK_DIR")) old_ = old;
        setenv("KX72_LOCK_DIR", folder.c_str(), 1);
    }
    ~LockDirOverride() {
        // Empty stands for a variable that was unset or had no text; both end up unset.
        if (old_.empty()) {
            unsetenv("KX72_LOCK_DIR");
        } else {
            setenv("KX72_LOCK_DIR", old_.c_str(), 1);
        }
    }

  private:
    std::string old_;
};

// Until `found` is true the ids are 0, which is root, so tests assert `found` before they use
// them.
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
    // Reap ignores the -1, so callers need no special case.
    if (pipe(fds) != 0) return {'?', -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char ok = '0';
        // The order matters: dropping the groups and changing the gid need the privilege that
        // setuid gives up. `attempt` runs only after all three have succeeded.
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
    // '?' means that no report came, which tells a crashed child from a refused attempt.
    if (read(fds[0], &ok, 1) != 1) ok = '?';
    close(fds[0]);
    // The caller has to Reap the child after a '0' too, as an exited child stays in the process
    // table until it is waited for.
    return {ok, pid};
}

void Reap(pid_t pid) {
    // Needed for more than tidiness: kill with -1 signals every process it may, and with 0 the
    // whole process group.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// lstat gives a link's own mode rather than its target's. 07777 keeps the set-id and sticky bits,
// and 0 stands for a path that cannot be examined.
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
    // The link leads to a folder that would be accepted by itself, so a refusal can only be due to
    // the link.
    symlink(shared.c_str(), (linked_runtime + "/kx72").c_str());
    const std::string missing = s.Path("missing");
    const std::string tmp_own = s.Path("tmp-own");

    // The places are tried in this order, and an empty string means not given. A refused variable
    // ends the search: its rows expect "" although `shared` would do. An unsuitable shared or
    // runtime folder is passed over, but a link planted as the runtime's kx72 ends the search too,
    // even with `tmp_own` still to come.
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
        // `shared` and the variable's folder come with modes of their own; the rest are made by
        // ChooseLockFolder and have to be 0700.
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
    // Runs once with the group's shared folder and once with the kx72 folder made inside
    // `runtime`.
    for (const std::string& folder :
         {ChooseLockFolder(nullptr, shared.c_str(), nullptr, nullptr),
          ChooseLockFolder(nullptr, s.Path("missing").c_str(), runtime.c_str(), nullptr)}) {
        ASSERT_FALSE(folder.empty());
        LockDirOverride in(folder);
        MachineLock lock(UniqueName("reach"));
        // Taken once so that the lock file exists; otherwise nobody's open would fail merely for
        // want of a file.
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
        // l_len stays 0, which means up to the end of the file, so this read lock would conflict
        // with a write lock on any byte.
        fl.l_whence = SEEK_SET;
        return fcntl(fd, F_OFD_SETLK, &fl) == 0;
    });
    EXPECT_EQ(held, '0') << "nobody took a read lock on the file";
    // Must come before the Reap: a child that had got its read lock would still be holding it now.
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
    // The umask is the whole process's, so it is put back before the ASSERT, which may leave the
    // test.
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
    // Used first only for their paths. Building them must make no file, or the symlinks below
    // could not be created.
    MachineLock probe_a(to_victim), probe_b(dangling);
    ASSERT_EQ(symlink(victim.c_str(), probe_a.path().c_str()), 0);
    // Opening this name with O_CREAT and following the link would create the target, which the
    // last check looks for.
    ASSERT_EQ(symlink(dangling_target.c_str(), probe_b.path().c_str()), 0);
    EXPECT_FALSE(probe_a.lock(50));
    EXPECT_FALSE(probe_b.lock(50));
    EXPECT_EQ(ModeOf(victim), 0600u);
    std::string content;
    std::ifstream(victim) >> content;
    EXPECT_EQ(content, "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target))) << "no file made through a link";
}

// A server started as root that switched only its effective user (saned -u keeps real
// uid 0): the folder must be judged as the effective user, who opens the lock files.
TEST(LockFolder, IsJudgedAsTheEffectiveUserNotTheRealOne) {
    const Nobody nobody = FindNobody();
    ASSERT_TRUE(nobody.found);
    Scratch s;
    const std::string roots = s.Folder("roots", 0755);  // root's, closed to nobody's writes
    const std::string home = s.Folder("home", 0755, nobody.uid);
    const std::string own = home + "/kx72-own";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report = "?";
        // Only the effective ids change; the real and saved ones stay 0. A check with access()
        // would ask for the real user, root, and call `roots` writable. The group goes first,
        // while the process still has root's rights.
        if (setgroups(0, nullptr) == 0 && setresgid(0, nobody.gid, 0) == 0 &&
            setresuid(0, nobody.uid, 0) == 0) {
            std::string why;
            const std::string chosen =
                ChooseLockFolder(nullptr, roots.c_str(), nullptr, own.c_str(), &why);
            bool opened = false;
            if (!chosen.empty()) {
                // Takes a real lock in the chosen folder, to show that the effective user can make
                // files there.
                LockDirOverride in(chosen);
                MachineLock lock(UniqueName("effective"));
                opened = lock.lock(1000);
            }
            // The folder is on the first line, the reasons follow and the lock's result comes
            // last; the parent relies on that order.
            report = chosen + "\n" + why + "\n" + (opened ? "locked" : "not locked");
        }
        if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    // Otherwise the loop below would wait for ever on the parent's own copy of the write end.
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    const std::string chosen = report.substr(0, report.find('\n'));
    EXPECT_EQ(chosen, own) << report << "\n(falls back to the user's own folder)";
    // The reason has to name nobody's uid; uid 0 here would mean that the real user was judged.
    EXPECT_NE(report.find(roots + ": uid " + std::to_string(nobody.uid)), std::string::npos)
        << report << "\n(says why the shared folder was passed over)";
    // The line break matters: "not locked" also contains "locked".
    EXPECT_NE(report.find("\nlocked"), std::string::npos) << report;
}

TEST(LockFolder, SaysWhyEachPlaceWasPassedOver) {
    Scratch s;
    const std::string world = s.Folder("world", 01777);
    ASSERT_EQ(symlink(world.c_str(), s.Path("link").c_str()), 0);
    std::string why;
    // The variable is the only place looked at, so `why` holds a single reason and can be compared
    // whole.
    EXPECT_EQ(ChooseLockFolder(world.c_str(), nullptr, nullptr, nullptr, &why), "");
    EXPECT_EQ(why, world + ": writable by every user");
    EXPECT_EQ(ChooseLockFolder(nullptr, s.Path("link").c_str(), nullptr, s.Path("missing/x").c_str(),
                               &why),
              "");
    EXPECT_NE(why.find(s.Path("link") + ": a symbolic link"), std::string::npos) << why;
    // The parent "missing" does not exist, and only the last folder of the path would be made.
    EXPECT_NE(why.find(s.Path("missing/x") + ": cannot be made"), std::string::npos) << why;
    const std::string own = s.Path("own");
    EXPECT_EQ(ChooseLockFolder(nullptr, s.Path("missing").c_str(), nullptr, own.c_str(), &why), own);
    // The reasons are filled in even when a later place was accepted.
    EXPECT_NE(why.find(s.Path("missing") + ": No such file"), std::string::npos) << why;
}

TEST(MachineLock, ProcessScopeKeepsThreadsApartWithoutAFile) {
    Scratch s;
    LockDirOverride in(s.Folder("world", 01777));  // no usable folder: file locks fail
    const std::string name = UniqueName("process");
    MachineLock machine(name);
    // The same name fails at the default scope, which shows that the success below needs no lock
    // file.
    EXPECT_FALSE(machine.lock(0));
    MachineLock lock(name, kx72::platform::LockScope::kProcess);
    EXPECT_EQ(lock.path(), "");
    ASSERT_TRUE(lock.lock(0));
    bool other_got_it = true;
    std::thread([&] { other_got_it = lock.lock(30); }).join();
    EXPECT_FALSE(other_got_it);
    lock.unlock();
    EXPECT_TRUE(lock.lock(0));
    lock.unlock();
}

TEST(MachineLock, ADeviceNodeLockIsSharedByWhoeverMayOpenTheNodeAndNobodyElse) {
    // A terminal of our own stands in for the device node: a character device that this
    // user may open and user nobody may not.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt have to come before anyone opens the terminal's other end.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that a later call may overwrite, hence the copy.
    const std::string node = ptsname(master);
    using kx72::platform::LockScope;
    {
        Scratch s;
        LockDirOverride in(s.Folder("world", 01777));  // the lock folder plays no part
        MachineLock first(node, LockScope::kNode), second(node, LockScope::kNode);
        // The lock is on the node itself, so the node's own permissions decide who can take it.
        EXPECT_EQ(first.path(), node);
        ASSERT_TRUE(first.lock(1000));
        EXPECT_FALSE(second.lock(30));
        first.unlock();
        EXPECT_TRUE(second.lock(1000));
        second.unlock();
        const Nobody nobody = FindNobody();
        ASSERT_TRUE(nobody.found);
        auto [held, holder] = AsNobody(nobody, [&] {
            MachineLock theirs(node, LockScope::kNode);
            return theirs.lock(100);
        });
        Reap(holder);
        EXPECT_EQ(held, '0') << "a user who may not open the node cannot hold its lock";
    }
    // An ordinary file that this user can open, so the refusal is due to its type.
    MachineLock not_a_node("/etc/passwd", LockScope::kNode);
    EXPECT_FALSE(not_a_node.open(false)) << "only a character device serves";
    // Kept open until now because the node goes away when its master is closed.
    close(master);
}

TEST(MachineLock, DeviceNamesAreSafeShortAndDistinct) {
    // Over 400 characters, to show that the name's length does not follow the path's.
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
    // The first two paths differ only in '#' against '_'. Replacing the characters that are not
    // allowed could make them equal, and two devices would then share one lock.
    EXPECT_NE(names[0], names[1]) << "paths that read alike once made safe";
    // The same device must give the same name every time, or two processes would lock different
    // files.
    EXPECT_EQ(names[0], DeviceLockName("KX72LIBSEMAUSB", "/tmp/a/usb#vid_2f72&pid_0072#one"));
}

}  // namespace
