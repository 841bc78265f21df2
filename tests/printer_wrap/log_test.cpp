// The error log: switches, sinks, layouts, the file name with its references expanded,
// the size limit and the ".old" rotation.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "printer_wrap/wrap_log.h"
#include "tests/printer_wrap/wrap_fixture.h"
#include "tests/support/bounded_run.h"

namespace kx72::wrap {
namespace {

using test::WrapFixture;
namespace fs = std::filesystem;

// Switches the error log on through environment variables, calls exports that each write one
// record, and then reads back the file, the debug trace, the captured streams or the last-line
// variable. The variables take effect at the next record without a reload, so a test can change
// them between two calls. A fixture points the log at a file in the test's own folder and clears
// the variables afterwards. Reading a file that does not exist gives an empty text, so "nothing
// was logged" needs no separate check.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ModeCase {
    const char* list;
    const char* name;
    bool found;
};

class LogModeHas : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LogModeHas, ExactItemsOnly) {
    EXPECT_EQ(log_mode_has(GetParam().list, GetParam().name), GetParam().found)
        << GetParam().list << " / " << GetParam().name;
}

// Items are compared whole between colons and with regard to case, so LOG_FILE is not found in
// LOG_FILE_CAN or LOG_FILEX. Empty items between or after colons are passed over and do not hide
// the ones that follow.
INSTANTIATE_TEST_SUITE_P(
    Lists, LogModeHas,
    ::testing::Values(ModeCase{"LOG_FILE", "LOG_FILE", true},
                      ModeCase{"LOG_ERRORD:LOG_FILE_CAN", "LOG_FILE_CAN", true},
                      ModeCase{"LOG_ERRORD:LOG_FILE_CAN", "LOG_FILE", false},
                      ModeCase{"LOG_FILE:", "LOG_FILE", true}, ModeCase{"LOG_FILE:", "", false},
                      ModeCase{"::", "", false}, ModeCase{"", "LOG_FILE", false},
                      ModeCase{"log_file", "LOG_FILE", false},
                      ModeCase{"LOG_FILEX", "LOG_FILE", false},
                      ModeCase{"A::LOG_SYSMSG", "LOG_SYSMSG", true}));

TEST(LogModeHasNull, MissingListOrName) {
    // An unset mode variable arrives as a null list, so null has to mean "not found" and not a
    // crash.
    EXPECT_FALSE(log_mode_has(nullptr, "LOG_FILE"));
    EXPECT_FALSE(log_mode_has("LOG_FILE", nullptr));
}

class ErrorLog : public WrapFixture {
  protected:
    void SetUp() override {
        // The base fixture provides the folder, so it must be set up before the log path is built.
        WrapFixture::SetUp();
        log_file_ = dir_ / "wrap.log";
        ::setenv("WLOGFILE", log_file_.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; a variable left set here would switch
        // logging on or redirect it in later tests.
        for (const char* variable :
             {"WLOGERR", "WLOGMODE", "WLOGFILE", "WLOGSIZE", "KX72_TEST_LOGDIR"})
            ::unsetenv(variable);
        WrapFixture::TearDown();
    }
    // Two calls, so the tests also see that the second record is appended and does not replace the
    // first.
    void two_exports() {
        Kx72wrap_initialization();
        Kx72wrap_geterrno(nullptr, 0);
    }
    fs::path log_file_;
};

// One combination of switch and mode, and the sinks the records are expected to reach.
struct SwitchCase {
    const char* name;
    const char* wlogerr;   // null: unset
    const char* wlogmode;  // null: unset
    bool to_file;
    bool to_debug;
};

class LogSwitches : public ErrorLog, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LogSwitches, RecordsGoWhereTheModeSays) {
    if (GetParam().wlogerr) ::setenv("WLOGERR", GetParam().wlogerr, 1);
    if (GetParam().wlogmode) ::setenv("WLOGMODE", GetParam().wlogmode, 1);
    clear_trace();
    two_exports();
    // Records carry no line break of their own, so two of them stand directly next to each other
    // in the file.
    const std::string expected = "ERRLOG - Kx72wrap_initialization()ERRLOG - Kx72wrap_geterrno()";
    EXPECT_EQ(read_file(log_file_), GetParam().to_file ? expected : "");
    EXPECT_EQ(count_trace("ERRLOG - Kx72wrap_initialization()"), GetParam().to_debug ? 1u : 0u);
}

// The sink names work with and without the _CAN ending, and several may be active at once. The
// switch must be exactly "on": "ON" leaves the log off, as does an unset switch or an unknown
// sink.
INSTANTIATE_TEST_SUITE_P(
    Modes, LogSwitches,
    ::testing::Values(SwitchCase{"file", "on", "LOG_FILE", true, false},
                      SwitchCase{"file_trailing_colon", "on", "LOG_FILE:", true, false},
                      SwitchCase{"debug_and_file_can", "on", "LOG_ERRORD:LOG_FILE_CAN", true, true},
                      SwitchCase{"debug_can", "on", "LOG_ERRORD_CAN", false, true},
                      SwitchCase{"capital_on", "ON", "LOG_FILE", false, false},
                      SwitchCase{"switch_unset", nullptr, "LOG_FILE", false, false},
                      SwitchCase{"mode_empty", "on", "", false, false},
                      SwitchCase{"mode_unset", "on", nullptr, false, false},
                      SwitchCase{"unknown_sink", "on", "LOG_NOWHERE", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorLog, VariableAndStandardErrorSinks) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_VARIABLE:LOG_SYSMSG_CAN", 1);
    ::testing::internal::CaptureStderr();
    Kx72wrap_refreshlist();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERRLOG - Kx72wrap_refreshlist()");
    // The variable sink keeps the newest record in memory, where it can be asked for.
    EXPECT_EQ(log_last_line(), "ERRLOG - Kx72wrap_refreshlist()");
    // The fixture did set a file name, but a name alone creates no file while the mode does not
    // list the file sink.
    EXPECT_FALSE(fs::exists(log_file_));
}

TEST_F(ErrorLog, StdoutAsTheFileName) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    ::setenv("WLOGFILE", "stdout", 1);
    ::testing::internal::CaptureStdout();
    // The name "stdout" stands for the standard output stream and not for a file in the current
    // folder.
    Kx72wrap_finalization();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERRLOG - Kx72wrap_finalization()");
}

TEST_F(ErrorLog, RecordWithoutTextCarriesTheTime) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    // A null text selects the long layout with module, code, file and line; the code 4 appears in
    // hexadecimal as 0x4.
    log_error(4, "kx72", "kx72wrap", 321, nullptr);
    // "Time: " + the 24-character time with its line break + " - " + the record + "\n".
    const std::string text = read_file(log_file_);
    const std::string record = "\n - ERRLOG - module:kx72 code:0x4 file:kx72wrap line:321\n";
    ASSERT_EQ(text.size(), 6 + 24 + record.size()) << text;
    EXPECT_EQ(text.substr(0, 6), "Time: ");
    // 30 is the 6 characters of "Time: " plus the 24 of the time.
    EXPECT_EQ(text.substr(30), record);
    const std::string when = text.substr(6, 24);
    int day, hour, minute, second, year;
    char weekday[4], month[4];
    EXPECT_EQ(std::sscanf(when.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d", weekday, month, &day, &hour,
                          &minute, &second, &year),
              7)
        << when;
    // Fixes the column layout: weekday, month and day with their spaces fill 11 characters and the
    // hour two more, so the colons stand at 13 and 16. The scan above would also accept a day that
    // is not padded.
    EXPECT_EQ(when[13], ':');
    EXPECT_EQ(when[16], ':');
}

TEST_F(ErrorLog, SizeZeroKeepsOnlyTheNewestRecord) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    // Text that is not a number counts as size 0, so both values behave alike.
    for (const char* size : {"0", "abc"}) {
        ::setenv("WLOGSIZE", size, 1);
        Kx72wrap_initialization();
        Kx72wrap_finalization();
        // With limit 0 any file that has content is rotated before the next record is written. The
        // first record therefore moves to ".old" and the second starts a new file; in the second
        // round the same happens again and the earlier ".old" is replaced.
        EXPECT_EQ(read_file(log_file_), "ERRLOG - Kx72wrap_finalization()") << size;
        EXPECT_EQ(read_file(log_file_.string() + ".old"), "ERRLOG - Kx72wrap_initialization()")
            << size;
    }
}

TEST_F(ErrorLog, BelowTheLimitTheFileGrows) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    ::setenv("WLOGSIZE", "1", 1);
    // Fills the file to exactly 1 MiB, the limit that size 1 stands for. The temporary stream
    // closes at the end of the statement, so the full size is on disk before the export runs.
    std::ofstream(log_file_) << std::string(1048576, 'a');
    Kx72wrap_initialization();  // exactly at the limit: not above it
    EXPECT_FALSE(fs::exists(log_file_.string() + ".old"));
    Kx72wrap_finalization();  // now above it
    EXPECT_EQ(read_file(log_file_), "ERRLOG - Kx72wrap_finalization()");
    // The size is checked before a record is written, not after, so the rotated file may exceed
    // the limit by one record: 1048576 plus 34 bytes here.
    EXPECT_EQ(fs::file_size(log_file_.string() + ".old"),
              1048576u + std::string("ERRLOG - Kx72wrap_initialization()").size());
}

// A file name as the user writes it and the name it should lead to.
struct NameCase {
    const char* name;
    const char* wlogfile;
    const char* expected_relative;  // inside the test folder
};

class LogFileName : public ErrorLog, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LogFileName, ReferencesAreExpandedNeverFormatted) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    ::setenv("KX72_TEST_LOGDIR", dir_.c_str(), 1);
    ::setenv("WLOGFILE", GetParam().wlogfile, 1);
    Kx72wrap_initialization();
    EXPECT_EQ(read_file(dir_ / GetParam().expected_relative), "ERRLOG - Kx72wrap_initialization()");
}

// The forms %NAME%, $NAME and ${NAME} are all replaced. A reference to an unset variable stays in
// the name as written, and so do printf-like parts such as %s and %n.
INSTANTIATE_TEST_SUITE_P(
    Names, LogFileName,
    ::testing::Values(NameCase{"percent", "%KX72_TEST_LOGDIR%/a.log", "a.log"},
                      NameCase{"dollar", "$KX72_TEST_LOGDIR/b.log", "b.log"},
                      NameCase{"braces", "${KX72_TEST_LOGDIR}/c.log", "c.log"},
                      NameCase{"format_text", "%KX72_TEST_LOGDIR%/%s%n%x.log", "%s%n%x.log"},
                      NameCase{"unset_stays", "%KX72_TEST_LOGDIR%/%NOT_SET_X%.log",
                               "%NOT_SET_X%.log"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorLog, DefaultFileIsInTheTemporaryFolder) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    ::unsetenv("WLOGFILE");
    const char* saved = std::getenv("TMPDIR");
    // Copies the value, because the pointer from getenv may no longer be valid after the setenv
    // below.
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
    Kx72wrap_initialization();
    // Puts the folder back before the check, and removes the variable if there was none, so other
    // tests see the environment unchanged.
    saved ? ::setenv("TMPDIR", saved_value.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(read_file(dir_ / "kx72wrap.log"), "ERRLOG - Kx72wrap_initialization()");
}

// What someone with write access to the log's folder may have put at its name.
enum class Planted { kLink, kDanglingLink, kSecondName };

// The record is never written through what was planted: the file aimed at keeps
// its content (or stays absent), and the planted name stays as it was.
TEST_F(ErrorLog, NothingPlantedAtTheLogPathIsWrittenThrough) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    for (const Planted planted : {Planted::kLink, Planted::kDanglingLink, Planted::kSecondName}) {
        SCOPED_TRACE(int(planted));
        // Removes the name left by the previous round; for a link this deletes the link and not
        // the file it points to.
        fs::remove(log_file_);
        // A separate target for each kind, so the content left by one round cannot make another
        // pass.
        const fs::path target = dir_ / ("target" + std::to_string(int(planted)) + ".txt");
        if (planted != Planted::kDanglingLink) std::ofstream(target) << "keep";
        if (planted == Planted::kSecondName)
            fs::create_hard_link(target, log_file_);
        else
            fs::create_symlink(target, log_file_);
        Kx72wrap_initialization();
        if (planted == Planted::kDanglingLink)
            EXPECT_FALSE(fs::exists(target));
        else
            EXPECT_EQ(read_file(target), "keep");
        // A second name for the same file is an ordinary directory entry, so only the two symbolic
        // links are expected to show up as links.
        EXPECT_EQ(fs::is_symlink(log_file_), planted != Planted::kSecondName);
    }
}

// A new log file is its owner's alone whatever the umask; rotation moves the log onto
// the ".old" name itself, replacing a link planted there rather than its target.
TEST_F(ErrorLog, PrivateFileAndRotationOntoALink) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    // With a mask of 0 nothing is taken from the requested permissions, so the mode checked below
    // is the one the log asked for itself.
    const mode_t saved = ::umask(0);
    Kx72wrap_initialization();
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(0, ::stat(log_file_.c_str(), &info));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const fs::path target = dir_ / "target.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, log_file_.string() + ".old");
    ::setenv("WLOGSIZE", "0", 1);
    // The size is 0 now, so this record first rotates the file that the initialization call wrote.
    Kx72wrap_finalization();
    EXPECT_EQ(read_file(target), "keep");
    // The name now holds the rotated log itself, which shows that the link was replaced and not
    // followed.
    EXPECT_FALSE(fs::is_symlink(log_file_.string() + ".old"));
    EXPECT_EQ(read_file(log_file_.string() + ".old"), "ERRLOG - Kx72wrap_initialization()");
    EXPECT_EQ(read_file(log_file_), "ERRLOG - Kx72wrap_finalization()");
}

// In a shared folder another user may have made the log file first: it is left as it is,
// and the records go to this user's own file beside it, "<name>-<uid>.log". (Making a
// file of another user takes root, which CI runs as.)
TEST_F(ErrorLog, AnotherUsersFileAtTheLogNameIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    constexpr uid_t kNobody = 65534;
    std::ofstream(log_file_) << "theirs";
    ASSERT_EQ(0, ::chown(log_file_.c_str(), kNobody, kNobody));
    ::setenv("WLOGSIZE", "0", 1);  // theirs is past the limit: not rotated either
    Kx72wrap_initialization();
    Kx72wrap_finalization();
    EXPECT_EQ(read_file(log_file_), "theirs");
    EXPECT_FALSE(fs::exists(log_file_.string() + ".old"));
    // The user id goes before the extension, and it is 0 because this test runs as root.
    const fs::path own = dir_ / "wrap-0.log";
    EXPECT_EQ(read_file(own), "ERRLOG - Kx72wrap_finalization()");  // size 0: the newest only
    // The file beside the shared one follows the same size limit and gets its own ".old" file.
    EXPECT_EQ(read_file(own.string() + ".old"), "ERRLOG - Kx72wrap_initialization()");
    // The own file, planted by the other user first, is not written either.
    fs::remove(own);
    fs::remove(own.string() + ".old");
    std::ofstream(own) << "also theirs";
    ASSERT_EQ(0, ::chown(own.c_str(), kNobody, kNobody));
    // With both names taken by files of another user there is no third choice: the record is
    // dropped and the export still returns.
    Kx72wrap_initialization();
    EXPECT_EQ(read_file(own), "also theirs");
    EXPECT_EQ(read_file(log_file_), "theirs");
}

// A FIFO as the log file is skipped at once: the export does not wait for a reader.
TEST_F(ErrorLog, AFifoAsTheLogFileIsSkipped) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    ASSERT_EQ(0, ::mkfifo(log_file_.c_str(), 0600));
    // Opening a FIFO for writing normally blocks until a reader appears. The bounded run turns
    // such a wait into a failed check instead of a test that never ends.
    const auto run = kx72::test::RunBounded([] {
        Kx72wrap_initialization();
        return 1;
    });
    EXPECT_TRUE(run.returned) << run.how;
}

TEST_F(ErrorLog, TraceLinesAreCutAndPrefixed) {
    clear_trace();
    const std::string long_text(400, 'z');
    // The long text is passed as an argument and not as the format, so the cut applies to the
    // formatted result.
    log_trace("usb_ifc", 1, "%s", long_text.c_str());
    const auto lines = trace_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The limit of 255 characters covers the message alone; the prefix is added on top, and the
    // module name passed in does not appear in the line.
    EXPECT_EQ(lines[0], "kx72wrap - " + std::string(255, 'z'));
}

TEST_F(ErrorLog, LoadAndUnloadLinesReachTheDebugSinkAlways) {
    ::setenv("WLOGERR", "on", 1);
    ::setenv("WLOGMODE", "LOG_FILE", 1);
    clear_trace();
    // Runs the unload and then the load, so one line of each kind is expected in the trace
    // although the mode names just the file.
    wrap::testing::Reload();
    EXPECT_EQ(count_trace("kx72wrap::DllMain(): DLL_PROCESS_DETACH"), 1u);
    EXPECT_EQ(count_trace("kx72wrap::DllMain(): DLL_PROCESS_ATTACH"), 1u);
    const std::string text = read_file(log_file_);
    const std::string head = "ERRLOG - DllMain(0x", tail = ", DLL_PROCESS_ATTACH, (nil))";
    // Has to stop the test here: with a shorter text, the length calculated for the address below
    // would wrap around to a huge value.
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string address = text.substr(head.size(), text.size() - head.size() - tail.size());
    // The text between head and tail must be a plain hexadecimal address. This also shows that the
    // file holds a single record, the one for the load, since a second record would bring in other
    // characters.
    EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
}

}  // namespace
}  // namespace kx72::wrap
