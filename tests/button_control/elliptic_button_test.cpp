/*
 * Tests EllipticButton from outside: its elliptic mask, the events it forwards from the inner
 * QPushButton, its properties and the store they are saved to. Input reaches it two ways: through
 * the host window, where the mask must decide who gets the press, and straight into innerButton()
 * with sendEvent, where codes, order and pictures are what matters. Signal spies or a text log
 * collect what the control emits, for comparison with an exact count or sequence. Tables of cases
 * drive the mask, click and pass-through tests.
 */
#include "include/kx72/elliptic_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <ostream>
#include <string>

namespace {

struct MaskCase {
    QSize size;
    QRect ellipse;  // corners (5, 5) and (w - 5, h - 5), the far corner exclusive
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.size.width() << "x" << c.size.height();
}

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, MaskIsTheEllipseFivePixelsInside) {
    const MaskCase c = GetParam();
    EllipticButton button;
    button.resize(c.size);
    button.show();  // a hidden widget gets its resize event when it is shown
    EXPECT_EQ(button.mask(), QRegion(c.ellipse, QRegion::Ellipse));
    EXPECT_TRUE(c.ellipse.contains(button.mask().boundingRect()));
    EXPECT_TRUE(button.mask().contains(c.ellipse.center()));
    // Inside the bounding box but outside the ellipse.
    EXPECT_FALSE(button.mask().contains(c.ellipse.topLeft() + QPoint(2, 2)));
    // The inner button fills the whole control, so its corners are cut off by the mask and not by
    // its geometry.
    EXPECT_EQ(button.innerButton()->geometry(), QRect(QPoint(0, 0), c.size));
}

// A QRect built from two points includes the second one, so the exclusive far corner (95, 55) of a
// 100x60 control is written (94, 54), which makes a rectangle of 90 by 50 pixels.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MaskTest,
    ::testing::Values(MaskCase{QSize(100, 60), QRect(QPoint(5, 5), QPoint(94, 54))},
                      MaskCase{QSize(240, 90), QRect(QPoint(5, 5), QPoint(234, 84))}),
    [](const auto& info) {
        return std::to_string(info.param.size.width()) + "x" + std::to_string(info.param.size.height());
    });

TEST(EllipticButton, MaskFollowsEveryResize) {
    EllipticButton button;
    button.resize(100, 60);
    button.show();
    // This second resize happens while the control is visible and swaps the sides, so a mask kept
    // from 100x60 would reach x = 94 where 54 is now the limit.
    button.resize(60, 100);
    EXPECT_EQ(button.mask(), QRegion(QRect(QPoint(5, 5), QPoint(54, 94)), QRegion::Ellipse));
}

struct ClickCase {
    QPoint at;  // in the control's coordinates
    bool reachesButton;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << "(" << c.at.x() << "," << c.at.y() << ")"; }

class ClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTest, OnlyPressesInsideTheEllipseReachTheButton) {
    const ClickCase c = GetParam();
    QWidget host;
    host.resize(200, 120);
    auto* button = new EllipticButton(&host);
    // The control sits away from the window's origin, so click positions need pos() added: (50,
    // 30) in the control is (90, 60) in the window.
    button->setGeometry(40, 30, 100, 60);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QSignalSpy clicks(button, &EllipticButton::Click);
    QSignalSpy downs(button, &EllipticButton::MouseDown);
    // Through the window, so that the press is routed as a real one would be.
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, button->pos() + c.at);
    EXPECT_EQ(clicks.count(), c.reachesButton ? 1 : 0);
    EXPECT_EQ(downs.count(), c.reachesButton ? 1 : 0);
}

// For 100x60 the ellipse has its centre near (50, 30) and half axes of 45 and 25. (12, 30) is 38
// from the centre along the long axis, so it is inside. For (9, 9) the squares of 41/45 and 21/25
// add up to 0.83 + 0.71, above 1, so it lies outside although the bounding box holds it.
INSTANTIATE_TEST_SUITE_P(Points, ClickTest,
                         ::testing::Values(ClickCase{QPoint(50, 30), true},
                                           ClickCase{QPoint(12, 30), true},
                                           ClickCase{QPoint(2, 2), false},
                                           ClickCase{QPoint(9, 9), false},
                                           ClickCase{QPoint(97, 57), false}),
                         [](const auto& info) {
                             return "At" + std::to_string(info.param.at.x()) + "_" +
                                    std::to_string(info.param.at.y());
                         });

// Records every forwarded event as text, in arrival order.
void recordEvents(EllipticButton& b, QStringList& log) {
    QObject::connect(&b, &EllipticButton::Click, [&log] { log << "Click"; });
    QObject::connect(&b, &EllipticButton::KeyDown, [&log](qint16 k, qint16 s) {
        log << QStringLiteral("KeyDown(%1,%2)").arg(k).arg(s);
    });
    QObject::connect(&b, &EllipticButton::KeyPress, [&log](qint16 a) {
        log << QStringLiteral("KeyPress(%1)").arg(a);
    });
    QObject::connect(&b, &EllipticButton::KeyUp, [&log](qint16 k, qint16 s) {
        log << QStringLiteral("KeyUp(%1,%2)").arg(k).arg(s);
    });
    auto mouse = [&log](const char* name) {
        return [&log, name](qint16 button, qint16 shift, float x, float y) {
            log << QStringLiteral("%1(%2,%3,%4,%5)").arg(QLatin1String(name)).arg(button)
                       .arg(shift).arg(double(x)).arg(double(y));
        };
    };
    QObject::connect(&b, &EllipticButton::MouseDown, mouse("MouseDown"));
    QObject::connect(&b, &EllipticButton::MouseMove, mouse("MouseMove"));
    QObject::connect(&b, &EllipticButton::MouseUp, mouse("MouseUp"));
}

TEST(EllipticButton, KeyEventsArriveInOrderWithCodesAndShiftState) {
    EllipticButton button;
    QStringList log;
    recordEvents(button, log);
    // The shift state counts Shift as 1, Ctrl as 2 and Alt as 4, so Shift+A reports 1 and
    // Ctrl+Alt+F5 reports 6. sendEvent delivers at once, with no need for focus or a running event
    // loop.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(button.innerButton(), &down);
    QApplication::sendEvent(button.innerButton(), &up);
    QApplication::sendEvent(button.innerButton(), &f5);
    // 0x74 is F5; a key without text raises no KeyPress.
    EXPECT_EQ(log, QStringList({"KeyDown(65,1)", "KeyPress(65)", "KeyUp(65,1)", "KeyDown(116,6)"}));
}

TEST(EllipticButton, MouseEventsArriveInOrderWithButtonShiftAndPosition) {
    EllipticButton button;
    button.resize(100, 60);
    button.show();
    QStringList log;
    recordEvents(button, log);
    QWidget* inner = button.innerButton();
    // Halves and quarters are exact in a float, so the coordinates print as 40.5 and 25.25 without
    // rounding noise.
    const QPointF a(40.5, 25.25);
    const QPointF b(45, 28);
    QMouseEvent press(QEvent::MouseButtonPress, a, inner->mapToGlobal(a), Qt::LeftButton,
                      Qt::LeftButton, Qt::ControlModifier);
    // A move has no button of its own, so the 1 expected in MouseMove has to come from the buttons
    // held down.
    QMouseEvent move(QEvent::MouseMove, b, inner->mapToGlobal(b), Qt::NoButton, Qt::LeftButton,
                     Qt::ControlModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, b, inner->mapToGlobal(b), Qt::LeftButton,
                        Qt::NoButton, Qt::ControlModifier);
    // The left release yields MouseUp and then Click; this right press yields MouseDown with
    // button 2 and no Click after it.
    QMouseEvent right(QEvent::MouseButtonPress, b, inner->mapToGlobal(b), Qt::RightButton,
                      Qt::RightButton, Qt::ShiftModifier);
    QApplication::sendEvent(inner, &press);
    QApplication::sendEvent(inner, &move);
    QApplication::sendEvent(inner, &release);
    QApplication::sendEvent(inner, &right);
    EXPECT_EQ(log, QStringList({"MouseDown(1,2,40.5,25.25)", "MouseMove(1,2,45,28)",
                                "MouseUp(1,2,45,28)", "Click", "MouseDown(2,1,45,28)"}));
}

TEST(EllipticButton, NewControlShowsTheDefaultsAndTheHostFont) {
    QWidget host;
    QFont hostFont(QStringLiteral("DejaVu Sans"), 17);
    // The font is set before the control exists, so the 17 points must arrive by inheritance from
    // the parent.
    host.setFont(hostFont);
    auto* button = new EllipticButton(&host);
    EXPECT_EQ(button->Caption(), QStringLiteral("Button"));
    EXPECT_EQ(button->innerButton()->text(), QStringLiteral("Button"));
    EXPECT_EQ(button->innerButton()->objectName(), QStringLiteral("Command1"));
    EXPECT_TRUE(button->Enabled());
    EXPECT_EQ(button->Font().pointSize(), 17);
    EXPECT_EQ(button->BackColor(), host.palette().color(QPalette::Button));
    EXPECT_TRUE(button->Picture().isNull());
    EXPECT_EQ(button->MousePointer(), 0);
}

TEST(EllipticButton, SettingCaptionChangesTheInnerButtonAndNotifies) {
    EllipticButton button;
    QSignalSpy caption(&button, &EllipticButton::CaptionChanged);
    QSignalSpy changed(&button, &EllipticButton::PropertyChanged);
    button.setCaption(QStringLiteral("Go"));
    EXPECT_EQ(button.innerButton()->text(), QStringLiteral("Go"));
    EXPECT_EQ(button.property("Caption").toString(), QStringLiteral("Go"));
    ASSERT_EQ(caption.count(), 1);
    EXPECT_EQ(caption.at(0).at(0).toString(), QStringLiteral("Go"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("Caption"));
}

// The name serves as the property to write, the expected argument of PropertyChanged and the
// test's name. reachedInner is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct PassCase {
    const char* name;
    QVariant value;
    bool (*reachedInner)(QPushButton*);
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassThroughTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassThroughTest, WritingAPropertySetsTheInnerButtonAndNotifiesUnderItsName) {
    const PassCase c = GetParam();
    EllipticButton button;
    QSignalSpy changed(&button, &EllipticButton::PropertyChanged);
    // setProperty returns false for a name that is not a declared property, though it then stores
    // a dynamic one, so this assertion catches a mistyped or undeclared name.
    ASSERT_TRUE(button.setProperty(c.name, c.value));
    EXPECT_TRUE(c.reachedInner(button.innerButton()));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QLatin1String(c.name));
    // The control itself stays enabled whatever the button's Enabled.
    EXPECT_TRUE(button.isEnabled());
}

QPixmap redSquare() {
    QPixmap pix(16, 16);
    pix.fill(Qt::red);
    return pix;
}

// gtest builds these values when InitGoogleTest registers the tests, and a QPixmap needs a
// QGuiApplication, so the application object must be created before that call.
INSTANTIATE_TEST_SUITE_P(
    Properties, PassThroughTest,
    ::testing::Values(
        PassCase{"BackColor", QColor(Qt::yellow),
                 [](QPushButton* b) { return b->palette().color(QPalette::Button) == QColor(Qt::yellow); }},
        PassCase{"Enabled", false, [](QPushButton* b) { return !b->isEnabled(); }},
        PassCase{"Font", QFont(QStringLiteral("DejaVu Sans"), 23),
                 [](QPushButton* b) { return b->font().pointSize() == 23; }},
        PassCase{"Picture", redSquare(),
                 [](QPushButton* b) { return !b->icon().isNull() && b->iconSize() == QSize(16, 16); }},
        PassCase{"MousePointer", 3,
                 [](QPushButton* b) { return b->cursor().shape() == Qt::IBeamCursor; }}),
    [](const auto& info) { return std::string(info.param.name); });

QPixmap filled(QColor color) {
    QPixmap pix(16, 16);
    pix.fill(color);
    return pix;
}

QColor shownColor(const QPushButton* b, QIcon::Mode mode) {
    // Samples the middle of the 16x16 image; the pictures are of one colour, so one pixel
    // identifies them.
    return b->icon().pixmap(QSize(16, 16), mode).toImage().pixelColor(8, 8);
}

TEST(EllipticButton, PicturesFollowTheButtonState) {
    EllipticButton button;
    button.resize(100, 60);
    button.show();
    button.setPicture(filled(Qt::red));
    button.setDownPicture(filled(Qt::blue));
    button.setDisabledPicture(filled(Qt::green));
    QPushButton* inner = button.innerButton();
    EXPECT_EQ(shownColor(inner, QIcon::Normal), QColor(Qt::red));

    const QPointF at(50, 30);
    QMouseEvent press(QEvent::MouseButtonPress, at, inner->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(inner, &press);
    // QIcon has no mode for a pressed button, so the down picture has to appear under Normal while
    // the button is held and give way again on release.
    EXPECT_EQ(shownColor(inner, QIcon::Normal), QColor(Qt::blue));
    QMouseEvent release(QEvent::MouseButtonRelease, at, inner->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(inner, &release);
    EXPECT_EQ(shownColor(inner, QIcon::Normal), QColor(Qt::red));

    button.setButtonEnabled(false);
    // Without a disabled picture QIcon would derive a greyed one from the normal picture, so pure
    // green shows that the supplied one is used.
    EXPECT_EQ(shownColor(inner, QIcon::Disabled), QColor(Qt::green));
}

TEST(EllipticButton, AboutBoxIsTitledAboutThisControl) {
    EllipticButton button;
    QString title;
    // The box is modal: read it and close it from inside its own event loop.
    QTimer::singleShot(0, [&title] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // AboutBox blocks until the box closes, so the timer has to be set before the call. The
        // title is read before the click, as the box may be gone after it.
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    button.AboutBox();
    EXPECT_EQ(title, QStringLiteral("About this control"));
}

TEST(EllipticButton, DefaultOnlyControlStoresNothing) {
    EllipticButton button;
    QVariantMap store;
    button.saveProperties(store);
    EXPECT_TRUE(store.isEmpty()) << store.keys().join(',').toStdString();

    button.setCaption(QStringLiteral("Go"));
    button.setButtonEnabled(false);
    button.setBackColor(Qt::yellow);
    button.saveProperties(store);
    // QVariantMap keeps its keys sorted, so the list is alphabetical whatever the order of the
    // setters.
    EXPECT_EQ(store.keys(), QStringList({"BackColor", "Caption", "Enabled"}));

    // Back at the defaults: the entries leave the store again.
    button.resetCaption();
    button.resetEnabled();
    button.resetBackColor();
    button.saveProperties(store);
    EXPECT_TRUE(store.isEmpty()) << store.keys().join(',').toStdString();
}

TEST(EllipticButton, LoadAppliesStoredValuesAndDefaultsElsewhere) {
    EllipticButton button;
    button.setCaption(QStringLiteral("Old"));
    button.setPicture(redSquare());
    // Loading reaches beyond the two properties in the map: the caption "Old" and the picture set
    // above must fall back to their defaults.
    button.loadProperties({{"MousePointer", 11}, {"BackColor", QColor(Qt::cyan)}});
    EXPECT_EQ(button.MousePointer(), 11);
    EXPECT_EQ(button.BackColor(), QColor(Qt::cyan));
    EXPECT_EQ(button.Caption(), QStringLiteral("Button"));
    EXPECT_TRUE(button.Picture().isNull());
    EXPECT_TRUE(button.Enabled());
}

TEST(EllipticButton, MousePointerOutsideSixteenBitsIsRefused) {
    EllipticButton button;
    button.setMousePointer(2);
    // 40000 exceeds 32767, the largest qint16, and would wrap to -25536 if narrowed; the setter
    // must leave the earlier 2 in place.
    button.setMousePointer(40000);
    EXPECT_EQ(button.MousePointer(), 2);
}

}  // namespace
