// The scanner half of the panel behind the main window's three scanner buttons.
#include "operator_app/app/scanner_side.h"

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include "operator_app/scanner/form_binders.h"
#include "operator_app/scanner/panel_scanner_side.h"
#include "operator_app/scanner/scanner_form.h"
#include "operator_app/scanner/scanner_operator.h"
#include "operator_app/scanner/setup_form.h"

namespace kx72::panel {
namespace {

// Holds one settings table and at most one scanner window, both made when first needed. The window
// keeps references to the table and to the operator, so this object must outlive it.
class PanelScannerSide : public ScannerSide {
  public:
    PanelScannerSide(const QString& settingsFile, ScannerOperator* person,
                     const CScannerForm::Options& options)
        : settingsFile_(settingsFile),
          person_(person != nullptr ? *person : desktop_),
          options_(options) {
        // The default file is set before any table is made, so code that falls back on the default
        // reads the same file.
        if (!settingsFile_.isEmpty()) SetDefaultIniFile(settingsFile_);
    }

    void LoadSettings() override {
        if (settings_) {
            // An existing table is reloaded in place, since an open scanner window holds a
            // reference to it; a new object would leave that reference dangling.
            settings_->LoadSettings();
        } else {
            settings_ = std::make_unique<ScannerSettings>(settingsFile_);
        }
    }

    void OpenScannerWindow(QWidget* parent) override {
        CScannerForm* form = Window(parent);
        form->setWindowTitle(QStringLiteral("KX72Plus Demo Application"));
        Show(form, parent);
    }

    void OpenMultiPage(QWidget* parent) override {
        // The setup dialog, loaded but never shown, tells which front format is chosen.
        QString frontType;
        {
            // Constructing the dialog already binds its boxes to the settings, so the format can
            // be read without showing it. The empty push target is never called, as OK is not
            // pressed.
            CSetupForm probe(Settings(), PushTarget(), person_, parent);
            frontType = probe.FrontType()->currentText();
        }
        // The whole text must match: "TIFF G4" and "TIFFJPEG" are refused, and so is the default
        // format 2, listed as "BMP".
        if (frontType != QLatin1String("TIFF") && frontType != QLatin1String("JPEG")) {
            person_.Warn(parent, QStringLiteral("ATTENTION !!!"),
                         QStringLiteral("ONLY JPEG or TIFF FORMAT ARE VALID ENTRY"));
            return;
        }
        CScannerForm* form = Window(parent, /*multiPage=*/true);
        Show(form, parent);
    }

    void OpenSetup(QWidget* parent) override {
        CSetupForm dialog(
            Settings(),
            [this, parent](const PushPlan& plan) { Window(parent)->PushSettings(plan); }, person_,
            parent);
        dialog.exec();
    }

  private:
    ScannerSettings& Settings() {
        if (!settings_) LoadSettings();
        return *settings_;
    }

    // The scanner window, loaded (hidden) when it was not there yet.
    CScannerForm* Window(QWidget* parent, bool multiPage = false) {
        if (!form_) {
            CScannerForm::Options options = options_;
            const bool shownNow = parent != nullptr && parent->isVisible();
            // The same flag starts the wait cursor here and tells the form to end it; if the two
            // differed, the cursor would stay or be ended without a start.
            options.endsScreenWait = shownNow;
            if (shownNow) BeginWait(nullptr);
            form_ = new CScannerForm(Settings(), person_, parent, options);
            // The form deletes itself on closing, which clears form_, so the next call builds and
            // loads a new window.
            form_->setAttribute(Qt::WA_DeleteOnClose);
            QPointer<QWidget> owner = parent;
            QObject::connect(form_, &CScannerForm::Unloaded, form_, [owner] {
                if (owner) owner->show();
            });
            // On a new window multi-page mode is entered before Load; a window already there only
            // changes mode, as its load runs once.
            if (multiPage) form_->BeginMultiPage();
            form_->Load();
        } else if (multiPage) {
            form_->BeginMultiPage();
        }
        return form_;
    }

    static void Show(CScannerForm* form, QWidget* parent) {
        form->show();
        form->raise();
        // The opener is hidden after the form is up and comes back through the Unloaded connection
        // made in Window.
        if (parent != nullptr) parent->hide();
    }

    QString settingsFile_;
    std::unique_ptr<ScannerSettings> settings_;
    DesktopOperator desktop_;
    ScannerOperator& person_;
    CScannerForm::Options options_;
    QPointer<CScannerForm> form_;
};

}  // namespace

// A null operator selects the desktop's own dialogs.
std::unique_ptr<ScannerSide> MakeScannerSide(const QString& settingsFile) {
    return std::make_unique<PanelScannerSide>(settingsFile, nullptr, CScannerForm::Options());
}

// The operator is kept by reference and must outlive the returned object.
std::unique_ptr<ScannerSide> MakeScannerSideWith(const QString& settingsFile,
                                                 ScannerOperator& person,
                                                 const CScannerForm::Options& options) {
    return std::make_unique<PanelScannerSide>(settingsFile, &person, options);
}

}  // namespace kx72::panel
