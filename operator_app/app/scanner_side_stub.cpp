// The scanner half of the panel while it is not part of the build: its three buttons
// say so in a box, and there are no scanner settings to load.
#include <QMessageBox>

#include "operator_app/app/scanner_side.h"

namespace kx72::panel {
namespace {

class ScannerSideNotBuilt : public ScannerSide {
  public:
    void LoadSettings() override {}
    void OpenScannerWindow(QWidget* parent) override { Explain(parent); }
    void OpenMultiPage(QWidget* parent) override { Explain(parent); }
    void OpenSetup(QWidget* parent) override { Explain(parent); }

  private:
    static void Explain(QWidget* parent) {
        QMessageBox::information(parent, "Warning Message",
                                 "The scanner side is not built yet.");
    }
};

}  // namespace

std::unique_ptr<ScannerSide> MakeScannerSide(const QString&) {
    return std::make_unique<ScannerSideNotBuilt>();
}

}  // namespace kx72::panel
