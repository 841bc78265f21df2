/*
 * Ties ini file entries to library parameters and turns the table into kxSetParam calls in two
 * stages. LoadSettings fills two parallel arrays, one with references to ini values and one with
 * parameter codes, both indexed by entry number. PlanPush reads them and copies what has to be
 * sent into a plan. RunPush then works from that plan, the sink and the library alone, so it can
 * run on another thread without touching the table. A plan of changes has to be made before
 * ApplyAllSettings or UndoAllSettings, because it depends on the changed marks.
 */
#include "operator_app/scanner/scanner_settings.h"

namespace kx72::panel {

QString ParameterName(int code) {
    switch (code) {
        case KXLIB_PARAM_DIRECTORY: return QStringLiteral("IMAGE DIRECTORY");
        case KXLIB_PARAM_WINDOW_X_START: return QStringLiteral("WINDOWING START X");
        case KXLIB_PARAM_WINDOW_Y_START: return QStringLiteral("WINDOWING START Y");
        case KXLIB_PARAM_WINDOW_X_LEN: return QStringLiteral("WINDOWING LEN X");
        case KXLIB_PARAM_WINDOW_Y_LEN: return QStringLiteral("WINDOWING LEN Y");
        case KXLIB_PARAM_WINDOW_ALIGNMENT: return QStringLiteral("WINDOWING ALIGNMENT");
        case KXLIB_PARAM_RESOLUTION: return QStringLiteral("RESOLUTION");
        case KXLIB_PARAM_FRONT_FORMAT: return QStringLiteral("FRONT FILE FORMAT");
        case KXLIB_PARAM_COLOURS: return QStringLiteral("IMAGE COLOR");
        case KXLIB_PARAM_FRONT_SUBFORMAT: return QStringLiteral("FRONT FILE SUBFORMAT");
        case KXLIB_PARAM_FRONT_NAME_FORMAT: return QStringLiteral("FRONT FILE NAME FORMAT");
        case KXLIB_PARAM_REAR_FORMAT: return QStringLiteral("REAR FILE FORMAT");
        case KXLIB_PARAM_REAR_SUBFORMAT: return QStringLiteral("REAR FILE SUBFORMAT");
        case KXLIB_PARAM_REAR_NAME_FORMAT: return QStringLiteral("REAR FILE NAME FORMAT");
        case KXLIB_PARAM_CUT: return QStringLiteral("CUT");
        case KXLIB_PARAM_FAST_EJECT: return QStringLiteral("FAST EJECT");
        default: return QStringLiteral("unknown!");
    }
}

// Both conditions must hold for the long wait: 400 with KXLIB_COLOUR_RGB gives "25000", while 300
// with that colour or 600 with another one gives "5000". The results are string literals, so the
// pointer stays valid for the whole run.
const char* ProcessingWaitFor(int resolution, int colour) {
    return (resolution < 400 || colour != KXLIB_COLOUR_RGB) ? "5000" : "25000";
}

// The file name is settled once here, before LoadSettings uses it; a later change of the default
// file does not move an existing table.
ScannerSettings::ScannerSettings(const QString& iniFile)
    : iniFile_(iniFile.isEmpty() ? DefaultIniFile() : iniFile) {
    LoadSettings();
}

void ScannerSettings::LoadSettings() {
    // Assigning a new shared_ptr drops the table's hold on the previous reference, so a reload
    // also discards edits not yet applied.
    auto make = [this](int entry, const char* section, const char* key, const char* def, int code) {
        refs_[entry] = std::shared_ptr<CIniReference>(
            NewIniReference(QString::fromLatin1(section), QString::fromLatin1(key),
                            QString::fromLatin1(def), iniFile_));
        codes_[entry] = code;
    };
    // Creation order as the table has always been built.
    make(kEntryStartX, "WINDOWING", "XSTART", "0", KXLIB_PARAM_WINDOW_X_START);
    make(kEntryStartY, "WINDOWING", "YSTART", "0", KXLIB_PARAM_WINDOW_Y_START);
    make(kEntryLenX, "WINDOWING", "XLEN", "0", KXLIB_PARAM_WINDOW_X_LEN);
    make(kEntryLenY, "WINDOWING", "YLEN", "0", KXLIB_PARAM_WINDOW_Y_LEN);
    make(kEntryDirectory, "IMAGE", "DIRECTORY", "./", KXLIB_PARAM_DIRECTORY);
    make(kEntryDpi, "IMAGE", "DPI", "300", KXLIB_PARAM_RESOLUTION);
    make(kEntryFrontFormat, "IMAGE", "FRONT", "2", KXLIB_PARAM_FRONT_FORMAT);
    make(kEntryColour, "IMAGE", "COLOURS", "2", KXLIB_PARAM_COLOURS);
    make(kEntryFrontQuality, "IMAGES", "SUBFORMATFRONT", "80", KXLIB_PARAM_FRONT_SUBFORMAT);
    // The rear side shares the front's reference and has no code of its own, so one resolution is
    // sent once for both sides. The copy must follow the creation of kEntryDpi, or a reload would
    // leave the rear entry on the old reference.
    refs_[kEntryRearDpi] = refs_[kEntryDpi];
    codes_[kEntryRearDpi] = kNotPushed;
    make(kEntryRearFormat, "IMAGE", "REAR", "2", KXLIB_PARAM_REAR_FORMAT);
    refs_[kEntryRearColour] = refs_[kEntryColour];
    codes_[kEntryRearColour] = kNotPushed;
    make(kEntryRearQuality, "IMAGES", "SUBFORMATREAR", "80", KXLIB_PARAM_REAR_SUBFORMAT);
    make(kEntryFrontName, "IMAGE", "FORMATNAMEFRONT", "front_%04d", KXLIB_PARAM_FRONT_NAME_FORMAT);
    make(kEntryRearName, "IMAGE", "FORMATNAMEREAR", "back_%04d", KXLIB_PARAM_REAR_NAME_FORMAT);
    make(kEntryCut, "IMAGE", "CUT", "0", kParamCut);
    // The threshold is a plain string outside the reference table, so undo, apply and the changed
    // count do not cover it.
    cutValue_ = ReadIni(QStringLiteral("IMAGE"), QStringLiteral("CUTVALUE"), QStringLiteral("15"), iniFile_);
    make(kEntryFastEject, "TRACK", "FASTEJECT", "0", 20);
}

void ScannerSettings::UndoAllSettings() {
    // Slot 0 is never filled, so loops over the table start at 1.
    for (int e = 1; e <= 17; ++e) refs_[e]->Undo();
}

void ScannerSettings::ApplyAllSettings() {
    for (int e = 1; e <= 17; ++e) refs_[e]->Apply();
}

int ScannerSettings::CountChangedSettings() const {
    int n = 0;
    for (int e = 1; e <= 17; ++e) {
        // A changed resolution marks entries 6 and 11 alike, as they share a reference, but counts
        // as one because 11 is kNotPushed.
        if (refs_[e]->IsChanged() && codes_[e] != kNotPushed) ++n;
    }
    return n;
}

// Items follow entry numbers, so the directory goes first, not the creation order of LoadSettings.
PushPlan ScannerSettings::PlanPush(bool force) const {
    PushPlan plan;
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
            // With the default threshold, a cut entry of "1" is sent as "15"; "0" or text that is
            // not a number goes out unchanged.
            if (ok && cut == 1) value = cutValue_;
        }
        plan.items.push_back({code, value});
    }
    return plan;
}

int SetParamLogged(EventSink& sink, const Kx72LibApi& api, int code, const QString& value) {
    sink.AddEventLine(QStringLiteral("  %1 = '%2'").arg(ParameterName(code), value));
    // The event line shows the value untrimmed, the library gets it trimmed in the local 8-bit
    // encoding. The byte array must be a named variable so that its buffer lives through the call.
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
