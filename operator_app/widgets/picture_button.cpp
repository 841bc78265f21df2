/*
 * Shows an SVG as a button face: the constructor loads the picture and sets the name, tooltip and
 * focus policy, paintEvent() draws the pressed, disabled and focused states, and clicking stays
 * with QAbstractButton.
 */
#include "operator_app/widgets/picture_button.h"

#include <QPainter>

namespace kx72::panel {

PictureButton::PictureButton(const QString& svg, const QString& name, QWidget* parent)
    : QAbstractButton(parent), renderer_(svg) {
    setAccessibleName(name);
    setToolTip(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the picture's proportions, centred.
    QSizeF size = renderer_.defaultSize();
    // A square picture in a 48 by 48 button shrinks to 45.12 while held down, leaving 1.44 on each
    // side.
    size.scale(QSizeF(rect().size()) * (isDown() ? 0.94 : 1.0), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                        size);
    if (!isEnabled()) painter.setOpacity(0.45);
    renderer_.render(&painter, target);
    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(QColor(0x1F, 0x4E, 0x8C), 1, Qt::DotLine));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

}  // namespace kx72::panel
