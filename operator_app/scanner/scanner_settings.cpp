/*
 * A table indexed 1 to 17 ties ini references to library parameter codes. LoadSettings fills it,
 * the setup dialog edits the references, and PlanPush copies the values to send into a plan that
 * no longer depends on the table. RunPush can therefore replay the plan later, while the
 * references are already being applied or undone. Planning has to come before applying, because it
 * selects entries by their changed state.
 */
#include "operator_app/scanner/scanner_settings.h"

namespace kx72::panel {

QString ParameterName(int code) {
    switch (code) {
        case 37: return QStringLiteral("IMAGE DIRECTORY");
        case 53: return QStringLiteral("WINDOWING START X");
        case 54: return QStringLiteral("WINDOWING START Y");
        case 55: return QStringLiteral("WINDOWING LEN X");
        case 56: return QStringLiteral("WINDOWING LEN Y");
        case 52: return QStringLiteral("WINDOWING ALIGNMENT");
        case 32: return QStringLiteral("RESOLUTION");
        case 33: return QStringLiteral("FRONT FILE FORMAT");
        case 36: return QStringLiteral("IMAGE COLOR");
        case 38: return QStringLiteral("FRONT FILE SUBFORMAT");
        case 18: return QStringLiteral("FRONT FILE NAME FORMAT");
        case 34: return QStringLiteral("REAR FILE FORMAT");
        case 39: return QStringLiteral("REAR FILE SUBFORMAT");
        case 19: return QStringLiteral("REAR FILE NAME FORMAT");
        case 17: return QStringLiteral("CUT");
        case 20: return QStringLiteral("FAST EJECT");
        default: return QStringLiteral("unknown!");
    }
}

// Both conditions must hold for the long wait: 400 with 185 gives "25000", while 300 with 185 or
// 600 with 1 gives "5000".
const char* ProcessingWaitFor(int resolution, int colour) {
    return (resolution < 400 || colour != 185) ? "5000" : "25000";
}

ScannerSettings::ScannerSettings(const QString& iniFile)
    : iniFile_(iniFile.isEmpty() ? DefaultIniFile() : iniFile) {
    LoadSettings();
}

void ScannerSettings::LoadSettings() {
    auto make = [this](int entry, const char* section, const char* key, const char* def, int code) {
        // A reload replaces the reference in the slot, so a CIniReference& obtained earlier
        // through Entry() must not be kept across LoadSettings.
        refs_[entry] = std::shared_ptr<CIniReference>(
            NewIniReference(QString::fromLatin1(section), QString::fromLatin1(key),
                            QString::fromLatin1(def), iniFile_));
        codes_[entry] = code;
    };
    // Creation order as the table has always been built.
    make(kEntryStartX, "WINDOWING", "XSTART", "0", 53);
    make(kEntryStartY, "WINDOWING", "YSTART", "0", 54);
    make(kEntryLenX, "WINDOWING", "XLEN", "0", 55);
    make(kEntryLenY, "WINDOWING", "YLEN", "0", 56);
    make(kEntryDirectory, "IMAGE", "DIRECTORY", "./", 37);
    make(kEntryDpi, "IMAGE", "DPI", "300", 32);
    make(kEntryFrontFormat, "IMAGE", "FRONT", "2", 33);
    make(kEntryColour, "IMAGE", "COLOURS", "2", 36);
    make(kEntryFrontQuality, "IMAGES", "SUBFORMATFRONT", "80", 38);
    // The rear entry points to the front's object, so editing either one changes both. This has to
    // follow the make() for kEntryDpi; done earlier, it would pick up an empty pointer on the
    // first load and the previous reference on a reload.
    refs_[kEntryRearDpi] = refs_[kEntryDpi];
    // The shared value already goes out under the front's code, and kNotPushed keeps it from being
    // counted and sent twice.
    codes_[kEntryRearDpi] = kNotPushed;
    make(kEntryRearFormat, "IMAGE", "REAR", "2", 34);
    refs_[kEntryRearColour] = refs_[kEntryColour];
    codes_[kEntryRearColour] = kNotPushed;
    make(kEntryRearQuality, "IMAGES", "SUBFORMATREAR", "80", 39);
    make(kEntryFrontName, "IMAGE", "FORMATNAMEFRONT", "front_%04d", 18);
    make(kEntryRearName, "IMAGE", "FORMATNAMEREAR", "back_%04d", 19);
    make(kEntryCut, "IMAGE", "CUT", "0", kParamCut);
    // The threshold is plain text outside the table: undo and apply do not touch it, and only
    // LoadSettings refreshes it.
    cutValue_ = ReadIni(QStringLiteral("IMAGE"), QStringLiteral("CUTVALUE"), QStringLiteral("15"), iniFile_);
    make(kEntryFastEject, "TRACK", "FASTEJECT", "0", 20);
}

void ScannerSettings::UndoAllSettings() {
    // Slot 0 is never filled, so the loop must start at 1. The references shared by two entries
    // are visited twice.
    for (int e = 1; e <= 17; ++e) refs_[e]->Undo();
}

void ScannerSettings::ApplyAllSettings() {
    for (int e = 1; e <= 17; ++e) refs_[e]->Apply();
}

int ScannerSettings::CountChangedSettings() const {
    int n = 0;
    for (int e = 1; e <= 17; ++e) {
        if (refs_[e]->IsChanged() && codes_[e] != kNotPushed) ++n;
    }
    return n;
}

PushPlan ScannerSettings::PlanPush(bool force) const {
    PushPlan plan;
    // The plan returned here has run == false, which makes RunPush skip even the heading line.
    if (!force && CountChangedSettings() == 0) return plan;
    plan.run = true;
    for (int e = 1; e <= 17; ++e) {
        const int code = codes_[e];
        if (code == kNotPushed) continue;
        const CIniReference& ref = *refs_[e];
        if (!force && !ref.IsChanged()) continue;
        QString value = ref.StringValue();
        if (code == kParamCut) {
            bool ok = false;
            const int cut = value.trimmed().toInt(&ok);
            // With the entry at "1" and a threshold of "15", parameter 17 is sent as "15"; with
            // "0", or text that is not a number, the entry's own value goes out.
            if (ok && cut == 1) value = cutValue_;
        }
        plan.items.push_back({code, value});
    }
    return plan;
}

int SetParamLogged(EventSink& sink, const Kx72LibApi& api, int code, const QString& value) {
    sink.AddEventLine(QStringLiteral("  %1 = '%2'").arg(ParameterName(code), value));
    // The event line shows the value untrimmed, while the library gets the trimmed text. The byte
    // array is a named local because constData() points into it during the call.
    const QByteArray text = value.trimmed().toLocal8Bit();
    const int result = api.kxSetParam(code, text.constData());
    AppendResult(sink, api, result);
    return result;
}

void RunPush(EventSink& sink, const Kx72LibApi& api, const PushPlan& plan) {
    if (!plan.run) return;
    sink.AddEventLine(QStringLiteral("Setting parameters:"));
    for (const ParamPush& item : plan.items) SetParamLogged(sink, api, item.code, item.value);
}

}  // namespace kx72::panel
