// The imaging steps together with the frame: tables from the configuration
// file reader, and the step traces in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace_log.h"
#include "scanner_lib/imaging/convert.h"
#include "scanner_lib/imaging/rotate.h"
#include "scanner_lib/imaging/tone_tables.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

// Gives a test a folder of its own and deletes it with everything inside on scope exit. The
// process id in the name keeps parallel test processes apart, but two objects alive in one process
// would share the folder, and the first one destroyed would remove it for both.
class TempFolder {
  public:
    TempFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("kx72_imaging_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Returns an empty string when the file cannot be opened, so a lost log shows up in the caller as
// a missing first trace line.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ImagingWithFrame, TablesFromTheConfigurationFile) {
    TempFolder dir;
    const std::string ini = dir.File("kx72lib.ini");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadAdjustSections opens it.
    std::ofstream(ini) << "[ADJUST_FG]\nMODE=1\nVAL010=300\nVAL012=-5\n"
                          "[ADJUST_FR]\nMODE=2\n";
    Params params;
    ReadAdjustSections(ini.c_str(), params);
    BuildToneTables(params.adjust);
    const uint8_t* green = ToneTable(SIDE_FRONT, TONE_GREEN);
    EXPECT_EQ(green[10], 255) << "300 is clamped";
    EXPECT_EQ(green[11], 11) << "a missing value keeps its index";
    EXPECT_EQ(green[12], 0) << "-5 is clamped";
    const uint8_t* red = ToneTable(SIDE_FRONT, TONE_RED);
    EXPECT_EQ(red[40], 28) << "the default curve";
    EXPECT_EQ(ToneTable(SIDE_REAR, TONE_GREEN)[10], 10) << "no rear section: identity";
    // The tone tables outlive this test, so the identity curves are put back for whatever runs
    // next in the process. The checks above are EXPECT, which carries on after a mismatch, so this
    // line is still reached.
    test::UseIdentityTones();
}

// Each step writes its entry and exit lines, in the order the steps run.
TEST(ImagingWithFrame, StepsTraceTheirNames) {
    TempFolder dir;
    const std::string log = dir.File("imaging.log");
    ASSERT_EQ(LogOpen(log.c_str(), LOG_MODE_LINEFEED | LOG_MODE_TRUNCATE, 2, kTraceVersion, 12), 1);
    test::UseIdentityTones();
    const test::Bytes raw = test::RandomBytes(30 * 9, 1);
    test::Bytes out(30 * 9 * 4);
    // width goes in as the raw row length and comes back as the converted one, while lines is
    // purely a result. Both then describe the image to RotateImage and FixWidth.
    int32_t width = 30, lines = 0;
    ASSERT_EQ(ManageImg(ORIENT_LINES_ONLY, SIDE_FRONT, 300, 400, 400, int64_t(raw.size()),
                        raw.data(), out.data(), out.size(), IMAGE_GREY_RED, width, lines, 1),
              KXLIB_OK);
    Params settings;
    settings.ROTATION = 90;
    // This buffer comes from malloc because the rotation and padding steps may replace it. The
    // converted pixels are not copied in, since only the log is checked.
    auto* image = static_cast<uint8_t*>(std::malloc(out.size()));
    ASSERT_EQ(RotateImage(0, settings, IMAGE_GREY_RED, width, lines, 400, image), KXLIB_OK);
    FixWidth(image, width, lines, IMAGE_GREY_RED);
    std::free(image);
    // The log is closed before it is read back, so that the last lines are in the file.
    LogClose();

    const std::string text = ReadAll(log);
    const std::vector<std::string> expected = {"ManageImg IN",
                                               "memcpySpecial IN",
                                               "memcpySpecial OUT",
                                               "memcpyExpand400 IN",
                                               "memcpyExpand300x400 OUT",
                                               "ManageImg OUT",
                                               "RotateImage IN",
                                               "width  mm=",
                                               "height mm=",
                                               "rotation=",
                                               "RotateImage OUT",
                                               "FixWidth IN",
                                               "FixWidth OUT"};
    // Each search starts behind the previous match, which enforces the order but allows other text
    // in between: "memcpySpecial OUT" counts only after the end of "memcpySpecial IN".
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order in\n"
                                            << text;
        at = found + line.size();
    }
}

}  // namespace
}  // namespace kx72
