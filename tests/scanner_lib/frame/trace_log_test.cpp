/*
 * Tests the trace log through the files it leaves behind. kxTraceSet or LogStartFromIni opens the
 * log and picks the levels, kxTrace and the Trace writers add lines, and LogClose finishes the
 * file, which is then read back and compared. All of this works on the one global GBL_log, so the
 * fixture closes and resets it after each test. Covered are the line layout, level selection,
 * rotation to a ".bak" file, what may sit at the log's path, and several threads writing at once.
 */
#include "scanner_lib/frame/trace_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
// g++ 12 at -O1 reports a false "maybe uninitialized" inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <thread>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "tests/scanner_lib/frame/test_files.h"
#include "tests/support/bounded_run.h"

namespace {

using kx72::GBL_log;
using kx72::test::ReadFile;
using kx72::test::ReadTraceLines;
using kx72::test::ReadTraceMessages;
using kx72::test::TempDir;

constexpr int kLineFeedMode = 3;   // the default MODE: line feeds, level value is the mask
constexpr int kThresholdMode = 2;  // line feeds, the level value is a threshold

// Gives each test its own folder and a closed log with nothing selected afterwards. GBL_log
// outlives the test, so an open file or a leftover mask would otherwise leak into the next one.
class TraceLog : public ::testing::Test {
  protected:
    void TearDown() override {
        // TearDown runs before dir_ is destroyed, so the log is closed while its folder still
        // exists.
        kx72::LogClose();
        GBL_log.mask = 0;
        GBL_log.level = 0;
    }
    // Writes one line "L<n>" at each level 1..12 and returns the levels found in the file.
    std::set<int> WrittenLevels(const std::string& path) {
        for (int level = 1; level <= 12; ++level) {
            kxTrace(level, ("L" + std::to_string(level)).c_str());
        }
        std::set<int> levels;
        for (const auto& line : ReadTraceLines(path)) {
            // The message is compared as well as the level, because opening the log writes lines
            // of its own, which must not count as a level found.
            if (line.message == "L" + std::to_string(line.level)) levels.insert(line.level);
        }
        return levels;
    }
    TempDir dir_;
};

TEST_F(TraceLog, LineHasDateTimeElapsedLevelThreadAndMessage) {
    const std::string log = dir_.File("k.log");
    kxTraceSet(kLineFeedMode, 3, 2, log.c_str());
    kxTrace(2, "kxScan IN");
    const std::string text = ReadFile(log);
    std::smatch m;
    // The fields are date and time, eight digits of elapsed time, the level, an empty field, the
    // thread id in hexadecimal and the message.
    const std::regex line(
        R"((\d\d)/(\d\d)/(\d\d)-(\d\d):(\d\d):(\d\d),(\d{8}),2,,([0-9a-f]+),kxScan IN\n$)");
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    // Group 8 is the thread id. It is parsed in base 16 because gettid() returns a plain number.
    EXPECT_EQ(std::stoul(m[8], nullptr, 16), static_cast<unsigned long>(gettid()));
    // The date starts with the month, hence at most 12, and group 4 is the hour.
    EXPECT_LE(std::stoi(m[1]), 12);
    EXPECT_LE(std::stoi(m[4]), 23);
    // The banner starts with a line feed of its own, so it stands on a fresh line even when the
    // file already holds text without a final one.
    const std::regex banner(
        R"(^\n\*{17} Starting Session: Version: 1\.38 \d\d/\d\d/\d\d  \d\d:\d\d:\d\d \*{17}\n)");
    EXPECT_TRUE(std::regex_search(text, banner)) << text;
}

TEST_F(TraceLog, TraceSetWritesVersionConfigurationAndFileLines) {
    const std::string log = dir_.File("set.log");
    // Mode 1 writes no line feeds, so the three opening lines run together in the file and
    // ReadTraceLines separates them by their heads. Comparing the whole vector also fixes their
    // order and rules out further lines.
    kxTraceSet(1, 5, 2, log.c_str());
    const std::vector<std::string> expected = {
        "KX72LIB.DLL V. 137 0", std::string("Using configuration: ") + kx72::GBL_file_ini,
        "File: " + log};
    EXPECT_EQ(ReadTraceMessages(log), expected);
}

TEST_F(TraceLog, WritersComposeTheirMessages) {
    const std::string log = dir_.File("w.log");
    // Bit 4 selects level 5, which also keeps out the lines that kxTraceSet writes on opening. The
    // file then holds just the five messages below.
    kxTraceSet(kLineFeedMode, 1 << 4, 2, log.c_str());  // mask: level 5 only
    kx72::TraceStr(5, "ParamValue: ", "abc");
    kx72::TraceInt(5, "ParamCode: ", -42);
    kx72::TraceInt2(5, "KX72LIB.DLL V.", 137, 0);
    // A null text is written as an empty one after its label.
    kx72::TraceStr(5, "null: ", nullptr);
    // A message keeps at most 511 characters; the other 89 are cut off.
    kxTrace(5, std::string(600, 'x').c_str());
    const std::vector<std::string> expected = {"ParamValue: abc", "ParamCode: -42",
                                               "KX72LIB.DLL V. 137 0",
                                               "null: ", std::string(511, 'x')};
    EXPECT_EQ(ReadTraceMessages(log), expected);
}

struct SelectionCase {
    const char* name;
    int mode;
    int level;
    std::set<int> levels;
};

// TraceLog already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TraceSelection : public TraceLog, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(TraceSelection, MaskOrThreshold) {
    const SelectionCase& c = GetParam();
    const std::string log = dir_.File("sel.log");
    kxTraceSet(c.mode, c.level, 2, log.c_str());
    EXPECT_EQ(WrittenLevels(log), c.levels);
}

// In mode 3 the value is a mask in which bit n - 1 stands for level n, so 5, binary 101, selects
// levels 1 and 3. In the other modes listed it is a threshold, and 5 selects 1 to 5. Mode 7
// contains the bits of 3 but still uses a threshold: as a mask, 12 would select only levels 3 and
// 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceSelection,
    ::testing::Values(SelectionCase{"mask_101", 3, 5, {1, 3}},
                      SelectionCase{"threshold_5", kThresholdMode, 5, {1, 2, 3, 4, 5}},
                      SelectionCase{"mask_3", 3, 3, {1, 2}},
                      SelectionCase{"threshold_3_no_line_feed", 1, 3, {1, 2, 3}},
                      SelectionCase{"mask_level_12", 3, 1 << 11, {12}},
                      SelectionCase{"mask_all", 3, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      SelectionCase{
                          "threshold_12", 7, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const auto& info) { return info.param.name; });

struct IniCase {
    const char* name;
    const char* trace_level;  // null: key absent
    const char* bin_level;
    const char* mode;
    std::set<int> levels;  // empty: the log is not opened
};

class TraceIni : public TraceLog, public ::testing::WithParamInterface<IniCase> {};

TEST_P(TraceIni, LogSectionSelectsLevels) {
    const IniCase& c = GetParam();
    const std::string log = dir_.File("ini.log");
    std::string ini = "[LOG]\nFILENAME=" + log + "\nMEGAMAXSIZE=1\n";
    // A null entry leaves its key out of the file, which is different from an empty value: an
    // empty BINLEVEL has its own case below.
    if (c.trace_level) ini += std::string("TRACELEVEL=") + c.trace_level + "\n";
    if (c.bin_level) ini += std::string("BINLEVEL=") + c.bin_level + "\n";
    if (c.mode) ini += std::string("MODE=") + c.mode + "\n";
    const std::string ini_path = dir_.File("kx72lib.ini");
    kx72::test::WriteFile(ini_path, ini);
    kx72::LogStartFromIni(ini_path.c_str());
    // With nothing selected the file must not even be created, which says more than finding it
    // empty.
    if (c.levels.empty()) {
        EXPECT_FALSE(std::filesystem::exists(log));
        return;
    }
    // Taken before WrittenLevels adds its twelve lines, so these are only the messages written on
    // opening.
    const auto messages = ReadTraceMessages(log);
    if (c.levels.count(1)) {
        // Must stop the test on failure, since the next two checks index the vector.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], "KX72LIB.DLL V. 137 0");
        EXPECT_EQ(messages[1], "Using configuration: " + ini_path);
    }
    EXPECT_EQ(WrittenLevels(log), c.levels);
}

// A BINLEVEL made of binary digits takes the place of TRACELEVEL: "101" is 5, which selects levels
// 1 and 3 as a mask in mode 3 and 1 to 5 as a threshold in mode 1. Other text such as "1x1" falls
// back to TRACELEVEL. An empty BINLEVEL counts as 0 and wins over a TRACELEVEL of 4, so no log is
// opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceIni,
    ::testing::Values(IniCase{"defaults_log_nothing", nullptr, nullptr, nullptr, {}},
                      IniCase{"tracelevel_3_mode_3", "3", nullptr, "3", {1, 2}},
                      IniCase{"tracelevel_3_mode_1", "3", nullptr, "1", {1, 2, 3}},
                      IniCase{"bin_101_mode_3", "0", "101", "3", {1, 3}},
                      IniCase{"bin_101_mode_1", "0", "101", "1", {1, 2, 3, 4, 5}},
                      IniCase{"bin_other_char_is_nobin", "2", "1x1", "1", {1, 2}},
                      IniCase{"nobin_is_case_sensitive", "2", "nobin", "1", {1, 2}},
                      IniCase{"empty_bin_is_zero", "4", "", "1", {}},
                      IniCase{"bin_zero", "4", "000", "3", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(TraceLog, ModeOneLetsLinesRunTogether) {
    const std::string log = dir_.File("m1.log");
    kxTraceSet(1, 9, 2, log.c_str());
    kxTrace(2, "first");
    kxTrace(2, "second");
    const std::string text = ReadFile(log);
    // A dot does not match a line feed in this regex syntax, so a match proves that both messages
    // share one line and that the second head follows the first message directly.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(,first\d\d/\d\d/\d\d-.*,second$)"))) << text;
    // The search string ends the opening banner; its 17 asterisks and line feed are the 18
    // characters skipped. No further line feed may follow.
    EXPECT_EQ(text.find('\n', text.find("*****************\n") + 18), std::string::npos);
}

// The bit of value 4 in the mode empties an existing file on opening; without it the log appends.
TEST_F(TraceLog, AppendsUnlessModeEmptiesTheFile) {
    struct {
        int mode;
        bool keeps_old;
    } cases[] = {{3, true}, {1, true}, {3 | 4, false}, {4, false}};
    for (const auto& c : cases) {
        const std::string log = dir_.File("append" + std::to_string(c.mode) + ".log");
        kx72::test::WriteFile(log, "OLD CONTENT\n");
        kxTraceSet(c.mode, 9, 2, log.c_str());
        kxTrace(1, "new");
        // Finishes this file before it is read and leaves the log closed for the next case.
        kx72::LogClose();
        const std::string text = ReadFile(log);
        // A search with rfind from position 0 can only match at the very start, so this asks
        // whether the text begins with the old content.
        EXPECT_EQ(text.rfind("OLD CONTENT\n", 0) == 0, c.keeps_old) << c.mode;
        EXPECT_NE(text.find(",new"), std::string::npos) << c.mode;
    }
}

TEST_F(TraceLog, ClosingBannerEndsTheFile) {
    const std::string log = dir_.File("close.log");
    kxTraceSet(3, 1, 2, log.c_str());
    kx72::LogClose();
    EXPECT_FALSE(GBL_log.open);
    EXPECT_TRUE(std::regex_search(
        ReadFile(log),
        std::regex(R"(\*{17}  Closing Session: \d\d/\d\d/\d\d  \d\d:\d\d:\d\d \*{17}\n$)")));
    // A line sent after closing is dropped; it does not open the file again.
    kxTrace(1, "after close");
    EXPECT_EQ(ReadFile(log).find("after close"), std::string::npos);
}

// Fills the log with `count` lines of 511 characters (each line about 540 bytes).
void WriteBigLines(int level, int count, int first_index) {
    // The text stays at 511 characters, the longest a message may be, so none is cut. The number
    // overwrites the first dots and a colon ends it: index 42 gives "42:" followed by dots.
    std::string text(511, '.');
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(first_index + i);
        std::copy(number.begin(), number.end(), text.begin());
        text[number.size()] = ':';
        kxTrace(level, text.c_str());
    }
}

// Passing the limit closes the log with its banner, moves it to ".bak" over any earlier backup and
// goes on in a new file. The third argument of kxTraceSet is the limit in MiB. About 2500 * 540 =
// 1350000 bytes pass 1048576 once but stay below twice that; a second rotation would replace the
// first backup and lose its lines.
TEST_F(TraceLog, RotatesToBakAtTheLimit) {
    const std::string log = dir_.File("rot.log");
    const std::string bak = log + ".bak";
    kx72::test::WriteFile(bak, "an older backup");
    kxTraceSet(3, 3, 1, log.c_str());  // mask: levels 1 and 2
    const int lines = 2500;            // well past 1 MiB
    WriteBigLines(2, lines, 0);
    ASSERT_TRUE(std::filesystem::exists(bak));
    EXPECT_GE(std::filesystem::file_size(bak), 1048576u);
    const std::string old_text = ReadFile(bak);
    EXPECT_EQ(old_text.find("an older backup"), std::string::npos);
    EXPECT_TRUE(std::regex_search(old_text, std::regex(R"(Closing Session: .*\*{17}\n$)")));
    const std::string new_text = ReadFile(log);
    EXPECT_EQ(new_text.rfind("\n***************** Starting Session: Version: 1.38 ", 0), 0u);
    // Every line is in one of the two files, in order.
    auto old_lines = ReadTraceMessages(bak);
    auto new_lines = ReadTraceMessages(log);
    std::vector<std::string> all;
    // The backup comes first because it holds the earlier lines, and the order is checked below.
    for (auto* part : {&old_lines, &new_lines}) {
        for (auto& m : *part) {
            // Keeps only the numbered lines. The opening lines can contain a colon too, but they
            // are shorter than 511 characters.
            if (m.find(':') != std::string::npos && m.size() == 511)
                all.push_back(m.substr(0, m.find(':')));
        }
    }
    // Ends the test on a wrong count, so the loop below cannot index past the end.
    ASSERT_EQ(all.size(), static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) EXPECT_EQ(all[i], std::to_string(i));
    // The selection survives the rotation: level 3 stays out, level 2 goes in.
    kxTrace(3, "level three");
    kxTrace(2, "level two");
    auto after = ReadTraceMessages(log);
    EXPECT_EQ(after.back(), "level two");
    EXPECT_EQ(std::count(after.begin(), after.end(), "level three"), 0);
}

// The file starts 30 bytes short of 1 MiB and the test adds only a few short lines, so a rotation
// can happen only if the existing size is counted. The backup then holds the old bytes and the
// version line, and later lines go to the new file.
TEST_F(TraceLog, AppendingCountsTheSizeAlreadyThere) {
    const std::string log = dir_.File("size.log");
    kx72::test::WriteFile(log, std::string(1048576 - 30, '#'));
    kxTraceSet(kThresholdMode, 2, 1, log.c_str());  // appends; its first line passes the limit
    kxTrace(1, "next");
    ASSERT_TRUE(std::filesystem::exists(log + ".bak"));
    const std::string old_text = ReadFile(log + ".bak");
    EXPECT_EQ(old_text.rfind(std::string(1048576 - 30, '#'), 0), 0u);
    EXPECT_EQ(ReadTraceMessages(log + ".bak"), std::vector<std::string>{"KX72LIB.DLL V. 137 0"});
    EXPECT_EQ(ReadTraceMessages(log).back(), "next");
    EXPECT_EQ(ReadFile(log).find('#'), std::string::npos);
}

TEST_F(TraceLog, TraceSetLevelZeroStopsOrKeepsTheMask) {
    const std::string log = dir_.File("zero.log");
    const std::string other = dir_.File("other.log");

    // mode 3, level 0: the mask becomes 0 too, so nothing is written; the file stays open.
    kxTraceSet(1, 9, 2, log.c_str());
    // A level of 0 while a log is open does not switch files: the path given here is never
    // created, and GBL_log stays on the first one.
    kxTraceSet(3, 0, 2, other.c_str());
    kxTrace(1, "silenced");
    EXPECT_TRUE(GBL_log.open);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(ReadFile(log).find("silenced"), std::string::npos);

    // any other mode with level 0 leaves an earlier mask selecting lines into the same file
    kxTraceSet(3, 2, 2, log.c_str());  // mask: level 2 only
    // Only the mask of 2 from the call before is in force here, so level 2 passes and level 1 does
    // not.
    kxTraceSet(1, 0, 2, other.c_str());
    kxTrace(2, "still selected");
    kxTrace(1, "not selected");
    auto messages = ReadTraceMessages(log);
    EXPECT_EQ(messages.back(), "still selected");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "not selected"), 0);
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(TraceLog, PathMustFitItsField) {
    // A folder path of 200 characters: every file name below stays within NAME_MAX.
    const std::string folder = dir_.File(std::string(200 - dir_.path().string().size() - 1, 'd'));
    std::filesystem::create_directories(folder);
    // One character goes to the slash. With a folder of 200 characters a length of 299 leaves a
    // name of 98, and 400 leaves 199, below the usual NAME_MAX of 255.
    auto path_of_length = [&](size_t length) {
        return folder + "/" + std::string(length - folder.size() - 1, 'f');
    };
    struct {
        size_t length;
        bool opens;
    } cases[] = {{299, true}, {300, false}, {400, false}};
    // A path of 299 characters is the longest accepted. A longer one is refused as a whole: no
    // file appears under the full name, and the log stays closed.
    for (const auto& c : cases) {
        const std::string path = path_of_length(c.length);
        ASSERT_EQ(path.size(), c.length);
        kxTraceSet(1, 5, 2, path.c_str());
        EXPECT_EQ(static_cast<bool>(GBL_log.open), c.opens) << c.length;
        EXPECT_EQ(std::filesystem::exists(path), c.opens) << c.length;
        kx72::LogClose();
    }
    kxTraceSet(1, 5, 2, nullptr);
    EXPECT_FALSE(GBL_log.open);
}

// What may already sit at the log's path in a folder others can write to.
enum class Planted { kLink, kDanglingLink, kSecondName };

// Nothing planted at the path is written through, whether the log appends or empties
// the file: the log stays closed, the file that was aimed at stays as it was (or
// absent), and what was planted stays in place.
TEST_F(TraceLog, APlantedLinkIsNeverWrittenThrough) {
    struct {
        const char* name;
        Planted planted;
        int mode;
    } cases[] = {{"link, append", Planted::kLink, 3},
                 {"link, empty", Planted::kLink, 3 | 4},
                 {"dangling, append", Planted::kDanglingLink, 3},
                 {"dangling, empty", Planted::kDanglingLink, 3 | 4},
                 {"second name, append", Planted::kSecondName, 1},
                 {"second name, empty", Planted::kSecondName, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir_.File(std::string("target ") + c.name);
        const std::string log = dir_.File(std::string("log ") + c.name);
        // The dangling case needs its target absent, so that creating a file through the link
        // would show. A second name is a hard link and needs an existing file.
        if (c.planted != Planted::kDanglingLink) kx72::test::WriteFile(target, "precious\n");
        if (c.planted == Planted::kSecondName)
            ASSERT_EQ(0, ::link(target.c_str(), log.c_str()));
        else
            ASSERT_EQ(0, ::symlink(target.c_str(), log.c_str()));
        kxTraceSet(c.mode, 9, 2, log.c_str());
        kxTrace(1, "through the link");
        // Checked before LogClose, which would make the log closed in either case.
        EXPECT_FALSE(GBL_log.open);
        kx72::LogClose();
        if (c.planted == Planted::kDanglingLink)
            EXPECT_FALSE(std::filesystem::exists(target));
        else
            EXPECT_EQ(ReadFile(target), "precious\n");
        // A hard link is an ordinary directory entry, not a symlink, so only the two symlink kinds
        // must still show as one. A replaced link would fail here.
        EXPECT_EQ(std::filesystem::is_symlink(log), c.planted != Planted::kSecondName);
    }
}

// Rotation moves the log onto the backup name itself: a link planted there is
// replaced, and the file it pointed to is left alone.
TEST_F(TraceLog, RotationReplacesALinkAtTheBackupName) {
    const std::string log = dir_.File("planted.log");
    const std::string target = dir_.File("someone else's file");
    kx72::test::WriteFile(target, "precious\n");
    ASSERT_EQ(0, ::symlink(target.c_str(), (log + ".bak").c_str()));
    kxTraceSet(3, 3, 1, log.c_str());
    // Enough for one rotation and too little for a second, so the backup examined below comes from
    // the move onto the link.
    WriteBigLines(2, 2500, 0);  // past 1 MiB
    EXPECT_EQ(ReadFile(target), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(log + ".bak"));
    // The backup name now holds the full log as a file of its own.
    EXPECT_GE(std::filesystem::file_size(log + ".bak"), 1048576u);
}

// A new log is its owner's alone, whatever the umask would allow; a character
// device is written as it is.
TEST_F(TraceLog, NewLogIsPrivateAndDevicesStayUsable) {
    const std::string log = dir_.File("fresh.log");
    // With a umask of 0 no permission bits are masked out, so the 0600 found below must come from
    // the mode the log asks for. The umask belongs to the whole process and is put back before the
    // first assertion can leave the test.
    const mode_t saved = ::umask(0);
    kxTraceSet(3, 1, 2, log.c_str());
    ::umask(saved);
    ASSERT_TRUE(GBL_log.open);
    kx72::LogClose();
    struct stat info {};
    ASSERT_EQ(0, ::stat(log.c_str(), &info));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The log was closed above, so this call opens the device afresh; the owner-only rule for new
    // files must not make it refuse an existing device.
    kxTraceSet(3, 1, 2, "/dev/null");
    EXPECT_TRUE(GBL_log.open);
}

// A FIFO at the log's path is refused at once, whether or not anybody reads it.
TEST_F(TraceLog, AFifoIsNeverWaitedOn) {
    const std::string fifo = dir_.File("fifo.log");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (int mode : {3, 3 | 4}) {
        // Opening a FIFO for writing normally blocks until a reader appears, so the calls run
        // inside RunBounded, and a hang is reported as a failure with the mode that caused it.
        const auto run = kx72::test::RunBounded([&] {
            kxTraceSet(mode, 9, 2, fifo.c_str());
            // About 50 bytes a line makes some 100000 bytes, more than the 65536 a Linux pipe
            // holds by default, so writing to an unread pipe would get stuck as well.
            for (int i = 0; i < 2000; ++i) kxTrace(1, "into the pipe");
            return static_cast<int>(GBL_log.open);
        });
        ASSERT_TRUE(run.returned) << mode << ": " << run.how;
        EXPECT_EQ(run.value, 0) << mode;
    }
}

TEST_F(TraceLog, ConcurrentLinesStayWhole) {
    const std::string log = dir_.File("mt.log");
    // Leaving out level 1 keeps the opening lines away, so the exact count at the end holds. The
    // thousand short lines stay far below the limit, and no rotation splits them over two files.
    kxTraceSet(3, 2, 2, log.c_str());  // mask: level 2
    constexpr int kThreads = 4, kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                kx72::TraceInt2(2, ("thread" + std::to_string(t)).c_str(), i, t);
        });
    }
    for (auto& th : threads) th.join();
    // A set, because the threads interleave in no fixed order. Each message is unique through its
    // thread and index, as in "thread1 7 1".
    std::set<std::string> seen;
    for (const auto& m : ReadTraceMessages(log)) seen.insert(m);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            EXPECT_TRUE(seen.count("thread" + std::to_string(t) + " " + std::to_string(i) + " " +
                                   std::to_string(t)))
                << t << " " << i;
        }
    }
    // A torn or mixed line would be one more distinct message, which the lookups above would not
    // notice.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(TraceLog, LineIsDroppedWhenTheWriterStaysBusy) {
    const std::string log = dir_.File("busy.log");
    kxTraceSet(1, 5, 2, log.c_str());
    // Takes the writer's flag by hand. test_and_set returns the former value, so false shows that
    // nobody held it and it is now set.
    ASSERT_FALSE(GBL_log.busy.test_and_set());  // another writer that never finishes
    // The join returns only if kxTrace gives up on the busy flag; waiting for it without end would
    // hang the test here.
    std::thread([] { kxTrace(1, "dropped"); }).join();
    // Releasing the flag must be enough for the next line to get through, which shows that the
    // dropped one left nothing locked.
    GBL_log.busy.clear();
    kxTrace(1, "written");
    auto messages = ReadTraceMessages(log);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "dropped"), 0);
    EXPECT_EQ(messages.back(), "written");
}

// Text of only 0 and 1 is read in base 2 and replaces the trace level: "0001" gives 1, and eight
// ones give 255 even with a trace level of 0. Empty text counts as 0. Null or any other character
// gives the trace level back unchanged.
TEST(EffectiveLogLevel, BinaryDigitsOrTraceLevel) {
    struct {
        int trace_level;
        const char* bin;
        int expected;
    } cases[] = {{7, "NOBIN", 7}, {7, "101", 5},   {7, "1x1", 7},   {7, "", 0},
                 {7, "0001", 1},  {7, "nobin", 7}, {7, nullptr, 7}, {0, "11111111", 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(kx72::EffectiveLogLevel(c.trace_level, c.bin), c.expected)
            << (c.bin ? c.bin : "(null)");
    }
}

}  // namespace
