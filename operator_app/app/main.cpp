// kx72panel: the operator and test application of the KX72 devices.
//   kx72panel [--settings FILE] [--scanner]
// --settings names the settings file (default ./Kx72demo.ini); --scanner opens the
// scanner window directly instead of the main window.
#include <QApplication>
#include <QCommandLineParser>

#include "operator_app/app/scanner_side.h"
#include "operator_app/app/test_window.h"
#include "operator_app/binding/wrapper_binding.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("kx72panel");
    QCommandLineParser parser;
    parser.setApplicationDescription("Operator and test application of the KX72 devices");
    parser.addHelpOption();
    const QCommandLineOption scanner_only("scanner", "Open the scanner window directly.");
    const QCommandLineOption settings("settings", "The settings file (default ./Kx72demo.ini).",
                                      "FILE", "./Kx72demo.ini");
    parser.addOption(scanner_only);
    parser.addOption(settings);
    parser.process(app);

    const QString settings_file = parser.value(settings);
    auto scanner = kx72::panel::MakeScannerSide(settings_file);
    if (parser.isSet(scanner_only)) {
        scanner->LoadSettings();
        scanner->OpenScannerWindow(nullptr);
        if (QApplication::topLevelWidgets().isEmpty()) return 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) return QApplication::exec();
        }
        return 0;
    }

    kx72::panel::WrapperBinding wrapper;
    kx72::panel::Test window(wrapper, std::move(scanner), {0, settings_file});
    window.show();
    return QApplication::exec();
}
