// Saves pictures of the scanner side as a person sees it: the scanner window after a scan
// of the sample cheque, its event list, and the setup dialog. Run by
// scripts/screenshots_scanner.sh under a virtual X server; not installed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "operator_app/scanner/ini_reference.h"
#include "operator_app/scanner/scanner_form.h"
#include "operator_app/scanner/scanner_operator.h"
#include "operator_app/scanner/setup_form.h"

namespace {

bool Await(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Lets the window system draw what was just shown.
void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool Save(QWidget* widget, const QString& file) {
    Settle();
    const bool ok = widget->grab().save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

// The whole screen, to show where the window lies on it.
bool SaveScreen(QWidget* widget, const QString& file) {
    Settle();
    const bool ok = widget->screen()->grabWindow(0).save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("KX72_VIRTUAL_DEVICE", "builtin");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [TAG]\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // With a tag (the screen's size) the files are named scanner_window-TAG.png and so on.
    const QString tag = argc > 2 ? "-" + QString::fromLocal8Bit(argv[2]) : QString();
    auto file = [&](const char* what) { return QStringLiteral("%1/%2%3.png").arg(out, what, tag); };
    QDir().mkpath(out);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const QString ini = work.filePath("Kx72demo.ini");
    kx72::panel::WriteIni("IMAGE", "DPI", "200", ini);
    kx72::panel::WriteIni("IMAGE", "COLOURS", "185", ini);
    kx72::panel::WriteIni("IMAGE", "FRONT", "5", ini);
    kx72::panel::WriteIni("IMAGE", "REAR", "5", ini);
    kx72::panel::ScannerSettings settings(ini);
    kx72::panel::DesktopOperator person;

    kx72::panel::CScannerForm::Options options;
    options.closePauseMs = 0;
    auto* form = new kx72::panel::CScannerForm(settings, person, nullptr, options);
    form->show();
    form->Load();
    bool ok = Await([&] { return !form->IsBusy(); });
    form->CommandButton(kx72::panel::CScannerForm::kScan)->click();
    ok = ok && Await([&] { return !form->IsBusy(); });
    ok = ok && form->FrontViewer().IsLoaded() && form->RearViewer().IsLoaded();
    if (!ok) std::fprintf(stderr, "the scan did not show both sides\n");
    ok = Save(form, file("scanner_window")) && ok;
    if (!tag.isEmpty()) ok = SaveScreen(form, file("scanner_screen")) && ok;
    form->CommandButton(kx72::panel::CScannerForm::kInfo)->click();
    ok = Save(form, file("scanner_events")) && ok;

    if (tag.isEmpty()) {  // the dialog does not change with the screen
        kx72::panel::CSetupForm setup(settings, {}, person);
        setup.show();
        ok = Save(&setup, file("scanner_setup")) && ok;
        setup.close();
    }

    form->close();
    Await([&] { return !form->isVisible(); });
    delete form;
    return ok ? 0 : 1;
}
