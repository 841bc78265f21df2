#include "flow_controller.h"

#include "window_operator.h"

namespace kx72panel {

FlowController::FlowController(kx72::printer::WrapperLibrary& library, WindowOperator& person,
                               QObject* parent)
    : QObject(parent),
      person_(person),
      flows_(std::make_unique<kx72::printer::PrinterFlows>(library, person)) {
    thread_.setObjectName("printer worker");
    worker_context_ = new QObject;
    worker_context_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_context_, &QObject::deleteLater);
    thread_.start();
}

FlowController::~FlowController() {
    Stop();
}

bool FlowController::Start(Job job, std::function<void()> done) {
    if (busy_ || stopped_) return false;
    busy_ = true;
    emit busyChanged(true);
    QMetaObject::invokeMethod(
        worker_context_,
        [this, job = std::move(job), done = std::move(done)] {
            job(*flows_);
            QMetaObject::invokeMethod(this, [this, done] { Finished(done); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

void FlowController::Finished(const std::function<void()>& done) {
    busy_ = false;
    emit busyChanged(false);
    if (done) done();
}

void FlowController::Stop() {
    if (stopped_) return;
    stopped_ = true;
    flows_->Abandon();
    person_.Abandon();
    thread_.quit();
    thread_.wait();
}

}  // namespace kx72panel
