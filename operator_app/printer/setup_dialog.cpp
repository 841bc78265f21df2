/*
 * Builds the setup window in code and moves its state between the widgets and the caller's
 * PrinterSettings. The constructor creates the frames, stores the radio buttons in options_ by
 * option index, ties each scroll bar to its label and then loads the settings. On OK the button
 * states and the label texts, not the bar values, go through build_setup, which yields both what
 * is recorded and what the sender gets. sending_ is raised before the exchange starts, and the
 * dialog refuses to close until it is lowered.
 */
#include "operator_app/printer/setup_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "operator_app/widgets/accessible_role.h"
#include "operator_app/widgets/picture_button.h"

namespace kx72::panel {
namespace {

using namespace kx72::printer;

QGroupBox* frame(const char* name, const QString& caption, QWidget* parent) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setAccessibleName(caption);
    return box;
}

// An inner frame without caption: its option buttons make a group of their own. It is
// drawn without a caption but announced as a group named by what its options choose.
QFrame* inner_frame(const char* name, const QString& spoken, QWidget* parent) {
    // Radio buttons exclude each other only among children of the same parent widget. Placed in
    // this frame, the sign or sentinel options can change without switching off a button in the
    // frame around it.
    auto* inner = new QFrame(parent);
    inner->setObjectName(name);
    inner->setFrameShape(QFrame::StyledPanel);
    SetAccessibleRole(inner, QAccessible::Grouping);
    inner->setAccessibleName(spoken);
    return inner;
}

// A value label is announced by the value it shows (the toolkit names a label without an
// accessible name by its current text).
QLabel* value_label(const char* name, QWidget* parent) {
    auto* label = new QLabel("0", parent);
    label->setObjectName(name);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("000"));
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    return label;
}

}  // namespace

// Keeps `settings` as a reference, so the caller's object must outlive the dialog. The widgets are
// built first and get their values last, since loading reaches them through the member pointers.
prtsetup::prtsetup(PrinterSettings& settings, Sender sender, QWidget* parent)
    : QDialog(parent), settings_(settings), sender_(std::move(sender)) {
    setObjectName("prtsetup");
    setWindowTitle("Setup KX72");
    setAccessibleName("Setup KX72");

    // Files the button under its option index so that other methods can walk all options in one
    // loop. Those loops dereference every entry, so each index needs a call here.
    auto option = [this](int index, const char* name, const QString& caption, QWidget* parent,
                         QLayout* layout) {
        auto* button = new QRadioButton(caption, parent);
        button->setObjectName(name);
        button->setAccessibleName(caption);
        layout->addWidget(button);
        options_[index] = button;
    };
    // A scroll bar is announced by the caption of the frame it sits in.
    auto scroll_bar = [this](const char* name, const QString& caption, int maximum, QLabel* label,
                             QWidget* parent) {
        auto* bar = new QScrollBar(Qt::Vertical, parent);
        bar->setObjectName(name);
        bar->setAccessibleName(caption);
        bar->setRange(0, maximum);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        bar->setMinimumHeight(64);
        // Each change shows the value in its label.
        connect(bar, &QScrollBar::valueChanged, label,
                [label](int value) { label->setText(QString::number(value)); });
        return bar;
    };
    // A displacement frame: sign options in an inner frame, a scroll bar and its label.
    auto displacement = [&](const char* frame_name, const char* inner_name, int plus, int minus,
                            const char* plus_name, const char* minus_name, const char* bar_name,
                            const char* label_name, QScrollBar*& bar, QLabel*& label,
                            QWidget* parent) {
        auto* box = frame(frame_name, "Displacement", parent);
        auto* row = new QHBoxLayout(box);
        auto* signs = inner_frame(inner_name, "Sign", box);
        auto* signs_layout = new QVBoxLayout(signs);
        // The bar holds just the size, from 0 to 99, and the sign is a separate pair of options:
        // -12 is shown as the minus option with the bar at 12.
        option(plus, plus_name, "+", signs, signs_layout);
        option(minus, minus_name, "-", signs, signs_layout);
        row->addWidget(signs);
        // The label must exist before the bar, because scroll_bar connects the bar's valueChanged
        // to it. In the row the label still comes last.
        label = value_label(label_name, box);
        bar = scroll_bar(bar_name, "Displacement", 99, label, box);
        row->addWidget(bar);
        row->addWidget(label);
        return box;
    };
    auto retry = [&](const char* frame_name, const char* bar_name, const char* label_name,
                     QScrollBar*& bar, QLabel*& label, QWidget* parent) {
        auto* box = frame(frame_name, "Retry", parent);
        auto* row = new QHBoxLayout(box);
        label = value_label(label_name, box);
        bar = scroll_bar(bar_name, "Retry", 9, label, box);
        row->addWidget(bar);
        row->addWidget(label);
        return box;
    };

    auto* mode = frame("frm_generic", "Printer Mode", this);
    auto* mode_layout = new QHBoxLayout(mode);
    option(kOptQuality, "opt_Quality", "Quality", mode, mode_layout);
    option(kOptDraft, "opt_Draft", "Draft", mode, mode_layout);

    // MSRW
    auto* msrw = frame("frm_MSRW", "MSRW", this);
    auto* msrw_layout = new QGridLayout(msrw);
    auto* standard = frame("frm_msrw_std", "Standard", msrw);
    auto* standard_layout = new QVBoxLayout(standard);
    option(kOptIbm3604, "opt_msrw_std_ibm", "IBM 3604", standard, standard_layout);
    option(kOptDinIso, "opt_msrw_std_iso", "DIN ISO", standard, standard_layout);
    option(kOptAnsi, "opt_msrw_std_ansi", "ANSI", standard, standard_layout);
    option(kOptBurr, "opt_msrw_std_burr", "BURR", standard, standard_layout);
    // Parented to its own frame inside Standard, so choosing 210 bpi clears 161 bpi and leaves the
    // selected standard, such as BURR, as it is.
    auto* bpi = inner_frame("frm_bpi_burr", "BURR bpi", standard);
    auto* bpi_layout = new QHBoxLayout(bpi);
    option(kOpt161Bpi, "opt_161_bpi", "161 bpi", bpi, bpi_layout);
    option(kOpt210Bpi, "opt_210_bpi", "210 bpi", bpi, bpi_layout);
    standard_layout->addWidget(bpi);
    auto* sentinel = inner_frame("frm_sentinel", "Sentinel", standard);
    auto* sentinel_layout = new QHBoxLayout(sentinel);
    option(kOptSentinelF, "opt_sentinelF", "F", sentinel, sentinel_layout);
    option(kOptSentinelC, "opt_sentinelC", "C", sentinel, sentinel_layout);
    standard_layout->addWidget(sentinel);
    msrw_layout->addWidget(standard, 0, 0, 3, 1);

    auto* duplicate = frame("frm_Duplicate", "Duplicate", msrw);
    auto* duplicate_layout = new QHBoxLayout(duplicate);
    option(kOptDuplicateYes, "opt_msrw_dupYes", "Yes", duplicate, duplicate_layout);
    option(kOptDuplicateNo, "opt_msrw_dupNO", "No", duplicate, duplicate_layout);
    msrw_layout->addWidget(duplicate, 0, 1);
    auto* double_check = frame("frm_Double_Check", "Double Field Check", msrw);
    auto* double_layout = new QHBoxLayout(double_check);
    option(kOptDoubleCheckNo, "opt_msrw_doubleNO", "No", double_check, double_layout);
    option(kOptDoubleCheckYes, "opt_msrw_doubleYes", "Yes", double_check, double_layout);
    msrw_layout->addWidget(double_check, 1, 1);
    auto* msrw_bars = new QHBoxLayout;
    msrw_bars->addWidget(displacement("frm_disp1", "Frame3", kOptMsrwPlus, kOptMsrwMinus,
                                      "opt_msrw_pos_piu", "opt_msrw_pos_meno", "vsc_msrw_pos",
                                      "lbl_msrw_posiz", vsc_msrw_pos_, lbl_msrw_posiz_, msrw));
    msrw_bars->addWidget(retry("frm_msrw_retry", "vsc_msrw_retry", "lbl_msrw_retry",
                               vsc_msrw_retry_, lbl_msrw_retry_, msrw));
    msrw_layout->addLayout(msrw_bars, 2, 1);

    // MICR
    auto* micr = frame("frm_MICR", "MICR", this);
    auto* micr_layout = new QGridLayout(micr);
    auto* micr_standard = frame("frm_micr_std", "Standard", micr);
    auto* micr_standard_layout = new QVBoxLayout(micr_standard);
    option(kOptE13b, "opt_micr_stdE13B", "E13B", micr_standard, micr_standard_layout);
    option(kOptCmc7AlfaNum, "opt_micr_stdCMC7A", "CMC7 AlfaNum", micr_standard,
           micr_standard_layout);
    option(kOptCmc7Num, "opt_micr_stdCMC7N", "CMC7 Num", micr_standard, micr_standard_layout);
    micr_standard_layout->addStretch();
    micr_layout->addWidget(micr_standard, 0, 0, 3, 1);
    auto* space = frame("frm_micr_spdet", "Space Detection", micr);
    auto* space_layout = new QHBoxLayout(space);
    option(kOptSpaceDetectionOff, "opt_micr_spdetOFF", "OFF", space, space_layout);
    option(kOptSpaceDetectionOn, "opt_micr_spdetON", "ON", space, space_layout);
    micr_layout->addWidget(space, 0, 1);
    auto* eject = frame("frm_AutoEject", "Auto Eject", micr);
    auto* eject_layout = new QHBoxLayout(eject);
    option(kOptAutoEjectOn, "opt_micr_AEjON", "ON", eject, eject_layout);
    option(kOptAutoEjectOff, "opt_micr_AEjOFF", "OFF", eject, eject_layout);
    micr_layout->addWidget(eject, 1, 1);
    auto* micr_bars = new QHBoxLayout;
    micr_bars->addWidget(displacement("frm_disp2", "Frame6", kOptMicrPlus, kOptMicrMinus,
                                      "opt_micr_pos_piu", "opt_micr_pos_meno", "vsc_micr_pos",
                                      "lbl_micr_posiz", vsc_micr_pos_, lbl_micr_posiz_, micr));
    micr_bars->addWidget(retry("frm_micr_retry", "vsc_micr_retry", "lbl_micr_retry",
                               vsc_micr_retry_, lbl_micr_retry_, micr));
    micr_layout->addLayout(micr_bars, 2, 1);

    // Buttons
    cmd_Default_ = new QPushButton("DEFAULT", this);
    cmd_Default_->setObjectName("cmd_Default");
    cmd_Default_->setAccessibleName("DEFAULT");
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // DEFAULT and overwrite the settings.
    cmd_Default_->setAutoDefault(false);
    cmdOk_ = new PictureButton(":/pictures/ok.svg", "OK", this);
    cmdOk_->setObjectName("cmdOk");
    cmdOk_->setFixedSize(56, 44);
    cmdCancel_ = new PictureButton(":/pictures/cancel.svg", "Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");
    cmdCancel_->setFixedSize(56, 44);
    connect(cmd_Default_, &QPushButton::clicked, this, &prtsetup::cmd_Default_Click);
    connect(cmdOk_, &QAbstractButton::clicked, this, &prtsetup::SendPrinterSetup);
    connect(cmdCancel_, &QAbstractButton::clicked, this, &prtsetup::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmd_Default_);
    buttons->addStretch();
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);

    auto* devices = new QHBoxLayout;
    devices->addWidget(msrw);
    devices->addWidget(micr);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mode);
    layout->addLayout(devices);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The design state: every option unselected, both displacements at 0.
    for (int i = 0; i < kPrinterOptionButtons; ++i) SetOption(i, false);
    LoadSetupControls();
}

// Sets one button while keeping the rule that at most one option of a group is on. Unselecting can
// leave a group with none on, a state that a user's click cannot produce.
void prtsetup::SetOption(int index, bool selected) {
    QRadioButton* button = options_[index];
    if (selected) {
        // As a click does: the other options of its frame go off.
        button->setChecked(true);
        return;
    }
    // An option of a group can only be unselected with the group's exclusion lifted.
    button->setAutoExclusive(false);
    // With exclusion on, the toolkit ignores an attempt to uncheck the group's checked button, so
    // the line before is what lets a selected option be cleared.
    button->setChecked(false);
    button->setAutoExclusive(true);
}

// Runs through the options in index order. Should the settings mark two options of one group, the
// later index wins, because checking it switches off the earlier one.
void prtsetup::LoadSetupControls() {
    for (int i = 0; i < kPrinterOptionButtons; ++i) SetOption(i, settings_.options[i]);
    lbl_micr_retry_->setText(QString::fromStdString(settings_.micr_retry_text));
    lbl_msrw_retry_->setText(QString::fromStdString(settings_.msrw_retry_text));
    // The bars take the numbers; their labels keep the texts as they are.
    const QSignalBlocker micr_block(vsc_micr_retry_);
    const QSignalBlocker msrw_block(vsc_msrw_retry_);
    // The bar may differ from its label: if caption_number gave 12, the bar would stop at 9 while
    // the label kept the stored text, and the label is what OK reads.
    vsc_micr_retry_->setValue(caption_number(settings_.micr_retry_text));
    vsc_msrw_retry_->setValue(caption_number(settings_.msrw_retry_text));
}

// Writes into the caller's settings as well as the controls, so a Cancel afterwards does not bring
// the earlier options or retry texts back.
void prtsetup::cmd_Default_Click() {
    settings_.options = {};
    const PrinterOptions defaults = default_printer_options();
    for (int i = 0; i < kPrinterOptionButtons; ++i) {
        if (defaults[i]) {
            // Only the selected defaults need a call: checking a button turns off the others in
            // its group.
            SetOption(i, true);
            settings_.options[i] = true;
        }
    }
    // The bar goes first, its label second. Moving the bar from 5 to 3 writes "3" into the label
    // through valueChanged, and the next line then puts the default text there; the other way
    // round the bar would overwrite it.
    vsc_msrw_retry_->setValue(3);
    lbl_msrw_retry_->setText(kDefaultMsrwRetry);
    vsc_msrw_pos_->setValue(0);
    lbl_msrw_posiz_->setText("0");
    settings_.msrw_retry_text = kDefaultMsrwRetry;
    vsc_micr_retry_->setValue(1);
    lbl_micr_retry_->setText(kDefaultMicrRetry);
    vsc_micr_pos_->setValue(0);
    lbl_micr_posiz_->setText("0");
    settings_.micr_retry_text = kDefaultMicrRetry;
}

// Takes a snapshot of the controls, records it and starts the exchange, then returns without
// waiting for the end. The end arrives through the callback, which closes the dialog.
void prtsetup::SendPrinterSetup() {
    if (sending_) return;
    SetupSelection selection;
    for (int i = 0; i < kPrinterOptionButtons; ++i)
        selection.selected[i] = options_[i]->isChecked();
    selection.msrw_retry_caption = lbl_msrw_retry_->text().toStdString();
    selection.msrw_position_caption = lbl_msrw_posiz_->text().toStdString();
    selection.micr_retry_caption = lbl_micr_retry_->text().toStdString();
    selection.micr_position_caption = lbl_micr_posiz_->text().toStdString();
    const SetupOutcome outcome = build_setup(selection);
    // The choices are recorded whatever the printer does with them.
    settings_.options = outcome.recorded;
    settings_.msrw_retry_text = outcome.msrw_retry_text;
    settings_.micr_retry_text = outcome.micr_retry_text;
    // Busy is raised before the sender runs, so that the callback's SetBusy(false) is the last
    // word, however soon it comes.
    SetBusy(true);
    // The callback captures `this`, so the dialog object must still exist when the exchange ends.
    // It is given no result, so the dialog accepts whatever the printer answered.
    const bool started = sender_(outcome.choices, [this] {
        // Lowered before accept, since closeEvent refuses to close while sending_ is set.
        SetBusy(false);
        accept();
    });
    // Without an exchange there is no end to wait for; the dialog stays open and usable, with the
    // choices already recorded.
    if (!started) SetBusy(false);
}

// sending_ is the flag that reject, closeEvent and SendPrinterSetup test. The buttons and the
// cursor follow it, so change it through this method only.
void prtsetup::SetBusy(bool busy) {
    sending_ = busy;
    cmdOk_->setEnabled(!busy);
    cmdCancel_->setEnabled(!busy);
    cmd_Default_->setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void prtsetup::reject() {
    if (!sending_) QDialog::reject();
}

void prtsetup::closeEvent(QCloseEvent* event) {
    if (sending_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kx72::panel
