// The backend's pieces without a device: kx72.conf, the status table, frames, options.
#include <gtest/gtest.h>
#include <sane/saneopts.h>

#include <cstring>
#include <string>
#include <vector>

#include "sane_backend/backend_config.h"
#include "sane_backend/frame.h"
#include "sane_backend/options.h"
#include "sane_backend/status_map.h"

namespace kx72::sane {
namespace {

// Exercises the scanner backend's building blocks by calling them directly: config text becomes
// settings, library results become SANE statuses, bottom-up images become frames that a reader
// hands out in pieces, and the option table answers Control calls. Most tests walk a table of
// inputs and expected outcomes and stream the input into the failure message, so a failing row can
// be found. The option tests set values through Control and then look at Settings or Estimate, the
// two views derived from the stored options. Tests share no objects, so they can run in any order.
TEST(SaneBackendConfig, ReadsEachSettingAndSkipsWhatItDoesNotKnow) {
    // A refused or unknown line leaves the default in place: a wait of 0, -5, 12x or 600001 still
    // gives 3000, and pocket 2 still gives 1. A # starts a comment that runs to the line's end,
    // tabs separate as spaces do, a trailing carriage return is dropped, and spaces inside a path
    // are kept.
    struct Case {
        const char* text;
        std::string library_config;
        int wait_ms;
        int pocket;
        std::string checks_file;  // as ChecksFile gives it
    } cases[] = {
        {"", "", 3000, 1, ""},
        {"config /etc/kx72/kx72lib.ini\nwait 250\npocket 0\n", "/etc/kx72/kx72lib.ini", 250, 0,
         "/etc/kx72/kx72lib.ini"},
        {"  config   a b.ini  # a comment\n", "a b.ini", 3000, 1, "a b.ini"},
        {"# wait 10\nwait\t40\r\n", "", 40, 1, ""},
        {"wait 0\nwait -5\nwait 12x\nwait 600001\npocket 2\n", "", 3000, 1, ""},
        {"colour red\nconfig\nchecks\n", "", 3000, 1, ""},
        {"config a.ini\nchecks /etc/kx72/limits.ini\n", "a.ini", 3000, 1,
         "/etc/kx72/limits.ini"},
    };
    for (const Case& c : cases) {
        const BackendConfig config = ParseBackendConfig(c.text);
        EXPECT_EQ(config.library_config, c.library_config) << c.text;
        // Without a checks line the limits come from the library's own config file, so the second
        // row expects the same path twice. A checks line replaces it, as in the last row.
        EXPECT_EQ(ChecksFile(config), c.checks_file) << c.text;
        EXPECT_EQ(config.wait_ms, c.wait_ms) << c.text;
        EXPECT_EQ(config.pocket, c.pocket) << c.text;
    }
}

TEST(SaneBackendConfig, FoldersFollowSaneConfigDir) {
    using V = std::vector<std::string>;
    // An unset variable and an empty one both mean the default folder alone.
    EXPECT_EQ(ConfigFolders(nullptr, "/etc/sane.d"), V{"/etc/sane.d"});
    EXPECT_EQ(ConfigFolders("", "/etc/sane.d"), V{"/etc/sane.d"});
    EXPECT_EQ(ConfigFolders("/a", "/etc/sane.d"), V{"/a"});
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(ConfigFolders("/a:/b", "/etc/sane.d"), (V{"/a", "/b"}));
    // The trailing colon appends the default folder after the listed ones, while the empty entry
    // between two colons is dropped.
    EXPECT_EQ(ConfigFolders("/a::/b:", "/etc/sane.d"), (V{"/a", "/b", "/etc/sane.d"}));
}

TEST(SaneStatusMap, LibraryResultsGiveTheirClosestStatus) {
    // Both positive results count as good, but 0 is an I/O error, as are the negative codes that
    // have no closer status, such as -7 and -1.
    const struct {
        int result;
        SANE_Status status;
    } cases[] = {
        {1, SANE_STATUS_GOOD},          {42, SANE_STATUS_GOOD},
        {-18, SANE_STATUS_NO_DOCS},     {-23, SANE_STATUS_JAMMED},
        {-11, SANE_STATUS_DEVICE_BUSY}, {-99, SANE_STATUS_DEVICE_BUSY},
        {-22, SANE_STATUS_NO_MEM},      {-24, SANE_STATUS_INVAL},
        {-101, SANE_STATUS_INVAL},      {-7, SANE_STATUS_IO_ERROR},
        {-10, SANE_STATUS_IO_ERROR},    {-16, SANE_STATUS_IO_ERROR},
        {-1, SANE_STATUS_IO_ERROR},     {0, SANE_STATUS_IO_ERROR},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusFromResult(c.result), c.status) << c.result;
}

TEST(SaneFrame, BottomUpRowsComeOutTopDown) {
    // Three rows of two RGB pixels, bottom row first: row k holds the value 10 * k.
    std::vector<uint8_t> image;
    // Six bytes make one row of two RGB pixels, so the rows are packed without padding and the
    // image is 18 bytes long.
    for (int stored = 0; stored < 3; ++stored) image.insert(image.end(), 6, uint8_t(10 * stored));
    const auto frame = FrameFromBottomUp(image.data(), image.size(), 2, 3, 24);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->channels, 3);
    // The row stored last, with value 20, is the top of the picture and has to come out first.
    EXPECT_EQ(frame->pixels, (std::vector<uint8_t>{20, 20, 20, 20, 20, 20, 10, 10, 10, 10, 10, 10,
                                                   0, 0, 0, 0, 0, 0}));
    const SANE_Parameters p = frame->Parameters();
    EXPECT_EQ(p.format, SANE_FRAME_RGB);
    EXPECT_EQ(p.bytes_per_line, 6);
    EXPECT_EQ(p.pixels_per_line, 2);
    EXPECT_EQ(p.lines, 3);
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.last_frame, SANE_TRUE);
}

TEST(SaneFrame, SizesThatDoNotDescribeTheBytesAreRefused) {
    std::vector<uint8_t> image(24, 0);
    // Four by six pixels at 8 bits need exactly 24 bytes, so 23 bytes or a seventh row (28) must
    // fail. For -4 by -6 the product is again 24, so the signs need their own check. The last row
    // asks for 3 * 2^60 bytes, a product that does not fit in 32 bits.
    const struct {
        int width, rows, bits;
        std::size_t bytes;
    } cases[] = {
        {4, 6, 8, 24},  // the good one
        {4, 6, 8, 23},      {4, 7, 8, 24},       {0, 6, 8, 24},  {4, -6, 8, 24},
        {4, 3, 24, 24},     {4, 6, 16, 24},      {-4, -6, 8, 24},
        {0x40000000, 0x40000000, 24, 24},
    };
    for (const auto& c : cases) {
        const bool good = c.width == 4 && c.rows == 6 && c.bits == 8 && c.bytes == 24;
        EXPECT_EQ(FrameFromBottomUp(image.data(), c.bytes, c.width, c.rows, c.bits).has_value(),
                  good)
            << c.width << "x" << c.rows << "x" << c.bits << " in " << c.bytes;
    }
    // The sizes are the good ones here, so the null pointer alone causes the refusal.
    EXPECT_FALSE(FrameFromBottomUp(nullptr, 24, 4, 6, 8));
}

TEST(SaneFrame, ReaderDeliversEveryByteOnceInAnyPieces) {
    std::vector<uint8_t> image(7 * 5);
    // The values 0 to 34 are all different, so a lost, repeated or swapped byte shows up in the
    // comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    const auto frame = FrameFromBottomUp(image.data(), image.size(), 7, 5, 8);
    ASSERT_TRUE(frame);
    FrameReader reader(&*frame);
    std::vector<uint8_t> got;
    SANE_Byte piece[4];
    SANE_Int n = -1;
    // Asking for zero bytes succeeds with a count of 0 while data is left. The end is therefore
    // told by the return value and not by the count.
    ASSERT_TRUE(reader.Read(piece, 0, &n));
    EXPECT_EQ(n, 0);
    // The 35 bytes arrive in pieces of at most 4, which do not divide them evenly, so the last
    // piece is shorter than the buffer.
    while (reader.Read(piece, sizeof piece, &n)) {
        ASSERT_LE(n, static_cast<SANE_Int>(sizeof piece));
        got.insert(got.end(), piece, piece + n);
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, frame->pixels);
    EXPECT_TRUE(reader.Finished());
    // A reader that was given no frame reports the end at once.
    EXPECT_FALSE(FrameReader().Read(piece, sizeof piece, &n));
}

// Options ----------------------------------------------------------------------------

SANE_Int FindOption(const Options& o, const char* name) {
    // Descriptors may have a null name, which strcmp must not be given, so the name is tested
    // first.
    for (SANE_Int i = 0; i < kOptionCount; ++i)
        if (o.Descriptor(i)->name && std::strcmp(o.Descriptor(i)->name, name) == 0) return i;
    return -1;
}

TEST(SaneOptions, StandardNamesAndKinds) {
    Options o;
    SANE_Word count = 0;
    // By the SANE standard option 0 holds the number of options, itself included, and frontends
    // read it to learn how far to ask.
    ASSERT_EQ(o.Control(0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(count, kOptionCount);
    EXPECT_EQ(o.Descriptor(kOptionCount), nullptr);
    EXPECT_EQ(o.Descriptor(-1), nullptr);
    const struct {
        const char* name;
        SANE_Value_Type type;
        bool settable;
    } expected[] = {
        {SANE_NAME_SCAN_SOURCE, SANE_TYPE_STRING, true},
        {SANE_NAME_SCAN_MODE, SANE_TYPE_STRING, true},
        {SANE_NAME_SCAN_RESOLUTION, SANE_TYPE_INT, true},
        {SANE_NAME_SCAN_TL_X, SANE_TYPE_FIXED, true},
        {SANE_NAME_SCAN_TL_Y, SANE_TYPE_FIXED, true},
        {SANE_NAME_SCAN_BR_X, SANE_TYPE_FIXED, true},
        {SANE_NAME_SCAN_BR_Y, SANE_TYPE_FIXED, true},
        {"cut", SANE_TYPE_BOOL, true},
        {"micr-font", SANE_TYPE_STRING, true},
        {"codeline", SANE_TYPE_STRING, false},
    };
    for (const auto& e : expected) {
        const SANE_Int i = FindOption(o, e.name);
        ASSERT_GE(i, 0) << e.name;
        EXPECT_EQ(o.Descriptor(i)->type, e.type) << e.name;
        // The codeline is the one entry here that a frontend may read but not set.
        EXPECT_EQ(SANE_OPTION_IS_SETTABLE(o.Descriptor(i)->cap), e.settable) << e.name;
    }
}

TEST(SaneOptions, DefaultsAreFrontGreyThreeHundredWholeAreaCut) {
    Options o;
    const ScanSettings s = o.Settings();
    EXPECT_EQ(s.source, Source::kFront);
    EXPECT_FALSE(s.color);
    EXPECT_EQ(s.dpi, 300);
    // A size of 0 together with empty_area false stands for the whole area. The corner option
    // still shows a real edge to the frontend, 219 mm, as read back below.
    EXPECT_EQ(s.width_mm, 0);
    EXPECT_EQ(s.height_mm, 0);
    EXPECT_FALSE(s.empty_area);
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(s.font, MicrFont::kNone);
    SANE_Fixed br_x = 0;
    ASSERT_EQ(o.Control(kOptBrX, SANE_ACTION_GET_VALUE, &br_x, nullptr), SANE_STATUS_GOOD);
    // SANE_Fixed keeps 16 fraction bits, so 219.0 is stored as 219 * 65536 = 14352384.
    EXPECT_EQ(br_x, SANE_FIX(219.0));
}

TEST(SaneOptions, StringListsTakeOnlyTheirValues) {
    // The value has to match a list entry as a whole: "ADF" begins like two accepted sources and
    // is refused all the same.
    const struct {
        SANE_Int index;
        const char* value;
        SANE_Status status;
    } cases[] = {
        {kOptSource, "ADF Duplex", SANE_STATUS_GOOD}, {kOptSource, "ADF Back", SANE_STATUS_GOOD},
        {kOptSource, "Flatbed", SANE_STATUS_INVAL},   {kOptSource, "ADF", SANE_STATUS_INVAL},
        {kOptMode, "Color", SANE_STATUS_GOOD},        {kOptMode, "Lineart", SANE_STATUS_INVAL},
        {kOptMicrFont, "E13B", SANE_STATUS_GOOD},     {kOptMicrFont, "OCR-B", SANE_STATUS_INVAL},
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps a value accepted earlier from showing up in the
        // read-back.
        Options o;
        char buffer[64] = {};
        std::strcpy(buffer, c.value);
        EXPECT_EQ(o.Control(c.index, SANE_ACTION_SET_VALUE, buffer, nullptr), c.status) << c.value;
        char back[64] = {};
        ASSERT_EQ(o.Control(c.index, SANE_ACTION_GET_VALUE, back, nullptr), SANE_STATUS_GOOD);
        // The two sides must agree: an accepted value reads back as given, and a refused one must
        // not have been stored.
        EXPECT_EQ(std::string(back) == c.value, c.status == SANE_STATUS_GOOD) << c.value;
    }
    Options o;
    char duplex[] = "ADF Duplex", color[] = "Color", cmc7[] = "CMC7";
    o.Control(kOptSource, SANE_ACTION_SET_VALUE, duplex, nullptr);
    o.Control(kOptMode, SANE_ACTION_SET_VALUE, color, nullptr);
    o.Control(kOptMicrFont, SANE_ACTION_SET_VALUE, cmc7, nullptr);
    EXPECT_EQ(o.Settings().source, Source::kDuplex);
    EXPECT_TRUE(o.Settings().color);
    EXPECT_EQ(o.Settings().font, MicrFont::kCmc7);
    // The estimate follows the mode before anything is scanned.
    EXPECT_EQ(o.Estimate().format, SANE_FRAME_RGB);
}

TEST(SaneOptions, AStringWithoutItsEndIsNeverReadPastTheOptionSize) {
    Options o;
    const SANE_Int size = o.Descriptor(kOptSource)->size;
    // The block is exactly as long as the option and holds no terminating zero. A plain string
    // compare or strlen could run past its end, which AddressSanitizer would report.
    std::vector<char> unterminated(static_cast<std::size_t>(size), 'A');
    EXPECT_EQ(o.Control(kOptSource, SANE_ACTION_SET_VALUE, unterminated.data(), nullptr),
              SANE_STATUS_INVAL);
}

TEST(SaneOptions, NumbersAreRoundedOrClampedAndSaySo) {
    // Resolutions go to the nearest listed value, and a tie goes up: 240 becomes 200, while 250,
    // midway between 200 and 300, becomes 300. Values beyond either end are clamped, so 1200
    // becomes 600 and a corner at -3 mm becomes 0.
    const struct {
        SANE_Int index;
        SANE_Word asked, stored;
        bool inexact;
    } cases[] = {
        {kOptResolution, 300, 300, false},           {kOptResolution, 240, 200, true},
        {kOptResolution, 250, 300, true},
        {kOptResolution, 260, 300, true},            {kOptResolution, 50, 100, true},
        {kOptResolution, 1200, 600, true},           {kOptTlX, SANE_FIX(10), SANE_FIX(10), false},
        {kOptBrX, SANE_FIX(250), SANE_FIX(219), true}, {kOptBrY, SANE_FIX(400), SANE_FIX(360), true},
        {kOptTlY, SANE_FIX(-3), 0, true},
    };
    for (const auto& c : cases) {
        Options o;
        SANE_Word v = c.asked;
        SANE_Int info = 0;
        ASSERT_EQ(o.Control(c.index, SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(v, c.stored) << "the value taken goes back to the caller";
        SANE_Word back = -1;
        o.Control(c.index, SANE_ACTION_GET_VALUE, &back, nullptr);
        EXPECT_EQ(back, c.stored) << c.index << " " << c.asked;
        // The inexact flag must appear exactly when the stored value differs from the one asked
        // for. Otherwise a frontend would go on showing a number that is not in use.
        EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact) << c.index << " " << c.asked;
        // This flag is expected even when the value was taken exactly, because resolution and
        // corners both change the estimated frame.
        EXPECT_NE(info & SANE_INFO_RELOAD_PARAMS, 0) << c.index;
    }
}

TEST(SaneOptions, TheAreaLiesBetweenTheCornersInMillimetres) {
    Options o;
    // The x corners are given in swapped order. The area still runs from the smaller to the larger
    // one, from 20 to 150, which makes it 130 mm wide.
    SANE_Word tl_x = SANE_FIX(150), br_x = SANE_FIX(20), tl_y = SANE_FIX(5), br_y = SANE_FIX(85);
    o.Control(kOptTlX, SANE_ACTION_SET_VALUE, &tl_x, nullptr);
    o.Control(kOptBrX, SANE_ACTION_SET_VALUE, &br_x, nullptr);
    o.Control(kOptTlY, SANE_ACTION_SET_VALUE, &tl_y, nullptr);
    o.Control(kOptBrY, SANE_ACTION_SET_VALUE, &br_y, nullptr);
    const ScanSettings s = o.Settings();
    EXPECT_EQ(s.x_mm, 20);
    EXPECT_EQ(s.width_mm, 130);
    EXPECT_EQ(s.y_mm, 5);
    EXPECT_EQ(s.height_mm, 80);
    EXPECT_FALSE(s.empty_area);
    const SANE_Parameters p = o.Estimate();
    // Pixels are cut off, not rounded: 130 mm at 300 dpi is 1535.4 and gives 1535, and 80 mm is
    // 944.9 and gives 944 lines.
    EXPECT_EQ(p.pixels_per_line, static_cast<int>(130 * 300 / 25.4));
    EXPECT_EQ(p.lines, static_cast<int>(80 * 300 / 25.4));
    EXPECT_EQ(p.bytes_per_line, p.pixels_per_line);

    // Both x corners now lie at 20 mm. The zero width must be flagged as an empty area, since a
    // width of 0 alone also stands for the whole area.
    o.Control(kOptTlX, SANE_ACTION_SET_VALUE, &br_x, nullptr);
    EXPECT_TRUE(o.Settings().empty_area);
}

TEST(SaneOptions, CodelineIsReadOnlyAndGroupsHaveNoValue) {
    Options o;
    char text[kCodelineSize] = "forged";
    EXPECT_EQ(o.Control(kOptCodeline, SANE_ACTION_SET_VALUE, text, nullptr), SANE_STATUS_INVAL);
    o.SetCodeline(std::string(300, '7'));  // longer than the option: cut to fit
    char back[kCodelineSize];
    // Filling the buffer with x shows whether the option writes its own terminating zero, as the
    // string built below ends at the first one.
    std::memset(back, 'x', sizeof back);
    ASSERT_EQ(o.Control(kOptCodeline, SANE_ACTION_GET_VALUE, back, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(std::string(back), std::string(kCodelineSize - 1, '7'));
    SANE_Word w = 0;
    EXPECT_EQ(o.Control(kOptModeGroup, SANE_ACTION_GET_VALUE, &w, nullptr), SANE_STATUS_INVAL);
    // The count is one past the last valid index.
    EXPECT_EQ(o.Control(kOptionCount, SANE_ACTION_GET_VALUE, &w, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(o.Control(kOptResolution, SANE_ACTION_SET_AUTO, nullptr, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(o.Control(kOptResolution, SANE_ACTION_SET_VALUE, nullptr, nullptr), SANE_STATUS_INVAL);
    // A Boolean option takes SANE_FALSE (0) or SANE_TRUE (1) and refuses other words.
    SANE_Word not_bool = 7;
    EXPECT_EQ(o.Control(kOptCut, SANE_ACTION_SET_VALUE, &not_bool, nullptr), SANE_STATUS_INVAL);
}

}  // namespace
}  // namespace kx72::sane
