/*
 * Posting threads and one worker share a queue under a mutex; a condition variable wakes the
 * worker for a job or for the end.
 */
#include "common/platform/job_thread.h"

#include "common/platform/signal_blocked_thread.h"

namespace kx72::platform {

// thread_ is declared last, so the queue and mutex exist before Run starts.
JobThread::JobThread() : thread_(StartSignalBlockedThread([this] { Run(); })) {}

JobThread::~JobThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void JobThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void JobThread::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so a job may itself call Post.
        job();
    }
}

}  // namespace kx72::platform
