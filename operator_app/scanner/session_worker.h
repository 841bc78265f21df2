// One thread that owns the scanner session: every library call of a scanner window runs
// here, one job after the other in the order posted, so the window thread never waits
// for the device and the codeline event is raised on the session's own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kx72::panel {

class SessionWorker {
  public:
    SessionWorker();
    // Runs the jobs still queued, then ends the thread.
    ~SessionWorker();
    SessionWorker(const SessionWorker&) = delete;
    SessionWorker& operator=(const SessionWorker&) = delete;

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

}  // namespace kx72::panel
