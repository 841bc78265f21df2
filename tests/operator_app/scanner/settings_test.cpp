// Settings references, binders, the settings table and the setup dialog, without a
// scanner: pushes go to a recording parameter table.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "operator_app/scanner/form_binders.h"
#include "operator_app/scanner/ini_reference.h"
#include "operator_app/scanner/scanner_settings.h"
#include "operator_app/scanner/setup_form.h"
#include "tests/operator_app/scanner/scanner_test_support.h"

namespace kx72::panel {
namespace {

using test::ReadAll;
using test::ScriptedScannerOperator;
using test::WorkFolder;

// ---- a recording parameter table in place of the library

std::vector<std::pair<int, std::string>> g_params;
// Records each call before answering, so a refused parameter counts in g_params too. Code 39 is
// the one listed as REAR FILE SUBFORMAT. The table is global, so tests that read it clear it
// first.
int FakeSetParam(int code, const char* value) {
    g_params.emplace_back(code, value);
    return code == 39 ? -101 : 1;  // one refused parameter: the others go on
}
// Gives the same text for every code except -100, where it fails and leaves the buffer untouched.
// The extra byte copied is the terminating null, so the caller's buffer needs room for 24 bytes.
int FakeDescription(int code, char* buffer) {
    if (code == -100) return -100;
    const char* text = "Argument 2 is not valid";
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 1;
}
// Only the two functions that pushing and result texts use are replaced; the other entries keep
// their default values, so this table does not serve for opening a scanner.
Kx72LibApi FakeApi() {
    Kx72LibApi api;
    api.kxSetParam = &FakeSetParam;
    api.kxGetErrorDescription = &FakeDescription;
    return api;
}

// Keeps the window's line format: a step adds a line, and its result is appended to that same
// line. Appending to an empty list first adds an empty line, because back() needs an element.
struct LinesSink : EventSink {
    QStringList lines;
    void AddEventLine(const QString& t) override { lines << t; }
    void AppendEventText(const QString& t) override {
        if (lines.isEmpty()) lines << QString();
        lines.back() += t;
    }
};

// ---- CIniReference

TEST(IniReference, EqualValueRaisesNothingAndBackToStoredClearsTheMark) {
    WorkFolder work;
    const QString ini = work.File("a.ini");
    ASSERT_TRUE(WriteIni("S", "K", "2", ini));
    // The stored "2" takes precedence over the default "9", which is why setting "2" below is no
    // change.
    auto ref = NewIniReference("S", "K", "9", ini);
    QSignalSpy changes(ref.get(), &CIniReference::OnChanged);
    ref->SetStringValue("2");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(ref->IsChanged());
    ref->SetStringValue("5");
    EXPECT_TRUE(ref->IsChanged());
    ref->SetStringValue("2");
    EXPECT_FALSE(ref->IsChanged());
    // The two signals are the edit to "5" and the return to "2"; going back to the stored value
    // clears the mark but is still announced. ASSERT guards the index used on the next line.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes[1][0].toString(), "2");
}

TEST(IniReference, ApplyWritesOnlyChangesAndUndoRestoresWithoutEvent) {
    WorkFolder work;
    const QString ini = work.File("b.ini");
    auto ref = NewIniReference("IMAGE", "DPI", "300", ini);
    // The value is the default and is absent from the file, yet that does not count as a change,
    // so no file is created.
    ref->Apply();
    EXPECT_FALSE(QFile::exists(ini)) << "a clean reference writes nothing";
    ref->SetStringValue("600");
    ref->Apply();
    EXPECT_EQ(ReadIni("IMAGE", "DPI", "x", ini), "600");
    EXPECT_FALSE(ref->IsChanged());
    // The spy is made after the first edit and Apply, so it counts only what follows: the edit to
    // "100" is announced, and the Undo is silent.
    QSignalSpy changes(ref.get(), &CIniReference::OnChanged);
    ref->SetStringValue("100");
    ref->Undo();
    EXPECT_EQ(ref->StringValue(), "600");
    EXPECT_EQ(changes.count(), 1);  // only the edit
    // The mark compares with what was last written, so the default "300" is a change against the
    // stored "600". The second call returns false because the value is already the default.
    EXPECT_TRUE(ref->RestoreDefault());
    EXPECT_EQ(ref->StringValue(), "300");
    EXPECT_TRUE(ref->IsChanged());
    EXPECT_FALSE(ref->RestoreDefault());
}

TEST(IniReference, IntValueRefusesTextAndOutOfRange) {
    WorkFolder work;
    // The file does not exist, so the reference starts from its default, and the spaces around the
    // number do not disturb the conversion.
    auto ref = NewIniReference("S", "K", " 42 ", work.File("c.ini"));
    EXPECT_EQ(ref->IntValue(), 42);
    // 40000 is a valid number and fits an int, so it is refused for its range: the accepted values
    // end below it. Empty text and a number followed by a letter are refused instead of being read
    // as 0 or 1.
    for (const char* bad : {"abc", "40000", "", "1x"}) {
        ref->SetStringValue(bad);
        EXPECT_THROW(ref->IntValue(), ConversionError) << bad;
    }
}

TEST(IniReference, ReadIniTrimsAndCutsTo299Characters) {
    WorkFolder work;
    const QString ini = work.File("d.ini");
    ASSERT_TRUE(WriteIni("S", "LONG", QString(400, 'x'), ini));
    // The file holds all 400 characters; the cut happens on reading.
    EXPECT_EQ(ReadIni("S", "LONG", "", ini).size(), 299);
    // The default is trimmed just as a stored value would be, and a missing file gives the default
    // in the same way as a missing key.
    EXPECT_EQ(ReadIni("S", "MISSING", "  dflt ", ini), "dflt");
    EXPECT_EQ(ReadIni("S", "K", "none", work.File("nofile.ini")), "none");
}

// ---- module functions

TEST(SplitPairs, Rows) {
    struct Case {
        const char* list;
        PairTable rows;
    } cases[] = {
        {"NONE=0;BMP=2", {{"NONE", "0"}, {"BMP", "2"}}},
        {"100;200;", {{"100", "100"}, {"200", "200"}}},
        {"90;80", {{"90", "90"}, {"80", "80"}}},
        {"a=b=c;d", {{"a", "b=c"}, {"d", "d"}}},
    };
    // An item without the inner separator serves as both name and value. Only the first separator
    // splits, so "a=b=c" gives "a" and "b=c", and a separator at the end of the list adds no empty
    // row.
    for (const auto& c : cases) EXPECT_EQ(SplitPairs(c.list, "=", ";"), c.rows) << c.list;
}

TEST(CountOf, Occurrences) {
    EXPECT_EQ(CountOf("a;b;c;", ";"), 3);
    // An empty search text counts as zero occurrences.
    EXPECT_EQ(CountOf("abc", ""), 0);
    // Matches do not overlap: "aaaa" holds "aa" at positions 0 and 2, while counting overlaps
    // would give 3.
    EXPECT_EQ(CountOf("aaaa", "aa"), 2);
    EXPECT_EQ(CountOf("", ";"), 0);
}

TEST(FileExists, FilesOnly) {
    WorkFolder work;
    QFile file(work.File("f.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(FileExists(work.File("f.txt")));
    // The folder exists, but a folder is not a file; the empty name is refused as well.
    EXPECT_FALSE(FileExists(work.Path()));
    EXPECT_FALSE(FileExists(work.File("none")));
    EXPECT_FALSE(FileExists(""));
}

TEST(TextFilter, KeysAcceptedByFilter) {
    struct Case {
        unsigned filter;
        char key;
        bool accepted;
    } cases[] = {
        {1, '7', true},  {1, '-', false}, {1, '.', false}, {1, '\b', true}, {1, 'a', false},
        {2, 'Z', true},  {2, ' ', true},  {2, '1', false}, {4, '.', true},  {4, '*', false},
        {4, '/', false}, {8, '\\', true}, {8, '/', true},  {15, ':', false}, {15, '?', false},
        {15, '_', true}, {0, 'a', false}, {0, '\r', true},
    };
    // The filter is a set of bits that add up: 1 lets digits through, 2 letters and the space, 4
    // the dot, 8 both slashes, and 15 joins them. Control keys such as backspace and return pass
    // even with filter 0, so editing keeps working whatever the filter.
    for (const auto& c : cases) {
        EXPECT_EQ(TextFilterAccepts(c.filter, QChar(c.key)), c.accepted) << c.filter << " '" << c.key << "'";
    }
}

TEST(Binders, TextboxTypesThroughItsFilterIntoTheReference) {
    WorkFolder work;
    auto ref = NewIniReference("W", "X", "0", work.File("t.ini"));
    // The box is declared after the reference, so it is destroyed first and the reference outlives
    // the control bound to it.
    QLineEdit box;
    BindTextbox(&box, &box, ref.get(), kFilterDigits);
    EXPECT_EQ(box.text(), "0");
    box.clear();
    // The dash and the dot are dropped by the filter, which leaves "123"; the backspace then gives
    // "12" in both the box and the reference.
    QTest::keyClicks(&box, "1-2.3");
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.text(), "12");
    EXPECT_EQ(ref->StringValue(), "12");
    // The binding works the other way as well: a value set on the reference shows in the box.
    ref->SetStringValue("77");
    EXPECT_EQ(box.text(), "77");
}

TEST(Binders, CheckboxOnNonNumericValueShowsCheckedAndClicksWrite0Then1) {
    WorkFolder work;
    const QString ini = work.File("c.ini");
    ASSERT_TRUE(WriteIni("IMAGE", "CUT", "yes", ini));
    auto ref = NewIniReference("IMAGE", "CUT", "0", ini);
    QCheckBox box;
    // The three texts are the values for unchecked, checked and greyed, in that order.
    BindCheckbox(&box, &box, ref.get(), "0", "1", "2");
    EXPECT_EQ(box.checkState(), Qt::Checked);
    // The box showed a tick for "yes", so the first click unticks it and replaces the text with
    // "0"; the stored word is not kept.
    box.click();
    EXPECT_EQ(ref->StringValue(), "0");
    box.click();
    EXPECT_EQ(ref->StringValue(), "1");
    ref->SetStringValue("2");
    EXPECT_EQ(box.checkState(), Qt::PartiallyChecked);
    box.click();  // from greyed a click checks
    EXPECT_EQ(ref->StringValue(), "1");
    box.click();
    EXPECT_EQ(ref->StringValue(), "0");
}

TEST(Binders, CheckboxStateRules) {
    struct Case {
        const char* value;
        int state;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"7", 1}, {"-1", 1}, {"abc", 1}, {" 2 ", 2}};
    // Only 0 and 2 have states of their own. Any other value, text and negative numbers included,
    // shows as checked, and spaces around the number are ignored.
    for (const auto& c : cases) EXPECT_EQ(CCheckbox::StateFromString(c.value), c.state) << c.value;
    CCheckbox binder;
    // Changes the text of the checked state alone; greyed keeps its "2", and a state outside 0 to
    // 2 gives an empty text.
    binder.SetStringTrue("Y");
    EXPECT_EQ(binder.StringFromState(1), "Y");
    EXPECT_EQ(binder.StringFromState(2), "2");
    EXPECT_EQ(binder.StringFromState(3), "");
}

TEST(Binders, ComboboxWithValueMissingFromItsListShowsNoSelection) {
    WorkFolder work;
    const QString ini = work.File("m.ini");
    ASSERT_TRUE(WriteIni("IMAGE", "DPI", "250", ini));
    auto ref = NewIniReference("IMAGE", "DPI", "300", ini);
    QComboBox box;
    CCombobox* binder = BindCombobox(&box, &box, ref.get(), "100;200;300;");
    // Showing no selection must not write back: the reference keeps "250" and stays unmarked until
    // the user picks a row.
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(binder->GetValue(), "");
    EXPECT_FALSE(ref->IsChanged());
    box.setCurrentIndex(1);
    EXPECT_EQ(ref->StringValue(), "200");
}

TEST(Binders, ComboboxSelectsTheFirstRowOfTheValuesName) {
    WorkFolder work;
    auto ref = NewIniReference("S", "K", "3", work.File("n.ini"));
    QComboBox box;
    // Value "3" stands in the third row under the name "A". The box shows names, and "A" is
    // already there from the first row, so that entry is selected.
    CCombobox* binder = BindCombobox(&box, &box, ref.get(), "A=1;B=2;A=3");
    EXPECT_EQ(box.count(), 2) << "a name already in the box is not added twice";
    EXPECT_EQ(box.currentText(), "A");
    // The second argument picks the column, 0 for the name and 1 for the value. The result is a
    // row of the pair table, not of the box: "3" is found in row 2 although the box has only two
    // entries.
    EXPECT_EQ(binder->IndexOf("3", 1), 2);
    EXPECT_EQ(binder->IndexOf("A", 0), 0);
    EXPECT_EQ(binder->IndexOf("C", 0), -1);
}

TEST(Binders, TwoBindersOnOneReferenceFollowEachOther) {
    WorkFolder work;
    auto ref = NewIniReference("IMAGE", "DPI", "300", work.File("s.ini"));
    QComboBox front, rear;
    BindCombobox(&front, &front, ref.get(), "100;200;300;");
    BindCombobox(&rear, &rear, ref.get(), "100;200;300;");
    // Setting the rear box changes the shared reference, and its change signal updates the front
    // box. The setup dialog relies on this for settings that both sides share.
    rear.setCurrentIndex(1);
    EXPECT_EQ(front.currentText(), "200");
}

TEST(WaitCursor, CountedBeginAndEnd) {
    QWidget window;
    // The count is shared by the whole process, so the test is only meaningful when nothing before
    // it left a wait open.
    ASSERT_EQ(WaitCount(), 0);
    BeginWait(&window);
    BeginWait(&window);
    EndWait(&window);
    // Two begins and one end leave a count of 1, so the busy cursor must still be set; only the
    // second end restores the arrow.
    EXPECT_TRUE(window.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(window.cursor().shape(), Qt::BusyCursor);
    EndWait(&window);
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(WaitCount(), 0);
}

TEST(EnableFormControls, TaggedControlsAndFramesStay) {
    QWidget window;
    auto* frame = new QGroupBox("F", &window);
    frame->setObjectName("frm_F");
    auto* a = new QPushButton("A", frame);
    a->setObjectName("cmdA");
    auto* b = new QPushButton("B", &window);
    b->setObjectName("cmdB");
    // The tag exempts a control from being switched on or off together with the rest of the form.
    b->setProperty(kTagProperty, "EXCLUDE");
    EnableFormControls(&window, false);
    // In Qt a disabled parent disables everything inside it, so the frame must stay enabled;
    // otherwise a tagged control within a frame could not be used.
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_FALSE(a->isEnabled());
    EXPECT_TRUE(b->isEnabled());
}

TEST(PickFolder, ChosenFolderOnly) {
    QString target = "old";
    // An empty answer from the chooser means cancelled: the result is false and the target keeps
    // its old text.
    EXPECT_FALSE(PickFolder(nullptr, target, "t", [](QWidget*, const QString&) { return QString(); }));
    EXPECT_EQ(target, "old");
    EXPECT_TRUE(PickFolder(nullptr, target, "t", [](QWidget*, const QString&) { return QString("/srv/img"); }));
    EXPECT_EQ(target, "/srv/img");
}

// ---- settings table and push

TEST(Settings, ParameterNamesAndProcessingWait) {
    EXPECT_EQ(ParameterName(52), "WINDOWING ALIGNMENT");
    EXPECT_EQ(ParameterName(17), "CUT");
    EXPECT_EQ(ParameterName(99), "unknown!");
    struct Case {
        int dpi, colour;
        const char* wait;
    } cases[] = {{400, 185, "25000"}, {600, 185, "25000"}, {300, 185, "5000"}, {600, 2, "5000"}};
    // The long wait needs both a high resolution and colour 185: 400 with 185 gives "25000", while
    // 300 with 185 and 600 with 2 stay at "5000". STREQ compares the characters, where EXPECT_EQ
    // would compare two pointers.
    for (const auto& c : cases) EXPECT_STREQ(ProcessingWaitFor(c.dpi, c.colour), c.wait) << c.dpi << "/" << c.colour;
}

TEST(Settings, ForcedPushListsEveryPushedEntryAndGoesOnAfterARefusal) {
    WorkFolder work;
    ScannerSettings settings(work.File("k.ini"));
    g_params.clear();
    LinesSink sink;
    const Kx72LibApi api = FakeApi();
    // The forced plan takes in every pushed entry although none has changed, which is what a
    // scanner start needs.
    RunPush(sink, api, settings.PlanPush(true));
    const QStringList expected = {
        "Setting parameters:",
        "  IMAGE DIRECTORY = './'",
        "  WINDOWING START X = '0'",
        "  WINDOWING START Y = '0'",
        "  WINDOWING LEN X = '0'",
        "  WINDOWING LEN Y = '0'",
        "  RESOLUTION = '300'",
        "  FRONT FILE FORMAT = '2'",
        "  IMAGE COLOR = '2'",
        "  FRONT FILE SUBFORMAT = '80'",
        "  FRONT FILE NAME FORMAT = 'front_%04d'",
        "  REAR FILE FORMAT = '2'",
        "  REAR FILE SUBFORMAT = '80' (-101='Argument 2 is not valid')",
        "  REAR FILE NAME FORMAT = 'back_%04d'",
        "  CUT = '0'",
        "  FAST EJECT = '0'",
    };
    // The refusal shows on the rear subformat line only, and the three parameters after it are
    // still sent.
    EXPECT_EQ(sink.lines, expected);
    // One call for each of the fifteen parameter lines, the refused one included, because the fake
    // records before it answers.
    EXPECT_EQ(g_params.size(), 15u);
    // With no edits, an unforced plan has no items and its run mark is off, so there is nothing to
    // send.
    EXPECT_TRUE(settings.PlanPush(false).items.isEmpty());
    EXPECT_FALSE(settings.PlanPush(false).run);
}

TEST(Settings, ResultTexts) {
    const Kx72LibApi api = FakeApi();
    // A result of 1 adds nothing to a line. Other results from 0 up show the bare number, and a
    // negative one also gets the library's description.
    EXPECT_EQ(ResultText(api, 1), "");
    EXPECT_EQ(ResultText(api, 0), " (0)");
    EXPECT_EQ(ResultText(api, 7), " (7)");
    EXPECT_EQ(ResultText(api, -101), " (-101='Argument 2 is not valid')");
    // The fake fails for -100, so the fixed fallback text must appear instead of an unfilled
    // buffer.
    EXPECT_EQ(ErrorDescription(api, -100), "get error description failed!");
}

TEST(Settings, SetParamLoggedSendsTheValueTrimmed) {
    g_params.clear();
    LinesSink sink;
    const Kx72LibApi api = FakeApi();
    EXPECT_EQ(SetParamLogged(sink, api, 37, " /data/img "), 1);
    // The line quotes the value as it was given, spaces included, while the library receives it
    // trimmed; the two checks keep these apart.
    EXPECT_EQ(sink.lines, QStringList{"  IMAGE DIRECTORY = ' /data/img '"});
    ASSERT_EQ(g_params.size(), 1u);
    EXPECT_EQ(g_params[0].second, "/data/img");
}

// ---- the setup dialog

class SetupDialog : public ::testing::Test {
 protected:
    // Initialisers run in the order declared, and each needs the one before: the folder gives the
    // file name, and the file name gives the settings.
    WorkFolder work;
    QString ini = work.File("Kx72demo.ini");
    ScriptedScannerOperator person;
    // Takes the plans the dialog hands over on OK, so a test can inspect them without a library.
    QVector<PushPlan> pushes;
    std::unique_ptr<ScannerSettings> settings = std::make_unique<ScannerSettings>(ini);
    // The dialog is given the current settings object by reference, so a test that replaces the
    // settings does so before calling this, and no dialog may still be open on the old object.
    std::unique_ptr<CSetupForm> Open() {
        return std::make_unique<CSetupForm>(*settings, [this](const PushPlan& p) { pushes << p; }, person);
    }
    template <typename W>
    static W* Find(QWidget* form, const char* name) {
        W* w = form->findChild<W*>(name);
        // Prints the name that was not found, which tells more than a failure at the place where
        // the caller uses the pointer.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(SetupDialog, FreshStartShowsTheDefaults) {
    auto form = Open();
    EXPECT_EQ(form->windowTitle(), "Setup KX72");
    EXPECT_EQ(Find<QLineEdit>(form.get(), "txbPath")->text(), "./");
    for (const char* name : {"txbDocStartx", "txbDocStarty", "txbDocWidth", "txbDocHeight"}) {
        EXPECT_EQ(Find<QLineEdit>(form.get(), name)->text(), "0") << name;
    }
    EXPECT_EQ(Find<QLineEdit>(form.get(), "txbFname")->text(), "front_%04d");
    EXPECT_EQ(Find<QLineEdit>(form.get(), "txbBname")->text(), "back_%04d");
    for (const char* side : {"Front", "Rear"}) {
        const QByteArray s(side);
        EXPECT_EQ(Find<QComboBox>(form.get(), "cmb" + s + "Dpi")->currentText(), "300");
        EXPECT_EQ(Find<QComboBox>(form.get(), "cmb" + s + "Type")->currentText(), "BMP");
        EXPECT_EQ(Find<QComboBox>(form.get(), "cmb" + s + "Color")->currentText(), "Green");
        EXPECT_EQ(Find<QComboBox>(form.get(), "cmb" + s + "Jpeg")->currentText(), "80");
        // The format is BMP, which has no quality setting, so the box shows the stored 80 but
        // cannot be changed.
        EXPECT_FALSE(Find<QComboBox>(form.get(), "cmb" + s + "Jpeg")->isEnabled());
        EXPECT_FALSE(Find<QLabel>(form.get(), "lbl" + s + "Jpeg")->isEnabled());
        EXPECT_EQ(Find<QCheckBox>(form.get(), "cbx" + s + "Cut")->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(Find<QCheckBox>(form.get(), "cbxFastEject")->checkState(), Qt::Unchecked);
    // Found by name prefix, so a new control that follows the naming is checked for an accessible
    // name without a change here.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->objectName().startsWith("txb") || w->objectName().startsWith("cmb") ||
            w->objectName().startsWith("cmd") || w->objectName().startsWith("cbx")) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
}

TEST_F(SetupDialog, RearDpiChangesTheFrontAndOkPushesOnceAndWritesTheFile) {
    auto form = Open();
    Find<QComboBox>(form.get(), "cmbRearDpi")->setCurrentText("200");
    EXPECT_EQ(Find<QComboBox>(form.get(), "cmbFrontDpi")->currentText(), "200");
    Find<QPushButton>(form.get(), "cmdOk")->click();
    ASSERT_EQ(pushes.size(), 1);
    // Two boxes show the resolution but they share one reference, so a single item is pushed and
    // not one for each side.
    ASSERT_EQ(pushes[0].items.size(), 1);
    EXPECT_EQ(pushes[0].items[0].code, 32);
    EXPECT_EQ(pushes[0].items[0].value, "200");
    EXPECT_EQ(ReadIni("IMAGE", "DPI", "", ini), "200");
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(SetupDialog, CutPushesTheThresholdWhileTheFileGets1) {
    auto form = Open();
    Find<QCheckBox>(form.get(), "cbxFrontCut")->click();
    EXPECT_EQ(Find<QCheckBox>(form.get(), "cbxRearCut")->checkState(), Qt::Checked);
    Find<QPushButton>(form.get(), "cmdOk")->click();
    ASSERT_EQ(pushes.size(), 1);
    ASSERT_EQ(pushes[0].items.size(), 1);
    EXPECT_EQ(pushes[0].items[0].code, 17);
    // The value sent and the value stored differ on purpose for this setting: a ticked box is "1"
    // in the file, and the plan turns it into the "15" the library is given.
    EXPECT_EQ(pushes[0].items[0].value, "15");
    EXPECT_EQ(ReadIni("IMAGE", "CUT", "", ini), "1");
}

TEST_F(SetupDialog, OkWithoutChangesPushesAndWritesNothing) {
    auto form = Open();
    Find<QPushButton>(form.get(), "cmdOk")->click();
    EXPECT_TRUE(pushes.isEmpty());
    // The defaults shown in the dialog are not written out merely because OK was pressed.
    EXPECT_FALSE(QFile::exists(ini));
}

TEST_F(SetupDialog, CancelLeavesFileAndLibraryAndReopeningShowsOldValues) {
    ASSERT_TRUE(WriteIni("IMAGE", "FORMATNAMEFRONT", "f%d", ini));
    // The fixture read its settings before the file existed, so they are made again to pick up the
    // stored name.
    settings = std::make_unique<ScannerSettings>(ini);
    const QByteArray before = ReadAll(ini);
    {
        // The block destroys the first dialog before the second opens. Both work on the same
        // settings object, so an edit that Cancel failed to undo would show up in the second one.
        auto form = Open();
        auto* name = Find<QLineEdit>(form.get(), "txbFname");
        name->clear();
        QTest::keyClicks(name, "other");
        Find<QComboBox>(form.get(), "cmbFrontType")->setCurrentText("JPEG");
        Find<QPushButton>(form.get(), "cmdCancel")->click();
        EXPECT_EQ(form->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(pushes.isEmpty());
    // The comparison is by bytes, so rewriting the file with equal values in another layout would
    // fail as well.
    EXPECT_EQ(ReadAll(ini), before);
    auto again = Open();
    EXPECT_EQ(Find<QLineEdit>(again.get(), "txbFname")->text(), "f%d");
    EXPECT_EQ(Find<QComboBox>(again.get(), "cmbFrontType")->currentText(), "BMP");
}

TEST_F(SetupDialog, QualityBoxFollowsTheFormat) {
    auto form = Open();
    auto* type = Find<QComboBox>(form.get(), "cmbRearType");
    auto* quality = Find<QComboBox>(form.get(), "cmbRearJpeg");
    struct Case {
        const char* format;
        bool enabled;
    } cases[] = {{"JPEG", true}, {"TIFF G4", false}, {"TIFFJPEG", true}, {"TIFF", false}};
    // The dialog starts with BMP and the quality box off, and the cases alternate between on and
    // off, so each one has to switch the state and none passes by leaving it alone.
    for (const auto& c : cases) {
        type->setCurrentText(c.format);
        EXPECT_EQ(quality->isEnabled(), c.enabled) << c.format;
        EXPECT_EQ(Find<QLabel>(form.get(), "lblRearJpeg")->isEnabled(), c.enabled) << c.format;
    }
}

TEST_F(SetupDialog, StoredJpegFormatStartsWithTheQualityBoxEnabled) {
    ASSERT_TRUE(WriteIni("IMAGE", "FRONT", "9", ini));
    settings = std::make_unique<ScannerSettings>(ini);
    // The format does not change after opening, so the enabled state must be worked out when the
    // dialog is built and not only on a change.
    auto form = Open();
    EXPECT_EQ(Find<QComboBox>(form.get(), "cmbFrontType")->currentText(), "TIFFJPEG");
    EXPECT_TRUE(Find<QComboBox>(form.get(), "cmbFrontJpeg")->isEnabled());
}

TEST_F(SetupDialog, FolderSearchFillsThePath) {
    person.folder = work.Path();
    auto form = Open();
    Find<QPushButton>(form.get(), "cmdSearch")->click();
    EXPECT_EQ(Find<QLineEdit>(form.get(), "txbPath")->text(), work.Path());
    // The chosen folder reaches the settings entry before OK is pressed; OK and Cancel then decide
    // whether it is kept.
    EXPECT_EQ(settings->Entry(kEntryDirectory).StringValue(), work.Path());
}

// However a control is changed (mouse, keyboard, an assistive tool's action, the program),
// OK pushes the setting and writes it.
void AccessibleAction(QWidget* control, const QString& action) {
    // Goes through the accessibility interface as a screen reader would, without mouse or key
    // events, so a binding that listens only to those would miss it. An ASSERT that fails leaves
    // this helper only; the caller then fails on the missing push.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(seen, nullptr);
    ASSERT_NE(seen->actionInterface(), nullptr);
    ASSERT_TRUE(seen->actionInterface()->actionNames().contains(action));
    seen->actionInterface()->doAction(action);
}

TEST_F(SetupDialog, EveryWayOfChangingAControlReachesItsSetting) {
    // Each row makes one change and names the code and value to be pushed and the place in the
    // file. The typed "5" joins the "0" already in the width box, so "05" is expected: the text is
    // passed on as typed. The change is a plain function pointer, so the lambdas cannot capture
    // and receive the form instead.
    struct Case {
        const char* how;
        void (*change)(QWidget* form);
        int code;
        const char* value;
        const char* section;
        const char* key;
    } cases[] = {
        {"check box toggled by an assistive tool",
         [](QWidget* f) {
             AccessibleAction(Find<QCheckBox>(f, "cbxFastEject"),
                              QAccessibleActionInterface::toggleAction());
         },
         20, "1", "TRACK", "FASTEJECT"},
        {"check box ticked by the program",
         [](QWidget* f) { Find<QCheckBox>(f, "cbxFastEject")->setChecked(true); }, 20, "1", "TRACK",
         "FASTEJECT"},
        {"check box ticked with the space bar",
         [](QWidget* f) { QTest::keyClick(Find<QCheckBox>(f, "cbxFastEject"), Qt::Key_Space); }, 20,
         "1", "TRACK", "FASTEJECT"},
        {"check box clicked",
         [](QWidget* f) { QTest::mouseClick(Find<QCheckBox>(f, "cbxFrontCut"), Qt::LeftButton); },
         17, "15", "IMAGE", "CUT"},
        {"combo box stepped with the arrow key",
         [](QWidget* f) { QTest::keyClick(Find<QComboBox>(f, "cmbFrontType"), Qt::Key_Down); }, 33,
         "5", "IMAGE", "FRONT"},
        {"combo box set by the program",
         [](QWidget* f) { Find<QComboBox>(f, "cmbRearColor")->setCurrentIndex(0); }, 36, "1",
         "IMAGE", "COLOURS"},
        {"text box typed into",
         [](QWidget* f) { QTest::keyClicks(Find<QLineEdit>(f, "txbDocWidth"), "5"); }, 55, "05",
         "WINDOWING", "XLEN"},
        {"text box set by the program",
         [](QWidget* f) { Find<QLineEdit>(f, "txbBname")->setText("rear_%d"); }, 19, "rear_%d",
         "IMAGE", "FORMATNAMEREAR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Removing the file and making new settings starts each case from the defaults; otherwise
        // a value written by an earlier case would make the same change no change at all. The
        // previous dialog is already gone, since it belongs to the loop body.
        QFile::remove(ini);
        settings = std::make_unique<ScannerSettings>(ini);
        pushes.clear();
        auto form = Open();
        // The dialog is shown because some cases send real key presses and mouse clicks to its
        // controls.
        form->show();
        c.change(form.get());
        Find<QPushButton>(form.get(), "cmdOk")->click();
        ASSERT_EQ(pushes.size(), 1);
        // One change must give one item, even for settings that have a box on each side.
        ASSERT_EQ(pushes[0].items.size(), 1);
        EXPECT_EQ(pushes[0].items[0].code, c.code);
        EXPECT_EQ(pushes[0].items[0].value, c.value);
        // The file holds the setting as the control states it (the cut box writes 1).
        const QString written = ReadIni(c.section, c.key, "", ini);
        EXPECT_EQ(written,
                  c.code == kParamCut ? QStringLiteral("1") : QString::fromLatin1(c.value));
    }
}

TEST_F(SetupDialog, ValueMissingFromAListIsNotWrittenOnOk) {
    ASSERT_TRUE(WriteIni("IMAGE", "COLOURS", "77", ini));
    settings = std::make_unique<ScannerSettings>(ini);
    auto form = Open();
    // The colour 77 has no row in the list, so the box has no selection and its value is empty.
    EXPECT_EQ(Find<QComboBox>(form.get(), "cmbFrontColor")->currentIndex(), -1);
    Find<QPushButton>(form.get(), "cmdOk")->click();
    EXPECT_TRUE(pushes.isEmpty());
    // OK must leave the unknown value as it is; writing the box's empty value back would lose a
    // setting the user never touched.
    EXPECT_EQ(ReadIni("IMAGE", "COLOURS", "", ini), "77");
}

}  // namespace
}  // namespace kx72::panel
