#include "window_operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <memory>

namespace kx72panel {

WindowOperator::WindowOperator(QWidget* window, ResultDisplay& display)
    : window_(window), display_(display) {}

void WindowOperator::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    answered_.notify_all();
}

void WindowOperator::OnWindow(const std::function<void()>& work) {
    if (window_ == nullptr) return;
    if (QThread::currentThread() == window_->thread()) {
        work();
        return;
    }
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
    }
    QMetaObject::invokeMethod(
        window_,
        [this, work, done] {
            {
                std::lock_guard lock(mutex_);
                if (abandoned_) return;
            }
            work();
            std::lock_guard lock(mutex_);
            *done = true;
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return *done || abandoned_; });
}

QWidget* WindowOperator::BoxParent() const {
    // A modal dialog in front of the window (the printer setup) owns the box.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return window_;
}

bool WindowOperator::Ask(const std::string& text, const std::string& title) {
    bool ok = false;
    OnWindow([&] {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::Ok | QMessageBox::Cancel,
                        BoxParent());
        ok = box.exec() == QMessageBox::Ok;
    });
    return ok;
}

void WindowOperator::Inform(const std::string& text, const std::string& title) {
    OnWindow([&] {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::Ok, BoxParent());
        box.exec();
    });
}

std::string WindowOperator::ChooseFile() {
    std::string file;
    OnWindow([&] {
        // The window's file-open dialog; no title, filter or start folder of our own.
        QFileDialog dialog(BoxParent());
        dialog.setObjectName("scegli_file");
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().first().toStdString();
    });
    return file;
}

void WindowOperator::ClearResult(bool transparent) {
    OnWindow([&] { display_.ClearResult(transparent); });
}

void WindowOperator::ShowResult(const std::string& title, const std::string& value) {
    OnWindow([&] {
        // Device bytes are shown one character each.
        display_.ShowResult(QString::fromStdString(title),
                            QString::fromLatin1(value.data(), static_cast<int>(value.size())));
    });
}

}  // namespace kx72panel
