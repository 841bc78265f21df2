// One thread that runs jobs one after the other, in the order they were posted. The
// scanner library wants every call of a session from one thread, and a window or a
// network loop must never wait for the device: they post the call here instead. The
// thread takes no asynchronous signal (they belong to the process's own threads).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kx72::platform {

class JobThread {
  public:
    JobThread();
    // Runs the jobs still queued, then ends the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`; any thread.
    void Post(std::function<void()> job);

  private:
    void Run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kx72::platform
