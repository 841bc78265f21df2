// The panel's seventeen scanner settings: which ini key feeds which library parameter,
// loading, undo/apply of the whole table, and pushing changed (or all) settings into the
// library with one event-list line each. The table lives on the window thread; a push
// is planned there and run wherever the library is called.
#pragma once

#include <QString>
#include <QVector>
#include <array>
#include <memory>

#include "operator_app/scanner/event_list.h"
#include "operator_app/scanner/ini_reference.h"

namespace kx72::panel {

// Entries as numbered in the settings table (1 to 17).
enum SettingEntry : int {
    kEntryDirectory = 1,
    kEntryStartX = 2,
    kEntryStartY = 3,
    kEntryLenX = 4,
    kEntryLenY = 5,
    kEntryDpi = 6,
    kEntryFrontFormat = 7,
    kEntryColour = 8,
    kEntryFrontQuality = 9,
    kEntryFrontName = 10,
    kEntryRearDpi = 11,
    kEntryRearFormat = 12,
    kEntryRearColour = 13,
    kEntryRearQuality = 14,
    kEntryRearName = 15,
    kEntryCut = 16,
    kEntryFastEject = 17,
};

inline constexpr int kNotPushed = -1;
inline constexpr int kParamCut = KXLIB_PARAM_CUT;

// The event-list name of a parameter code, or "unknown!".
QString ParameterName(int code);

// The processing wait (parameter 80) set before each scan: "25000" for colour (185) at
// 400 dots per inch and above, "5000" otherwise.
const char* ProcessingWaitFor(int resolution, int colour);

// One kxSetParam call of a push: the code and the value text as listed.
struct ParamPush {
    int code;
    QString value;
};
// A push as decided on the window thread: nothing at all, or the heading line followed
// by the listed calls.
struct PushPlan {
    bool run = false;
    QVector<ParamPush> items;
};

class ScannerSettings {
 public:
    // Builds the table from `iniFile` (the default file when empty).
    explicit ScannerSettings(const QString& iniFile = QString());

    // Reads every entry again from the file (the references are made anew: binders of an
    // open dialog must be bound again).
    void LoadSettings();
    void UndoAllSettings();
    void ApplyAllSettings();
    // Entries among 1 to 17 that are changed and pushed to the library.
    int CountChangedSettings() const;
    // What PushSettings(force) sends: with force every pushed entry, otherwise the changed
    // ones (and nothing at all when none changed). The cut entry sends the cut threshold
    // when it is 1.
    PushPlan PlanPush(bool force) const;

    CIniReference& Entry(int entry) const { return *refs_[entry]; }
    int ParamCode(int entry) const { return codes_[entry]; }
    const QString& CutThreshold() const { return cutValue_; }
    const QString& IniFile() const { return iniFile_; }

 private:
    QString iniFile_;
    std::array<std::shared_ptr<CIniReference>, 18> refs_;  // 1..17; 11 and 13 share 6 and 8
    std::array<int, 18> codes_{};
    QString cutValue_;
};

// Lists "  NAME = 'value'", calls kxSetParam(code, value trimmed) and appends the result;
// returns the library's result.
int SetParamLogged(EventSink& sink, const Kx72LibApi& api, int code, const QString& value);
// Runs a planned push: "Setting parameters:" and one SetParamLogged per call; results are
// listed only, a refused parameter does not stop the others.
void RunPush(EventSink& sink, const Kx72LibApi& api, const PushPlan& plan);

}  // namespace kx72::panel
