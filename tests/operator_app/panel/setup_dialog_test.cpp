// The printer setup dialog driven through its own controls from the window's button:
// the message OK sends, what it records, DEFAULT, Cancel and the dialog's lifecycle.
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include "operator_app/printer/setup_dialog.h"
#include "tests/operator_app/panel/panel_fixture.h"

namespace kx72::panel {
namespace {

using kx72::printer::Bytes;
using test::hex;
using test::PanelTest;
using test::PanelWindow;
namespace opt = kx72::printer;

void click(prtsetup& dialog, const char* name) {
    auto* control = dialog.findChild<QAbstractButton*>(name);
    ASSERT_NE(control, nullptr) << name;
    control->click();
}

void set_bar(prtsetup& dialog, const char* name, int value) {
    auto* bar = dialog.findChild<QScrollBar*>(name);
    ASSERT_NE(bar, nullptr) << name;
    bar->setValue(value);
}

QString caption(prtsetup& dialog, const char* name) {
    return dialog.findChild<QLabel*>(name)->text();
}

struct OkCase {
    const char* name;
    void (*choose)(prtsetup&);
    const char* part;   // hex that the one message must hold
    std::size_t size;
};

class SetupOk : public PanelTest, public ::testing::WithParamInterface<OkCase> {};

TEST_P(SetupOk, OneWriteOfTheMessage) {
    PanelWindow& window = MakeWindow();
    RunSetup([](prtsetup& dialog) {
        GetParam().choose(dialog);
        click(dialog, "cmdOk");
        EXPECT_TRUE(dialog.Sending());
    });
    EXPECT_EQ(recorder_->CallNames(),
              (std::vector<std::string>{"connect", "write", "disconnect"}));
    const auto written = recorder_->Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), GetParam().size);
    EXPECT_NE(hex(written[0]).find(GetParam().part), std::string::npos) << hex(written[0]);
    EXPECT_TRUE(answerer_.boxes.empty());
    // OK closed and unloaded the dialog.
    EXPECT_EQ(window.SetupDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, SetupOk,
    ::testing::Values(
        OkCase{"Defaults", [](prtsetup&) {},
               "14 14 1B 14 02 00 37 00 14 14 1B 14 02 00 34 01 14 14 1B 14 02 00 3A 01 14 14 1B "
               "14 02 00 38 00 14 14 1B 14 02 00 3B 00 14 14 1B 14 02 00 33 01 14 14 1B 14 02 00 "
               "31 01 14 14 1B 14 02 00 32 00 1B 78 00 14 14 1B 14 02 00 36 03 14 14 1B 14 02 00 "
               "39 00 14 14 1B 14 03 00 30 01 00",
               92},
        OkCase{"MsrwMinusFive",
               [](prtsetup& d) {
                   click(d, "opt_msrw_pos_meno");
                   set_bar(d, "vsc_msrw_pos", 5);
               },
               "14 14 1B 14 02 00 39 85", 92},
        OkCase{"MicrMinusRetryNineDisplacementNinetyNine",
               [](prtsetup& d) {
                   click(d, "opt_micr_pos_meno");
                   set_bar(d, "vsc_micr_retry", 9);
                   set_bar(d, "vsc_micr_pos", 99);
               },
               "14 14 1B 14 02 00 36 03 14 14 1B 14 02 00 39 00 14 14 1B 14 03 00 30 09 E3", 92},
        OkCase{"BurrAndQuality",
               [](prtsetup& d) {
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
    const auto& options = window.Values().printer.options;
    EXPECT_TRUE(options[opt::kOptBurr]);
    EXPECT_FALSE(options[opt::kOptIbm3604]);
    EXPECT_TRUE(options[opt::kOptMsrwMinus]);
    EXPECT_FALSE(options[opt::kOptMsrwPlus]);
    EXPECT_EQ(window.Values().printer.msrw_retry_text, "7");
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
    RunSetup([](prtsetup& dialog) {
        click(dialog, "opt_msrw_std_ansi");
        click(dialog, "opt_Quality");
        set_bar(dialog, "vsc_micr_retry", 8);
        click(dialog, "cmdOk");
    });
    recorder_->Clear();
    RunSetup([](prtsetup& dialog) {
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_ansi")->isChecked());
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
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_msrw_std_ibm")->isChecked());
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("opt_sentinelC")->isChecked());
        click(dialog, "cmdCancel");
    });
}

}  // namespace
}  // namespace kx72::panel
