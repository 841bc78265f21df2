// The printer setup dialog `prtsetup` ("Setup KX72"): the print mode and the options of
// the magnetic stripe unit and of the MICR reader. It shows the panel's printer
// settings when it is made (LoadSetupControls), DEFAULT puts back the defaults, OK
// records the choices and sends them to the printer as one configuration message,
// Cancel closes without recording. While OK's exchange runs the dialog's buttons are
// disabled and it cannot be closed. Window thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "printer_protocol/printer_options.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace kx72::panel {

class PictureButton;

class prtsetup : public QDialog {
    Q_OBJECT
  public:
    // Runs the exchange for `choices` off the window thread and calls `done` on the window
    // thread when it has ended; false when it could not start (another one is running).
    using Sender = std::function<bool(const kx72::printer::PrinterChoices& choices,
                                      std::function<void()> done)>;

    // Loading the dialog: `settings` are the panel's, read now and written by DEFAULT and OK.
    prtsetup(kx72::printer::PrinterSettings& settings, Sender sender, QWidget* parent = nullptr);

    // DEFAULT (cmd_Default_Click): the defaults into the controls and the settings; sends nothing.
    void cmd_Default_Click();
    // True from OK until its exchange has ended.
    bool Sending() const { return sending_; }
    QRadioButton* Option(int index) const { return options_[index]; }

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void LoadSetupControls();
    void SendPrinterSetup();
    void SetOption(int index, bool selected);
    void SetBusy(bool busy);

    kx72::printer::PrinterSettings& settings_;
    Sender sender_;
    std::array<QRadioButton*, kx72::printer::kPrinterOptionButtons> options_{};
    QScrollBar* vsc_msrw_pos_ = nullptr;
    QScrollBar* vsc_msrw_retry_ = nullptr;
    QScrollBar* vsc_micr_pos_ = nullptr;
    QScrollBar* vsc_micr_retry_ = nullptr;
    QLabel* lbl_msrw_posiz_ = nullptr;
    QLabel* lbl_msrw_retry_ = nullptr;
    QLabel* lbl_micr_posiz_ = nullptr;
    QLabel* lbl_micr_retry_ = nullptr;
    PictureButton* cmdOk_ = nullptr;
    PictureButton* cmdCancel_ = nullptr;
    QPushButton* cmd_Default_ = nullptr;
    bool sending_ = false;
};

}  // namespace kx72::panel
