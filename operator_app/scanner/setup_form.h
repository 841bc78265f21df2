// CSetupForm, "Setup KX72": edits the scanner settings through binders, pushes the changed
// ones to the library on OK and writes them to the settings file. Window thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "operator_app/scanner/scanner_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kx72::panel {

class ScannerOperator;

// Where OK sends the pushed settings (the scanner window's session).
using PushTarget = std::function<void(const PushPlan&)>;

class CSetupForm : public QDialog {
    Q_OBJECT
  public:
    // Builds the controls and binds them to `settings` (the dialog's load).
    CSetupForm(ScannerSettings& settings, PushTarget push, ScannerOperator& person,
               QWidget* parent = nullptr);

    QComboBox* FrontType() const { return cmbFrontType_; }

  private:
    void OnOk();
    void OnCancel();
    void OnSearch();
    void Bind();

    ScannerSettings& settings_;
    PushTarget push_;
    ScannerOperator& person_;
    QLineEdit *txbPath_, *txbDocStartx_, *txbDocStarty_, *txbDocWidth_, *txbDocHeight_;
    QLineEdit *txbFname_, *txbBname_;
    QCheckBox *cbxFrontCut_, *cbxRearCut_, *cbxFastEject_;
    QComboBox *cmbFrontDpi_, *cmbFrontType_, *cmbFrontColor_, *cmbFrontJpeg_;
    QComboBox *cmbRearDpi_, *cmbRearType_, *cmbRearColor_, *cmbRearJpeg_;
    QLabel *lblFrontJpeg_, *lblRearJpeg_;
    QPushButton *cmdSearch_, *cmdOk_, *cmdCancel_;
};

}  // namespace kx72::panel
