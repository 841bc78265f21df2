// The scanner window against the virtual scanner inside the process: the event list of a
// whole scan, a failing kxInit, multi-page PDF documents.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "operator_app/scanner/form_binders.h"
#include "operator_app/scanner/kx72lib_binding.h"
#include "operator_app/scanner/panel_scanner_side.h"
#include "operator_app/scanner/scanner_form.h"
#include "tests/operator_app/scanner/scanner_test_support.h"

namespace kx72::panel {
namespace {

using test::AwaitCondition;
using test::ReadAll;
using test::ScriptedScannerOperator;
using test::WorkFolder;

// Loads the library's function table for tests that need to alter an entry. When loading fails,
// the failure is recorded and an empty static table is returned, so the reference handed to the
// caller is valid either way.
const Kx72LibApi& Library() {
    QString error;
    const Kx72LibApi* api = LoadScannerLibrary(&error);
    if (api == nullptr) ADD_FAILURE() << error.toStdString();
    static const Kx72LibApi none;
    return api != nullptr ? *api : none;
}

// Stands in for kxInit and refuses every call with -5. The text expected for that code comes from
// the real library, because the other entries of the copied table stay as loaded.
int FailingInit(int, const char*) { return -5; }

// Builds window options without the closing pause. A null table is the default; a table that is
// passed in is held by pointer, not copied here, so the test must keep it alive as long as the
// window.
CScannerForm::Options Quick(const Kx72LibApi* api = nullptr) {
    CScannerForm::Options options;
    options.api = api;
    options.closePauseMs = 0;  // the pause after kxClose is the product's; tests skip it
    return options;
}

// The lines the window's start writes with the settings of a fresh settings file.
QStringList StartLines() {
    // The order counts, because the tests compare whole lists. Each parameter line ends right
    // after its quoted value: a result of 1 adds no text, while any other result would be appended
    // to the line. Resolution, colour and cut appear once, since the two sides share them.
    return {"initializing scanner... ",
            "Setting Events:",
            "Setting parameters:",
            "  IMAGE DIRECTORY = './'",
            "  WINDOWING START X = '0'",
            "  WINDOWING START Y = '0'",
            "  WINDOWING LEN X = '0'",
            "  WINDOWING LEN Y = '0'",
            "  RESOLUTION = '300'",
            "  FRONT FILE FORMAT = '2'",
            "  IMAGE COLOR = '2'",
            "  FRONT FILE SUBFORMAT = '80'",
            "  FRONT FILE NAME FORMAT = 'front_%04d'",
            "  REAR FILE FORMAT = '2'",
            "  REAR FILE SUBFORMAT = '80'",
            "  REAR FILE NAME FORMAT = 'back_%04d'",
            "  CUT = '0'",
            "  FAST EJECT = '0'",
            "getting status ... ",
            "Device status:  0H",
            "inquiry scanner... "};
}

// Members are built in the order declared: the work folder becomes the current folder first, then
// the settings file is named inside it. Pictures saved under "./" therefore land in the temporary
// folder, which goes away with the test.
class ScannerWindow : public ::testing::Test {
 protected:
    WorkFolder work;
    ScriptedScannerOperator person;
    std::unique_ptr<ScannerSettings> settings = std::make_unique<ScannerSettings>(work.File("Kx72demo.ini"));

    // Window events are processed while waiting, so results that reach the window through the
    // event loop can arrive. A false return means the window was still busy after 30 seconds.
    static bool AwaitIdle(CScannerForm& form) { return AwaitCondition([&] { return !form.IsBusy(); }); }
    // Works only for a form that is deleted when it closes, hence WA_DeleteOnClose in the tests:
    // the QPointer turns null when the form is destroyed, not when it is hidden.
    static bool AwaitGone(QPointer<CScannerForm>& form) { return AwaitCondition([&] { return form.isNull(); }); }
};

// On whatever screen it opens (the offscreen default, and 1024x768 and 1920x1080 screens
// run from CMakeLists), the window fits the available area with its command column whole,
// and keeps the layout rule in its own twips: the natural ones where it fits, smaller
// ones where it would not.
TEST_F(ScannerWindow, FitsTheAvailableScreenKeepingTheLayoutRule) {
    // Load is not called, so this test looks at geometry alone and needs no scanner start.
    CScannerForm form(*settings, person, nullptr, Quick());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry())) << area.width() << "x" << area.height();

    auto* front = form.findChild<QWidget*>("pctDoc");
    auto* rear = form.findChild<QWidget*>("pctDoc1");
    auto* commands = form.findChild<QWidget*>("gbxCmds");
    // The scale is measured from the front picture, whose width is 6480 twips, and the other
    // positions are checked against it. At 96 dots per inch the natural scale is 96 / 1440, about
    // 0.067 pixels per twip, which makes the picture 432 pixels wide.
    const double twip = front->width() / 6480.0;  // pixels per twip in this window
    const double natural = form.logicalDpiX() / 1440.0;
    // 13600 twips is the right edge of the rear picture, 6620 + 6980. At 96 dots per inch the
    // pictures take about 906 by 720 pixels, so the height needed is about 790: a 768 pixel high
    // screen gets the smaller scale, and a 1080 pixel high one is tall enough for the natural
    // scale.
    const bool roomy = area.width() >= int(13600 * natural) + commands->width() + 32 &&
                       area.height() >= int(10800 * natural) + 70;
    if (roomy) {
        // The tolerance is one pixel spread over the 6480 twips of the front picture, because its
        // width is a whole number of pixels.
        EXPECT_NEAR(twip, natural, 1.0 / 6480);
    } else {
        EXPECT_LT(twip, natural);
    }
    // Two pixels of slack absorb rounding to whole pixels. At 1/15 pixel per twip, 6620 twips is
    // 441.3 pixels, so 440 to 443 pass.
    auto near = [twip](int pixels, int twips) { return std::abs(pixels - twips * twip) <= 2.0; };
    EXPECT_TRUE(near(front->x(), 50) && near(front->y(), 15) && near(front->height(), 10800))
        << front->geometry().x() << "," << front->geometry().y();
    EXPECT_TRUE(near(rear->x(), 6620) && near(rear->width(), 6980) && near(rear->height(), 10800));
    EXPECT_TRUE(near(commands->y(), 50));
    // QRect::right() is x + width - 1, so a column that touches the window's right edge ends at
    // width - 1.
    EXPECT_EQ(commands->geometry().right(), form.width() - 1);
    EXPECT_LE(rear->geometry().right(), commands->x());
    EXPECT_TRUE(form.rect().contains(commands->geometry()));
    // A button's geometry is relative to its parent, so this comparison relies on the buttons
    // being direct children of the command column.
    for (QPushButton* button : commands->findChildren<QPushButton*>()) {
        EXPECT_TRUE(commands->rect().contains(button->geometry())) << button->text().toStdString();
    }
    EXPECT_TRUE(form.rect().contains(rear->geometry()));
    // The list starts inside the front picture, which runs from 50 to 6530 twips, so it covers
    // part of the pictures while it is shown.
    EXPECT_TRUE(near(form.EventList()->x(), 6000));
    EXPECT_TRUE(form.rect().contains(form.StatusBox()->geometry()));
}

// A screen reader meets a window with the title a sighted user reads, and two pictures.
TEST_F(ScannerWindow, ScreenReadersMeetAWindowWithTwoPictures) {
    CScannerForm form(*settings, person, nullptr, Quick());
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "KX72Plus Demo Application");
    for (const auto& [name, caption] :
         {std::pair{"pctDoc", "FRONT"}, std::pair{"pctDoc1", "REAR"}}) {
        QAccessibleInterface* picture =
            QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(name));
        EXPECT_EQ(picture->role(), QAccessible::Graphic) << name;
        EXPECT_EQ(picture->text(QAccessible::Name), caption) << name;
        // indexOfChild gives -1 for an interface that is not a child, so this checks that a reader
        // can reach the picture from the window.
        EXPECT_GE(window->indexOfChild(picture), 0) << name;
    }
}

TEST_F(ScannerWindow, WholeScanListsEveryStepAndShowsBothSides) {
    // The form lives on the heap and deletes itself on closing; the QPointer lets the test see
    // that moment without touching a dead object.
    QPointer<CScannerForm> form = new CScannerForm(*settings, person, nullptr, Quick());
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->Load();
    ASSERT_TRUE(AwaitIdle(*form));
    EXPECT_EQ(form->EventLines(), StartLines());
    EXPECT_TRUE(form->EventList()->isHidden());
    EXPECT_EQ(form->findChild<QLineEdit*>("txbStatus")->text(), "KX72 V1.38 VIRTUAL-000072");

    QTest::mouseClick(form->findChild<QWidget*>("pctDoc1"), Qt::LeftButton);
    EXPECT_TRUE(person.opened.isEmpty()) << "no picture before a scan, nothing to open";

    form->CommandButton(CScannerForm::kScan)->click();
    // No events have been processed since the click, so the buttons must be disabled within the
    // click itself and not when the scan later reports back.
    EXPECT_FALSE(form->CommandButton(CScannerForm::kScan)->isEnabled()) << "one library call at a time";
    EXPECT_FALSE(form->CommandButton(CScannerForm::kExit)->isEnabled());
    ASSERT_TRUE(AwaitIdle(*form));
    QStringList expected = StartLines();
    // The library joins the folder "./" and the name with its own separator.
    expected << "Scanned document:  1" << ".//front_0001.bmp" << ".//back_0001.bmp" << "Scan Done correctly!";
    // Comparing the whole list also shows that the scan only appends: the start's lines stay, and
    // four lines follow them for one document.
    EXPECT_EQ(form->EventLines(), expected);
    EXPECT_TRUE(form->CommandButton(CScannerForm::kScan)->isEnabled());
    EXPECT_TRUE(form->EventList()->isHidden()) << "the list is hidden again after its glimpse";
    EXPECT_EQ(form->FrontViewer().FileImg(), ".//front_0001.bmp");
    EXPECT_EQ(form->RearViewer().FileImg(), ".//back_0001.bmp");
    EXPECT_TRUE(form->FrontViewer().IsLoaded());
    EXPECT_TRUE(form->RearViewer().IsLoaded());
    EXPECT_EQ(LastImagePath(), ".//front_0001.bmp");

    // Info shows the list; a click on a picture opens its file.
    form->CommandButton(CScannerForm::kInfo)->click();
    EXPECT_FALSE(form->EventList()->isHidden());
    EXPECT_FALSE(form->StatusBox()->isHidden());
    QTest::mouseClick(form->findChild<QWidget*>("pctDoc1"), Qt::LeftButton);
    EXPECT_EQ(person.opened, QStringList{".//back_0001.bmp"});
    form->CommandButton(CScannerForm::kInfo)->click();
    EXPECT_TRUE(form->EventList()->isHidden());

    form->CommandButton(CScannerForm::kExit)->click();
    // The click returns before the window is gone, because closing the scanner takes its own time;
    // the form can still be asked for its cursor here.
    EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor) << "the wait cursor shows while the scanner closes";
    ASSERT_TRUE(AwaitGone(form));
    // The wait count belongs to no single window, so a begin without its end would outlive this
    // form and reach the tests that follow.
    EXPECT_EQ(WaitCount(), 0);
}

TEST_F(ScannerWindow, ClosingListsKxClose) {
    QPointer<CScannerForm> form = new CScannerForm(*settings, person, nullptr, Quick());
    form->setAttribute(Qt::WA_DeleteOnClose);
    QStringList lines;
    // The lines are copied while the form still exists, since after AwaitGone there is no event
    // list left to read.
    QObject::connect(form, &CScannerForm::Unloaded, [&] { lines = form->EventLines(); });
    form->Load();
    form->close();  // asked while the start still runs: it closes after it
    ASSERT_TRUE(AwaitGone(form));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.back(), "closing scanner... ");
    // Everything before the last line must be the complete start, which shows that the early close
    // did not cut the start short.
    EXPECT_EQ(lines.mid(0, lines.size() - 1), StartLines());
}

TEST_F(ScannerWindow, FailingInitLeavesOnlyExit) {
    // A copy is changed, so the loaded table stays intact for other tests. It is declared before
    // the form and the test waits for the form to go, so the pointer given to Quick stays valid.
    Kx72LibApi api = Library();
    api.kxInit = &FailingInit;
    QPointer<CScannerForm> form = new CScannerForm(*settings, person, nullptr, Quick(&api));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    form->Load();
    ASSERT_TRUE(AwaitIdle(*form));
    // The list holds one line because the start stops at the failed init. The two spaces come from
    // the line's own trailing space followed by the result text, which begins with a space.
    EXPECT_EQ(form->EventLines(),
              QStringList{"initializing scanner...  (-5='Error opening file (cannot open it)')"});
    for (QWidget* control : form->findChildren<QWidget*>()) {
        const QString name = control->objectName();
        // Skipped are unnamed widgets, Qt's own inner parts (names starting with "qt_"), the
        // frames, and the event list, which has its own check below.
        if (name.isEmpty() || name.startsWith("qt_") || name.startsWith("gbx") || name == "lstEvents") continue;
        const bool exit = control == form->CommandButton(CScannerForm::kExit);
        EXPECT_EQ(control->isEnabled(), exit) << name.toStdString() << " " << control->accessibleName().toStdString();
    }
    EXPECT_TRUE(form->EventList()->isEnabled());
    form->CommandButton(CScannerForm::kExit)->click();
    ASSERT_TRUE(AwaitGone(form));
}

// The main window is declared before the scanner side, so the side is destroyed first, while the
// window it was opened from still exists.
class MultiPage : public ScannerWindow {
 protected:
    QWidget mainWindow;
    std::unique_ptr<ScannerSide> side;

    // The formats go into the file before the side is made and loads its settings. A failed ASSERT
    // here leaves only this function, not the test that called it.
    void Open(const char* frontFormat) {
        ASSERT_TRUE(WriteIni("IMAGE", "FRONT", frontFormat, work.File("Kx72demo.ini")));
        ASSERT_TRUE(WriteIni("IMAGE", "REAR", "5", work.File("Kx72demo.ini")));
        side = MakeScannerSideWith(work.File("Kx72demo.ini"), person, Quick());
        side->LoadSettings();
        mainWindow.show();
        side->OpenMultiPage(&mainWindow);
    }
    // Opens the window, scans one document and asks to leave.
    QPointer<CScannerForm> ScanAndExit() {
        // This function returns a value, so it uses EXPECT throughout; ASSERT needs a void
        // function. The early return below keeps a missing form from being dereferenced.
        Open("5");
        QPointer<CScannerForm> form = mainWindow.findChild<CScannerForm*>();
        EXPECT_FALSE(form.isNull());
        if (form.isNull()) return form;
        EXPECT_TRUE(form->IsMultiPage());
        EXPECT_TRUE(mainWindow.isHidden());
        EXPECT_EQ(form->windowTitle(), "Muti Page PDF Acquisition - KX72Plus Demo Application");
        EXPECT_TRUE(AwaitIdle(*form));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the opener's wait ends with the start";
        EXPECT_EQ(WaitCount(), 0);
        EXPECT_FALSE(form->CommandButton(CScannerForm::kSetup)->isEnabled());
        form->CommandButton(CScannerForm::kScan)->click();
        EXPECT_TRUE(AwaitIdle(*form));
        EXPECT_EQ(form->EventLines().back(), "Scan Done correctly!");
        EXPECT_FALSE(form->CommandButton(CScannerForm::kSetup)->isEnabled()) << "the mode stays";
        form->CommandButton(CScannerForm::kExit)->click();
        // The count is already 1 before any more events run, so the file name is asked for within
        // the Exit click. Closing goes on afterwards.
        EXPECT_EQ(person.saveAsked, 1);
        EXPECT_TRUE(AwaitGone(form));
        EXPECT_FALSE(mainWindow.isHidden()) << "the main window comes back";
        return form;
    }
};

TEST_F(MultiPage, OnlyJpegOrTiffOpenTheWindow) {
    // The rear format is the accepted "5" here, so the front format alone must cause the refusal.
    Open("4");  // TIFF G4
    EXPECT_EQ(person.warnings, QStringList{"ATTENTION !!!|ONLY JPEG or TIFF FORMAT ARE VALID ENTRY"});
    EXPECT_EQ(mainWindow.findChild<CScannerForm*>(), nullptr);
    EXPECT_FALSE(mainWindow.isHidden());
}

TEST_F(MultiPage, ExitWritesAPdfThatQpdfAccepts) {
    person.saveFileName = work.File("pages.PDF");  // not ".pdf" exactly: ".pdf" is added
    ScanAndExit();
    const QString pdf = work.File("pages.PDF.pdf");
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess qpdf;
    // The qpdf program must be installed: if it cannot start, waitForFinished returns false and
    // the test fails here.
    qpdf.start("qpdf", {"--check", pdf});
    ASSERT_TRUE(qpdf.waitForFinished(60000));
    EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
    qpdf.start("qpdf", {"--show-npages", pdf});
    ASSERT_TRUE(qpdf.waitForFinished(60000));
    EXPECT_EQ(qpdf.readAllStandardOutput().trimmed(), "2") << "front and rear";
}

TEST_F(MultiPage, CancelledSaveAsLeavesAUsersDelPdfAlone) {
    const QByteArray mine = "%PDF-1.4 the user's own document\n";
    {
        // The inner block closes the file before the scan, so its bytes are on disk when the
        // window runs.
        QFile planted(work.File("del.pdf"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write(mine);
    }
    person.saveFileName.clear();
    ScanAndExit();
    EXPECT_EQ(ReadAll(work.File("del.pdf")), mine);
    // Only the planted file may be left, so a cancelled dialog must not leave a PDF under another
    // name either.
    EXPECT_EQ(QDir(work.Path()).entryList({"*.pdf", "*.PDF"}, QDir::Files), QStringList{"del.pdf"});
}

}  // namespace
}  // namespace kx72::panel
