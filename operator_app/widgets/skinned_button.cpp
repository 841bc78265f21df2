/*
 * Paints a push button from a ButtonScheme and the button's current state. Enter and leave events
 * keep hovered_, SetScheme() replaces the colours, and each of them asks for a repaint;
 * paintEvent() then combines hover with the down, checked, enabled and focus states kept by the Qt
 * base classes.
 */
#include "operator_app/widgets/skinned_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace kx72::panel {

ButtonScheme ButtonScheme::Steel() {
    // The values follow ButtonScheme's member order: face, shade, border, text, hover, pressed,
    // focus. Reordering the members would swap colours without a compile error.
    return {QColor(0xF4, 0xF7, 0xFB), QColor(0xC9, 0xD5, 0xE3), QColor(0x4A, 0x5E, 0x78),
            QColor(0x14, 0x24, 0x3A), QColor(0xFF, 0xFF, 0xFF), QColor(0xA9, 0xBC, 0xD4),
            QColor(0x1F, 0x4E, 0x8C)};
}

ButtonScheme ButtonScheme::Sand() {
    return {QColor(0xFB, 0xF6, 0xEA), QColor(0xE2, 0xD3, 0xAE), QColor(0x7A, 0x63, 0x33),
            QColor(0x3A, 0x2A, 0x10), QColor(0xFF, 0xFD, 0xF5), QColor(0xCF, 0xBA, 0x86),
            QColor(0x8C, 0x5A, 0x1F)};
}

SkinnedButton::SkinnedButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent), scheme_(ButtonScheme::Steel()) {
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void SkinnedButton::SetScheme(const ButtonScheme& scheme) {
    scheme_ = scheme;
    update();
}

void SkinnedButton::Refresh() {
    // repaint() paints before it returns, whereas update() only queues a paint for the event loop.
    repaint();
}

QSize SkinnedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A caption 60 wide in a font 16 high asks for 92 by 32.
    return {metrics.horizontalAdvance(text()) + 2 * metrics.height(), metrics.height() * 2};
}

void SkinnedButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SkinnedButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SkinnedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the border, whose widest pen, 1.6, reaches 0.8 past the
    // outline.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A box 20 high gets a radius of 5; from 24 up it stays at 6.
    const qreal radius = std::min<qreal>(6.0, box.height() / 4);
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);

    const bool down = isDown() || isChecked();
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    // Tested first, so a disabled button shows neither the pressed nor the hover colours.
    if (!isEnabled()) {
        gradient.setColorAt(0, scheme_.face.lighter(104));
        gradient.setColorAt(1, scheme_.face.darker(104));
    } else if (down) {
        gradient.setColorAt(0, scheme_.pressed);
        gradient.setColorAt(1, scheme_.shade);
    } else {
        gradient.setColorAt(0, hovered_ ? scheme_.hover : scheme_.face);
        gradient.setColorAt(1, hovered_ ? scheme_.shade.lighter(108) : scheme_.shade);
    }
    painter.fillPath(outline, gradient);
    painter.setPen(QPen(isEnabled() ? scheme_.border : scheme_.border.lighter(180),
                        hovered_ && isEnabled() ? 1.6 : 1.0));
    painter.drawPath(outline);

    if (hasFocus()) {
        QPen focus(scheme_.focus, 1, Qt::DotLine);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(3.5, 3.5, -3.5, -3.5), radius / 2, radius / 2);
    }

    painter.setPen(isEnabled() ? scheme_.text : QColor(0x8A, 0x92, 0x9C));
    painter.setFont(font());
    const QRect text_box = rect().adjusted(4, 2, -4, -2).translated(down ? 1 : 0, down ? 1 : 0);
    painter.drawText(text_box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace kx72::panel
