/*
 * Builds the setup dialog in code and ties its controls to the shared settings table. The
 * constructor creates the widgets, connects the handlers and binds the controls last, so the first
 * selections already reach the handlers. OK plans a push of the changed entries, hands it to the
 * push target and then applies the table; Cancel undoes the table instead. The dialog itself makes
 * no library call, which lets it be built just to read a setting.
 */
#include "operator_app/scanner/setup_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "operator_app/scanner/form_binders.h"
#include "operator_app/scanner/scanner_operator.h"
#include "operator_app/scanner/svg_icons.h"

namespace kx72::panel {
namespace {

const QString kDpiList = QStringLiteral("100;200;300;400;500;600;");
// The texts matter as well as the numbers: the quality boxes look for "JPEG" in them, and the
// multi-page check compares them with "TIFF" and "JPEG". Renaming an item changes both.
const QString kTypeList =
    QStringLiteral("NONE=0;BMP=2;JPEG=5;TIFF G4=4;BMP16=6;TIFF=7;TIFF16=8;TIFFJPEG=9");
const QString kColorList = QStringLiteral("Red=1;Green=2;Blue=3;White=0;Color=185;");
const QString kJpegList = QStringLiteral("90;80;70;65;60;50;40;30;20;10");

// Returns the widget with its own type, so it can be created, named and assigned in one
// expression. Without a caption the accessible name is set to an empty string.
template <typename W>
W* Named(W* widget, const char* name, const QString& caption = QString()) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(caption);
    return widget;
}

QLabel* Label(const char* name, const QString& caption) {
    return Named(new QLabel(caption), name, caption);
}

}  // namespace

// The settings and the operator are kept by reference and must outlive the dialog. The push target
// may be empty; OK then applies the settings without sending them.
CSetupForm::CSetupForm(ScannerSettings& settings, PushTarget push, ScannerOperator& person,
                       QWidget* parent)
    : QDialog(parent), settings_(settings), push_(std::move(push)), person_(person) {
    setObjectName(QStringLiteral("CSetupForm"));
    setWindowTitle(QStringLiteral("Setup KX72"));
    setAccessibleName(windowTitle());

    // Generic: image directory and fast eject.
    auto* generic =
        Named(new QGroupBox(QStringLiteral("Generic")), "frm_Generic", QStringLiteral("Generic"));
    auto* genericGrid = new QGridLayout(generic);
    txbPath_ = Named(new QLineEdit, "txbPath", QStringLiteral("Image directory:"));
    cmdSearch_ = Named(new QPushButton, "cmdSearch", QStringLiteral("Search"));
    cmdSearch_->setIcon(FolderIcon());
    cmdSearch_->setIconSize(QSize(20, 20));
    cmdSearch_->setToolTip(QStringLiteral("Search"));
    cbxFastEject_ = Named(new QCheckBox(QStringLiteral("Fast eject")), "cbxFastEject",
                          QStringLiteral("Fast eject"));
    genericGrid->addWidget(Label("lbl_Path", QStringLiteral("Image directory:")), 0, 0);
    genericGrid->addWidget(txbPath_, 0, 1);
    genericGrid->addWidget(cmdSearch_, 0, 2);
    genericGrid->addWidget(cbxFastEject_, 1, 1);
    txbPath_->setMinimumWidth(280);

    // Windowing: the document window in millimetres.
    auto* windowing = Named(new QGroupBox(QStringLiteral("Windowing")), "frm_Windowing",
                            QStringLiteral("Windowing"));
    auto* winGrid = new QGridLayout(windowing);
    txbDocStartx_ = Named(new QLineEdit, "txbDocStartx", QStringLiteral("Start X (mm):"));
    txbDocStarty_ = Named(new QLineEdit, "txbDocStarty", QStringLiteral("Start Y (mm):"));
    txbDocWidth_ = Named(new QLineEdit, "txbDocWidth", QStringLiteral("X Len (mm):"));
    txbDocHeight_ = Named(new QLineEdit, "txbDocHeight", QStringLiteral("Y Len (mm):"));
    winGrid->addWidget(Label("lbl_DocStartx", QStringLiteral("Start X (mm):")), 0, 0);
    winGrid->addWidget(txbDocStartx_, 0, 1);
    winGrid->addWidget(Label("lbl_DocStarty", QStringLiteral("Start Y (mm):")), 0, 2);
    winGrid->addWidget(txbDocStarty_, 0, 3);
    winGrid->addWidget(Label("lbl_DocWidth", QStringLiteral("X Len (mm):")), 1, 0);
    winGrid->addWidget(txbDocWidth_, 1, 1);
    winGrid->addWidget(Label("lbl_DocHeight", QStringLiteral("Y Len (mm):")), 1, 2);
    winGrid->addWidget(txbDocHeight_, 1, 3);

    // Images: one group per side.
    auto* images =
        Named(new QGroupBox(QStringLiteral("Images")), "frm_Images", QStringLiteral("Images"));
    auto* imagesRow = new QHBoxLayout(images);
    // Builds the group of one side and stores the new controls in the members passed by reference.
    // The prefix forms the object names: "Front" gives cmbFrontDpi, cbxFrontCut and lbl_FrontName.
    // The lambda captures locals by reference, so it must not be kept beyond the constructor.
    auto side = [&](const char* frame, const QString& caption, const char* prefix, QLineEdit*& name,
                    QComboBox*& dpi, QComboBox*& type, QComboBox*& color, QComboBox*& jpeg,
                    QLabel*& jpegLabel, QCheckBox*& cut) {
        auto* group = Named(new QGroupBox(caption), frame, caption);
        auto* grid = new QGridLayout(group);
        const QString p = QString::fromLatin1(prefix);
        // Returns an owning byte array; the constData() pointers taken from it below last until
        // the end of the full expression, long enough because Named copies the text.
        auto n = [&](const char* what) { return QByteArray("lbl_" + p.toLatin1() + what); };
        // The name boxes do not follow the prefix scheme: "Front" gives txbFname, and any other
        // prefix gives txbBname.
        name = Named(new QLineEdit, p == QLatin1String("Front") ? "txbFname" : "txbBname",
                     QStringLiteral("Name:"));
        dpi = Named(new QComboBox, QByteArray("cmb" + p.toLatin1() + "Dpi").constData(),
                    QStringLiteral("DPI:"));
        type = Named(new QComboBox, QByteArray("cmb" + p.toLatin1() + "Type").constData(),
                     QStringLiteral("Format:"));
        color = Named(new QComboBox, QByteArray("cmb" + p.toLatin1() + "Color").constData(),
                      QStringLiteral("Color:"));
        jpeg = Named(new QComboBox, QByteArray("cmb" + p.toLatin1() + "Jpeg").constData(),
                     QStringLiteral("Jpeg quality:"));
        // This label is kept in a member, unlike the others, because it is enabled and disabled
        // together with its quality box. Its object name has no underscore, so the helper for the
        // other labels is not used.
        jpegLabel = Named(new QLabel(QStringLiteral("Jpeg quality:")),
                          QByteArray("lbl" + p.toLatin1() + "Jpeg").constData(),
                          QStringLiteral("Jpeg quality:"));
        cut = Named(new QCheckBox(QStringLiteral("Cut document")),
                    QByteArray("cbx" + p.toLatin1() + "Cut").constData(),
                    QStringLiteral("Cut document"));
        grid->addWidget(Label(n("Name").constData(), QStringLiteral("Name:")), 0, 0);
        grid->addWidget(name, 0, 1);
        grid->addWidget(Label(n("Dpi").constData(), QStringLiteral("DPI:")), 1, 0);
        grid->addWidget(dpi, 1, 1);
        grid->addWidget(Label(n("Type").constData(), QStringLiteral("Format:")), 2, 0);
        grid->addWidget(type, 2, 1);
        grid->addWidget(Label(n("Color").constData(), QStringLiteral("Color:")), 3, 0);
        grid->addWidget(color, 3, 1);
        grid->addWidget(jpegLabel, 4, 0);
        grid->addWidget(jpeg, 4, 1);
        grid->addWidget(cut, 5, 1);
        imagesRow->addWidget(group);
    };
    side("frm_Front", QStringLiteral("Front"), "Front", txbFname_, cmbFrontDpi_, cmbFrontType_,
         cmbFrontColor_, cmbFrontJpeg_, lblFrontJpeg_, cbxFrontCut_);
    side("frm_Rear", QStringLiteral("Rear"), "Rear", txbBname_, cmbRearDpi_, cmbRearType_,
         cmbRearColor_, cmbRearJpeg_, lblRearJpeg_, cbxRearCut_);

    cmdOk_ = Named(new QPushButton(OkIcon(), QStringLiteral("OK")), "cmdOk", QStringLiteral("OK"));
    cmdCancel_ = Named(new QPushButton(CancelIcon(), QStringLiteral("Cancel")), "cmdCancel",
                       QStringLiteral("Cancel"));
    for (QPushButton* b : {cmdOk_, cmdCancel_}) {
        b->setIconSize(QSize(20, 20));
        // Without autoDefault, the Return key does not pick OK or Cancel as the dialog's automatic
        // default button.
        b->setAutoDefault(false);
        b->setMinimumWidth(96);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);

    // The widgets were created without a parent. Adding the groups and the button row to the
    // dialog's layout makes the dialog their owner, so they are deleted with it.
    auto* column = new QVBoxLayout(this);
    column->addWidget(generic);
    column->addWidget(windowing);
    column->addWidget(images);
    column->addLayout(buttons);

    connect(cmdOk_, &QPushButton::clicked, this, &CSetupForm::OnOk);
    connect(cmdCancel_, &QPushButton::clicked, this, &CSetupForm::OnCancel);
    connect(cmdSearch_, &QPushButton::clicked, this, &CSetupForm::OnSearch);
    // The quality boxes follow the format boxes (also while binding selects the values).
    connect(cmbFrontType_, &QComboBox::currentIndexChanged, this, [this] {
        // The test is for containment, so both "JPEG" and "TIFFJPEG" enable the quality controls,
        // while "BMP" or "TIFF" disables them.
        const bool jpeg = cmbFrontType_->currentText().contains(QLatin1String("JPEG"));
        SetControlEnabled(cmbFrontJpeg_, jpeg);
        SetControlEnabled(lblFrontJpeg_, jpeg);
    });
    // The rear side is judged by its own format: a front set to JPEG leaves the rear quality
    // disabled while the rear is BMP.
    connect(cmbRearType_, &QComboBox::currentIndexChanged, this, [this] {
        const bool jpeg = cmbRearType_->currentText().contains(QLatin1String("JPEG"));
        SetControlEnabled(cmbRearJpeg_, jpeg);
        SetControlEnabled(lblRearJpeg_, jpeg);
    });
    // Binding must stay after the format connections; otherwise the quality controls would not
    // match the loaded formats until someone changed a format.
    Bind();
}

void CSetupForm::Bind() {
    ScannerSettings& s = settings_;
    // The name boxes share the directory's filter, since their values are patterns such as
    // front_%04d and not plain words or numbers.
    const unsigned path = kFilterDigits | kFilterLetters | kFilterFileName | kFilterSeparator;
    BindTextbox(this, txbPath_, &s.Entry(kEntryDirectory), path);
    BindTextbox(this, txbDocStartx_, &s.Entry(kEntryStartX), kFilterDigits);
    BindTextbox(this, txbDocStarty_, &s.Entry(kEntryStartY), kFilterDigits);
    BindTextbox(this, txbDocWidth_, &s.Entry(kEntryLenX), kFilterDigits);
    BindTextbox(this, txbDocHeight_, &s.Entry(kEntryLenY), kFilterDigits);
    BindTextbox(this, txbFname_, &s.Entry(kEntryFrontName), path);
    BindTextbox(this, txbBname_, &s.Entry(kEntryRearName), path);
    // The text "1" has a special role for the cut entry: PlanPush sends the cut threshold in its
    // place, while "0" goes out as it is.
    const QString f = QStringLiteral("0"), t = QStringLiteral("1"), m = QStringLiteral("2");
    // Both cut boxes are bound to the same entry, as the table holds one cut setting for the two
    // sides.
    BindCheckbox(this, cbxFrontCut_, &s.Entry(kEntryCut), f, t, m);
    BindCheckbox(this, cbxRearCut_, &s.Entry(kEntryCut), f, t, m);
    BindCheckbox(this, cbxFastEject_, &s.Entry(kEntryFastEject), f, t, m);
    BindCombobox(this, cmbFrontDpi_, &s.Entry(kEntryDpi), kDpiList);
    BindCombobox(this, cmbFrontType_, &s.Entry(kEntryFrontFormat), kTypeList);
    BindCombobox(this, cmbFrontColor_, &s.Entry(kEntryColour), kColorList);
    BindCombobox(this, cmbFrontJpeg_, &s.Entry(kEntryFrontQuality), kJpegList);
    // The rear resolution and colour have entry numbers of their own but share the front's
    // references. A choice made on either side therefore changes the value for both, and it is
    // sent under the front entry's code.
    BindCombobox(this, cmbRearDpi_, &s.Entry(kEntryRearDpi), kDpiList);
    BindCombobox(this, cmbRearType_, &s.Entry(kEntryRearFormat), kTypeList);
    BindCombobox(this, cmbRearColor_, &s.Entry(kEntryRearColour), kColorList);
    BindCombobox(this, cmbRearJpeg_, &s.Entry(kEntryRearQuality), kJpegList);
}

void CSetupForm::OnOk() {
    // The push is planned first, while the changed marks are still set.
    const PushPlan plan = settings_.PlanPush(false);
    // Changing only the resolution from 300 to 200 gives a plan with one item, the resolution code
    // with "200". With no change the plan does not run and the push target is not called, so no
    // scanner window is opened for it.
    if (plan.run && push_) push_(plan);
    // Applying does not depend on the push: the target returns no result, and RunPush only lists a
    // parameter the library refuses.
    settings_.ApplyAllSettings();
    accept();
}

void CSetupForm::OnCancel() {
    // Undo covers the whole table, so changes pending from elsewhere would be dropped too.
    settings_.UndoAllSettings();
    reject();
}

void CSetupForm::OnSearch() {
    QString folder;
    // The folder question is routed through the operator object, so a scripted operator can answer
    // it without a real dialog.
    const auto ask = [this](QWidget* owner, const QString& title) {
        return person_.AskFolder(owner, title);
    };
    // The path box is changed only when PickFolder reports success; otherwise its text stays. The
    // table is not written here directly, as the box is what Bind tied to the directory entry.
    if (PickFolder(this, folder, QStringLiteral("Seleziona cartella:"), ask))
        txbPath_->setText(folder);
}

}  // namespace kx72::panel
