// The writers on libjpeg and libtiff: decode what they wrote and compare.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "scanner_lib/files/image_files.h"
#include "scanner_lib/files/image_writers.h"
#include "tests/scanner_lib/files/files_test_support.h"

namespace kx72 {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunTool;
using test::ScratchDir;

// Decodes a JPEG file with djpeg (which also validates it).
test::Picture Djpeg(const std::string& jpeg) {
    // The check is EXPECT because ASSERT can only be used in functions returning void. If djpeg
    // leaves nothing readable, ReadPnm returns an empty picture, and a caller's size checks then
    // fail too.
    const std::string pnm = jpeg + ".pnm";
    const auto run = RunTool("djpeg -pnm -outfile " + Quote(pnm) + " " + Quote(jpeg));
    EXPECT_EQ(0, run.status) << run.output;
    return test::ReadPnm(pnm);
}

TEST(JpegWriter, DecodesBackWithinJpegTolerance) {
    struct Case {
        const char* name;
        bool colour;
        int w, h, quality;
        double tolerance;  // mean absolute difference per channel
    };
    // 501 x 203 is deliberately no multiple of the 8-pixel JPEG block (62 blocks and 5 columns, 25
    // blocks and 3 lines), so partial blocks at the right and bottom edges are covered. The 1 x 1
    // case is nothing but such an edge. The tolerance is looser for colour and for low quality,
    // where the codec loses more.
    const Case cases[] = {
        {"grey", false, 501, 203, 90, 2.0},
        {"colour", true, 501, 203, 90, 4.0},
        {"grey-q30", false, 160, 48, 30, 6.0},
        {"one-pixel", true, 1, 1, 75, 4.0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::SideImage image =
            c.colour ? test::MakeColour(c.w, c.h) : test::MakeGrey(c.w, c.h);
        const std::string out = dir / (std::string(c.name) + ".jpg");
        ASSERT_EQ(
            1, saveJpeg(image.type(), out.c_str(), c.w, c.h, c.quality, image.pixels.data(), 240));
        const test::Picture picture = Djpeg(out);
        // The size must be asserted before MeanDifference, which compares just the area both
        // pictures share and would accept a cropped result.
        ASSERT_EQ(c.w, picture.w);
        ASSERT_EQ(c.h, picture.h);
        // MeanDifference falls back to the first channel when a colour image comes back without
        // three channels, so the count is checked on its own.
        EXPECT_EQ(c.colour ? 3 : 1, picture.channels);
        EXPECT_LE(test::MeanDifference(image, picture), c.tolerance);
        // JFIF header: density unit 1 (dots per inch), X and Y density 240.
        const auto bytes = ReadBytes(out);
        ASSERT_GT(bytes.size(), 20u);
        // Five bytes are compared, which includes the zero that ends the identifier. It starts at
        // offset 6, after the start marker, the APP0 marker and the segment length, two bytes
        // each.
        EXPECT_EQ(0, std::memcmp(&bytes[6], "JFIF", 5));
        EXPECT_EQ(1, bytes[13]);
        // JFIF stores densities big-endian: 240 is the byte pair 0, 240. The shift binds tighter
        // than the bitwise or, so no brackets are needed.
        EXPECT_EQ(240, bytes[14] << 8 | bytes[15]);
        EXPECT_EQ(240, bytes[16] << 8 | bytes[17]);
    }
}

// libjpeg with its defaults (the standard Huffman tables), the quality and the
// density in dots per inch, fed the bottom-up picture top line first: the file the
// writer made before it had any choice of tables.
std::vector<uint8_t> LibjpegDefaults(const test::SideImage& image, int quality, int dpi) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The stock libjpeg error handler ends the process on a fatal error, so a bad image here stops
    // the whole test program instead of failing one test.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer and size 0, libjpeg allocates the output with malloc and may replace it
    // as it grows. The pointer and the size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.w);
    cinfo.image_height = JDIMENSION(image.h);
    cinfo.input_components = image.colour ? 3 : 1;
    cinfo.in_color_space = image.colour ? JCS_RGB : JCS_GRAYSCALE;
    // The order matters: the defaults are derived from in_color_space, so that is set first, while
    // the quality and the density come afterwards because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = UINT16(dpi);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t row = size_t(image.w) * (image.colour ? 3 : 1);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        // Stored rows run bottom-up, so scanline 0 of a 203-line picture is row 202 and the last
        // scanline is row 0. The cast is needed only because libjpeg's row type is not const; the
        // compressor just reads the samples.
        JSAMPROW line = const_cast<JSAMPROW>(image.pixels.data() +
                                             size_t(image.h - 1 - cinfo.next_scanline) * row);
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination's buffer, so the bytes are
    // copied out and the buffer is freed here.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// JPEGOPTIMIZE: off (the default) the file is byte for byte what libjpeg makes with
// the standard tables; on, it is smaller and decodes to exactly the same pixels.
TEST(JpegWriter, OptimisedHuffmanTablesKeepThePixelsInASmallerFile) {
    ScratchDir dir;
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const test::SideImage image =
            colour ? test::MakeColour(501, 203) : test::MakeGrey(501, 203);
        Params settings;
        settings.DPI = 300;
        settings.Cameras[FRONTIMAGE] = FMT_JPEG;
        settings.SUBFORMAT[FRONTIMAGE] = 80;
        std::strcpy(settings.FORMATNAME[FRONTIMAGE], colour ? "c%d" : "g%d");
        std::snprintf(settings.DIRECTORY, sizeof settings.DIRECTORY, "%s", dir.path().c_str());
        std::vector<uint8_t> files[2];
        // The loop value is both the setting and the index: files[0] holds the standard tables'
        // output, files[1] the optimised one.
        for (const int optimise : {0, 1}) {
            settings.JPEGOPTIMIZE = optimise;
            // SaveImageFile reports the name it wrote through this buffer, and the file is read
            // back by that name.
            char path[kImagePathSize] = {};
            ASSERT_GE(SaveImageFile(path, sizeof path, settings, optimise, FRONTIMAGE, image.type(),
                                    image.w, image.h, image.pixels.data()),
                      0);
            files[optimise] = ReadBytes(path);
        }
        // The reference has to use the same quality and density as the settings above, 80 and 300,
        // or the headers and tables would differ.
        EXPECT_EQ(LibjpegDefaults(image, 80, 300), files[0]);
        const std::string standard = dir / "standard.jpg", optimised = dir / "optimised.jpg";
        // The direct saveJpeg call takes no table setting and must give the same bytes as the
        // setting switched off.
        ASSERT_EQ(1, saveJpeg(image.type(), standard.c_str(), image.w, image.h, 80,
                              image.pixels.data(), 300));
        EXPECT_EQ(files[0], ReadBytes(standard));
        test::WriteBytes(optimised, files[1]);
        // A saving of more than about 5 percent is required: for a standard file of 20000 bytes
        // the optimised one must be below 19000.
        EXPECT_LT(files[1].size(), files[0].size() * 95 / 100);
        // Huffman coding is the lossless last stage of JPEG, so different tables must not change a
        // single decoded sample; hence exact equality and no tolerance.
        EXPECT_EQ(Djpeg(standard).pixels, Djpeg(optimised).pixels);
    }
}

TEST(JpegWriter, FailuresLeaveNoFile) {
    ScratchDir dir;
    const test::SideImage image = test::MakeGrey(8, 8);
    struct Case {
        const char* what;
        std::string path;
        int w, h;
    };
    const Case cases[] = {
        {"zero width", dir / "a.jpg", 0, 8},
        {"zero height", dir / "b.jpg", 8, 0},
        {"too wide for JPEG", dir / "c.jpg", 70000, 1},  // libjpeg's own error, through our exit
        {"no folder", dir / "none/d.jpg", 8, 8},
    };
    // The 8 x 8 picture has only 64 bytes, so the 70000-pixel row needs its own buffer to keep the
    // writer's reads within bounds. JPEG stores each dimension in 16 bits, which 70000 exceeds.
    std::vector<uint8_t> wide(70000, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t* pixels = c.w == 70000 ? wide.data() : image.pixels.data();
        EXPECT_EQ(0, saveJpeg(0, c.path.c_str(), c.w, c.h, 75, pixels, 300));
        EXPECT_FALSE(test::Exists(c.path));
    }
}

// The writer's diagnostic line of a libjpeg error goes to standard error: a host's
// standard output (kx72 scan's document lines) carries only the host's own data.
TEST(JpegWriter, ItsDiagnosticGoesToStandardError) {
    ScratchDir dir;
    const std::string path = dir / "wide.jpg";
    std::vector<uint8_t> wide(70000, 128);
    // Both streams are captured before the call, so a message sent to the wrong one shows up in
    // the first check and is missing from the second.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, saveJpeg(0, path.c_str(), 70000, 1, 75, wide.data(), 300));
    // Flushing all C output streams pushes buffered text into the captures before they are read;
    // without it a stray line on standard output could go unnoticed.
    std::fflush(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Errore "), std::string::npos) << err;
}

// Reads one tag of directory `dir` of a TIFF file.
template <typename T>
T TiffTag(const std::string& path, uint32_t tag, int dir = 0) {
    // T must be the exact type libtiff uses for the tag, since TIFFGetField writes through an
    // unchecked pointer: uint16_t for compression and photometric, uint32_t for width and rows per
    // strip, float for resolution. A file, directory or tag that can't be read leaves the value at
    // zero.
    T value{};
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return value;
    if (TIFFSetDirectory(tif, tdir_t(dir))) TIFFGetField(tif, tag, &value);
    TIFFClose(tif);
    return value;
}

// Counts the pages; a file that can't be opened counts as 0, which no caller expects.
int Directories(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return 0;
    const int count = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return count;
}

TEST(TiffG4Writer, BinarisesAtTheThreshold) {
    struct Case {
        const char* name;
        int w, h, threshold;
        int expectedThreshold;  // what the writer uses
    };
    const Case cases[] = {
        {"ink", 640, 120, 128, 128},
        {"threshold-0", 64, 16, 0, 0},       // only pure black stays black
        {"width-1001", 1001, 24, 150, 150},  // ImageWidth 1008, 7 black padding pixels
        {"out-of-range", 40, 8, 300, 150},
        {"negative", 40, 8, -1, 150},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SideImage image = test::MakeInk(c.w, c.h);
        // MakeInk uses only the values 25 and 235, which can't tell nearby thresholds apart. These
        // four pixels can: at threshold 0 the value 1 must already be white, and at 150 the value
        // 150 stays black while 151 turns white. They also prove the fallback for 300 and -1, as a
        // fallback to 128 would turn 150 white.
        image.pixels[0] = 0;    // one pure black pixel (bottom-left)
        image.pixels[1] = 1;    // just above black
        image.pixels[2] = 150;  // exactly the default threshold: black
        image.pixels[3] = 151;
        const std::string out = dir / (std::string(c.name) + ".tif");
        ASSERT_EQ(1, saveTiffG4(out.c_str(), c.w, c.h, c.threshold, image.pixels.data(), 300));
        // Rounds the width up to whole bytes: 1001 gives 1008 / 8 * 8 = 1008, while 640 stays 640.
        const int w8 = (c.w + 7) / 8 * 8;
        EXPECT_EQ(uint32_t(w8), TiffTag<uint32_t>(out, TIFFTAG_IMAGEWIDTH));
        EXPECT_EQ(COMPRESSION_CCITTFAX4, TiffTag<uint16_t>(out, TIFFTAG_COMPRESSION));
        EXPECT_EQ(PHOTOMETRIC_MINISWHITE, TiffTag<uint16_t>(out, TIFFTAG_PHOTOMETRIC));
        // The integer division is 1 for any value from the height up to just below twice the
        // height, so this asks for the whole picture in one strip.
        EXPECT_EQ(1u, TiffTag<uint32_t>(out, TIFFTAG_ROWSPERSTRIP) / uint32_t(c.h));
        const auto info = RunTool("tiffinfo " + Quote(out));
        EXPECT_EQ(0, info.status) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("CCITT Group 4")) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Resolution: 300, 300 pixels/inch"));
        // Decoded with the photometric: white paper reads 255, ink 0.
        const test::Picture picture = test::ReadTiffRgb(out);
        ASSERT_EQ(w8, picture.w);
        ASSERT_EQ(c.h, picture.h);
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < w8; ++x) {
                // Columns past the real width are padding and expected black. Testing x first also
                // keeps At from reading beyond the row.
                const bool white = x < c.w && image.At(x, y) > c.expectedThreshold;
                // Mismatches are counted so that a broken writer gives one failure instead of one
                // per pixel.
                wrong += picture.At(x, y) != (white ? 255 : 0);
            }
        EXPECT_EQ(0, wrong);
        // ImageMagick reads the same: white paper where the bits are 0.
        const std::string pgm = out + ".pgm";
        // ReadPnm accepts only a maximum value of 255, so the depth is forced to 8 bits.
        ASSERT_EQ(0, RunTool("/usr/bin/convert " + Quote(out) + " -depth 8 " + Quote(pgm)).status);
        const test::Picture other = test::ReadPnm(pgm);
        ASSERT_EQ(picture.w, other.w);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < w8; ++x) wrong += picture.At(x, y) != other.At(x, y);
        EXPECT_EQ(0, wrong);
    }
}

TEST(TiffG4Writer, AppendsAPageToAnExistingFile) {
    ScratchDir dir;
    const test::SideImage image = test::MakeInk(80, 20);
    const std::string out = dir / "pages.tif";
    ASSERT_EQ(1, saveTiffG4(out.c_str(), 80, 20, 100, image.pixels.data(), 300));
    // The same name again must add a second directory and not replace the first.
    ASSERT_EQ(1, saveTiffG4(out.c_str(), 80, 20, 100, image.pixels.data(), 300));
    EXPECT_EQ(2, Directories(out));
}

TEST(TiffJpegWriter, PhotometricKindsAndAppendMode) {
    struct Case {
        int photometric;  // the TIFFPHOTOMETRIC setting
        bool colour;
        uint16_t expected;
        bool appends;
    };
    // In these cases the even settings append and the odd ones start a new file; 0 and 1 store
    // colour as YCbCr, 2 and 3 as RGB. Grey is min-is-black under both settings tried.
    const Case cases[] = {
        {0, true, PHOTOMETRIC_YCBCR, true},       {1, true, PHOTOMETRIC_YCBCR, false},
        {2, true, PHOTOMETRIC_RGB, true},         {3, true, PHOTOMETRIC_RGB, false},
        {2, false, PHOTOMETRIC_MINISBLACK, true}, {1, false, PHOTOMETRIC_MINISBLACK, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "photometric " << c.photometric << " colour " << c.colour);
        const test::SideImage image =
            c.colour ? test::MakeColour(333, 70) : test::MakeGrey(333, 70);
        // Settings 1 and 2 occur for both colour and grey, so the name carries both parts; a
        // shared file would upset the page count.
        const std::string out =
            dir / ("k" + std::to_string(c.photometric) + (c.colour ? "c" : "g") + ".tif");
        // Two saves to one name separate the modes: appending leaves two directories, replacing
        // leaves one.
        for (int round = 0; round < 2; ++round)
            ASSERT_EQ(1, saveTiffJpeg(image.type(), out.c_str(), 333, 70, 85, image.pixels.data(),
                                      c.photometric, 200));
        EXPECT_EQ(c.appends ? 2 : 1, Directories(out));
        EXPECT_EQ(c.expected, TiffTag<uint16_t>(out, TIFFTAG_PHOTOMETRIC));
        EXPECT_EQ(COMPRESSION_JPEG, TiffTag<uint16_t>(out, TIFFTAG_COMPRESSION));
        // With 32 rows per strip the 70 lines make strips of 32, 32 and 6, so a short last strip
        // is covered as well.
        EXPECT_EQ(32u, TiffTag<uint32_t>(out, TIFFTAG_ROWSPERSTRIP));
        EXPECT_EQ(200.0f, TiffTag<float>(out, TIFFTAG_XRESOLUTION));
        // The -D option makes tiffinfo decompress all image data, not just list the tags.
        const auto info = RunTool("tiffinfo -D " + Quote(out));
        EXPECT_EQ(0, info.status) << info.output;
        const test::Picture picture = test::ReadTiffRgb(out);
        ASSERT_EQ(333, picture.w);
        EXPECT_LE(test::MeanDifference(image, picture), 4.0);
    }
}

TEST(TiffJpegWriter, RefusesUnknownKindsAndEmptyImages) {
    ScratchDir dir;
    const test::SideImage image = test::MakeGrey(16, 16);
    // The values lie just outside 0 to 3 on both sides and far away, up to the largest int.
    for (int photometric : {-7, -1, 4, 100, 2147483647}) {
        const std::string out = dir / ("p" + std::to_string(photometric) + ".tif");
        EXPECT_EQ(0,
                  saveTiffJpeg(0, out.c_str(), 16, 16, 75, image.pixels.data(), photometric, 300));
        EXPECT_FALSE(test::Exists(out));
    }
    const std::string empty = dir / "empty.tif";
    EXPECT_EQ(0, saveTiffJpeg(0, empty.c_str(), 0, 16, 75, image.pixels.data(), 3, 300));
    EXPECT_EQ(0, saveTiffG4(empty.c_str(), 16, 0, 75, image.pixels.data(), 300));
    EXPECT_FALSE(test::Exists(empty));
}

// The remaining dispatcher kinds: 3 (append, uncompressed) and 5 (new file, G4).
TEST(TiffKinds, UncompressedAppendAndNewGroup4) {
    ScratchDir dir;
    const test::SideImage colour = test::MakeColour(50, 10), ink = test::MakeInk(50, 10);
    const std::string plain = dir / "plain.tif", g4 = dir / "g4.tif";
    ASSERT_EQ(1, SaveTiffKind(3, true, plain.c_str(), 50, 10, 0, colour.pixels.data(), 300));
    ASSERT_EQ(1, SaveTiffKind(3, true, plain.c_str(), 50, 10, 0, colour.pixels.data(), 300));
    EXPECT_EQ(2, Directories(plain));
    // Directory 1 is the second page. Nothing is lost without compression, so the difference must
    // be exactly zero.
    EXPECT_EQ(0.0, test::MeanDifference(colour, test::ReadTiffRgb(plain, 1)));
    ASSERT_EQ(1, SaveTiffKind(5, false, g4.c_str(), 50, 10, 128, ink.pixels.data(), 300));
    // Saving kind 5 twice must still leave one page, unlike kind 3 above.
    ASSERT_EQ(1, SaveTiffKind(5, false, g4.c_str(), 50, 10, 128, ink.pixels.data(), 300));
    EXPECT_EQ(1, Directories(g4));
    // Kind 4 given colour and kind 2 given grey must both return 0.
    EXPECT_EQ(0, SaveTiffKind(4, true, g4.c_str(), 50, 10, 128, colour.pixels.data(), 300));
    EXPECT_EQ(0, SaveTiffKind(2, false, g4.c_str(), 50, 10, 128, ink.pixels.data(), 300));
}

}  // namespace
}  // namespace kx72
