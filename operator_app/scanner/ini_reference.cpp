#include "operator_app/scanner/ini_reference.h"

#include <QFileInfo>

#include "common/profile/profile.h"

namespace kx72::panel {
namespace {

QString g_defaultIniFile = QStringLiteral("./Kx72demo.ini");

QString Resolve(const QString& file) {
    return file.isEmpty() ? g_defaultIniFile : file;
}

// Blanks only: the ini reader's trimming, not every Unicode white space.
QString TrimBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QLatin1Char(' ')) ++begin;
    while (end > begin && text[end - 1] == QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

QString DefaultIniFile() {
    return g_defaultIniFile;
}
void SetDefaultIniFile(const QString& path) {
    g_defaultIniFile = path;
}

void CIniReference::Init(const QString& section, const QString& key, const QString& defaultValue,
                         const QString& iniFile) {
    section_ = section;
    key_ = key;
    default_ = defaultValue;
    iniFile_ = iniFile;
    // A missing key yields the default as the stored text, so the reference starts clean and Apply
    // does not add the key until the value changes.
    value_ = stored_ = ReadIni(section, key, defaultValue, iniFile);
    changed_ = false;
}

void CIniReference::SetStringValue(const QString& v) {
    if (v == value_) return;
    value_ = v;
    // With "5" stored, setting "7" marks a change and setting "5" again clears the mark. The
    // signal comes last, so listeners find value and mark already updated.
    changed_ = stored_ != value_;
    emit OnChanged(v);
}

int CIniReference::IntValue() const {
    bool ok = false;
    const int n = value_.trimmed().toInt(&ok);
    if (!ok || n < -32768 || n > 32767) {
        throw ConversionError("not a 16-bit number: " + value_.toStdString());
    }
    return n;
}

void CIniReference::Apply() {
    if (!changed_) return;
    WriteIni(section_, key_, value_, iniFile_);
    changed_ = false;
    stored_ = value_;
}

void CIniReference::Undo() {
    value_ = stored_;
    changed_ = false;
}

bool CIniReference::RestoreDefault() {
    if (value_ == default_) return false;
    value_ = default_;
    // Marked even when the default equals the stored text, so the next Apply writes the key.
    changed_ = true;
    return true;
}

QString ReadIni(const QString& section, const QString& key, const QString& defaultValue,
                const QString& file) {
    char buffer[300];
    const QByteArray fallback = defaultValue.toLocal8Bit();
    kx72::profile::ReadString(Resolve(file).toLocal8Bit().toStdString(), section.toStdString(),
                              key.toStdString(), fallback.constData(), buffer, sizeof buffer);
    return TrimBlanks(QString::fromLocal8Bit(buffer));
}

bool WriteIni(const QString& section, const QString& key, const QString& value,
              const QString& file) {
    const QByteArray text = value.toLocal8Bit();
    return kx72::profile::WriteString(Resolve(file).toLocal8Bit().toStdString(),
                                      section.toStdString(), key.toStdString(), text.constData());
}

std::unique_ptr<CIniReference> NewIniReference(const QString& section, const QString& key,
                                               const QString& defaultValue, const QString& file) {
    auto reference = std::make_unique<CIniReference>();
    // The path is fixed here; a later SetDefaultIniFile does not move references already made.
    reference->Init(section, key, defaultValue, Resolve(file));
    return reference;
}

int CountOf(const QString& text, const QString& separator) {
    if (separator.isEmpty()) return 0;
    int n = 0;
    for (qsizetype at = text.indexOf(separator); at >= 0;
         at = text.indexOf(separator, at + separator.size()))
        ++n;
    return n;
}

// For "Off=0;On" the final separator is added, two items are counted, and the rows are (Off, 0)
// and (On, On). Only the first pairSep splits an item, so "a=b=c" gives (a, b=c); an empty list
// gives one row of two empty texts.
PairTable SplitPairs(QString list, const QString& pairSep, const QString& itemSep) {
    PairTable rows;
    if (itemSep.isEmpty()) return rows;
    if (!list.endsWith(itemSep)) list += itemSep;
    const int n = CountOf(list, itemSep);
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype end = list.indexOf(itemSep, start);
        const QString item = list.mid(start, end - start);
        start = end + itemSep.size();
        const qsizetype pair = pairSep.isEmpty() ? -1 : item.indexOf(pairSep);
        if (pair >= 0) {
            rows.push_back({item.left(pair), item.mid(pair + pairSep.size())});
        } else {
            rows.push_back({item, item});
        }
    }
    return rows;
}

bool FileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

}  // namespace kx72::panel
