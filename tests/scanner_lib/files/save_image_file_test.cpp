// Choosing the writer and the file name: SaveImageFile and kxSaveFormat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/files/image_files.h"
#include "tests/scanner_lib/files/files_test_support.h"

namespace kx72 {
namespace {

using test::ScratchDir;

// Checks which writer, file name and result code a saved side image gets, both through
// SaveImageFile, which takes its settings as an argument, and through kxSaveFormat and SaveFormat,
// which work from the global GBL_params. SettingsFor builds the starting settings for both paths,
// with different name patterns for front and rear so that a name shows which slot it came from.
// The SaveFormatExport fixture swaps those settings into the global and puts the old ones back
// afterwards. Files go into a scratch folder, and FilesIn counts its entries to show that a
// refused call left nothing there.
Params SettingsFor(const std::string& folder) {
    Params settings;
    settings.DPI = 300;
    settings.TIFFPHOTOMETRIC = 2;
    std::strcpy(settings.FORMATNAME[FRONTIMAGE], "F%05d");
    std::strcpy(settings.FORMATNAME[REARIMAGE], "R%05d");
    std::snprintf(settings.DIRECTORY, sizeof settings.DIRECTORY, "%s", folder.c_str());
    settings.SUBFORMAT[FRONTIMAGE] = 80;
    return settings;
}

// Counts the direct entries, subfolders included but not their contents. A folder that does not
// exist makes the iterator throw, so this is for existing folders only.
size_t FilesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(SaveImageFile, EveryFormatCode) {
    struct Case {
        int code;
        const char* extension;  // null: nothing written
        int result;             // 0: elapsed milliseconds (0 or more)
    };
    const Case cases[] = {
        {0, nullptr, 0},     {1, ".raw", 0}, {2, ".bmp", 0},   {3, nullptr, -12},
        {4, ".tif", 0},      {5, ".jpg", 0}, {6, ".bmp", 0},   {7, ".tif", 0},
        {8, ".tif", 0},      {9, ".tif", 0}, {10, nullptr, 0}, {11, nullptr, -12},
        {255, nullptr, -12},
    };
    const test::SideImage grey = test::MakeGrey(120, 40), colour = test::MakeColour(120, 40);
    for (const Case& c : cases)
        for (const test::SideImage* image : {&grey, &colour}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " colour " << image->colour);
            ScratchDir dir;
            Params settings = SettingsFor(dir.path());
            // The format code travels in the side's Cameras slot, one byte wide here, so 255 is
            // the largest code this table can try.
            settings.Cameras[FRONTIMAGE] = static_cast<uint8_t>(c.code);
            char path[kImagePathSize] = "untouched";
            const int result =
                SaveImageFile(path, sizeof path, settings, 7, FRONTIMAGE, image->type(), image->w,
                              image->h, image->pixels.data());
            // The table's row for code 4 holds for the grey image only; with colour the same code
            // must give -12 and no file.
            const bool g4Colour = c.code == 4 && image->colour;  // the scan engine never asks
            if (c.result < 0 || g4Colour) {
                EXPECT_EQ(g4Colour ? -12 : c.result, result);
            } else {
                EXPECT_GE(result, 0);
            }
            if (c.extension == nullptr || g4Colour) {
                EXPECT_EQ(0u, FilesIn(dir.path()));
                // Codes 0 and 10 succeed without writing and must leave the caller's buffer alone.
                // Code 4 with colour gets here too, since its row says 0: although refused, it
                // must not touch the buffer either.
                if (c.result == 0) {
                    EXPECT_STREQ("untouched", path);
                }
                continue;
            }
            // The pattern F%05d with counter 7 gives F00007, and the extension comes from the
            // format code. The / binds tighter than the +, so the folder is joined first.
            EXPECT_EQ(dir / "F00007" + c.extension, std::string(path));
            EXPECT_TRUE(test::Exists(path));
            EXPECT_EQ(1u, FilesIn(dir.path()));
        }
}

TEST(SaveImageFile, NamesAndSlots) {
    ScratchDir dir;
    const test::SideImage grey = test::MakeGrey(16, 8);
    struct Case {
        const char* what;
        int side, counter;
        const char* frontPattern;
        const char* expectedName;  // null: refused with -3
    };
    // For the cut name, %070d with counter 1 gives 69 zeros and a 1. Keeping the first 63
    // characters drops the 1, and the extension is added after the cut, so it survives whole.
    const Case cases[] = {
        {"front default", FRONTIMAGE, 7, "F%05d", "F00007.bmp"},
        {"rear slot", REARIMAGE, 12, "F%05d", "R00012.raw"},
        {"no conversion", FRONTIMAGE, 3, "same", "same.bmp"},
        {"cut to 63", FRONTIMAGE, 1, "%070d",
         "000000000000000000000000000000000000000000000000000000000000000.bmp"},
        {"unsafe pattern", FRONTIMAGE, 1, "%s%s%n", nullptr},
        {"bad side", 2, 1, "F%05d", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params settings = SettingsFor(dir.path());
        // The two slots get different formats, so the extension shows whose was used: .bmp for the
        // front, .raw for the rear.
        settings.Cameras[FRONTIMAGE] = 2;
        settings.Cameras[REARIMAGE] = 1;
        // Only the front slot takes the case's pattern. The rear case keeps R%05d from
        // SettingsFor, hence R00012.
        std::strcpy(settings.FORMATNAME[FRONTIMAGE], c.frontPattern);
        char path[kImagePathSize] = {};
        const int result = SaveImageFile(path, sizeof path, settings, c.counter, c.side, 0, 16, 8,
                                         grey.pixels.data());
        if (c.expectedName == nullptr) {
            EXPECT_EQ(-3, result);
            continue;
        }
        EXPECT_GE(result, 0);
        EXPECT_EQ(dir / c.expectedName, std::string(path));
        EXPECT_TRUE(test::Exists(path));
    }
}

// No folder set (the library not initialised): the current folder, never "/".
TEST(SaveImageFile, EmptyFolderMeansTheCurrentOne) {
    ScratchDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Params settings = SettingsFor("");
    settings.Cameras[FRONTIMAGE] = 1;
    const test::SideImage grey = test::MakeGrey(4, 4);
    char path[kImagePathSize] = {};
    const int result =
        SaveImageFile(path, sizeof path, settings, 3, FRONTIMAGE, 0, 4, 4, grey.pixels.data());
    // The current folder belongs to the whole process, so it is put back before any check. The
    // returned path is relative and no longer leads to the file from here, which is why the file
    // is looked up through dir.
    std::filesystem::current_path(before);
    EXPECT_GE(result, 0);
    EXPECT_STREQ("./F00003.raw", path);
    EXPECT_TRUE(test::Exists(dir / "F00003.raw"));
}

TEST(SaveImageFile, PathThatDoesNotFitIsRefused) {
    ScratchDir dir;
    const test::SideImage grey = test::MakeGrey(16, 8);
    Params settings = SettingsFor(dir.path());
    settings.Cameras[FRONTIMAGE] = 2;
    const std::string full = dir / "F00001.bmp";
    std::vector<char> path(full.size());  // one byte short of the NUL
    EXPECT_EQ(-3, SaveImageFile(path.data(), path.size(), settings, 1, FRONTIMAGE, 0, 16, 8,
                                grey.pixels.data()));
    // The length has to be checked before the file is created, or a refused call would leave an
    // image behind.
    EXPECT_EQ(0u, FilesIn(dir.path()));
    // One byte more makes room for the NUL, so the same call must now succeed; this pins the limit
    // from both sides.
    path.resize(full.size() + 1);
    EXPECT_GE(SaveImageFile(path.data(), path.size(), settings, 1, FRONTIMAGE, 0, 16, 8,
                            grey.pixels.data()),
              0);
    EXPECT_EQ(full, std::string(path.data()));
}

TEST(SaveImageFile, UnwritableFolderGivesFileWritingError) {
    const test::SideImage grey = test::MakeGrey(16, 8);
    // These are the codes that write a file. Codes 0 and 10 never touch the folder, and code 3 is
    // refused with -12 whatever the folder is.
    for (int code : {1, 2, 4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(code);
        Params settings = SettingsFor("/nonexistent-kx72-folder");
        settings.Cameras[FRONTIMAGE] = static_cast<uint8_t>(code);
        char path[kImagePathSize];
        EXPECT_EQ(-3, SaveImageFile(path, sizeof path, settings, 1, FRONTIMAGE, 0, 16, 8,
                                    grey.pixels.data()));
    }
}

// kxSaveFormat on a private copy of the configuration.
class SaveFormatExport : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = GBL_params;
        GBL_params = SettingsFor(dir_.path());
        GBL_params.SUBFORMAT[FRONTIMAGE] = 200;  // configured threshold
    }
    // Runs even when a fatal assertion ends the test early, so the changed global never reaches
    // the next test.
    void TearDown() override { GBL_params = saved_; }
    ScratchDir dir_;
    Params saved_;
};

TEST_F(SaveFormatExport, SubformatAndPatternOverrideOnlyTheCopy) {
    // One grey pixel of 180 among white: black under threshold 200, white under 100.
    std::vector<uint8_t> pixels(16 * 4, 255);
    pixels[0] = 180;
    const Params before = GBL_params;
    struct Case {
        int subformat;
        const char* pattern;
        const char* name;
        bool black;
    };
    const Case cases[] = {
        {0, nullptr, "F00001.tif", true},  // configured threshold 200 and pattern
        {-5, "g4-%d", "g4-1.tif", true},   // 0 or less keeps the configured one
        {100, "g4-%d-100", "g4-1-100.tif", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[kImagePathSize] = {};
        ASSERT_GE(
            kxSaveFormat(path, 4, c.subformat, c.pattern, 1, FRONTIMAGE, 0, 16, 4, pixels.data()),
            0);
        EXPECT_EQ(dir_ / c.name, std::string(path));
        const test::Picture picture = test::ReadTiffRgb(path);
        ASSERT_EQ(16, picture.w);
        EXPECT_EQ(c.black ? 0 : 255, picture.At(0, 3));  // buffer row 0 is the bottom line
        EXPECT_EQ(255, picture.At(1, 3));
    }
    // Compares the whole structure byte by byte, so an override that leaked into any field of the
    // global would show.
    EXPECT_EQ(0, std::memcmp(&before, &GBL_params, sizeof before));
}

TEST_F(SaveFormatExport, PatternWithoutConversionGivesOneName) {
    const test::SideImage grey = test::MakeGrey(8, 8);
    char first[kImagePathSize] = {}, second[kImagePathSize] = {};
    ASSERT_GE(kxSaveFormat(first, 2, 0, "fixed", 1, FRONTIMAGE, 0, 8, 8, grey.pixels.data()), 0);
    ASSERT_GE(kxSaveFormat(second, 2, 0, "fixed", 2, FRONTIMAGE, 0, 8, 8, grey.pixels.data()), 0);
    EXPECT_STREQ(first, second);
}

TEST_F(SaveFormatExport, RefusedArguments) {
    const test::SideImage grey = test::MakeGrey(8, 8);
    // These lengths sit on either side of the limit: a pattern of 79 characters is accepted, one
    // of 80 is refused.
    const std::string longest(79, 'n'), tooLong(80, 'n');
    struct Case {
        const char* what;
        bool nullPath;
        int format;
        const char* pattern;
        int side;
        int result;
    };
    // In this table -100, -103 and -105 point at the bad argument, counted from zero: path is 0,
    // pattern 3, side 5. An unknown format gives -12 instead. Format 258 must be tested at full
    // width, since 258 - 256 = 2 would pass as a bitmap.
    const Case cases[] = {
        {"null path", true, 2, nullptr, 0, -100},
        {"format string attack", false, 2, "%s%s%s%n", 0, -103},
        {"two conversions", false, 2, "%d%d", 0, -103},
        {"80 characters", false, 2, tooLong.c_str(), 0, -103},
        {"side 2", false, 2, nullptr, 2, -105},
        {"side -1", false, 2, nullptr, -1, -105},
        {"format 3", false, 3, nullptr, 0, -12},
        {"format 258 (wraps to 2 in a byte)", false, 258, nullptr, 0, -12},
        {"format -1", false, -1, nullptr, 0, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char path[kImagePathSize] = {};
        EXPECT_EQ(c.result, kxSaveFormat(c.nullPath ? nullptr : path, c.format, 0, c.pattern, 1,
                                         c.side, 0, 8, 8, grey.pixels.data()));
    }
    EXPECT_EQ(0u, FilesIn(dir_.path()));
    char path[kImagePathSize] = {};
    EXPECT_GE(kxSaveFormat(path, 2, 0, longest.c_str(), 1, FRONTIMAGE, 0, 8, 8, grey.pixels.data()),
              0);
    EXPECT_EQ(dir_ / std::string(63, 'n') + ".bmp", std::string(path));
}

// The longest path kxSaveFormat can give, a folder of 511 characters and a name of 63,
// fits the size the header states; the buffer is allocated at exactly that size, so a
// write past it is caught by the address sanitizer.
TEST_F(SaveFormatExport, LongestPathFitsTheStatedSize) {
    std::string folder = dir_.path();
    for (int left = 511 - static_cast<int>(folder.size()); left > 0;) {
        // Each pass adds a slash and up to 200 characters. With 202 left, a part of 200 would
        // leave 1, so it becomes 199; that uses 200 and leaves 2, just enough for a slash and one
        // letter.
        int part = std::min(200, left - 1);
        if (left - (part + 1) == 1) --part;  // never leave room for "/" alone
        folder += "/" + std::string(static_cast<size_t>(part), 'd');
        // create_directory makes only the last component, so each level must be created before the
        // next is added.
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
        left -= part + 1;
    }
    ASSERT_EQ(511u, folder.size());
    std::snprintf(GBL_params.DIRECTORY, sizeof GBL_params.DIRECTORY, "%s", folder.c_str());
    const test::SideImage grey = test::MakeGrey(8, 8);
    const std::string pattern(79, 'n');  // cut to a name of 63 characters
    const std::unique_ptr<char[]> path(new char[KX72_SAVE_PATH_SIZE]);
    for (int format : {1, 2, 5, 7}) {
        SCOPED_TRACE(format);
        ASSERT_GE(kxSaveFormat(path.get(), format, 0, pattern.c_str(), 1, FRONTIMAGE, 0, 8, 8,
                               grey.pixels.data()),
                  0);
        // The path is 511 characters of folder, a slash, 63 of name and 4 of extension, 579 in
        // all. The four formats tried all have extensions of that length.
        EXPECT_EQ(size_t{KX72_SAVE_PATH_SIZE} - 1, std::strlen(path.get()));
        EXPECT_TRUE(std::filesystem::is_regular_file(path.get()));
    }
}

// A path that would not fit the buffer is refused as a bad first argument: nothing is
// written past the buffer, it holds no cut name, and no file is made.
TEST_F(SaveFormatExport, PathLongerThanTheBufferIsRefused) {
    const test::SideImage grey = test::MakeGrey(8, 8);
    const std::string expected = dir_ / "F00001.bmp";
    struct Case {
        size_t size;
        int result;
    };
    // The first size holds the path and its NUL exactly, the second lacks one byte for the NUL,
    // and the third has room for an empty string only.
    const Case cases[] = {{expected.size() + 1, 0}, {expected.size(), -100}, {1, -100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::unique_ptr<char[]> path(new char[c.size]);
        // Filling the buffer with a visible character proves that the NUL found after a refusal
        // was written by the call.
        std::memset(path.get(), '#', c.size);
        const int result = SaveFormat(path.get(), c.size, 2, 0, nullptr, 1, FRONTIMAGE, 0, 8, 8,
                                      grey.pixels.data());
        if (c.result == 0) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(expected, std::string(path.get()));
            // The folder is shared by all cases, so this file must go before a refused case can
            // expect an empty one.
            ASSERT_EQ(0, std::remove(expected.c_str()));
        } else {
            EXPECT_EQ(c.result, result);
            EXPECT_EQ('\0', path[0]);
            EXPECT_EQ(0u, FilesIn(dir_.path()));
        }
    }
}

}  // namespace
}  // namespace kx72
