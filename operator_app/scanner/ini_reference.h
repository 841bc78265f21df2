// Settings held in the panel's ini file: one CIniReference per key, with change tracking
// and an apply/undo cycle, and the small module functions around them. No window
// toolkit is needed here (QtCore only); use from the window thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <memory>
#include <stdexcept>
#include <utility>

namespace kx72::panel {

// The default settings file used wherever a file argument is empty ("./Kx72demo.ini"
// until the application sets another one).
QString DefaultIniFile();
void SetDefaultIniFile(const QString& path);

// Raised by CIniReference::IntValue when the value is not a number in -32768..32767.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The value of one ini key, as edited, next to the value last read from or written to
// the file.
class CIniReference : public QObject {
    Q_OBJECT
  public:
    CIniReference() = default;

    // Stores the names (iniFile already resolved, never empty), reads the key and makes
    // the reference clean.
    void Init(const QString& section, const QString& key, const QString& defaultValue,
              const QString& iniFile);

    QString StringValue() const { return value_; }
    // A different text (exact comparison) becomes the value, the changed mark follows the
    // comparison with the stored text and OnChanged is raised; an equal text does nothing.
    void SetStringValue(const QString& v);

    // The value as a 16-bit integer; throws ConversionError otherwise.
    int IntValue() const;
    void SetIntValue(int n) { SetStringValue(QString::number(n)); }
    bool BoolValue() const { return IntValue() != 0; }
    void SetBoolValue(bool b) { SetIntValue(b ? 1 : 0); }

    // Writes a changed value to the file and makes the reference clean (a failed write is
    // not reported); a clean reference writes nothing.
    void Apply();
    // Back to the stored value, clean, without OnChanged.
    void Undo();
    bool IsChanged() const { return changed_; }
    // Sets the default when the value differs from it (changed mark set, no OnChanged);
    // true when it did.
    bool RestoreDefault();

    const QString& Section() const { return section_; }
    const QString& Key() const { return key_; }
    const QString& IniFile() const { return iniFile_; }

  signals:
    void OnChanged(const QString& value);

  private:
    QString section_, key_, default_, iniFile_, value_, stored_;
    bool changed_ = false;
};

// The key's text (at most 299 characters) trimmed of blanks, or `defaultValue` when the
// file or key is missing. An empty `file` means DefaultIniFile().
QString ReadIni(const QString& section, const QString& key, const QString& defaultValue,
                const QString& file = QString());
// Sets the key, creating the file or section as needed; true when the file was written.
bool WriteIni(const QString& section, const QString& key, const QString& value,
              const QString& file = QString());
// A reference initialised from `file` (or the default file when empty).
std::unique_ptr<CIniReference> NewIniReference(const QString& section, const QString& key,
                                               const QString& defaultValue,
                                               const QString& file = QString());

// Rows of (name, value) from "name=value;name;..." lists: an item without the pair
// separator gives its text in both columns; a missing final item separator is supplied.
using PairTable = QVector<std::pair<QString, QString>>;
PairTable SplitPairs(QString list, const QString& pairSep, const QString& itemSep);
// Occurrences of `separator` in `text`; 0 for an empty separator.
int CountOf(const QString& text, const QString& separator);
// True when `path` names something that exists and is not a directory.
bool FileExists(const QString& path);

}  // namespace kx72::panel
