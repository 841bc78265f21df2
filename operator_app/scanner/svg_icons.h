// The pictures of the scanner side's picture buttons, drawn from our own small SVGs.
#pragma once

#include <QIcon>

namespace kx72::panel {

QIcon OkIcon();
QIcon CancelIcon();
QIcon FolderIcon();

}  // namespace kx72::panel
