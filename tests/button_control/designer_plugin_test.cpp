/*
 * Checks the Designer plugin for EllipticButton along two routes. The first test opens the plugin
 * file with QPluginLoader and questions its interface directly; the parameterized one gives
 * QUiLoader a small form and looks at the button that comes out. Each form changes one property,
 * so the test can also check that others still have their defaults.
 */
#include "include/kx72/elliptic_button.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPluginLoader>
#include <QPushButton>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>
#include <ostream>
#include <string>

namespace {

TEST(RoundelDesignerPlugin, LoadsAndDescribesEllipticButton) {
    QPluginLoader loader(QStringLiteral(ROUNDEL_PLUGIN_FILE));
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->name(), QStringLiteral("EllipticButton"));
    EXPECT_EQ(plugin->includeFile(), QStringLiteral("kx72/elliptic_button.h"));
    EXPECT_FALSE(plugin->group().isEmpty());
    EXPECT_FALSE(plugin->toolTip().isEmpty());
    // Rendering a pixmap catches an icon whose image cannot be loaded, which isNull on the QIcon
    // itself may miss.
    EXPECT_FALSE(plugin->icon().pixmap(32, 32).isNull());
    EXPECT_FALSE(plugin->isContainer());
    // A newly placed control carries no table property in its form text.
    EXPECT_TRUE(plugin->domXml().contains(QLatin1String("class=\"EllipticButton\"")));
    EXPECT_FALSE(plugin->domXml().contains(QLatin1String("Caption")));

    std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    auto* button = qobject_cast<EllipticButton*>(widget.get());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), QStringLiteral("Button"));
}

// The name must match the property inside propertyXml. It doubles as the gtest case name, so it
// may hold only letters, digits and underscores.
struct FormCase {
    const char* propertyXml;  // one changed property, as Designer writes it
    const char* name;
    QVariant expected;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class FormLoadTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormLoadTest, FormGivesTheChangedPropertyAndDefaultsElsewhere) {
    const FormCase c = GetParam();
    const QByteArray ui =
        QByteArray("<ui version=\"4.0\"><class>Form</class>"
                   "<widget class=\"QWidget\" name=\"Form\">"
                   "<widget class=\"EllipticButton\" name=\"roundel\">") +
        c.propertyXml + "</widget></widget></ui>";
    QBuffer buffer;
    buffer.setData(ui);
    QUiLoader loader;
    // Dropping the default search paths keeps a copy of the plugin installed elsewhere from being
    // loaded instead.
    loader.clearPluginPaths();
    loader.addPluginPath(QStringLiteral(ROUNDEL_PLUGIN_DIR));
    ASSERT_TRUE(loader.availableWidgets().contains(QStringLiteral("EllipticButton")));
    std::unique_ptr<QWidget> form(loader.load(&buffer));
    ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
    auto* button = form->findChild<EllipticButton*>(QStringLiteral("roundel"));
    ASSERT_NE(button, nullptr);

    EXPECT_EQ(button->property(c.name), c.expected);
    // Having the form as parent gives fresh the same inherited font and palette. It is declared
    // after form, so it is destroyed first and form never tries to delete this stack object.
    EllipticButton fresh(form.get());
    QVariantMap store;
    button->saveProperties(store);
    // The store receives only properties that differ from their defaults, so a single key means a
    // single change.
    EXPECT_EQ(store.keys(), QStringList({QLatin1String(c.name)}));
    EXPECT_TRUE(button->Picture().isNull());
    for (const char* other : {"BackColor", "Enabled", "Font", "MousePointer", "Caption"}) {
        // qstrcmp compares the text; the two pointers may differ for equal names.
        if (qstrcmp(other, c.name) != 0) {
            EXPECT_EQ(button->property(other), fresh.property(other)) << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, FormLoadTest,
    ::testing::Values(
        FormCase{"<property name=\"Caption\"><string>Go</string></property>", "Caption",
                 QStringLiteral("Go")},
        FormCase{"<property name=\"Enabled\"><bool>false</bool></property>", "Enabled", false},
        FormCase{"<property name=\"MousePointer\"><number>2</number></property>", "MousePointer", 2},
        FormCase{"<property name=\"BackColor\"><color><red>255</red><green>0</green>"
                 "<blue>0</blue></color></property>",
                 "BackColor", QColor(255, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
