/*
 * Keeps form controls and their CIniReference values in step, and gives the settings forms a few
 * widget helpers. A binder's Init connects both directions: the control's changes write to the
 * reference, and the reference's OnChanged updates the control. Each binder stops the echo in its
 * own way: the text box compares texts, the check box ignores changes it makes itself, the combo
 * box skips a row that is already current. The wait cursor rests on one counter shared by all
 * callers.
 */
#include "operator_app/scanner/form_binders.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

namespace kx72::panel {
namespace {

int g_waitCount = 0;

bool FileNameCharacter(QChar c) {
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    return !forbidden.contains(c);
}

}  // namespace

// Filter bits add up, and one match is enough. With 12 (file name 4 plus separator 8) an "a" and a
// "\" pass, while ":" is refused by both; with 0 nothing but control characters gets through.
bool TextFilterAccepts(unsigned filter, QChar c) {
    if (c.unicode() < 32) return true;
    const ushort u = c.unicode();
    if ((filter & kFilterDigits) && u >= '0' && u <= '9') return true;
    if ((filter & kFilterLetters) &&
        ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == ' ')) {
        return true;
    }
    if ((filter & kFilterFileName) && FileNameCharacter(c)) return true;
    if ((filter & kFilterSeparator) && (u == '\\' || u == '/')) return true;
    return false;
}

// ---- CTextbox

void CTextbox::Init(QLineEdit* ctrl, CIniReference* ref, unsigned filter) {
    ctrl_ = ctrl;
    watched_ = ctrl;
    ref_ = ref;
    filter_ = filter;
    ctrl->installEventFilter(this);
    connect(ctrl, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (ref_) ref_->SetStringValue(text);
    });
    // The comparison ends the loop: a typed text that comes back through OnChanged equals what is
    // shown, and setting it again would also move the text cursor to the end.
    connect(ref, &CIniReference::OnChanged, this, [this](const QString& value) {
        if (ctrl_ && ctrl_->text() != value) ctrl_->setText(value);
    });
    ctrl->setText(ref->StringValue());
}

// Checks typed keys only; pasted text and setText do not come through here. Keys without text,
// such as the arrows, have no characters to test and pass.
bool CTextbox::eventFilter(QObject* watched, QEvent* event) {
    // Compared as plain objects: the box may be half destroyed when its last events come.
    if (watched == watched_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        for (const QChar c : text) {
            if (!TextFilterAccepts(filter_, c)) return true;  // the key is dropped
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- CCheckbox

namespace {
// Our states 0, 1, 2 against the toolkit's check states.
Qt::CheckState ToCheckState(int state) {
    // The toolkit numbers partially checked 1 and checked 2, the reverse of ours, so a plain cast
    // would swap the two.
    return state == 0 ? Qt::Unchecked : state == 2 ? Qt::PartiallyChecked : Qt::Checked;
}
int FromCheckState(Qt::CheckState s) {
    return s == Qt::Unchecked ? 0 : s == Qt::PartiallyChecked ? 2 : 1;
}
}  // namespace

void CCheckbox::Init(QCheckBox* ctrl, CIniReference* ref) {
    ctrl_ = ctrl;
    ref_ = ref;
    // Shown before the connections are made, so binding a box writes nothing back to the
    // reference.
    ShowValue(ref->StringValue());
    // Every change of the box's state reaches the reference, whatever made it: a click,
    // the space bar, an assistive tool's toggle, the program.
    connect(ctrl, &QCheckBox::stateChanged, this, &CCheckbox::StateChanged);
    connect(ref, &CIniReference::OnChanged, this, &CCheckbox::ShowValue);
}

void CCheckbox::StateChanged() {
    // showing_ is set while ShowValue moves the box, so a value such as "7", shown as checked, is
    // not rewritten as the string for checked.
    if (!ctrl_ || showing_) return;
    const int state = FromCheckState(ctrl_->checkState());
    // Toggling goes between unchecked and checked only, also from a greyed start.
    if (state != 2) ctrl_->setTristate(false);
    if (ref_) ref_->SetStringValue(StringFromState(state));
}

QString CCheckbox::StringFromState(int state) const {
    switch (state) {
        case 0:
            return false_;
        case 1:
            return true_;
        case 2:
            return mix_;
        default:
            return QString();
    }
}

// Blanks around the number are allowed: " 2 " gives 2, while "7" and "abc" give 1. The strings for
// unchecked and greyed must parse to 0 and 2 to read back as the same state.
int CCheckbox::StateFromString(const QString& value) {
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok) return 1;
    return n == 0 ? 0 : n == 2 ? 2 : 1;
}

void CCheckbox::ShowValue(const QString& value) {
    if (!ctrl_) return;
    // Showing the reference's value is no change of the setting.
    const QScopedValueRollback showing(showing_, true);
    const int state = StateFromString(value);
    // The greyed state is shown when a value asks for it, never reached by clicking.
    ctrl_->setTristate(state == 2);
    ctrl_->setCheckState(ToCheckState(state));
}

// ---- CCombobox

void CCombobox::Init(QComboBox* ctrl, CIniReference* ref, const QString& list) {
    ctrl_ = ctrl;
    table_ = SplitPairs(list, QStringLiteral("="), QStringLiteral(";"));
    {
        const QSignalBlocker quiet(ctrl);
        for (const auto& row : table_) {
            if (ctrl->findText(row.first, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
                ctrl->addItem(row.first);
            }
        }
        ctrl->setCurrentIndex(-1);
    }
    ref_ = ref;
    connect(ctrl, &QComboBox::currentIndexChanged, this, [this] {
        if (ref_) ref_->SetStringValue(GetValue());
    });
    connect(ref, &CIniReference::OnChanged, this, &CCombobox::SelectValue);
    // Comes last. A value missing from the table gives row -1, which is already current here, so
    // no change is raised and the reference keeps its value.
    SelectValue(ref->StringValue());
}

QString CCombobox::GetValue() const {
    if (!ctrl_) return QString();
    const int row = ctrl_->currentIndex();
    if (row < 0 || row >= table_.size()) return QString();
    return table_[row].second;
}

int CCombobox::IndexOf(const QString& par, int column) const {
    for (int i = 0; i < table_.size(); ++i) {
        if ((column == 0 ? table_[i].first : table_[i].second) == par) return i;
    }
    return -1;
}

void CCombobox::SelectValue(const QString& value) {
    if (!ctrl_) return;
    int row = IndexOf(value, 1);
    // A value is shown under the first row with its name: given rows (A,1) and (A,2), the value 2
    // is found at row 1 and selects row 0.
    if (row >= 0) row = IndexOf(table_[row].first, 0);
    // The same row again raises nothing (the toolkit would announce -1 once more).
    if (row != ctrl_->currentIndex()) ctrl_->setCurrentIndex(row);
}

// ---- factories

CTextbox* BindTextbox(QObject* owner, QLineEdit* ctrl, CIniReference* ref, unsigned filter) {
    auto* binder = new CTextbox;
    binder->setParent(owner);
    binder->Init(ctrl, ref, filter);
    return binder;
}

CCheckbox* BindCheckbox(QObject* owner, QCheckBox* ctrl, CIniReference* ref,
                        const QString& falseString, const QString& trueString,
                        const QString& mixString) {
    auto* binder = new CCheckbox;
    binder->setParent(owner);
    binder->Init(ctrl, ref);
    binder->SetStringFalse(falseString);
    binder->SetStringTrue(trueString);
    binder->SetStringMix(mixString);
    return binder;
}

CCombobox* BindCombobox(QObject* owner, QComboBox* ctrl, CIniReference* ref, const QString& list) {
    auto* binder = new CCombobox;
    binder->setParent(owner);
    binder->Init(ctrl, ref, list);
    return binder;
}

// ---- window helpers

void SetControlEnabled(QWidget* control, bool enabled) {
    control->setEnabled(enabled);
    control->update();
}

void EnableFormControls(QWidget* window, bool enabled) {
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // Disabling a frame would disable everything in it, tagged controls included. findChildren
        // goes down through all levels, so the frame's contents are still reached one by one.
        if (qobject_cast<QGroupBox*>(control) != nullptr) continue;
        if (!control->property(kTagProperty).toString().isEmpty()) continue;
        // Only the form's own controls: a line edit inside a combo box goes with its box.
        if (qobject_cast<QComboBox*>(control->parentWidget()) != nullptr) continue;
        // Only named controls: the toolkit's own parts (viewports, scroll bars) follow them.
        const QString name = control->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        SetControlEnabled(control, enabled);
    }
}

QString BrowseForFolder(QWidget* owner, const QString& title) {
    return QFileDialog::getExistingDirectory(owner, title);
}

bool PickFolder(QWidget* owner, QString& target, const QString& title, const FolderDialog& browse) {
    const QString chosen = browse ? browse(owner, title) : BrowseForFolder(owner, title);
    // Cancelling leaves `target` as it was.
    if (chosen.isEmpty()) return false;
    target = chosen;
    return true;
}

void BeginWait(QWidget* target) {
    if (g_waitCount == 0) {
        if (target != nullptr) {
            target->setCursor(Qt::BusyCursor);
        } else {
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
    }
    ++g_waitCount;
}

// Calls must pair up, and the last EndWait needs the target of the first BeginWait. In
// BeginWait(A), BeginWait(B), EndWait(B), EndWait(A) the cursor is set on A and removed from A;
// the calls for B change only the count.
void EndWait(QWidget* target) {
    --g_waitCount;
    if (g_waitCount == 0) {
        if (target != nullptr) {
            target->unsetCursor();
        } else {
            while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
        }
    }
}

int WaitCount() {
    return g_waitCount;
}

}  // namespace kx72::panel
