// Roles that assistive technology cannot tell from a widget's class: a window built on a
// plain widget would be announced as a bare client area ("filler") and a frame without a
// caption as a border. A widget given a role here is announced with it; its name, states
// and children stay the toolkit's. Window thread only.
#pragma once

#include <QAccessible>

class QWidget;

namespace kx72::panel {

// Announces `widget` with `role` from now on (an interface made for it earlier is dropped,
// so the next question gets the new one).
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

}  // namespace kx72::panel
