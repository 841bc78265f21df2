// Runs the printer flows off the window thread: one worker thread owns the printer
// flows (and so every exchange with the printer); the window starts one flow at a time
// and is told when the worker is busy and when a flow has ended. Window thread only,
// except where a member says otherwise.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "printer_protocol/printer_flows.h"

namespace kx72::panel {

class WindowOperator;

class FlowController : public QObject {
    Q_OBJECT
  public:
    FlowController(kx72::printer::WrapperLibrary& library, WindowOperator& person,
                   QObject* parent = nullptr);
    // Stops the worker (see Stop).
    ~FlowController() override;

    using Job = std::function<void(kx72::printer::PrinterFlows&)>;
    // Starts `job` on the worker; `done` runs on the window thread after it. False, and
    // nothing started, while another job runs or after Stop.
    bool Start(Job job, std::function<void()> done = {});
    bool Busy() const { return busy_; }
    // Abandons the running flow (its pauses end, its questions are cancelled, its
    // remaining printer calls still run) and waits for the worker to end.
    void Stop();

  signals:
    void busyChanged(bool busy);

  private:
    void Work();
    void Finished(const std::function<void()>& done);

    WindowOperator& person_;
    std::unique_ptr<kx72::printer::PrinterFlows> flows_;
    bool busy_ = false;     // window thread
    bool stopped_ = false;  // window thread
    // Handed to the worker under the lock.
    std::mutex mutex_;
    std::condition_variable wake_;
    Job job_;
    std::function<void()> done_;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace kx72::panel
