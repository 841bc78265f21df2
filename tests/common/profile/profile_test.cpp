/*
 * Checks the INI reader and writer of kx72::profile, mostly with tables of named cases. The
 * reading tests parse text held in memory and look values up through `Find`, `GetString` and
 * `GetInt`, or walk the ordered list from `SectionsInOrder`. The file tests share a fixture that
 * gives a test its own temporary folder, and compare the whole file after a write, so damage to a
 * neighbouring line shows too. Inputs that could block or never end go through `RunBounded`, with
 * the path prepared before the bounded call.
 */
#include "common/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/bounded_run.h"

namespace {

using kx72::profile::IniFile;

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* expected;  // null: the key is missing
};

// The literal is split after \xff because a hex escape takes every hex digit that follows, and the
// "b" would otherwise become part of it.
const char kBinaryBytes[] =
    "[X]\nK=a\x01\xff"
    "b\nJ=\0x\n";
// The explicit length keeps the NUL inside the value of J, where a plain C string would end. The 1
// taken off is the terminator the compiler adds.
const std::string kBinaryText(kBinaryBytes, sizeof kBinaryBytes - 1);

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

// `Find` tells a missing key from an empty value: "K=" must give a value of length zero, while a
// null `expected` demands no value at all. The default passed to `GetString` equals no expected
// text, so a wrong fallback fails the comparison. Expected texts must stay below 64 characters to
// fit the buffer with their NUL.
TEST_P(ReadTest, FindsValueUnderTheWindowsRules) {
    const ReadCase& c = GetParam();
    auto ini = IniFile::Parse(c.text);
    auto value = ini.Find(c.section, c.key);
    if (c.expected == nullptr) {
        EXPECT_FALSE(value.has_value());
    } else {
        ASSERT_TRUE(value.has_value());
        char buffer[64];
        ini.GetString(c.section, c.key, "<default>", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

// In first_section_wins, L stands only in the second [X] and must not be found: repeated sections
// are not merged. In nul_in_value the comparison ends at the NUL, so "" matches although an "x"
// follows it in the input. The names become part of the test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    ::testing::Values(
        ReadCase{"plain", "[IMAGE]\nDPI=200\n", "IMAGE", "DPI", "200"},
        ReadCase{"case_blind", "[image]\ndpi=200\n", "Image", "DpI", "200"},
        ReadCase{"trimmed", "  [ IMAGE ]  \n  DPI  =   200 \t\n", "IMAGE", "DPI", "200"},
        ReadCase{"crlf", "[IMAGE]\r\nDPI=200\r\nCUT=3\r\n", "IMAGE", "DPI", "200"},
        ReadCase{"bom", "\xEF\xBB\xBF[IMAGE]\nDPI=200\n", "IMAGE", "DPI", "200"},
        ReadCase{"no_final_newline", "[IMAGE]\nDPI=200", "IMAGE", "DPI", "200"},
        ReadCase{"quotes_dropped", "[IMAGE]\nDIRECTORY=\"/tmp/a b\"\n", "IMAGE", "DIRECTORY",
                 "/tmp/a b"},
        ReadCase{"value_with_equals", "[X]\nK=a=b\n", "X", "K", "a=b"},
        ReadCase{"empty_value", "[X]\nK=\n", "X", "K", ""},
        ReadCase{"first_key_wins", "[X]\nK=1\nK=2\n", "X", "K", "1"},
        ReadCase{"first_section_wins", "[X]\nK=1\n[Y]\n[X]\nK=2\nL=3\n", "X", "L", nullptr},
        ReadCase{"other_section", "[X]\nK=1\n[Y]\nK=2\n", "Y", "K", "2"},
        ReadCase{"comment", "[X]\n;K=1\n", "X", ";K", nullptr},
        ReadCase{"key_before_sections", "K=1\n[X]\n", "X", "K", nullptr},
        ReadCase{"missing_section", "[X]\nK=1\n", "Z", "K", nullptr},
        ReadCase{"binary_bytes", kBinaryText, "X", "K",
                 "a\x01\xff"
                 "b"},
        ReadCase{"nul_in_value", kBinaryText, "X", "J", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Profile, LongLineKeepsItsWholeValue) {
    auto ini = IniFile::Parse("[X]\nK=" + std::string(100000, 'v') + "\n");
    EXPECT_EQ(ini.GetString("X", "K", "").size(), 100000u);
}

// The ordered reader keeps what the keyed one folds away: sections and keys in file order,
// repeats, names as written and quotes; it skips comments (';' and '#'), lines without '='
// and anything before the first section.
TEST(Profile, SectionsInOrderKeepOrderRepeatsAndSpelling) {
    // Doc1 and doc1 differ only in case and must stay two sections, which makes four with FEED and
    // empty. Doc1 keeps two entries, as the comments and the line without '=' add none.
    const auto sections = kx72::profile::SectionsInOrder(
        "\xEF\xBB\xBFK=before any section\r\n"
        "[ Doc1 ]\r\n; comment\n# comment\nFront = a.jpg \nno equals sign\nFRONT=b.jpg\n"
        "[FEED]\nLOOP=0\n[doc1\nCodeline=\"<1<\"\n\n[empty]");
    // The size assertions end the test before an index could run past a list that came out too
    // short.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].name, "Doc1");
    ASSERT_EQ(sections[0].entries.size(), 2u);
    EXPECT_EQ(sections[0].entries[0].key, "Front");
    EXPECT_EQ(sections[0].entries[0].value, "a.jpg");
    EXPECT_EQ(sections[0].entries[1].key, "FRONT");
    EXPECT_EQ(sections[0].entries[1].value, "b.jpg");
    EXPECT_EQ(sections[1].name, "FEED");
    EXPECT_EQ(sections[2].name, "doc1");  // a section line without ']' names the rest
    ASSERT_EQ(sections[2].entries.size(), 1u);
    EXPECT_EQ(sections[2].entries[0].value, "\"<1<\"");
    EXPECT_EQ(sections[3].name, "empty");
    EXPECT_TRUE(sections[3].entries.empty());
}

struct IntCase {
    const char* text;
    int32_t expected;
};

// The default of 777 separates a missing key from a value without a leading number: "abc" and ""
// must give 0, and only the absent key gives 777. "0x10" stops at the x and gives 0, and numbers
// out of range are clamped to the nearest limit of int32_t.
TEST(Profile, IntegersAreLeadingDecimalNumbers) {
    const IntCase cases[] = {{"42", 42},
                             {"  -17", -17},
                             {"+8", 8},
                             {"12abc", 12},
                             {"abc", 0},
                             {"", 0},
                             {"0x10", 0},
                             {"- 5", 0},
                             {"99999999999", INT32_MAX},
                             {"-99999999999", INT32_MIN},
                             {"2147483647", INT32_MAX},
                             {"-2147483648", INT32_MIN}};
    for (const IntCase& c : cases) {
        // The direct call is what tests leading blanks, since parsing a file already trims them
        // from "  -17".
        EXPECT_EQ(kx72::profile::ParseLeadingInt(c.text), c.expected) << c.text;
        auto ini = IniFile::Parse(std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.GetInt("S", "K", 777), c.expected) << c.text;
    }
    EXPECT_EQ(IniFile::Parse("[S]\n").GetInt("S", "K", 777), 777);
}

// The size counts the NUL, the returned length doesn't: size 4 holds "abc" and returns 3, and size
// 9 is the smallest that takes all eight letters.
TEST(Profile, TextIsCutToItsBufferWithTheNul) {
    auto ini = IniFile::Parse("[S]\nK=abcdefgh\n");
    struct {
        size_t size;
        const char* expected;
    } cases[] = {{1, ""}, {4, "abc"}, {9, "abcdefgh"}, {20, "abcdefgh"}};
    for (const auto& c : cases) {
        char buffer[32];
        // The '#' fill makes a write at `buffer[c.size]` visible. Sizes in the table must
        // therefore stay below 32.
        std::memset(buffer, '#', sizeof buffer);
        size_t n = ini.GetString("S", "K", "dflt", buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(n, std::strlen(c.expected));
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer of " << c.size;
    }
    // Defaults are cut like values: eight bytes leave room for the seven letters of "default". A
    // null default counts as empty text.
    char buffer[8];
    ini.GetString("S", "missing", "default-long", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "default");
    ini.GetString("S", "missing", nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

class ProfileFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // One folder per test; a parameterized test's name ("Case/3") must not nest it.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps test programs running at the same time apart. Only the folder is
        // created, so `path_` names no file until a test writes one.
        dir_ = std::filesystem::temp_directory_path() /
               ("kx72_profile_" + std::to_string(getpid()) + "_" + name);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "test.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Get() {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(ProfileFile, MissingFileGivesDefaults) {
    EXPECT_EQ(kx72::profile::IniFile::Load(path_).GetInt("S", "K", 5), 5);
    char buffer[8];
    kx72::profile::ReadString(path_, "S", "K", "d", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "d");
}

// An empty `before` means that no file exists yet, and a null `value` asks for the key to be
// removed. `after` is the whole file, byte for byte.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// The parameter comes from `WithParamInterface` because `ProfileFile` already derives from `Test`;
// `TestWithParam` would bring in a second `Test` base.
class WriteTest : public ProfileFile, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, KeepsEveryOtherLine) {
    const WriteCase& c = GetParam();
    if (!c.before.empty()) Put(c.before);
    ASSERT_TRUE(kx72::profile::WriteString(path_, c.section, c.key, c.value));
    EXPECT_EQ(Get(), c.after);
}

// A replaced line takes the caller's spelling and loses its blanks: "dpi = 300" becomes "DPI=200",
// while the section line stays as it was. A new key goes before the blank line that ends its
// section, and a last line without a newline gets one before a section is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTest,
    ::testing::Values(
        WriteCase{"creates_file", "", "IMAGE", "DPI", "200", "[IMAGE]\nDPI=200\n"},
        WriteCase{"replaces_key", "; head\n[IMAGE]\ndpi = 300\nCUT=3\n", "image", "DPI", "200",
                  "; head\n[IMAGE]\nDPI=200\nCUT=3\n"},
        WriteCase{"adds_key_after_last_line", "[A]\nX=1\n\n[B]\nY=2\n", "A", "Z", "9",
                  "[A]\nX=1\nZ=9\n\n[B]\nY=2\n"},
        WriteCase{"adds_section", "[A]\nX=1", "B", "Y", "2", "[A]\nX=1\n[B]\nY=2\n"},
        WriteCase{"keeps_crlf", "[A]\r\nX=1\r\n", "A", "Y", "2", "[A]\r\nX=1\r\nY=2\r\n"},
        WriteCase{"keeps_bom", "\xEF\xBB\xBF[A]\nX=1\n", "A", "X", "5", "\xEF\xBB\xBF[A]\nX=5\n"},
        WriteCase{"removes_key", "[A]\nX=1\nY=2\n", "A", "X", nullptr, "[A]\nY=2\n"},
        WriteCase{"first_section_only", "[A]\nX=1\n[A]\nX=2\n", "A", "X", "3",
                  "[A]\nX=3\n[A]\nX=2\n"}),
    [](const auto& info) { return info.param.name; });

// Each of these would read back as something else: a line break starts a new line, "K=V" would
// split at its first '=', and ";c" would be a comment. A refusal must also leave the file
// unchanged.
TEST_F(ProfileFile, RefusesNamesAndValuesThatBreakTheFile) {
    Put("[A]\nX=1\n");
    struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {{"A", "X", "1\n[EVIL]\nY=2"},
                   {"A", "X", "1\rY=2"},
                   {"A", "K=V", "1"},
                   {"A]", "X", "1"},
                   {"", "X", "1"},
                   {"A", "", "1"},
                   {"A", "[B", "1"},
                   {"A", ";c", "1"}};
    for (const auto& r : refused) {
        EXPECT_FALSE(kx72::profile::WriteString(path_, r.section, r.key, r.value)) << r.key;
    }
    EXPECT_EQ(Get(), "[A]\nX=1\n");
}

// The three writes take different paths: the first creates the file, the second adds a key to its
// section and the third adds a section.
TEST_F(ProfileFile, WrittenValuesReadBack) {
    ASSERT_TRUE(kx72::profile::WriteString(path_, "LOG", "TRACELEVEL", "7"));
    ASSERT_TRUE(kx72::profile::WriteString(path_, "LOG", "FILENAME", "x.log"));
    ASSERT_TRUE(kx72::profile::WriteString(path_, "IMAGE", "DPI", "600"));
    auto ini = IniFile::Load(path_);
    EXPECT_EQ(ini.GetInt("log", "tracelevel", 0), 7);
    EXPECT_EQ(ini.GetString("LOG", "FILENAME", ""), "x.log");
    EXPECT_EQ(ini.GetInt("IMAGE", "DPI", 0), 600);
}

// Inputs that are no settings file: each gives the defaults, at once and without
// reading without end (/dev/zero grew the process by hundreds of megabytes, a FIFO
// without a writer blocked the open for ever).
struct InputCase {
    const char* name;
    // A function rather than a finished path, because the folder exists only once `SetUp` has run.
    std::function<std::string(const std::filesystem::path& dir)> make;  // returns the path
    int expected;  // K of [S], 5 being the default
};

std::string WithKeyThenPadding(const std::filesystem::path& dir, size_t size) {
    const std::string path = (dir / "big.ini").string();
    std::string text = "[S]\nK=7\n";
    // Pads to exactly `size` bytes with one long comment line. A size below 8 would cut into the
    // key.
    text.resize(size, ';');
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class ProfileInputs : public ProfileFile, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ProfileInputs, OnlyBoundedRegularFilesAreRead) {
    const std::string path = GetParam().make(dir_);
    const auto run = kx72::test::RunBounded(
        [&] { return IniFile::Load(path).GetInt("S", "K", 5); }, 20, 512u << 20);
    // Checked first, since `value` means something only when the call came back.
    ASSERT_TRUE(run.returned) << run.how;
    EXPECT_EQ(run.value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProfileInputs,
    ::testing::Values(
        InputCase{"dev_zero", [](const auto&) { return std::string("/dev/zero"); }, 5},
        InputCase{"fifo",
                  [](const std::filesystem::path& dir) {
                      const std::string path = (dir / "fifo.ini").string();
                      // EXPECT rather than ASSERT, because a fatal assertion can't be used in a
                      // function that returns a value.
                      EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600));
                      return path;
                  },
                  5},
        InputCase{"folder", [](const std::filesystem::path& dir) { return dir.string(); }, 5},
        InputCase{"over_the_limit",
                  [](const std::filesystem::path& dir) {
                      // One byte over the limit gives the default although K=7 stands at the very
                      // start, so a file that is too long must be rejected whole, not read in
                      // part.
                      return WithKeyThenPadding(dir, kx72::profile::kMaxFileSize + 1);
                  },
                  5},
        InputCase{"at_the_limit",
                  [](const std::filesystem::path& dir) {
                      return WithKeyThenPadding(dir, kx72::profile::kMaxFileSize);
                  },
                  7},
        InputCase{"link_to_a_settings_file",
                  [](const std::filesystem::path& dir) {
                      std::ofstream(dir / "real.ini") << "[S]\nK=7\n";
                      // The relative target is resolved from the folder of the link, not from the
                      // working directory.
                      std::filesystem::create_symlink("real.ini", dir / "link.ini");
                      return (dir / "link.ini").string();
                  },
                  7}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing refuses what it can't read whole, and never waits on a FIFO.
TEST_F(ProfileFile, WriteLeavesWhatItCannotReadAlone) {
    const std::string fifo = (dir_ / "fifo.ini").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto run = kx72::test::RunBounded(
        [&] { return int(kx72::profile::WriteString(fifo, "S", "K", "1")); });
    ASSERT_TRUE(run.returned) << run.how;
    // 0 is `WriteString` returning false: the write was refused, not merely ended.
    EXPECT_EQ(run.value, 0);

    const std::string big = WithKeyThenPadding(dir_, kx72::profile::kMaxFileSize + 10);
    const auto before = std::filesystem::file_size(big);
    EXPECT_FALSE(kx72::profile::WriteString(big, "S", "K", "1"));
    EXPECT_EQ(std::filesystem::file_size(big), before);
}

// A new settings file is readable by all and writable by its owner only, whatever
// the umask lets through.
TEST_F(ProfileFile, NewFileIsNeverWritableByOthers) {
    // With no umask, the mode found below is the one the library asked for. The umask belongs to
    // the whole process, so it is put back before the first assertion that could leave the test.
    const mode_t saved = ::umask(0);
    const bool written = kx72::profile::WriteString(path_, "S", "K", "1");
    ::umask(saved);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(0, ::stat(path_.c_str(), &info));
    // The mask drops the file type bits, which `st_mode` also holds.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
