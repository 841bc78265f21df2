// One thread that runs jobs in order: the scanner library wants its calls from one
// thread, and the printer side gets a thread of its own so that a printer call never
// waits behind a scan. The thread blocks every asynchronous signal (they are the
// process's main thread's to take).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kx72::service {

class Worker {
  public:
    Worker();
    ~Worker();  // runs the jobs already posted, then stops
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Post(std::function<void()> job);

  private:
    void Run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kx72::service
