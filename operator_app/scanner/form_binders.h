// Binders that tie one form control to one CIniReference in both directions, and the
// widget helpers of the settings forms (enabling a window's controls, picking a folder,
// the counted wait cursor). Window thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "operator_app/scanner/ini_reference.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace kx72::panel {

// Keystroke filter bits of CTextbox.
enum TextFilter : unsigned {
    kFilterDigits = 1,     // 0 to 9
    kFilterLetters = 2,    // A to Z, a to z and the space
    kFilterFileName = 4,   // every character allowed in a file name
    kFilterSeparator = 8,  // the path separators \ and /
};
// True when `filter` accepts the typed character `c`; control characters always pass.
bool TextFilterAccepts(unsigned filter, QChar c);

// A line edit bound to a reference: its text goes to the reference however it changes
// (typed, pasted, set by the program), reference changes come back to the text. Keys the
// filter does not accept are dropped.
class CTextbox : public QObject {
    Q_OBJECT
  public:
    void Init(QLineEdit* ctrl, CIniReference* ref, unsigned filter);
    unsigned Filter() const { return filter_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QLineEdit> ctrl_;
    const QObject* watched_ = nullptr;
    QPointer<CIniReference> ref_;
    unsigned filter_ = 0;
};

// A check box bound to a reference: unchecked, checked and greyed write StringFalse,
// StringTrue and StringMix; a value reads back as 0 unchecked, 2 greyed, anything else
// (also a non-number) checked. Every change of the box's state is written, however it was
// made; toggling goes between unchecked and checked.
class CCheckbox : public QObject {
    Q_OBJECT
  public:
    void Init(QCheckBox* ctrl, CIniReference* ref);
    void SetStringFalse(const QString& s) { false_ = s; }
    void SetStringTrue(const QString& s) { true_ = s; }
    void SetStringMix(const QString& s) { mix_ = s; }

    // 0 unchecked, 1 checked, 2 greyed -> the state's string; other states "".
    QString StringFromState(int state) const;
    // The value's state: 0, 1 or 2 (see above).
    static int StateFromString(const QString& value);

  private:
    void ShowValue(const QString& value);
    void StateChanged();
    QPointer<QCheckBox> ctrl_;
    QPointer<CIniReference> ref_;
    bool showing_ = false;
    QString false_ = QStringLiteral("0"), true_ = QStringLiteral("1"), mix_ = QStringLiteral("2");
};

// A combo box bound to a reference through a (name, value) table from a choice list;
// rows with a name already in the box are not added twice. A value missing from the
// table shows no selection. Every change of the selection (mouse, keys, the program)
// goes to the reference.
class CCombobox : public QObject {
    Q_OBJECT
  public:
    void Init(QComboBox* ctrl, CIniReference* ref, const QString& list);
    // The value of the selected row, or "" when nothing is selected.
    QString GetValue() const;
    // The first row whose column (0 name, 1 value) equals `par`, or -1.
    int IndexOf(const QString& par, int column) const;

  private:
    void SelectValue(const QString& value);
    QPointer<QComboBox> ctrl_;
    QPointer<CIniReference> ref_;
    PairTable table_;
};

// Binder factories: a new binder, owned by `owner` (the form), Init called.
CTextbox* BindTextbox(QObject* owner, QLineEdit* ctrl, CIniReference* ref, unsigned filter);
CCheckbox* BindCheckbox(QObject* owner, QCheckBox* ctrl, CIniReference* ref,
                        const QString& falseString, const QString& trueString,
                        const QString& mixString);
CCombobox* BindCombobox(QObject* owner, QComboBox* ctrl, CIniReference* ref, const QString& list);

// The tag a control carries to be left alone by EnableFormControls (a dynamic property
// "Tag"; any non-empty text counts).
inline constexpr const char* kTagProperty = "Tag";
void SetControlEnabled(QWidget* control, bool enabled);
// SetControlEnabled on every control of `window` except frames (group boxes) and
// controls whose Tag is not empty. Child controls of a frame are handled on their own.
void EnableFormControls(QWidget* window, bool enabled);

// The desktop's folder dialog; "" when cancelled.
QString BrowseForFolder(QWidget* owner, const QString& title);
// Runs the folder dialog through `browse` (BrowseForFolder when null); a chosen folder is
// stored in `target` and gives true.
using FolderDialog = std::function<QString(QWidget*, const QString&)>;
bool PickFolder(QWidget* owner, QString& target, const QString& title,
                const FolderDialog& browse = FolderDialog());

// Counted wait cursor: the first BeginWait shows the busy cursor on `target` (on the
// whole application when null), the EndWait that brings the count back to 0 restores
// the default pointer.
void BeginWait(QWidget* target);
void EndWait(QWidget* target);
int WaitCount();

}  // namespace kx72::panel
