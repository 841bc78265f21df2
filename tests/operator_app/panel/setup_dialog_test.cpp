// The printer setup dialog driven through its own controls from the window's button:
// the message OK sends, what it records, DEFAULT, Cancel and the dialog's lifecycle.
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "operator_app/printer/setup_dialog.h"
#include "tests/operator_app/panel/panel_fixture.h"

namespace kx72::panel {
namespace {

using kx72::printer::Bytes;
using test::hex;
using test::PanelTest;
using test::PanelWindow;
namespace opt = kx72::printer;

// The lookup is by QAbstractButton, so one helper serves radio buttons and push buttons alike.
// ASSERT_NE needs a void function; on a wrong name it ends this helper alone and the calling test
// runs on.
void click(prtsetup& dialog, const char* name) {
    auto* control = dialog.findChild<QAbstractButton*>(name);
    ASSERT_NE(control, nullptr) << name;
    control->click();
}

// setValue holds the value within the bar's range and emits valueChanged before it returns, so a
// label that follows the bar can be read on the next line.
void set_bar(prtsetup& dialog, const char* name, int value) {
    auto* bar = dialog.findChild<QScrollBar*>(name);
    ASSERT_NE(bar, nullptr) << name;
    bar->setValue(value);
}

QString caption(prtsetup& dialog, const char* name) {
    return dialog.findChild<QLabel*>(name)->text();
}

// What OK sends with the defaults: 92 bytes in one write.
constexpr const char* kDefaultMessage =
    "14 14 1B 14 02 00 37 00 14 14 1B 14 02 00 34 01 14 14 1B 14 02 00 3A 01 14 14 1B "
    "14 02 00 38 00 14 14 1B 14 02 00 3B 00 14 14 1B 14 02 00 33 01 14 14 1B 14 02 00 "
    "31 01 14 14 1B 14 02 00 32 00 1B 78 00 14 14 1B 14 02 00 36 03 14 14 1B 14 02 00 "
    "39 00 14 14 1B 14 03 00 30 01 00";

// The captions of the selected options, frame by frame (a frame's options exclude each other).
std::map<QString, QStringList> selected_by_frame(prtsetup& dialog) {
    std::map<QString, QStringList> selected;
    for (QRadioButton* option : dialog.findChildren<QRadioButton*>()) {
        // Indexing the map adds the frame before the option is tested, so a frame with nothing
        // selected stays in the result with an empty list, and one with two selected options shows
        // both. The key is the parent's object name, so frames that hold options need distinct
        // names or their lists would merge.
        QStringList& frame = selected[option->parentWidget()->objectName()];
        if (option->isChecked()) frame << option->text();
    }
    return selected;
}

// One row of the OK test: choose makes the selections, part and size describe the message expected
// from them. The name ends up in the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct OkCase {
    const char* name;
    void (*choose)(prtsetup&);
    const char* part;   // hex that the one message must hold
    std::size_t size;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base next to the one PanelTest already has.
class SetupOk : public PanelTest, public ::testing::WithParamInterface<OkCase> {};

// Each row opens the dialog, makes its choices, presses OK and compares what reached the printer
// library. The checks on the recorder stand after RunSetup because the sending is still under way
// when the click returns.
TEST_P(SetupOk, OneWriteOfTheMessage) {
    PanelWindow& window = MakeWindow();
    RunSetup([](prtsetup& dialog) {
        GetParam().choose(dialog);
        click(dialog, "cmdOk");
        EXPECT_TRUE(dialog.Sending());
    });
    // All the settings travel in one write between a single connect and disconnect, so a split
    // message or a second connection fails here.
    EXPECT_EQ(recorder_->CallNames(),
              (std::vector<std::string>{"connect", "write", "disconnect"}));
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), GetParam().size);
    // For Defaults the part is the entire 92-byte message, so together with the size this is an
    // exact match. The other rows pin only the bytes around their choices.
    EXPECT_NE(hex(written[0]).find(GetParam().part), std::string::npos) << hex(written[0]);
    EXPECT_TRUE(answerer_.boxes.empty());
    // OK closed and unloaded the dialog.
    EXPECT_EQ(window.SetupDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, SetupOk,
    ::testing::Values(
        OkCase{"Defaults", [](prtsetup&) {}, kDefaultMessage, 92},
        OkCase{"MsrwMinusFive",
               [](prtsetup& d) {
                   // With minus selected the displacement goes out with 0x80 added: 5 becomes
                   // 0x85, where the default message has 39 00. The sign takes no byte of its own,
                   // so the size stays at 92.
                   click(d, "opt_msrw_pos_meno");
                   set_bar(d, "vsc_msrw_pos", 5);
               },
               "14 14 1B 14 02 00 39 85", 92},
        OkCase{"MicrMinusRetryNineDisplacementNinetyNine",
               [](prtsetup& d) {
                   // The two MICR values share the last command: retry 9 is sent as 09, and minus
                   // 99 is 0x63 plus 0x80, which is E3. The commands before it, 36 03 and 39 00,
                   // are those of the default message, so the part also proves that the MICR
                   // controls leave them alone.
                   click(d, "opt_micr_pos_meno");
                   set_bar(d, "vsc_micr_retry", 9);
                   set_bar(d, "vsc_micr_pos", 99);
               },
               "14 14 1B 14 02 00 36 03 14 14 1B 14 02 00 39 00 14 14 1B 14 03 00 30 09 E3", 92},
        OkCase{"BurrAndQuality",
               [](prtsetup& d) {
                   // BURR turns the default 37 00 into 37 02. Quality replaces a byte too and adds
                   // none, so the size stays at 92; its own bytes, 1B 78 01, are compared in the
                   // keyboard test below.
                   click(d, "opt_msrw_std_burr");
                   click(d, "opt_Quality");
               },
               "14 14 1B 14 02 00 37 02", 92}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, ScrollBarsShowTheirValues) {
    MakeWindow();
    RunSetup([](prtsetup& dialog) {
        for (const auto& [bar, label, max] :
             {std::tuple{"vsc_msrw_pos", "lbl_msrw_posiz", 99},
              std::tuple{"vsc_msrw_retry", "lbl_msrw_retry", 9},
              std::tuple{"vsc_micr_pos", "lbl_micr_posiz", 99},
              std::tuple{"vsc_micr_retry", "lbl_micr_retry", 9}}) {
            auto* control = dialog.findChild<QScrollBar*>(bar);
            EXPECT_EQ(control->maximum(), max);
            EXPECT_EQ(control->orientation(), Qt::Vertical);
            control->setValue(max + 5);  // held at its maximum
            EXPECT_EQ(caption(dialog, label), QString::number(max));
        }
        click(dialog, "cmdCancel");
    });
    EXPECT_TRUE(recorder_->Calls().empty());
}

TEST_F(PanelTest, OkRecordsTheChoicesAndReopeningStartsTheDisplacementsAtZero) {
    PanelWindow& window = MakeWindow();
    RunSetup([](prtsetup& dialog) {
        click(dialog, "opt_msrw_std_burr");
        click(dialog, "opt_msrw_pos_meno");
        set_bar(dialog, "vsc_msrw_pos", 5);
        set_bar(dialog, "vsc_msrw_retry", 7);
        click(dialog, "cmdOk");
    });
    // OK has stored the selections in the window's values, one flag per option. Choosing BURR must
    // also clear the IBM 3604 flag, and minus the plus flag, since the options of a frame exclude
    // each other.
    const auto& options = window.Values().printer.options;
    EXPECT_TRUE(options[opt::kOptBurr]);
    EXPECT_FALSE(options[opt::kOptIbm3604]);
    EXPECT_TRUE(options[opt::kOptMsrwMinus]);
    EXPECT_FALSE(options[opt::kOptMsrwPlus]);
    EXPECT_EQ(window.Values().printer.msrw_retry_text, "7");
    // The reopened dialog takes the options and the retry count from the window's values. The
    // displacement is the exception: the sign comes back as minus, yet the 5 that was sent is not
    // kept and the bar starts at 0.
    RunSetup([](prtsetup& dialog) {
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_burr")->isChecked());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_pos_meno")->isChecked());
        EXPECT_FALSE(dialog.findChild<QRadioButton*>("opt_msrw_pos_piu")->isChecked());
        EXPECT_EQ(dialog.findChild<QScrollBar*>("vsc_msrw_pos")->value(), 0);
        EXPECT_EQ(caption(dialog, "lbl_msrw_posiz"), "0");
        EXPECT_EQ(dialog.findChild<QScrollBar*>("vsc_msrw_retry")->value(), 7);
        EXPECT_EQ(caption(dialog, "lbl_msrw_retry"), "7");
        click(dialog, "cmdCancel");
    });
}

TEST_F(PanelTest, DefaultThenCancelKeepsTheDefaultsButSendsNothing) {
    PanelWindow& window = MakeWindow();
    // The first round stores values other than the defaults. Without it the DEFAULT pressed later
    // would have nothing to undo and the checks would pass anyway.
    RunSetup([](prtsetup& dialog) {
        click(dialog, "opt_msrw_std_ansi");
        click(dialog, "opt_Quality");
        set_bar(dialog, "vsc_micr_retry", 8);
        click(dialog, "cmdOk");
    });
    // Drops the calls of that first OK, so the empty list below speaks for the second round alone.
    recorder_->Clear();
    RunSetup([](prtsetup& dialog) {
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_ansi")->isChecked());
        // DEFAULT stores the defaults in the window's values without waiting for OK. That is why
        // the Cancel after it does not bring back ANSI, Quality and the retry count of 8.
        click(dialog, "cmd_Default");
        EXPECT_TRUE(dialog.isVisible());  // DEFAULT does not close
        click(dialog, "cmdCancel");
    });
    EXPECT_TRUE(recorder_->Calls().empty());
    EXPECT_EQ(window.Values().printer.options, opt::default_printer_options());
    EXPECT_EQ(window.Values().printer.micr_retry_text, "1");
    RunSetup([](prtsetup& dialog) {
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_ibm")->isChecked());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_Draft")->isChecked());
        EXPECT_EQ(caption(dialog, "lbl_micr_retry"), "1");
        click(dialog, "cmdCancel");
    });
}

TEST_F(PanelTest, DefaultAfterOtherChoicesLeavesOneChoicePerFrameAndOkSendsTheDefaults) {
    PanelWindow& window = MakeWindow();
    RunSetup([](prtsetup& dialog) {
        // Every frame away from its default, as a person does it with the mouse.
        for (const char* other :
             {"opt_Quality", "opt_msrw_std_burr", "opt_161_bpi", "opt_sentinelF", "opt_msrw_dupYes",
              "opt_msrw_doubleYes", "opt_msrw_pos_meno", "opt_micr_stdCMC7N", "opt_micr_spdetOFF",
              "opt_micr_AEjON", "opt_micr_pos_meno"}) {
            QTest::mouseClick(dialog.findChild<QRadioButton*>(other), Qt::LeftButton);
        }
        set_bar(dialog, "vsc_msrw_pos", 12);
        set_bar(dialog, "vsc_msrw_retry", 7);
        set_bar(dialog, "vsc_micr_pos", 40);
        set_bar(dialog, "vsc_micr_retry", 6);
        QTest::mouseClick(dialog.findChild<QPushButton*>("cmd_Default"), Qt::LeftButton);
        // One entry for each of the eleven frames changed above. The comparison covers the whole
        // map, so an option left selected beside the default, or a frame with none, fails.
        const std::map<QString, QStringList> expected = {{"frm_generic", {"Draft"}},
                                                         {"frm_msrw_std", {"IBM 3604"}},
                                                         {"frm_bpi_burr", {"210 bpi"}},
                                                         {"frm_sentinel", {"C"}},
                                                         {"frm_Duplicate", {"No"}},
                                                         {"frm_Double_Check", {"No"}},
                                                         {"Frame3", {"+"}},
                                                         {"frm_micr_std", {"E13B"}},
                                                         {"frm_micr_spdet", {"ON"}},
                                                         {"frm_AutoEject", {"OFF"}},
                                                         {"Frame6", {"+"}}};
        EXPECT_EQ(selected_by_frame(dialog), expected);
        for (const auto& [label, value] :
             {std::pair{"lbl_msrw_posiz", "0"}, std::pair{"lbl_msrw_retry", "3"},
              std::pair{"lbl_micr_posiz", "0"}, std::pair{"lbl_micr_retry", "1"}}) {
            EXPECT_EQ(caption(dialog, label), value) << label;
        }
        QTest::mouseClick(dialog.findChild<QAbstractButton*>("cmdOk"), Qt::LeftButton);
    });
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(hex(written[0]), kDefaultMessage);
    EXPECT_EQ(window.Values().printer.options, opt::default_printer_options());
}

// Options chosen without the mouse (keyboard, an assistive tool) are what OK sends.
TEST_F(PanelTest, OptionsChosenByKeyboardOrAssistiveToolsAreSent) {
    MakeWindow();
    RunSetup([](prtsetup& dialog) {
        auto* quality = dialog.findChild<QRadioButton*>("opt_Quality");
        QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(quality);
        ASSERT_NE(seen->actionInterface(), nullptr);
        seen->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The press is animated: the click comes a moment later.
        EXPECT_TRUE(QTest::qWaitFor([quality] { return quality->isChecked(); }));
        auto* cmc7 = dialog.findChild<QRadioButton*>("opt_micr_stdCMC7N");
        // keyClick sends both press and release, and a button clicks on the release of Space, so
        // this choice is in place when the call returns and needs no waiting.
        QTest::keyClick(cmc7, Qt::Key_Space);
        EXPECT_EQ(selected_by_frame(dialog)["frm_generic"], QStringList{"Quality"});
        EXPECT_EQ(selected_by_frame(dialog)["frm_micr_std"], QStringList{"CMC7 Num"});
        click(dialog, "cmdOk");
    });
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 1u);
    const std::string sent = hex(written[0]);
    // In the default message these bytes are 1B 78 00 and 02 00 33 01, so a choice that changed
    // only the screen would not be found here.
    EXPECT_NE(sent.find("1B 78 01"), std::string::npos) << sent;     // Quality
    EXPECT_NE(sent.find("02 00 33 02"), std::string::npos) << sent;  // CMC7 Num
}

// What a screen reader announces matches what a sighted user reads.
TEST_F(PanelTest, ScreenReadersHearTheValuesAndFramesShown) {
    MakeWindow();
    RunSetup([](prtsetup& dialog) {
        // Returns the role and the name a screen reader gets. A widget without an accessible
        // interface yields NoRole and an empty name, so the comparison fails with a message
        // instead of reading through a null pointer.
        auto heard = [&](const char* name) {
            QAccessibleInterface* seen =
                QAccessible::queryAccessibleInterface(dialog.findChild<QWidget*>(name));
            return seen != nullptr ? std::pair{seen->role(), seen->text(QAccessible::Name)}
                                   : std::pair{QAccessible::NoRole, QString()};
        };
        set_bar(dialog, "vsc_msrw_pos", 5);
        set_bar(dialog, "vsc_micr_pos", 99);
        set_bar(dialog, "vsc_micr_retry", 9);
        // Each value label reads as the value it shows, also after a change.
        for (const auto& [label, value] :
             {std::pair{"lbl_msrw_posiz", "5"}, std::pair{"lbl_msrw_retry", "3"},
              std::pair{"lbl_micr_posiz", "99"}, std::pair{"lbl_micr_retry", "9"}}) {
            EXPECT_EQ(heard(label), std::pair(QAccessible::StaticText, QString(value))) << label;
        }
        const std::pair<const char*, const char*> groups[] = {
            {"frm_msrw_std", "Standard"}, {"frm_bpi_burr", "BURR bpi"},
            {"frm_sentinel", "Sentinel"}, {"Frame3", "Sign"},
            {"Frame6", "Sign"},           {"frm_disp1", "Displacement"}};
        for (const auto& [frame, name] : groups) {
            EXPECT_EQ(heard(frame), std::pair(QAccessible::Grouping, QString(name))) << frame;
        }
        EXPECT_EQ(heard("vsc_msrw_pos"),
                  std::pair(QAccessible::ScrollBar, QString("Displacement")));
        EXPECT_EQ(heard("vsc_micr_retry"), std::pair(QAccessible::ScrollBar, QString("Retry")));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dialog);
        EXPECT_EQ(window->role(), QAccessible::Dialog);
        EXPECT_EQ(window->text(QAccessible::Name), "Setup KX72");
        click(dialog, "cmdCancel");
    });
}

// Neither OK nor DEFAULT is pressed, so the choice of DIN ISO and the retry count of 0 are lost
// with the dialog.
TEST_F(PanelTest, CancelLeavesTheSettingsAsTheyWere) {
    PanelWindow& window = MakeWindow();
    RunSetup([](prtsetup& dialog) {
        click(dialog, "opt_msrw_std_iso");
        set_bar(dialog, "vsc_msrw_retry", 0);
        click(dialog, "cmdCancel");
    });
    EXPECT_EQ(window.Values().printer.options, opt::default_printer_options());
    EXPECT_EQ(window.Values().printer.msrw_retry_text, "3");
    EXPECT_EQ(window.SetupDialog(), nullptr);
    EXPECT_TRUE(recorder_->Calls().empty());
}

TEST_F(PanelTest, EveryControlCarriesItsNameAndCaption) {
    MakeWindow();
    RunSetup([](prtsetup& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Setup KX72");
        const std::pair<const char*, const char*> options[] = {
            {"opt_Quality", "Quality"},         {"opt_Draft", "Draft"},
            {"opt_msrw_std_ibm", "IBM 3604"},   {"opt_msrw_std_iso", "DIN ISO"},
            {"opt_msrw_std_ansi", "ANSI"},      {"opt_msrw_std_burr", "BURR"},
            {"opt_161_bpi", "161 bpi"},         {"opt_210_bpi", "210 bpi"},
            {"opt_sentinelF", "F"},             {"opt_sentinelC", "C"},
            {"opt_msrw_dupYes", "Yes"},         {"opt_msrw_dupNO", "No"},
            {"opt_msrw_doubleNO", "No"},        {"opt_msrw_doubleYes", "Yes"},
            {"opt_msrw_pos_piu", "+"},          {"opt_msrw_pos_meno", "-"},
            {"opt_micr_stdE13B", "E13B"},       {"opt_micr_stdCMC7A", "CMC7 AlfaNum"},
            {"opt_micr_stdCMC7N", "CMC7 Num"},  {"opt_micr_spdetOFF", "OFF"},
            {"opt_micr_spdetON", "ON"},         {"opt_micr_AEjON", "ON"},
            {"opt_micr_AEjOFF", "OFF"},         {"opt_micr_pos_piu", "+"},
            {"opt_micr_pos_meno", "-"},         {"cmd_Default", "DEFAULT"}};
        for (const auto& [name, text] : options) {
            auto* control = dialog.findChild<QAbstractButton*>(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_EQ(control->text(), text) << name;
            // accessibleName() returns only what was set explicitly and does not fall back to the
            // text, so each control needs both.
            EXPECT_EQ(control->accessibleName(), text) << name;
        }
        for (const char* frame :
             {"frm_generic", "frm_MSRW", "frm_msrw_std", "frm_bpi_burr", "frm_sentinel",
              "frm_Duplicate", "frm_Double_Check", "frm_disp1", "Frame3", "frm_msrw_retry",
              "frm_MICR", "frm_micr_std", "frm_micr_spdet", "frm_AutoEject", "frm_disp2",
              "Frame6", "frm_micr_retry"}) {
            EXPECT_NE(dialog.findChild<QWidget*>(frame), nullptr) << frame;
        }
        // Options of an inner frame make a group of their own.
        click(dialog, "opt_161_bpi");
        // Qt's radio buttons exclude each other among the children of one parent. If the options
        // of the standard, bpi and sentinel frames shared a parent, choosing 161 bpi would clear
        // IBM 3604 and C.
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_ibm")->isChecked());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_sentinelC")->isChecked());
        click(dialog, "cmdCancel");
    });
}

}  // namespace
}  // namespace kx72::panel
