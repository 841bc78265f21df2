// Two elliptic buttons on a window: a plain one, and one with a picture that reports
// its clicks in the window's status line.
#include <kx72/elliptic_button.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace {

// A small drawn picture, so the example needs no image file.
QPixmap tickPicture() {
    QPixmap pix(24, 24);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2e, 0x8b, 0x57));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 22, 22);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygon({QPoint(6, 12), QPoint(10, 17), QPoint(18, 7)}));
    return pix;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Roundel example"));
    window.resize(360, 260);

    auto* plain = new EllipticButton(&window);
    plain->setGeometry(20, 20, 150, 90);

    auto* pictured = new EllipticButton(&window);
    pictured->setGeometry(190, 20, 150, 90);
    pictured->setCaption(QStringLiteral("Accept"));
    pictured->setPicture(tickPicture());
    pictured->setBackColor(QColor(0xcf, 0xe8, 0xd8));

    auto* status = new QLabel(QStringLiteral("Press a button inside its ellipse."), &window);
    status->setGeometry(20, 140, 320, 24);

    int clicks = 0;
    QObject::connect(plain, &EllipticButton::Click, &window, [plain] { plain->AboutBox(); });
    QObject::connect(pictured, &EllipticButton::Click, &window, [status, &clicks] {
        status->setText(QStringLiteral("Accept pressed %1 time(s).").arg(++clicks));
    });

    window.show();
    return app.exec();
}
