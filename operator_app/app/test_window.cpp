/*
 * Builds the main window in design pixels, scales it once in the constructor, and wires its
 * buttons to printer flows, the scanner side and the setup dialog. A click that needs the printer
 * becomes a job that StartFlow gives to the flow controller; busyChanged comes back to SetBusy,
 * and results reach the two labels through person_, which calls ClearResult and ShowResult. The
 * shared state is values_: the constructor fills it, SaveAndExit updates it from the data frame,
 * the setup dialog is given its printer part, and ApplyMsrwStandard reads the options there.
 */
#include "operator_app/app/test_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSvgWidget>
#include <QValidator>
#include <cmath>

#include "operator_app/app/flow_controller.h"
#include "operator_app/app/scanner_side.h"
#include "operator_app/app/window_scale.h"
#include "operator_app/printer/setup_dialog.h"
#include "operator_app/widgets/accessible_role.h"
#include "operator_app/widgets/picture_button.h"
#include "operator_app/widgets/skinned_button.h"

namespace kx72::panel {
namespace {

using kx72::printer::PrinterFlows;

constexpr int kDesignWidth = 760;
constexpr int kDesignHeight = 540;
// Turns kMsrwFrameTop into pixels: 360 / 15 = 24, the same distance as the frame's left edge.
constexpr int kTwipsPerPixel = 15;
// The MSRW data frame's top: as far from the window's top edge as the frame is from its
// left one, so its caption does not sit on the edge.
constexpr int kMsrwFrameTop = 360;
const QColor kResultBack(0xE0, 0xE0, 0xE0);
const QColor kDataBack(0xC0, 0xFF, 0xFF);

// Text put into the MSRW data box by other means than typing (pasting, dropping):
// digits only, and never past the maximum length (text already longer than a lowered
// maximum may still shrink).
class MsrwDataValidator : public QValidator {
  public:
    // Both references must outlive the validator. Holding the maximum by reference lets a new
    // value from ApplyMsrwStandard count at the next check, without installing the validator
    // again.
    MsrwDataValidator(const int& max_length, const QLineEdit& box, QObject* parent)
        : QValidator(parent), max_length_(max_length), box_(box) {}
    State validate(QString& input, int&) const override {
        for (QChar c : input) {
            if (c < '0' || c > '9') return Invalid;
        }
        // Refuses only growth past the maximum. With a maximum of 10 and 14 characters in the box,
        // 13 or 14 characters pass and 15 are refused, so over-long text can be deleted step by
        // step.
        if (input.size() > max_length_ && input.size() > last_size_) return Invalid;
        return Acceptable;
    }
    // Must run after each change of the text, as validate compares the proposed length with the
    // length remembered here.
    void Remember() { last_size_ = box_.text().size(); }

  private:
    const int& max_length_;
    const QLineEdit& box_;
    int last_size_ = 0;
};

// Sizes are in points because ScaleWindow leaves a font alone when it has no point size.
QFont panel_font(int points, bool bold = false) {
    QFont font("DejaVu Sans");
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The object name is more than a tag: ScaleWindow skips children without one, so an unnamed label
// would keep its design position and size.
QLabel* label(const char* name, const QString& caption, QRect box, QWidget* parent, int points = 9,
              bool bold = false) {
    auto* made = new QLabel(caption, parent);
    made->setObjectName(name);
    made->setAccessibleName(caption);
    made->setGeometry(box);
    made->setFont(panel_font(points, bold));
    return made;
}

}  // namespace

Test::Test(kx72::printer::WrapperLibrary& library, std::unique_ptr<ScannerSide> scanner,
           const Startup& startup)
    : library_(library), scanner_(std::move(scanner)), person_(this, *this) {
    controller_ = std::make_unique<FlowController>(library_, person_);
    connect(controller_.get(), &FlowController::busyChanged, this, &Test::SetBusy);
    BuildControls();

    // 1-2: the layout scale from the screen width.
    int width = startup.screen_width;
    // Without a usable width and without a primary screen the width stays at 0 or below, which
    // ScaleForScreenWidth answers with 1.0.
    if (width <= 0 && QGuiApplication::primaryScreen() != nullptr)
        width = QGuiApplication::primaryScreen()->geometry().width();
    scale_ = ScaleForScreenWidth(width);
    // Comes after BuildControls, so that the controls exist, and before the setup dialog is
    // loaded, because the search for children would also reach a dialog parented to this window.
    ScaleWindow(this, scale_);
    // 3: the values from their boxes.
    values_.msrw_data = txt_MSRW_Data_->text().toStdString();
    values_.passbook_line = txt_LineNumber_->text().toStdString();
    // 4: results transparent, the frame hidden.
    ClearResult(true);
    frm_CustomerDetail_->hide();
    // 5: retry texts and the settings file.
    values_.printer.micr_retry_text = kx72::printer::kDefaultMicrRetry;
    values_.printer.msrw_retry_text = kx72::printer::kDefaultMsrwRetry;
    values_.settings_file = startup.settings_file.toStdString();
    // 6: the scanner settings.
    scanner_->LoadSettings();
    // 7: the setup dialog is loaded, hidden, and its DEFAULT run: nothing is sent.
    LoadSetupDialog()->cmd_Default_Click();
    // 8: the MSRW data box's maximum and heading.
    ApplyMsrwStandard();
    // 9: redraw the skinned buttons.
    for (SkinnedButton* button : all_buttons_) button->Refresh();
}

// The pointer is a QPointer, so it turns null by itself when ShowSetupPrinter deletes the dialog;
// callers must expect null until the next load.
prtsetup* Test::SetupDialog() const {
    return setup_;
}

Test::~Test() {
    // Stops the controller while the whole window still exists. The button lists are declared
    // after controller_ and so destroyed before it; a late busyChanged would otherwise reach
    // SetBusy with those lists gone.
    controller_->Stop();
}

void Test::BuildControls() {
    setObjectName("Test");
    SetAccessibleRole(this, QAccessible::Window);
    setWindowTitle("KX72lib demo - Vers. 1.016");
    setAccessibleName("KX72lib demo - Vers. 1.016");
    setFont(panel_font(9));
    resize(kDesignWidth, kDesignHeight);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(0xF3, 0xF5, 0xF8));
    setPalette(look);

    auto* logo = new QSvgWidget(":/pictures/logo.svg", this);
    logo->setObjectName("img_Logo");
    logo->setAccessibleName("KX72");
    // Within the margins the MSRW data frame keeps, so that the frame covers it whole.
    logo->setGeometry(24, 24, 224, 56);

    // Positions are design pixels at scale 1. Every button joins all_buttons_ for the redraw at
    // the end of start-up; `device` also puts it among those SetBusy disables. MSRW Data passes
    // false, so the data can be edited while a flow runs.
    auto add_button = [this](const char* name, const QString& caption, int x, int y, bool device) {
        auto* button = new SkinnedButton(caption, this);
        button->setObjectName(name);
        button->setGeometry(x, y, 280, 40);
        button->setFont(panel_font(10, true));
        all_buttons_.append(button);
        if (device) device_buttons_.append(button);
        return button;
    };
    label("Label5", "SETUP MENU'", QRect(40, 86, 280, 22), this, 10, true);
    auto* setup_printer = add_button("cha_Setup_Printer", "Setup Printer", 40, 112, true);
    auto* setup_scanner = add_button("cha_SeScanner", "Setup Scanner", 40, 164, true);
    auto* msrw_data = add_button("cha_InitializePassbook", "MSRW Data", 40, 216, false);
    auto* write_passbook = add_button("cha_WritePassBook", "Write Passbook", 40, 268, true);
    auto* read_passbook = add_button("cha_ReadPassbook", "Read Passbook", 40, 320, true);
    auto* read_serial = add_button("cha_read_USB_id", "Read Serial ", 40, 372, true);
    label("Label4", "TESTS INDEX", QRect(440, 86, 280, 22), this, 10, true);
    auto* print = add_button("cha_PRINT", "Print Document", 440, 112, true);
    auto* cheque = add_button("cha_CHEQUE", "Read CHEQUE", 440, 164, true);
    auto* scan = add_button("cha_Scanner", "Scan Document", 440, 216, true);
    auto* multi = add_button("cha_Scanner_Multi", "Multi Scan Document", 440, 268, true);
    for (SkinnedButton* b : {setup_scanner, scan, multi}) b->SetScheme(ButtonScheme::Sand());

    Label1_ = label("Label1", "", QRect(40, 444, 180, 30), this, 10, true);
    lbl_pinfo_ = label("lbl_pinfo", "", QRect(224, 444, 400, 30), this, 10);
    // The grey set here shows only while a label fills its background, which ShowResult turns on
    // and ClearResult(true) turns off.
    for (QLabel* result : {Label1_, lbl_pinfo_}) {
        QPalette back = result->palette();
        back.setColor(QPalette::Window, kResultBack);
        result->setPalette(back);
        result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    lbl_busy_ =
        label("lbl_busy", "Printer at work - please wait", QRect(440, 330, 280, 24), this, 9, true);
    lbl_busy_->setAlignment(Qt::AlignCenter);
    lbl_busy_->hide();

    auto* exit = new PictureButton(":/pictures/exit.svg", "Exit", this);
    exit->setObjectName("img_Esci");
    exit->setGeometry(680, 460, 56, 56);

    // The MSRW data frame, over the buttons while it is shown.
    frm_CustomerDetail_ =
        new QGroupBox("Insert Data string for MSRW and Passbook  Line Number to print", this);
    frm_CustomerDetail_->setObjectName("frm_CustomerDetail");
    frm_CustomerDetail_->setAccessibleName(frm_CustomerDetail_->title());
    // Tall enough to cover every button of both columns, short of the result labels.
    frm_CustomerDetail_->setGeometry(24, kMsrwFrameTop / kTwipsPerPixel, 712, 408);
    frm_CustomerDetail_->setFont(panel_font(10, true));
    // A child widget does not paint its own background by default; without this the buttons
    // underneath would show through the frame.
    frm_CustomerDetail_->setAutoFillBackground(true);
    lbl_max_char_ =
        label("lbl_max_char", "MSRW Data String", QRect(20, 34, 672, 24), frm_CustomerDetail_, 10);
    txt_MSRW_Data_ = new QLineEdit("1234567890", frm_CustomerDetail_);
    txt_MSRW_Data_->setObjectName("txt_MSRW_Data");
    txt_MSRW_Data_->setAccessibleName("MSRW Data String");
    txt_MSRW_Data_->setGeometry(20, 62, 672, 32);
    txt_MSRW_Data_->setFont(panel_font(11));
    QPalette data_back = txt_MSRW_Data_->palette();
    data_back.setColor(QPalette::Base, kDataBack);
    txt_MSRW_Data_->setPalette(data_back);
    auto* validator = new MsrwDataValidator(msrw_max_length_, *txt_MSRW_Data_, txt_MSRW_Data_);
    // Records the 10 starting characters by hand, since the textChanged connection below is made
    // too late to report them.
    validator->Remember();
    txt_MSRW_Data_->setValidator(validator);
    connect(txt_MSRW_Data_, &QLineEdit::textChanged, validator,
            [validator] { validator->Remember(); });
    // Sends the box's events through eventFilter first, which decides on typed keys before the
    // line edit and its validator see them.
    txt_MSRW_Data_->installEventFilter(this);
    label("Label40", "Line Number :", QRect(20, 112, 140, 28), frm_CustomerDetail_, 10);
    txt_LineNumber_ = new QLineEdit("00", frm_CustomerDetail_);
    txt_LineNumber_->setObjectName("txt_LineNumber");
    txt_LineNumber_->setAccessibleName("Line Number :");
    txt_LineNumber_->setGeometry(164, 110, 80, 32);
    txt_LineNumber_->setFont(panel_font(11));
    auto* back = new PictureButton(":/pictures/save_exit.svg", " Save & Exit", frm_CustomerDetail_);
    back->setObjectName("img_Back");
    back->setGeometry(20, 164, 52, 52);
    label("Label43", " Save & Exit", QRect(80, 176, 200, 28), frm_CustomerDetail_, 10);

    connect(setup_printer, &QAbstractButton::clicked, this, &Test::ShowSetupPrinter);
    connect(setup_scanner, &QAbstractButton::clicked, this, [this] { scanner_->OpenSetup(this); });
    connect(msrw_data, &QAbstractButton::clicked, this, &Test::OpenMsrwFrame);
    connect(write_passbook, &QAbstractButton::clicked, this, [this] {
        // Copied on the window thread when the button is clicked. The job runs on the worker, and
        // SaveAndExit may change values_.msrw_data meanwhile, so the flow must not read the member
        // itself.
        const std::string data = values_.msrw_data;
        StartFlow([data](PrinterFlows& flows) { flows.WritePassbook(data); });
    });
    connect(read_passbook, &QAbstractButton::clicked, this,
            [this] { StartFlow([](PrinterFlows& flows) { flows.ReadPassbook(); }); });
    connect(read_serial, &QAbstractButton::clicked, this,
            [this] { StartFlow([](PrinterFlows& flows) { flows.ReadSerial(); }); });
    connect(print, &QAbstractButton::clicked, this,
            [this] { StartFlow([](PrinterFlows& flows) { flows.PrintDocument(); }); });
    connect(cheque, &QAbstractButton::clicked, this,
            [this] { StartFlow([](PrinterFlows& flows) { flows.ReadCheque(); }); });
    connect(scan, &QAbstractButton::clicked, this, [this] { scanner_->OpenScannerWindow(this); });
    connect(multi, &QAbstractButton::clicked, this, [this] { scanner_->OpenMultiPage(this); });
    connect(exit, &QAbstractButton::clicked, this, &Test::ExitApplication);
    connect(back, &QAbstractButton::clicked, this, &Test::SaveAndExit);
}

// The answer of Start is dropped here; the setup dialog's callback in LoadSetupDialog passes it
// back to the dialog instead.
void Test::StartFlow(const std::function<void(PrinterFlows&)>& job) {
    controller_->Start(job);
}

// Runs on each busyChanged of the controller. It sets the cursor of this window only, apart from
// the application-wide one that BeginWait and EndWait handle.
void Test::SetBusy(bool busy) {
    for (SkinnedButton* button : device_buttons_) button->setEnabled(!busy);
    lbl_busy_->setVisible(busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

// With `transparent` false only the texts go and the backgrounds stay as they are, so a grey field
// from an earlier result remains, empty.
void Test::ClearResult(bool transparent) {
    Label1_->clear();
    lbl_pinfo_->clear();
    if (transparent) {
        Label1_->setAutoFillBackground(false);
        lbl_pinfo_->setAutoFillBackground(false);
    }
}

void Test::ShowResult(const QString& title, const QString& value) {
    Label1_->setText(title);
    lbl_pinfo_->setText(value);
    Label1_->setAutoFillBackground(true);
    lbl_pinfo_->setAutoFillBackground(true);
    // Draws the value at once instead of waiting for the next pass of the event loop.
    lbl_pinfo_->repaint();
}

// The top is worked out again from the scale: at 1.2 it is 360 * 1.2 / 15 = 28.8, rounded to 29.
// The rule is applied on each opening because the printer options may have changed since the last
// one.
void Test::OpenMsrwFrame() {
    frm_CustomerDetail_->move(
        frm_CustomerDetail_->x(),
        static_cast<int>(std::lround(kMsrwFrameTop * scale_ / kTwipsPerPixel)));
    frm_CustomerDetail_->show();
    frm_CustomerDetail_->raise();
    txt_MSRW_Data_->setCursorPosition(txt_MSRW_Data_->text().size());
    txt_MSRW_Data_->setFocus();
    ApplyMsrwStandard();
}

// When the options give no rule, the previous maximum and heading stay; the maximum starts at 36.
// Text already in the box is not cut when the maximum drops.
void Test::ApplyMsrwStandard() {
    if (const auto rule = kx72::printer::msrw_data_rule(values_.printer.options)) {
        msrw_max_length_ = rule->max_length;
        lbl_max_char_->setText(rule->heading);
        lbl_max_char_->setAccessibleName(rule->heading);
    }
}

// The only place after start-up where the two boxes reach values_. Until the frame is closed here,
// Write Passbook keeps sending the data saved before.
void Test::SaveAndExit() {
    if (!frm_CustomerDetail_->isVisible()) return;
    frm_CustomerDetail_->hide();
    values_.passbook_line = txt_LineNumber_->text().toStdString();
    values_.msrw_data = txt_MSRW_Data_->text().toStdString();
}

// Returning true swallows the event, false lets the box handle it. Typing 5 unlocks the box and
// goes through; typing a locks it and is dropped, and the lock holds until the next digit or
// Backspace.
bool Test::eventFilter(QObject* watched, QEvent* event) {
    if (watched != txt_MSRW_Data_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Keys that type a character: Backspace and the digits unlock the box and take
    // effect; any other character locks it and is dropped. Keys without a character
    // (arrows, Delete) pass, but a locked box does not change.
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool backspace = key->key() == Qt::Key_Backspace;
    // Backspace is tested apart from the text, so it unlocks the box whether or not the key event
    // carries a character.
    if (text.isEmpty() && !backspace) return false;
    const bool accepted = backspace || (text.size() == 1 && text[0] >= '0' && text[0] <= '9');
    txt_MSRW_Data_->setReadOnly(!accepted);
    return !accepted;
}

// Creates the dialog only when none is loaded, so start-up and the first showing share one
// instance.
prtsetup* Test::LoadSetupDialog() {
    if (setup_ == nullptr) {
        setup_ = new prtsetup(
            values_.printer,
            [this](const kx72::printer::PrinterChoices& choices, std::function<void()> done) {
                // The job holds its own copy of the choices, so the worker does not depend on the
                // dialog's data while it sends them.
                return controller_->Start(
                    [choices](PrinterFlows& flows) { flows.SendSetup(choices); }, std::move(done));
            },
            this);
    }
    return setup_;
}

// exec blocks in its own event loop until the dialog closes. Deleting it then clears setup_, which
// is what makes LoadSetupDialog build a new one next time.
void Test::ShowSetupPrinter() {
    prtsetup* dialog = LoadSetupDialog();
    dialog->setWindowModality(Qt::WindowModal);
    dialog->exec();
    // Closing unloads the dialog: the next showing loads it again from the settings.
    delete dialog;
}

// The controller is stopped before the wrapper is finalized, so the order matters. close() leads
// to closeEvent, which calls Stop again, as the destructor does later; Stop must therefore bear
// being repeated.
void Test::ExitApplication() {
    controller_->Stop();
    library_.Finalize();
    close();
    QApplication::closeAllWindows();
}

// Qt stacks override cursors, so only the step from 0 to 1 sets one. After two BeginWait calls the
// first EndWait just counts down to 1 and the second restores the pointer.
void Test::BeginWait() {
    if (++wait_count_ == 1) QApplication::setOverrideCursor(Qt::BusyCursor);
}

// A call without a matching BeginWait leaves the count at 0 and restores nothing.
void Test::EndWait() {
    if (wait_count_ > 0 && --wait_count_ == 0) QApplication::restoreOverrideCursor();
}

void Test::closeEvent(QCloseEvent* event) {
    // Closing through the frame shows the wait pointer while the window goes; it is never refused.
    BeginWait();
    controller_->Stop();
    EndWait();
    event->accept();
}

}  // namespace kx72::panel
