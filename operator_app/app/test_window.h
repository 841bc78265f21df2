// The panel's main window, the form `Test` ("KX72lib demo - Vers. 1.016"): the setup
// and test buttons, the two result labels, the exit picture and the MSRW data frame.
// Printer flows run on the flow controller's worker; while one runs the device buttons
// are disabled and the window says it is busy. Window thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "operator_app/app/panel_values.h"
#include "operator_app/app/window_operator.h"

class QLineEdit;
class QGroupBox;

namespace kx72::printer {
class WrapperLibrary;
}

namespace kx72::panel {

class FlowController;
class PictureButton;
class ScannerSide;
class SkinnedButton;
class prtsetup;

class Test : public QWidget, private ResultDisplay {
    Q_OBJECT
  public:
    struct Startup {
        int screen_width = 0;  // 0: the primary screen's width
        QString settings_file = "./Kx72demo.ini";
    };
    // Runs the start-up steps (scale, values, the setup dialog's DEFAULT, the MSRW rule);
    // the window is not shown yet.
    Test(kx72::printer::WrapperLibrary& library, std::unique_ptr<ScannerSide> scanner,
         const Startup& startup);
    ~Test() override;

    const PanelValues& Values() const { return values_; }
    float Scale() const { return scale_; }
    FlowController& Controller() { return *controller_; }
    // The printer setup dialog while it is loaded (hidden from start-up to its first close).
    prtsetup* SetupDialog() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void OpenMsrwFrame();
    void ApplyMsrwStandard();
    void SaveAndExit();
    void ShowSetupPrinter();
    void ExitApplication();
    void StartFlow(const std::function<void(kx72::printer::PrinterFlows&)>& job);
    void SetBusy(bool busy);
    void BeginWait();
    void EndWait();
    prtsetup* LoadSetupDialog();
    // ResultDisplay
    void ClearResult(bool transparent) override;
    void ShowResult(const QString& title, const QString& value) override;

    kx72::printer::WrapperLibrary& library_;
    std::unique_ptr<ScannerSide> scanner_;
    PanelValues values_;
    float scale_ = 1.0f;
    int msrw_max_length_ = 36;
    int wait_count_ = 0;
    WindowOperator person_;
    std::unique_ptr<FlowController> controller_;
    QPointer<prtsetup> setup_;

    QList<SkinnedButton*> device_buttons_;
    QList<SkinnedButton*> all_buttons_;
    QLabel* Label1_ = nullptr;
    QLabel* lbl_pinfo_ = nullptr;
    QLabel* lbl_busy_ = nullptr;
    QGroupBox* frm_CustomerDetail_ = nullptr;
    QLabel* lbl_max_char_ = nullptr;
    QLineEdit* txt_MSRW_Data_ = nullptr;
    QLineEdit* txt_LineNumber_ = nullptr;
};

}  // namespace kx72::panel
