// kx72panel-screenshots OUTDIR TAG: shows the panel's main window (after a Read Serial),
// a prompt, the MSRW data frame and the printer setup dialog on the screen the program
// runs on, and saves each as OUTDIR/<what>-TAG.png. For scripts/screenshots.sh, which
// runs it under Xvfb on the virtual device.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "operator_app/app/flow_controller.h"
#include "operator_app/app/scanner_side.h"
#include "operator_app/app/test_window.h"
#include "operator_app/binding/wrapper_binding.h"

namespace {

// Lets the window system draw what was just shown.
void settle(int ms = 300) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget* widget, const QString& path) {
    QScreen* screen = widget->screen();
    const QPixmap shot = screen->grabWindow(widget->winId());
    const bool ok = !shot.isNull() && shot.save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

void click(QWidget* window, const char* name) {
    if (auto* button = window->findChild<QAbstractButton*>(name)) button->click();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kx72panel-screenshots OUTDIR TAG\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString tag = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(dir);
    auto file = [&](const char* what) { return QString("%1/%2-%3.png").arg(dir, what, tag); };
    bool ok = true;

    kx72::panel::WrapperBinding wrapper;
    kx72::panel::Test window(wrapper, kx72::panel::MakeScannerSide("./Kx72demo.ini"), {});
    window.move(0, 0);
    window.show();
    settle();

    // A prompt in front of the window: answered with Cancel once saved.
    QTimer::singleShot(500, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ok &= save(box, file("prompt"));
            box->button(QMessageBox::Cancel)->click();
        }
    });
    click(&window, "cha_ReadPassbook");
    while (window.Controller().Busy()) settle(50);

    click(&window, "cha_read_USB_id");
    while (window.Controller().Busy()) settle(50);
    settle();
    ok &= save(&window, file("main"));

    click(&window, "cha_InitializePassbook");
    settle();
    ok &= save(&window, file("msrw"));
    click(&window, "img_Back");

    QTimer::singleShot(500, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            ok &= save(dialog, file("setup"));
            click(dialog, "cmdCancel");
        }
    });
    click(&window, "cha_Setup_Printer");
    return ok ? 0 : 1;
}
