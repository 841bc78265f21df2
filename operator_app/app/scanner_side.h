// The main window's view of the scanner half of the panel: the three scanner buttons and the
// start-up step that loads the scanner settings. The scanner half implements it; the main
// window calls it from the window thread only.
#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace kx72::panel {

class ScannerSide {
  public:
    virtual ~ScannerSide() = default;
    // Start-up: reads the scanner settings from the settings file into memory. Never throws;
    // a failure leaves the defaults in place.
    virtual void LoadSettings() = 0;
    // "Scan Document": the scanner window, owned by `parent`.
    virtual void OpenScannerWindow(QWidget* parent) = 0;
    // "Multi Scan Document": the scanner window in multi-page (PDF) mode.
    virtual void OpenMultiPage(QWidget* parent) = 0;
    // "Setup Scanner": the scanner setup dialog, modal, owned by `parent`.
    virtual void OpenSetup(QWidget* parent) = 0;
};

// `settingsFile` is the panel's settings file ("./Kx72demo.ini" unless --settings FILE).
std::unique_ptr<ScannerSide> MakeScannerSide(const QString& settingsFile);

}  // namespace kx72::panel
