/*
 * Passes jobs to one worker thread through a single slot guarded by mutex_. Start fills the slot,
 * Work empties it and runs the job unlocked, then queues Finished back to the window thread. Stop
 * ends the loop and joins.
 */
#include "operator_app/app/flow_controller.h"

#include "operator_app/app/window_operator.h"

namespace kx72::panel {

// worker_ is declared last, so the lock and slot exist before the thread uses them.
FlowController::FlowController(kx72::printer::WrapperLibrary& library, WindowOperator& person,
                               QObject* parent)
    : QObject(parent),
      person_(person),
      flows_(std::make_unique<kx72::printer::PrinterFlows>(library, person)),
      worker_([this] { Work(); }) {}

FlowController::~FlowController() {
    Stop();
}

bool FlowController::Start(Job job, std::function<void()> done) {
    if (busy_ || stopped_) return false;
    busy_ = true;
    emit busyChanged(true);
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    done_ = std::move(done);
    wake_.notify_one();
    return true;
}

void FlowController::Work() {
    for (;;) {
        Job job;
        std::function<void()> done;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (job_ == nullptr) return;  // quitting with nothing left to run
            job = std::move(job_);
            done = std::move(done_);
            // A moved-from std::function has an unspecified value, so the wait needs this explicit
            // null.
            job_ = nullptr;
        }
        job(*flows_);
        // Back on the window thread; dropped if the controller is gone by then.
        QMetaObject::invokeMethod(
            this, [this, done] { Finished(done); }, Qt::QueuedConnection);
    }
}

void FlowController::Finished(const std::function<void()>& done) {
    busy_ = false;
    emit busyChanged(false);
    // busy_ is already false, so done may call Start again.
    if (done) done();
}

void FlowController::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // Abandoning first keeps the join from waiting on a pause or question.
    flows_->Abandon();
    person_.Abandon();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_one();
    }
    worker_.join();
}

}  // namespace kx72::panel
