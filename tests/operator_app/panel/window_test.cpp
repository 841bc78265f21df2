// The main window Test: start-up, names, scale, the printer flows from its buttons, the
// MSRW data frame, the busy state and the exit.
#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <fstream>
#include <future>

#include "operator_app/app/flow_controller.h"
#include "operator_app/app/window_scale.h"
#include "printer_protocol/printer_protocol_testing.h"
#include "operator_app/printer/setup_dialog.h"
#include "operator_app/widgets/skinned_button.h"
#include "tests/operator_app/panel/panel_fixture.h"

namespace kx72::panel {
namespace {

using kx72::printer::Bytes;
using test::hex;
using test::PanelTest;
using test::PanelWindow;
using test::SeenBox;

// The factor does not grow steadily with the width: 1152 gives 1.44 but 1280 only 1.4, and the
// wider 1366 and 1920 give 1.0. Each row therefore stands for itself and cannot be worked out from
// its neighbours.
TEST(ScaleTable, FactorsByScreenWidth) {
    const std::pair<int, float> rows[] = {{640, 0.8f},  {720, 0.9f},  {800, 1.0f},  {1024, 1.2f},
                                          {1152, 1.44f}, {1280, 1.4f}, {1920, 1.0f}, {1366, 1.0f}};
    for (const auto& [width, factor] : rows) EXPECT_FLOAT_EQ(ScaleForScreenWidth(width), factor) << width;
}

struct Control {
    const char* name;
    const char* caption;
};
// Two tests share this table: start-up compares the captions, the trailing space of "Read Serial "
// included, and the frame test demands that the MSRW data frame covers each button listed. A
// button added here must meet both.
const Control kButtons[] = {
    {"cha_Setup_Printer", "Setup Printer"}, {"cha_SeScanner", "Setup Scanner"},
    {"cha_InitializePassbook", "MSRW Data"}, {"cha_WritePassBook", "Write Passbook"},
    {"cha_ReadPassbook", "Read Passbook"},   {"cha_read_USB_id", "Read Serial "},
    {"cha_PRINT", "Print Document"},         {"cha_CHEQUE", "Read CHEQUE"},
    {"cha_Scanner", "Scan Document"},        {"cha_Scanner_Multi", "Multi Scan Document"},
};

TEST_F(PanelTest, StartUpLeavesTheWindowReadyAndSendsNothing) {
    PanelWindow& window = MakeWindow();
    EXPECT_EQ(window.windowTitle(), "KX72lib demo - Vers. 1.016");
    EXPECT_EQ(window.objectName(), "Test");
    for (const Control& control : kButtons) {
        auto* button = Find<SkinnedButton>(control.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), control.caption);
        // Screen readers and GUI test tools see a push button named by its caption.
        QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->role(), QAccessible::Button) << control.name;
        EXPECT_EQ(seen->text(QAccessible::Name), control.caption);
    }
    EXPECT_EQ(Find<QLabel>("Label5")->text(), "SETUP MENU'");
    EXPECT_EQ(Find<QLabel>("Label4")->text(), "TESTS INDEX");
    EXPECT_FALSE(Find<QGroupBox>("frm_CustomerDetail")->isVisible());
    for (const char* result : {"Label1", "lbl_pinfo"}) {
        EXPECT_EQ(Find<QLabel>(result)->text(), "");
        EXPECT_FALSE(Find<QLabel>(result)->autoFillBackground());
    }
    EXPECT_EQ(window.Values().msrw_data, "1234567890");
    EXPECT_EQ(window.Values().passbook_line, "00");
    EXPECT_EQ(window.Values().printer.options, kx72::printer::default_printer_options());
    EXPECT_EQ(window.Values().printer.msrw_retry_text, "3");
    EXPECT_EQ(window.Values().printer.micr_retry_text, "1");
    EXPECT_EQ(Find<QLabel>("lbl_max_char")->text(),
              "MSRW Data String - Std = IBM 3605 -  Max char = 36");
    // The setup dialog is loaded, hidden, with the defaults selected.
    ASSERT_NE(window.SetupDialog(), nullptr);
    // The dialog exists before it was ever opened. After OK or Cancel the pointer is null instead,
    // so code that uses SetupDialog() has to allow for both.
    EXPECT_FALSE(window.SetupDialog()->isVisible());
    EXPECT_TRUE(window.SetupDialog()->Option(kx72::printer::kOptIbm3604)->isChecked());
    EXPECT_EQ(scanner_calls_.calls, std::vector<std::string>{"LoadSettings"});
    // Nothing went to the printer; the library is not even loaded yet.
    EXPECT_TRUE(recorder_->Calls().empty());
    EXPECT_FALSE(binding_->Loaded());
}

TEST_F(PanelTest, At1152EveryControlAndFontGrowsBy144) {
    // The argument is the width of the screen, which picks the factor; the window itself comes out
    // 1094 pixels wide.
    PanelWindow& window = MakeWindow(1152);
    EXPECT_FLOAT_EQ(window.Scale(), 1.44f);
    EXPECT_EQ(window.size(), QSize(1094, 778));
    auto* print = Find<QWidget>("cha_PRINT");
    EXPECT_EQ(print->geometry(), QRect(634, 161, 403, 58));
    EXPECT_EQ(print->font().pointSize(), 14);
    auto* data = Find<QWidget>("txt_MSRW_Data");  // inside the frame, relative to it
    EXPECT_EQ(data->geometry(), QRect(29, 89, 968, 46));
    EXPECT_EQ(data->font().pointSize(), 16);
}

// The MSRW data frame covers the logo and both button columns, leaves the results in view,
// and its caption keeps off the window's top edge, at every layout scale.
class MsrwFrameOnScreen : public PanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(MsrwFrameOnScreen, CaptionClearOfTheTopEdgeOverTheButtons) {
    PanelWindow& window = MakeWindow(GetParam());
    QTest::mouseClick(Find<QWidget>("cha_InitializePassbook"), Qt::LeftButton);
    auto* frame = Find<QGroupBox>("frm_CustomerDetail");
    ASSERT_TRUE(frame->isVisible());
    // QGroupBox does not tell where its title is drawn, so the test asks the style with an option
    // filled in by hand. The style needs the title text to work out the label's rectangle; the
    // ASSERT below stops the test if that comes back empty.
    QStyleOptionGroupBox look;
    look.initFrom(frame);
    look.text = frame->title();
    look.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect caption =
        frame->style()->subControlRect(QStyle::CC_GroupBox, &look, QStyle::SC_GroupBoxLabel, frame);
    ASSERT_FALSE(caption.isEmpty());
    // As far from the top edge as the frame is from the left one.
    EXPECT_GE(frame->y() + caption.top(), frame->x()) << frame->geometry().y();
    // geometry() counts from the parent widget, so these comparisons are meaningful only while the
    // frame, the logo, the buttons and the result labels are children of the same parent.
    EXPECT_TRUE(frame->geometry().contains(Find<QWidget>("img_Logo")->geometry()));
    for (const Control& control : kButtons) {
        EXPECT_TRUE(frame->geometry().contains(Find<QWidget>(control.name)->geometry()))
            << control.name;
    }
    for (const char* result : {"Label1", "lbl_pinfo"}) {
        EXPECT_FALSE(frame->geometry().intersects(Find<QWidget>(result)->geometry())) << result;
    }
    EXPECT_TRUE(window.rect().contains(frame->geometry()));
}

// By the scale table these widths give the factors 1.0, 1.2, 1.44 and 0.8, which include the
// smallest and the largest; 0.9 and 1.4 lie between them.
INSTANTIATE_TEST_SUITE_P(Scales, MsrwFrameOnScreen, ::testing::Values(800, 1024, 1152, 640),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

// The main window is announced as a window with its title (not as a bare client area).
TEST_F(PanelTest, ScreenReadersMeetTheMainWindowAsAWindow) {
    PanelWindow& window = MakeWindow();
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->role(), QAccessible::Window);
    EXPECT_EQ(seen->text(QAccessible::Name), "KX72lib demo - Vers. 1.016");
    // Its controls are still its children.
    EXPECT_GE(seen->indexOfChild(QAccessible::queryAccessibleInterface(Find<QWidget>("cha_PRINT"))),
              0);
}

TEST_F(PanelTest, WritePassbookRightAfterStartUpWritesTheStartValue) {
    MakeWindow();
    ClickAndWait("cha_WritePassBook");
    ASSERT_EQ(answerer_.boxes.size(), 1u);
    const SeenBox& ask = answerer_.boxes[0];
    EXPECT_EQ(ask.title, "Waiting for operator");
    EXPECT_EQ(ask.text, "Please! Insert passbook into the printer");
    EXPECT_EQ(ask.icon, QMessageBox::Information);
    EXPECT_EQ(ask.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 2u);
    // The ten bytes before the closing 21 are the ASCII digits of the start value 1234567890, so
    // the first write needs no earlier visit to the MSRW data frame.
    EXPECT_EQ(hex(written[0]), "14 14 1B 14 02 00 3C 57 31 32 33 34 35 36 37 38 39 30 21");
    EXPECT_EQ(written[1], kx72::printer::eject_command());
}

TEST_F(PanelTest, ReadPassbookWithStatusRShowsTwoBoxesLeavesTheResultEmptyAndEjects) {
    UseFeed("[pb]\nSTRIPE=55\nFAULT=stripe_r\n");
    // A skip requested inside UseFeed ends only that helper, so the test must return by itself or
    // it would run on without its feed.
    if (IsSkipped()) return;
    MakeWindow();
    ClickAndWait("cha_ReadPassbook");
    ASSERT_EQ(answerer_.boxes.size(), 3u);
    EXPECT_EQ(answerer_.Texts()[1], "Error Message|Start Sentinel not found : code -> r");
    EXPECT_EQ(answerer_.boxes[1].buttons, QMessageBox::Ok);
    EXPECT_EQ(answerer_.boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(answerer_.Texts()[2], "Warning Message|Reading problems, Please change passbook!");
    // The eject must be the last write even when reading failed, so that the passbook does not
    // stay in the printer.
    EXPECT_EQ(recorder_->Written().back(), kx72::printer::eject_command());
    for (const char* result : {"Label1", "lbl_pinfo"}) {
        EXPECT_EQ(Find<QLabel>(result)->text(), "");
        EXPECT_FALSE(Find<QLabel>(result)->autoFillBackground());
    }
}

TEST_F(PanelTest, ResultsAreShownOnTheOpaqueLabels) {
    UseFeed("[c]\nCODELINE=<77<88<\n");
    if (IsSkipped()) return;
    MakeWindow();
    ClickAndWait("cha_CHEQUE");
    EXPECT_EQ(Find<QLabel>("Label1")->text(), "CHEQUE = ");
    EXPECT_EQ(Find<QLabel>("lbl_pinfo")->text(), "<77<88<");
    EXPECT_TRUE(Find<QLabel>("lbl_pinfo")->autoFillBackground());
    EXPECT_EQ(Find<QLabel>("lbl_pinfo")->palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    // A second flow in the same window must replace both labels, so nothing of the cheque result
    // is left beside the serial number.
    ClickAndWait("cha_read_USB_id");
    EXPECT_EQ(Find<QLabel>("Label1")->text(), "USB_ID =     ");
    EXPECT_EQ(Find<QLabel>("lbl_pinfo")->text(), "KX72P-VIRT-0001");
}

TEST_F(PanelTest, PrintDocumentTakesTheFileFromTheDialog) {
    MakeWindow();
    const std::string file = dir_ + "/page.txt";
    // The stream is a temporary that is closed at the end of this statement, so the 1000 bytes are
    // in the file before the flow opens it.
    std::ofstream(file) << std::string(1000, 'x');
    answerer_.files = {QString::fromStdString(file)};
    ClickAndWait("cha_PRINT");
    EXPECT_EQ(answerer_.file_dialogs, 1);
    EXPECT_EQ(answerer_.Texts(), std::vector<QString>{"Warning Message|Insert Document"});
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 3u);
    // The file goes out in blocks, here 512 and then the remaining 488 of the 1000 bytes. The form
    // feed follows in a write of its own.
    EXPECT_EQ(written[0].size(), 512u);
    EXPECT_EQ(written[1].size(), 488u);
    EXPECT_EQ(written[2], Bytes(1, '\x0C'));
}

TEST_F(PanelTest, ASecondClickDuringAFlowStartsNothing) {
    MakeWindow();
    std::promise<void> in_pause;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    // The hook can run more than once and on another thread than the test. A promise takes a value
    // only once and throws on a second set_value, so the atomic flag lets just the first pause
    // signal and wait.
    std::atomic<bool> first{true};
    printer::testing::SetPauseHook([&](int) {
        if (first.exchange(false)) {
            in_pause.set_value();
            go.wait();
        }
    });
    auto paused = in_pause.get_future();
    QTest::mouseClick(Find<QWidget>("cha_read_USB_id"), Qt::LeftButton);
    // qWaitFor keeps the event loop running while it polls, so the window can go on handling
    // events; the zero timeout makes each poll return at once. Once this succeeds, the flow stands
    // still in go.wait() until release is set.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return paused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    // The window is busy: the device buttons are off and say so.
    for (const char* name : {"cha_CHEQUE", "cha_PRINT", "cha_Setup_Printer", "cha_WritePassBook",
                             "cha_ReadPassbook", "cha_read_USB_id", "cha_Scanner"}) {
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(Find<QWidget>("cha_InitializePassbook")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("lbl_busy")->isVisible());
    QTest::mouseClick(Find<QWidget>("cha_CHEQUE"), Qt::LeftButton);
    QTest::mouseClick(Find<QWidget>("cha_Scanner"), Qt::LeftButton);
    // Asks the controller directly, past the disabled buttons: Start must refuse with false while
    // a flow runs, so the rule does not rest on the buttons alone.
    EXPECT_FALSE(window_->Controller().Start([](kx72::printer::PrinterFlows& f) { f.ReadCheque(); }));
    QTest::qWait(20);
    release.set_value();
    ASSERT_TRUE(WaitIdle());
    // The hook refers to local variables of this test, so it has to be replaced before they go out
    // of scope, and after WaitIdle, when the flow has finished with it.
    printer::testing::SetPauseHook([](int) {});
    EXPECT_TRUE(answerer_.boxes.empty());
    EXPECT_EQ(scanner_calls_.calls, std::vector<std::string>{"LoadSettings"});
    EXPECT_EQ(recorder_->CallNames(),
              (std::vector<std::string>{"connect", "read", "write", "read", "disconnect"}));
    // (the first read drops what an earlier reply left behind; nothing was pending)
    EXPECT_TRUE(Find<QWidget>("cha_CHEQUE")->isEnabled());
    EXPECT_FALSE(Find<QLabel>("lbl_busy")->isVisible());
}

TEST_F(PanelTest, MsrwDataKeyFilterAndSaveAndExit) {
    PanelWindow& window = MakeWindow();
    QTest::mouseClick(Find<QWidget>("cha_InitializePassbook"), Qt::LeftButton);
    auto* frame = Find<QGroupBox>("frm_CustomerDetail");
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->y(), 24);  // 360 twips from the top
    auto* data = Find<QLineEdit>("txt_MSRW_Data");
    // The cursor opens behind the ten digits of the start value, so typing appends. The steps
    // below give 123456789012, then Backspace removes the 2, and the final 7 makes 123456789017.
    EXPECT_EQ(data->cursorPosition(), 10);
    QTest::keyClicks(data, "12");
    QTest::keyClick(data, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(data->isReadOnly());  // locked by the letter
    QTest::keyClick(data, Qt::Key_Backspace);  // unlocks, and takes effect
    EXPECT_FALSE(data->isReadOnly());
    QTest::keyClicks(data, "x");
    QTest::keyClick(data, Qt::Key_Delete);  // a locked box does not change
    data->setCursorPosition(data->text().size());
    // The 7 is accepted although the x had locked the box, so a lock does not outlast the
    // permitted keys that follow it.
    QTest::keyClicks(data, "7");
    EXPECT_EQ(data->text(), "12345678901" "7");
    // Pasting keeps digits only.
    data->selectAll();
    // The whole insertion is refused because of its x, the digits 98 included, and the selected
    // text stays in place.
    data->insert("98x");
    EXPECT_EQ(data->text(), "12345678901" "7");
    // Typing alone does not change the value that Write Passbook sends.
    EXPECT_EQ(window.Values().msrw_data, "1234567890");
    auto* line = Find<QLineEdit>("txt_LineNumber");
    line->setText("");
    QTest::keyClicks(line, "4b");  // no filter here
    // Leaving through img_Back is what copies both fields into the window's values, and it hides
    // the frame.
    QTest::mouseClick(Find<QWidget>("img_Back"), Qt::LeftButton);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(window.Values().msrw_data, "123456789017");
    EXPECT_EQ(window.Values().passbook_line, "4b");
}

TEST_F(PanelTest, DinIsoRaisesTheMaximumToFortyFiveAndALowerOneShortensNothing) {
    MakeWindow();
    RunSetup([](prtsetup& dialog) {
        dialog.findChild<QAbstractButton*>("opt_msrw_std_iso")->click();
        dialog.findChild<QAbstractButton*>("cmdOk")->click();
    });
    QTest::mouseClick(Find<QWidget>("cha_InitializePassbook"), Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>("lbl_max_char")->text(),
              "MSRW Data String - Std = DIN ISO -  Max char = 45");
    auto* data = Find<QLineEdit>("txt_MSRW_Data");
    // Ten digits are there already, so of the 40 typed only 35 fit: 50 would exceed the maximum of
    // 45.
    QTest::keyClicks(data, std::string(40, '5').c_str());
    EXPECT_EQ(data->text().size(), 45);
    QTest::mouseClick(Find<QWidget>("img_Back"), Qt::LeftButton);

    RunSetup([](prtsetup& dialog) {
        dialog.findChild<QAbstractButton*>("opt_msrw_std_burr")->click();
        dialog.findChild<QAbstractButton*>("cmdOk")->click();
    });
    QTest::mouseClick(Find<QWidget>("cha_InitializePassbook"), Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>("lbl_max_char")->text(),
              "MSRW Data String - Std = BURR -  Max char = 36");
    // The longer text survives the lower maximum. QLineEdit::setMaxLength(36) would cut it to 36
    // characters, so the limit must act on typing only: the next digit is refused at 45, while
    // Backspace still works and leaves 44.
    EXPECT_EQ(data->text().size(), 45);
    QTest::keyClicks(data, "1");
    EXPECT_EQ(data->text().size(), 45);
    QTest::keyClick(data, Qt::Key_Backspace);
    EXPECT_EQ(data->text().size(), 44);
}

TEST_F(PanelTest, ExitEndsTheApplicationWithTheFrameOpen) {
    PanelWindow& window = MakeWindow();
    QTest::mouseClick(Find<QWidget>("cha_InitializePassbook"), Qt::LeftButton);
    QTest::mouseClick(Find<QWidget>("img_Esci"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // No flow has run, so this single call comes from the exit itself, and it is made although the
    // frame was still open.
    EXPECT_EQ(recorder_->CallNames(), std::vector<std::string>{"finalization"});
}

TEST_F(PanelTest, ScannerButtonsCallTheScannerSide) {
    MakeWindow();
    for (const char* name : {"cha_Scanner", "cha_Scanner_Multi", "cha_SeScanner"})
        QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton);
    EXPECT_EQ(scanner_calls_.calls,
              (std::vector<std::string>{"LoadSettings", "OpenScannerWindow", "OpenMultiPage",
                                        "OpenSetup"}));
}

TEST_F(PanelTest, ALibraryThatCannotBeLoadedIsNamedInABoxAndTheFlowStops) {
    // The window comes up in spite of the wrong name, since start-up does not load the library;
    // the failure appears with the first flow.
    MakeWindow(1920, "libkx72wrap-not-here.so");
    ClickAndWait("cha_read_USB_id");
    ASSERT_EQ(answerer_.boxes.size(), 1u);
    EXPECT_EQ(answerer_.boxes[0].title, "Warning Message");
    EXPECT_TRUE(answerer_.boxes[0].text.contains("libkx72wrap-not-here.so"));
    EXPECT_TRUE(recorder_->Calls().empty());
    // The busy state must end after a failed load too, or the device buttons would stay off.
    EXPECT_TRUE(Find<QWidget>("cha_read_USB_id")->isEnabled());
}

}  // namespace
}  // namespace kx72::panel
