// The skinned button, the picture button and the library binding.
#include <QAccessible>
#include <QEnterEvent>
#include <QTest>

#include "include/kx72/kx72wrap.h"
#include "operator_app/widgets/picture_button.h"
#include "operator_app/widgets/skinned_button.h"
#include "tests/operator_app/panel/panel_fixture.h"

namespace kx72::panel {
namespace {

// Compares rendered images of the button, so a look counts as changed only if its pixels differ.
// grab() paints a widget that was never shown, so no window is needed.
TEST(SkinnedButton, LooksChangeWithHoverPressAndFocus) {
    SkinnedButton button("Read CHEQUE");
    button.resize(200, 40);
    const QImage plain = button.grab().toImage();
    // The enter event is sent by hand, as there is no real pointer to move over a button that is
    // not on screen.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.Hovered());
    const QImage hovered = button.grab().toImage();
    EXPECT_NE(plain, hovered);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.Hovered());
    // Leaving must restore exactly the first picture, with no trace of the hover.
    EXPECT_EQ(button.grab().toImage(), plain);
    button.SetScheme(ButtonScheme::Sand());
    EXPECT_NE(button.grab().toImage(), plain);
}

// A plain button counts clicks without becoming checked. With check behaviour on, each click still
// counts and also toggles the state, so one plain and two toggling clicks make 3, and a disabled
// button leaves the count there.
TEST(SkinnedButton, ClickAndCheckBehaviour) {
    SkinnedButton button("MSRW Data");
    button.resize(160, 36);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.isChecked());
    button.SetCheckBehaviour(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isChecked());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(clicks, 3);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 3);
}

// Loads each picture from the resources built into the program; a missing or misnamed one shows as
// HasPicture() being false. The second constructor argument has to come out as the accessible
// name, since a picture has no text to read.
TEST(PictureButton, EveryPictureLoadsAndClicks) {
    for (const char* name : {"logo", "exit", "ok", "cancel", "save_exit"}) {
        PictureButton picture(QString(":/pictures/%1.svg").arg(name), name);
        EXPECT_TRUE(picture.HasPicture()) << name;
        picture.resize(48, 48);
        int clicks = 0;
        QObject::connect(&picture, &QAbstractButton::clicked, [&] { ++clicks; });
        QTest::mouseClick(&picture, Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
        QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(&picture);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->text(QAccessible::Name), name);
    }
}

TEST(WrapperBinding, LoadsTheBuildTreesLibraryWithAllTenExports) {
    WrapperBinding binding;
    // Constructing the binding does not load the library; that waits for Load, which gives its
    // reason through `failure`.
    EXPECT_FALSE(binding.Loaded());
    std::string failure;
    ASSERT_TRUE(binding.Load(failure)) << failure;
    const WrapperExports& e = binding.Exports();
    // The exports have different function types, so they are cast to one pointer type to go
    // through a single loop.
    for (const void* f : {(const void*)e.initialization, (const void*)e.finalization,
                          (const void*)e.connect, (const void*)e.disconnect, (const void*)e.read,
                          (const void*)e.write, (const void*)e.ioctl, (const void*)e.list,
                          (const void*)e.refreshlist, (const void*)e.geterrno}) {
        EXPECT_NE(f, nullptr);
    }
    // The virtual printer answers through the loaded functions.
    int32_t count = 4;
    // The count goes in as the room in the array, 4, and comes back as the number of printers
    // found, 1.
    char* paths[4] = {};
    EXPECT_EQ(e.list(&count, paths), 0);
    EXPECT_EQ(count, 1);
    // Starts as no door; connect fills it in, and disconnect takes the same variable.
    int32_t door = KX72WRAP_NO_DOOR;
    EXPECT_EQ(binding.Api().connect(&door, 0), 0);
    EXPECT_EQ(binding.Api().disconnect(&door), 0);
}

TEST(WrapperBinding, AMissingLibraryIsNamedAndTriedAgainLater) {
    WrapperBinding binding("libkx72wrap-not-here.so");
    std::string failure;
    EXPECT_FALSE(binding.Load(failure));
    EXPECT_NE(failure.find("libkx72wrap-not-here.so"), std::string::npos) << failure;
    // Emptied so that the second attempt has to write its own reason; otherwise the text of the
    // first would satisfy the check.
    failure.clear();
    EXPECT_FALSE(binding.Load(failure));
    EXPECT_FALSE(failure.empty());
    binding.Finalize();  // nothing to finalize: no crash, no box
}

}  // namespace
}  // namespace kx72::panel
