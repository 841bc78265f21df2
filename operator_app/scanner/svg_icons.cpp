/*
 * Icons are drawn from SVG text embedded in the code, so no image files are needed at run time.
 * Every call parses and renders again, and as QPixmap is used, a running QGuiApplication is
 * required.
 */
#include "operator_app/scanner/svg_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace kx72::panel {
namespace {

QIcon FromSvg(const char* svg) {
    QSvgRenderer renderer{QByteArray(svg)};
    QIcon icon;
    // Rendering the vector at each size keeps edges sharp; the 24-unit drawing is doubled for 48
    // pixels, for instance.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new QPixmap has undefined contents, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon OkIcon() {
    return FromSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
  <circle cx="12" cy="12" r="11" fill="#2e8b57"/>
  <path d="M6 12.5l4 4 8-9" fill="none" stroke="#ffffff" stroke-width="2.6"
        stroke-linecap="round" stroke-linejoin="round"/></svg>)");
}

QIcon CancelIcon() {
    return FromSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
  <circle cx="12" cy="12" r="11" fill="#c0392b"/>
  <path d="M8 8l8 8M16 8l-8 8" fill="none" stroke="#ffffff" stroke-width="2.6"
        stroke-linecap="round"/></svg>)");
}

QIcon FolderIcon() {
    return FromSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
  <path d="M2 6.5a1.5 1.5 0 0 1 1.5-1.5h5l2 2h10a1.5 1.5 0 0 1 1.5 1.5v10a1.5 1.5 0 0 1-1.5 1.5h-17
           A1.5 1.5 0 0 1 2 18.5z" fill="#e8b43a" stroke="#9a7216" stroke-width="1"/>
  <circle cx="14" cy="13.5" r="3" fill="none" stroke="#3b3b3b" stroke-width="1.6"/>
  <path d="M16.2 15.7l3 3" stroke="#3b3b3b" stroke-width="1.8" stroke-linecap="round"/></svg>)");
}

}  // namespace kx72::panel
