// Support for the panel tests: answers the boxes and file dialogs the window raises (as
// scripted, recording what each showed), a scanner side that records its calls, and a
// window on the virtual printer inside the loaded wrapper library.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operator_app/app/scanner_side.h"
#include "operator_app/app/test_window.h"
#include "operator_app/binding/wrapper_binding.h"
#include "tests/printer_protocol/recording_wrapper.h"

namespace kx72::test {

// The main window (its class name is the form's, which gtest's fixtures would shadow).
using PanelWindow = kx72::panel::Test;

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Watches for modal message boxes and file dialogs and answers them.
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer();
    std::deque<bool> answers;      // OK (true) or Cancel; OK when empty
    std::deque<QString> files;     // for file dialogs; cancelled when empty
    std::vector<SeenBox> boxes;
    int file_dialogs = 0;
    std::vector<QString> Texts() const;

  private:
    void Look();
    QTimer timer_;
};

struct ScannerCalls {
    std::vector<std::string> calls;
};

class RecordingScannerSide : public panel::ScannerSide {
  public:
    explicit RecordingScannerSide(ScannerCalls& calls) : calls_(calls) {}
    void LoadSettings() override { calls_.calls.push_back("LoadSettings"); }
    void OpenScannerWindow(QWidget*) override { calls_.calls.push_back("OpenScannerWindow"); }
    void OpenMultiPage(QWidget*) override { calls_.calls.push_back("OpenMultiPage"); }
    void OpenSetup(QWidget*) override { calls_.calls.push_back("OpenSetup"); }

  private:
    ScannerCalls& calls_;
};

// A window on the builtin virtual printer with `feed` (empty: the sample documents).
// The flows' pauses take no time.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the window (not before, so that a test can choose the feed and the library).
    PanelWindow& MakeWindow(int screen_width = 1920, const std::string& library = panel::kWrapperLibraryName);
    void UseFeed(const std::string& feed);
    template <typename T = QWidget>
    T* Find(const char* name) {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clicks a control and waits until the flow it started (if any) has ended.
    void ClickAndWait(const char* name);
    bool WaitIdle();
    // Opens the printer setup from its button; `inside` runs while the dialog is shown
    // and ends by pressing OK or Cancel. Returns when the dialog has closed.
    void RunSetup(const std::function<void(panel::prtsetup&)>& inside);

    std::string dir_;
    BoxAnswerer answerer_;
    ScannerCalls scanner_calls_;
    std::unique_ptr<panel::WrapperBinding> binding_;
    std::unique_ptr<RecordingLibrary> recorder_;
    std::unique_ptr<PanelWindow> window_;
};

}  // namespace kx72::test
