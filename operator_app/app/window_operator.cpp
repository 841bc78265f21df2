/*
 * Carries each request of a printer flow over to the window thread and brings the answer back. The
 * public calls wrap their box, dialog or label update in a function and pass it to OnWindow, which
 * queues it on the window's event loop and blocks the caller until it has run. The mutex guards
 * the abandoned flag and the answers; Abandon sets the flag and wakes the waiters, which then
 * return their fallback.
 */
#include "operator_app/app/window_operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <memory>

namespace kx72::panel {

WindowOperator::WindowOperator(QWidget* window, ResultDisplay& display)
    : window_(window), display_(display) {}

// The flag is never cleared, so calls made after this take the fallback without queuing anything.
void WindowOperator::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    answered_.notify_all();
}

template <typename Result>
Result WindowOperator::OnWindow(std::function<Result()> work, Result fallback) {
    if (window_ == nullptr) return fallback;
    // Already on the window thread, waiting for a queued call would block the very event loop that
    // has to deliver it, so the work runs directly.
    if (QThread::currentThread() == window_->thread()) return work();
    struct Answer {
        Result value{};
        bool done = false;
    };
    // Shared, because an abandoned caller may return while the queued call still holds the answer
    // and writes to it later.
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return fallback;
    }
    // The window (and this object, which it owns) is alive whenever the call is delivered.
    QMetaObject::invokeMethod(
        window_,
        [this, work = std::move(work), answer] {
            {
                std::lock_guard lock(mutex_);
                // Checked again on delivery: a call queued before Abandon but delivered after it
                // must not open a box.
                if (abandoned_) return;
            }
            // Runs without the lock, since a box can stay open for long and Abandon must be able
            // to take the mutex meanwhile.
            Result value = work();
            std::lock_guard lock(mutex_);
            answer->value = std::move(value);
            answer->done = true;
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return answer->done || abandoned_; });
    // An answer that came in before the abandonment still counts.
    return answer->done ? answer->value : fallback;
}

QWidget* WindowOperator::BoxParent() const {
    // A modal dialog in front of the window (the printer setup) owns the box.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return window_;
}

bool WindowOperator::Ask(const std::string& text, const std::string& title) {
    return OnWindow<bool>(
        [this, text, title] {
            QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                            QString::fromStdString(text), QMessageBox::Ok | QMessageBox::Cancel,
                            BoxParent());
            return box.exec() == QMessageBox::Ok;
        },
        false);
}

void WindowOperator::Inform(const std::string& text, const std::string& title) {
    OnWindow<bool>(
        [this, text, title] {
            QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                            QString::fromStdString(text), QMessageBox::Ok, BoxParent());
            box.exec();
            return true;
        },
        false);
}

std::string WindowOperator::ChooseFile() {
    return OnWindow<std::string>(
        [this] {
            // The window's file-open dialog; no title, filter or start folder of our own.
            QFileDialog dialog(BoxParent());
            dialog.setObjectName("scegli_file");
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            // Cancel and an empty selection both give the empty string, the same value as the
            // abandoned fallback.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return std::string();
            return dialog.selectedFiles().first().toStdString();
        },
        std::string());
}

void WindowOperator::ClearResult(bool transparent) {
    OnWindow<bool>(
        [this, transparent] {
            display_.ClearResult(transparent);
            return true;
        },
        false);
}

void WindowOperator::ShowResult(const std::string& title, const std::string& value) {
    OnWindow<bool>(
        [this, title, value] {
            // Device bytes are shown one character each.
            display_.ShowResult(QString::fromStdString(title),
                                QString::fromLatin1(value.data(), static_cast<int>(value.size())));
            return true;
        },
        false);
}

}  // namespace kx72::panel
