/*
 * Describes the EllipticButton control to Qt Designer and creates instances of it for forms.
 * Designer takes the class name, header, group and icon from here, and domXml() as the template of
 * a newly dropped control. The class name in name() must equal the class attribute in domXml(),
 * and includeFile() is the header that code generated from a form includes.
 */
#include "button_control/designer/elliptic_button_plugin.h"

#include <QIcon>

#include "include/kx72/elliptic_button.h"

EllipticButtonPlugin::EllipticButtonPlugin(QObject* parent) : QObject(parent) {}

QString EllipticButtonPlugin::name() const {
    return QStringLiteral("EllipticButton");
}

QString EllipticButtonPlugin::group() const {
    return QStringLiteral("KX72 Controls");
}

QString EllipticButtonPlugin::toolTip() const {
    return QStringLiteral("Push button clipped to an ellipse");
}

QString EllipticButtonPlugin::whatsThis() const {
    return QStringLiteral(
        "A push button whose outline is an ellipse 5 pixels inside the "
        "control; presses outside the ellipse do not reach it.");
}

QString EllipticButtonPlugin::includeFile() const {
    return QStringLiteral("kx72/elliptic_button.h");
}

QIcon EllipticButtonPlugin::icon() const {
    return QIcon(QStringLiteral(":/kx72/roundel/elliptic_button.svg"));
}

// With false, Designer does not let other widgets be dropped into the control.
bool EllipticButtonPlugin::isContainer() const {
    return false;
}

// The parent owns the new control; without one, the caller does.
QWidget* EllipticButtonPlugin::createWidget(QWidget* parent) {
    return new EllipticButton(parent);
}

QString EllipticButtonPlugin::domXml() const {
    // Only the geometry: every table property starts at its default and is not written.
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"EllipticButton\" name=\"ellipticButton\">\n"
        "  <property name=\"geometry\">\n"
        "   <rect><x>0</x><y>0</y><width>100</width><height>60</height></rect>\n"
        "  </property>\n"
        " </widget>\n"
        "</ui>\n");
}
