// The main window's layout scale: a factor chosen from the screen width, applied to the
// window's size, to every control's position and size and to every control's font size.
#pragma once

class QWidget;

namespace kx72::panel {

// 640 -> 0.8, 720 -> 0.9, 800 -> 1.0, 1024 -> 1.2, 1152 -> 1.44, 1280 -> 1.4; else 1.0.
float ScaleForScreenWidth(int width);

// Multiplies the window's width and height, and each named control's left, top, width,
// height and font size (rounded to whole points) by `factor`.
void ScaleWindow(QWidget* window, float factor);

}  // namespace kx72::panel
