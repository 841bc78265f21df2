/*
 * Picks a layout factor by screen width and applies it in place to a window and its named
 * children.
 */
#include "operator_app/app/window_scale.h"

#include <QWidget>
#include <cmath>

namespace kx72::panel {

// Only exact widths match: 1366 or 1920 gets 1.0.
float ScaleForScreenWidth(int width) {
    switch (width) {
        case 640:
            return 0.8f;
        case 720:
            return 0.9f;
        case 800:
            return 1.0f;
        case 1024:
            return 1.2f;
        case 1152:
            return 1.44f;  // more than 1280 gets
        case 1280:
            return 1.4f;
        default:
            return 1.0f;
    }
}

// Works from the current sizes, so a second call would scale again. At 1.2 a 760 x 540 window
// becomes 912 x 648.
void ScaleWindow(QWidget* window, float factor) {
    auto scaled = [factor](int value) { return static_cast<int>(std::lround(value * factor)); };
    window->setFixedSize(scaled(window->width()), scaled(window->height()));
    // The controls are the children the window named; the widgets' own parts are not.
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (control->objectName().isEmpty() || control->objectName().startsWith("qt_")) continue;
        const QRect box = control->geometry();
        control->setGeometry(scaled(box.x()), scaled(box.y()), scaled(box.width()),
                             scaled(box.height()));
        QFont font = control->font();
        // A font set in pixels reports -1 here and is left alone. At 1.2, 9 points give 10.8,
        // rounded to 11.
        if (font.pointSizeF() > 0) {
            font.setPointSize(static_cast<int>(std::lround(font.pointSizeF() * factor)));
            control->setFont(font);
        }
    }
}

}  // namespace kx72::panel
