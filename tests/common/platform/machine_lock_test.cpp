#include "platform/machine_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using kx72::platform::MachineLock;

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

}  // namespace
