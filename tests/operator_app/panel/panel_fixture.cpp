/*
 * Runs the real main window inside a test, with its library calls recorded and its modal dialogs
 * answered by script. SetUp prepares a private directory and the environment, MakeWindow stacks
 * window on recorder on binding, and TearDown takes that stack down from the top. Modal dialogs
 * block the code that opened them, so both the box answering and RunSetup work from timers that
 * fire in the dialog's own event loop.
 */
#include "tests/operator_app/panel/panel_fixture.h"

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "operator_app/app/flow_controller.h"
#include "printer_protocol/printer_protocol_testing.h"
#include "operator_app/printer/setup_dialog.h"

namespace kx72::test {

namespace fs = std::filesystem;

BoxAnswerer::BoxAnswerer() {
    // Polling works while the opener is blocked, because a modal dialog runs a nested event loop
    // that still delivers this timer.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::Look);
    timer_.start();
}

void BoxAnswerer::Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
        // Recorded before the click, which closes the box.
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        const bool ok = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        QAbstractButton* button = box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel);
        // A false answer to a box that has no Cancel button presses OK instead.
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        button->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal);
               dialog != nullptr && dialog->isVisible()) {
        ++file_dialogs;
        if (files.empty()) {
            dialog->reject();
        } else {
            dialog->selectFile(files.front());
            files.pop_front();
            // QFileDialog::accept is protected; the call through QDialog is public and, being
            // virtual, still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        }
    }
}

std::vector<QString> BoxAnswerer::Texts() const {
    std::vector<QString> texts;
    for (const auto& box : boxes) texts.push_back(box.title + "|" + box.text);
    return texts;
}

void PanelTest::SetUp() {
    static int serial = 0;
    // The process id separates tests running in parallel processes, the serial those within one
    // process.
    dir_ = (fs::temp_directory_path() /
            ("kx72_panel_" + std::to_string(::getpid()) + "_" + std::to_string(++serial)))
               .string();
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("KX72_VIRTUAL_PRINT_DIR", (dir_ + "/pages").c_str(), 1);
    ::unsetenv("KX72_VIRTUAL_FEED");
    printer::testing::SetPauseHook([](int) {});
}

void PanelTest::TearDown() {
    // The window uses the recorder and the recorder uses the binding, so they go in the reverse of
    // the order MakeWindow made them.
    window_.reset();
    recorder_.reset();
    binding_.reset();
    printer::testing::SetPauseHook({});
    fs::remove_all(dir_);
}

namespace {
// The library, and the virtual printer in it, stay loaded for the process: the feed can
// be chosen only before the first window of a process (ctest runs each test in a
// process of its own).
bool window_made = false;
}  // namespace

void PanelTest::UseFeed(const std::string& feed) {
    if (window_made) GTEST_SKIP() << "chooses a feed: needs a process of its own (run it by ctest)";
    std::ofstream(dir_ + "/feed.ini") << feed;
    ::setenv("KX72_VIRTUAL_FEED", (dir_ + "/feed.ini").c_str(), 1);
}

PanelWindow& PanelTest::MakeWindow(int screen_width, const std::string& library) {
    window_made = true;
    binding_ = std::make_unique<panel::WrapperBinding>(library);
    recorder_ = std::make_unique<RecordingLibrary>(*binding_);
    window_ = std::make_unique<PanelWindow>(*recorder_,
                                     std::make_unique<RecordingScannerSide>(scanner_calls_),
                                     PanelWindow::Startup{screen_width, "./Kx72demo.ini"});
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
}

bool PanelTest::WaitIdle() {
    return QTest::qWaitFor([this] { return !window_->Controller().Busy(); }, 20000);
}

void PanelTest::ClickAndWait(const char* name) {
    auto* button = Find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
}

void PanelTest::RunSetup(const std::function<void(panel::prtsetup&)>& inside) {
    bool ran = false;
    // Queued before the click below, which returns only when the dialog has closed, so this runs
    // inside the dialog's event loop while the captured locals are still alive.
    QTimer::singleShot(0, window_.get(), [&] {
        panel::prtsetup* dialog = window_->SetupDialog();
        // A failed assertion leaves only this lambda; `ran` then stays false and the check at the
        // end fails too.
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        inside(*dialog);
        ran = true;
    });
    // A dialog that stays open would hang the test: close it after a generous while.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        ADD_FAILURE() << "the setup dialog stayed open";
        if (window_->SetupDialog() != nullptr) window_->SetupDialog()->done(QDialog::Rejected);
    });
    watchdog.start(20000);
    Find<QAbstractButton>("cha_Setup_Printer")->click();
    EXPECT_TRUE(ran);
}

}  // namespace kx72::test
