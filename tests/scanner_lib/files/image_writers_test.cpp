// The writers whose bytes are the library's own: raw, bitmaps, uncompressed TIFF.
#include "scanner_lib/files/image_writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "tests/scanner_lib/files/files_test_support.h"

namespace kx72 {
namespace {

using test::Le16;
using test::Le32;
using test::ReadBytes;
using test::RunTool;
using test::ScratchDir;

// The 3 x 2 pictures of tests/data/files/make_golden.py (rows bottom-up).
const std::vector<uint8_t> kGoldenGrey = {0x10, 0x80, 0xF7, 0x00, 0x7F, 0xFF};
const std::vector<uint8_t> kGoldenColour = {255, 0,  0,  0,   255, 0,  0,   0,   255,
                                            10,  20, 30, 200, 100, 50, 255, 255, 255};

using Writer = std::function<int(const char* path, const uint8_t* image)>;

struct GoldenCase {
    const char* golden;
    bool colour;
    Writer write;
};

TEST(OwnWriters, WriteTheGoldenBytes) {
    const GoldenCase cases[] = {
        {"grey8.bmp", false, [](auto p, auto i) { return saveBitmap(p, 3, 2, i, 300); }},
        {"grey4.bmp", false, [](auto p, auto i) { return saveBitmap16(p, 3, 2, i, 300); }},
        {"colour24.bmp", true, [](auto p, auto i) { return saveColorBitmap(p, 3, 2, i, 300); }},
        {"grey8.tif", false, [](auto p, auto i) { return saveTiff8(p, 3, 2, i, 300); }},
        {"grey4.tif", false, [](auto p, auto i) { return saveTiff16(p, 3, 2, i, 300); }},
        {"colour24.tif", true, [](auto p, auto i) { return saveColorTiff(p, 3, 2, i, 300); }},
        {"grey.raw", false, [](auto p, auto i) { return saveRaw(p, 3, 2, false, i); }},
        {"colour.raw", true, [](auto p, auto i) { return saveRaw(p, 3, 2, true, i); }},
    };
    ScratchDir dir;
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string out = dir / c.golden;
        ASSERT_EQ(1, c.write(out.c_str(), (c.colour ? kGoldenColour : kGoldenGrey).data()));
        const auto golden =
            ReadBytes(std::string(KX72_SOURCE_DIR) + "/tests/data/files/" + c.golden);
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(golden, ReadBytes(out));
    }
}

// Larger pictures through the external readers: every pixel must come back.
TEST(OwnWriters, ExternalReadersSeeThePicture) {
    struct Case {
        const char* name;
        bool colour;
        int width;  // what the file says
        int (*write)(const char*, int, int, const uint8_t*, int);
        int quantum;  // 4-bit grey: nibble n reads as n * quantum
    };
    const Case cases[] = {
        {"g8.bmp", false, 1001, saveBitmap, 0},      {"g4.bmp", false, 1001, saveBitmap16, 15},
        {"c24.bmp", true, 1001, saveColorBitmap, 0}, {"g8.tif", false, 1001, saveTiff8, 0},
        {"g4.tif", false, 1000, saveTiff16, 17},     {"c24.tif", true, 1001, saveColorTiff, 0},
    };
    ScratchDir dir;
    const test::SideImage grey = test::MakeGrey(1001, 37), colour = test::MakeColour(1001, 37);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::SideImage& image = c.colour ? colour : grey;
        const std::string out = dir / c.name, pnm = out + (c.colour ? ".ppm" : ".pgm");
        ASSERT_EQ(1, c.write(out.c_str(), image.w, image.h, image.pixels.data(), 200));
        const auto convert =
            RunTool("/usr/bin/convert " + test::Quote(out) + " -depth 8 " + test::Quote(pnm));
        // ImageMagick refuses a bitmap whose stated size is not its length (older
        // versions only remarked on it).
        ASSERT_EQ(0, convert.status) << convert.output;
        EXPECT_EQ(std::string::npos, convert.output.find("length and filesize do not match"));
        const test::Picture picture = test::ReadPnm(pnm);
        ASSERT_EQ(c.width, picture.w);
        ASSERT_EQ(image.h, picture.h);
        if (c.quantum == 0) {
            EXPECT_EQ(0.0, test::MeanDifference(image, picture));
        } else {  // 16 greys: nibble n shows as n * quantum
            for (int x = 0; x < picture.w; x += 7)
                ASSERT_EQ((image.At(x, 5) >> 4) * c.quantum, picture.At(x, 5)) << x;
        }
    }
}

TEST(OwnWriters, TiffFilesPassTiffinfoAndTiffdump) {
    ScratchDir dir;
    const test::SideImage grey = test::MakeGrey(1001, 20), colour = test::MakeColour(64, 20);
    const std::string g8 = dir / "g8.tif", g4 = dir / "g4.tif", c24 = dir / "c24.tif";
    ASSERT_EQ(1, saveTiff8(g8.c_str(), grey.w, grey.h, grey.pixels.data(), 300));
    ASSERT_EQ(1, saveTiff16(g4.c_str(), grey.w, grey.h, grey.pixels.data(), 300));
    ASSERT_EQ(1, saveColorTiff(c24.c_str(), colour.w, colour.h, colour.pixels.data(), 300));
    struct Expect {
        std::string path, width, bits, photometric;
    };
    for (const Expect& e :
         {Expect{g8, "1001", "8", "min-is-black"}, Expect{g4, "1000", "4", "min-is-black"},
          Expect{c24, "64", "8", "RGB color"}}) {
        SCOPED_TRACE(e.path);
        const auto info = RunTool("tiffinfo " + test::Quote(e.path));
        ASSERT_EQ(0, info.status) << info.output;
        EXPECT_NE(std::string::npos,
                  info.output.find("Image Width: " + e.width + " Image Length: 20"))
            << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Bits/Sample: " + e.bits)) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Resolution: 300, 300 pixels/inch"))
            << info.output;
        EXPECT_NE(std::string::npos, info.output.find(e.photometric)) << info.output;
        EXPECT_EQ(0, RunTool("tiffdump " + test::Quote(e.path)).status);
    }
}

// Edge cases of the layouts, read back field by field.
TEST(OwnWriters, LayoutEdgeCases) {
    ScratchDir dir;
    const test::SideImage grey = test::MakeGrey(1001, 3);
    {  // 8-bit bitmap of width 1001: rows of 1004 bytes, sizes with the padding
        const std::string out = dir / "w1001.bmp";
        ASSERT_EQ(1, saveBitmap(out.c_str(), 1001, 3, grey.pixels.data(), 300));
        const auto bytes = ReadBytes(out);
        EXPECT_EQ(1078u + 1004 * 3, bytes.size());
        EXPECT_EQ(bytes.size(), Le32(bytes, 2));           // file size
        EXPECT_EQ(1004u * 3, Le32(bytes, 34));             // image size
        EXPECT_EQ(300u * 3937 / 100, Le32(bytes, 38));     // pixels per metre
        EXPECT_EQ(grey.pixels[1001], bytes[1078 + 1004]);  // second stored row
    }
    {  // 4-bit bitmap: grey 0xF7 is nibble 15, whose palette entry is 225
        const std::vector<uint8_t> pixel = {0xF7};
        const std::string out = dir / "f7.bmp";
        ASSERT_EQ(1, saveBitmap16(out.c_str(), 1, 1, pixel.data(), 300));
        const auto bytes = ReadBytes(out);
        EXPECT_EQ(0xF0, bytes.at(118));
        EXPECT_EQ(225, bytes.at(54 + 15 * 4));
    }
    {  // 4-bit TIFF of width 1001: ImageWidth 1000, the last pixel of each row dropped
        const std::string out = dir / "w1001.tif";
        ASSERT_EQ(1, saveTiff16(out.c_str(), 1001, 3, grey.pixels.data(), 300));
        const auto bytes = ReadBytes(out);
        EXPECT_EQ(1000u, Le32(bytes, 10 + 12 * 1 + 8));      // ImageWidth entry value
        EXPECT_EQ(500u * 3, Le32(bytes, 10 + 12 * 11 + 8));  // StripByteCounts
        EXPECT_EQ(230u + 500 * 3, bytes.size());
        EXPECT_EQ((grey.At(998, 0) & 0xF0) | grey.At(999, 0) >> 4, bytes.at(230 + 499));
    }
    {  // raw colour 100 x 50
        const test::SideImage colour = test::MakeColour(100, 50);
        const std::string out = dir / "c.raw";
        ASSERT_EQ(1, saveRaw(out.c_str(), 100, 50, true, colour.pixels.data()));
        EXPECT_EQ(colour.pixels, ReadBytes(out));
        EXPECT_EQ(15000u, colour.pixels.size());
    }
}

// Refusals and write failures: the result says so and no file is left behind.
TEST(OwnWriters, FailuresLeaveNoFile) {
    ScratchDir dir;
    const std::vector<uint8_t> pixels(4 * 4 * 3, 100);  // room for a 4 x 4 colour image
    const std::string missingFolder = dir / "no/such/folder/x";
    struct Case {
        const char* what;
        std::string path;
        int w, h;
        const uint8_t* image;
    };
    const Case cases[] = {
        {"zero width", dir / "a", 0, 2, pixels.data()},
        {"negative height", dir / "b", 2, -1, pixels.data()},
        {"no image", dir / "c", 2, 2, nullptr},
        {"folder missing", missingFolder, 2, 2, pixels.data()},
    };
    using Save = int (*)(const char*, int, int, const uint8_t*, int);
    const Save writers[] = {saveBitmap, saveBitmap16, saveColorBitmap,
                            saveTiff8,  saveTiff16,   saveColorTiff};
    for (const Case& c : cases)
        for (Save save : writers) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(0, save(c.path.c_str(), c.w, c.h, c.image, 300));
            EXPECT_FALSE(test::Exists(c.path));
        }
    const std::string narrow = dir / "narrow.tif";  // 4-bit TIFF needs two pixels
    EXPECT_EQ(0, saveTiff16(narrow.c_str(), 1, 2, pixels.data(), 300));
    EXPECT_FALSE(test::Exists(narrow));
    // A device that is always full: the write fails late, and the device is not
    // removed as if it were a partial file.
    struct stat full;
    if (::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode)) {
        for (Save save : writers) EXPECT_EQ(0, save("/dev/full", 4, 4, pixels.data(), 300));
        EXPECT_EQ(0, saveRaw("/dev/full", 4, 4, false, pixels.data()));
        ASSERT_EQ(0, ::stat("/dev/full", &full));
        EXPECT_TRUE(S_ISCHR(full.st_mode));
    }
}

}  // namespace
}  // namespace kx72
