// A job thread runs the posted jobs in order on one thread of its own, with the
// process's asynchronous signals blocked, and runs what is still queued before it ends.
#include "common/platform/job_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using kx72::platform::JobThread;

TEST(JobThread, RunsJobsInOrderOnOneThreadOfItsOwnWithSignalsBlocked) {
    std::vector<int> order;
    std::set<std::thread::id> threads;
    sigset_t mask;
    std::promise<void> gate;  // outlives the thread
    const std::shared_future<void> opened = gate.get_future().share();
    {
        JobThread jobs;
        jobs.Post([&] { opened.wait(); });  // later posts queue behind this
        for (int i = 0; i < 50; ++i)
            jobs.Post([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        jobs.Post([&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); });
        gate.set_value();
    }  // the destructor runs every queued job before it returns

    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGUSR1})
        EXPECT_EQ(sigismember(&mask, s), 1) << s;
    EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
}

}  // namespace
