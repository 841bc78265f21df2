// Multi-page PDF documents: layout bytes, external validators, rendering, and
// every way a page or a document can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/files/jpeg_header.h"
#include "scanner_lib/files/pdf_builder.h"
#include "tests/scanner_lib/files/files_test_support.h"
#include "tests/support/bounded_run.h"

namespace kx72 {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunTool;
using test::ScratchDir;
using test::Text;

// Opens a list of names and closes it into `out`; returns kxMultiPageClose's result.
int BuildPdf(const std::vector<std::string>& names, const std::string& out) {
    EXPECT_EQ(1, kxMultiPageOpen(0, 0));
    for (const std::string& name : names) EXPECT_EQ(1, kxMultiPageAppend(name.c_str()));
    std::string path = out;
    return kxMultiPageClose(path.data());
}

std::string WriteJpeg(const std::string& path, const test::SideImage& image, int dpi) {
    EXPECT_EQ(1,
              saveJpeg(image.type(), path.c_str(), image.w, image.h, 85, image.pixels.data(), dpi));
    return path;
}

std::string WriteG4(const std::string& path, const test::SideImage& image, int dpi) {
    EXPECT_EQ(1, saveTiffG4(path.c_str(), image.w, image.h, 128, image.pixels.data(), dpi));
    return path;
}

// The raw bytes of a TIFF's first strip, found through its tags.
std::vector<uint8_t> StripBytes(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    EXPECT_TRUE(tif && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    const auto file = ReadBytes(path);
    std::vector<uint8_t> strip(file.begin() + long(offsets[0]),
                               file.begin() + long(offsets[0] + counts[0]));
    TIFFClose(tif);
    return strip;
}

// The document assembled from the layout: a colour JPEG page at 120 dpi and a
// Group 4 page at 200 dpi, byte for byte with every cross-reference offset.
TEST(MultiPagePdf, LayoutByteForByte) {
    ScratchDir dir;
    const std::string jpeg = WriteJpeg(dir / "a.jpg", test::MakeColour(240, 121), 120);
    const std::string g4 = WriteG4(dir / "b.tif", test::MakeInk(83, 40), 200);
    const std::string out = dir / "doc.pdf";
    ASSERT_EQ(1, BuildPdf({jpeg, g4}, out));

    const auto jpegBytes = ReadBytes(jpeg);
    const auto strip = StripBytes(g4);
    std::string expected;
    std::vector<size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(expected.size());
        expected += text;
    };
    expected = std::string("%PDF-1.4]\r%\xFF\xEE\xDD\xCC\r", 16);
    object("1 0 obj<</Type/Catalog/Pages 3 0 R >>endobj\r");
    object("2 0 obj<</Title ( - )\r/Author ( - )>>endobj\r");
    object("3 0 obj<</Type/Pages/Count 2 /Kids [ 4 0 R 7 0 R ] >>endobj\r");
    // JPEG page: 240 x 121 pixels at 120 dpi = 144 x 72 points (72.6 cut).
    object(
        "4 0 obj<</Type/Page/Parent 3 0 R /MediaBox [ 0 0 144 72 ] "
        "/Resources<</XObject<</file.jpg 6 0 R >>>>/Contents 5 0 R>>endobj\r");
    object(
        "5 0 obj<</Length 35>>stream\r\nq\r144 0 0 72 0 0 cm\r/file.jpg "
        "Do\rQ\rendstream\rendobj\r");
    object(
        "6 0 obj<</Type/XObject/Subtype/Image/Width 240 /Height 121 /BitsPerComponent 8 "
        "/Filter/DCTDecode/ColorSpace/DeviceRGB/Length " +
        std::to_string(jpegBytes.size()) + " >>stream\r\n" + Text(jpegBytes) +
        "\rendstream\rendobj\r");
    // Group 4 page: 88 (83 padded to 8) x 40 pixels at 200 dpi = 31 x 14 points.
    object(
        "7 0 obj<</Type/Page/Parent 3 0 R /MediaBox [ 0 0 31 14 ] "
        "/Resources<</XObject<</file.tif 9 0 R >>>>/Contents 8 0 R>>endobj\r");
    object(
        "8 0 obj<</Length 34>>stream\r\nq\r31 0 0 14 0 0 cm\r/file.tif Do\rQ\rendstream\rendobj\r");
    object(
        "9 0 obj<</Type/XObject/Subtype/Image/Width 88 /Height 40 /BitsPerComponent 1 "
        "/BlackIs1 true /Filter[/CCITTFaxDecode] /DecodeParms[<</K -1/Columns 88/Rows 40>>]"
        "/ColorSpace/DeviceGray/Length " +
        std::to_string(strip.size()) + " >>stream\r\n" + Text(strip) + "\rendstream\rendobj\r");
    const size_t xref = expected.size();
    expected += "xref\r0 10\r0000000000 65535 f\r\n";
    for (size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        expected += entry;
    }
    expected += "trailer\r<</Size 10 /Root 1 0 R /Info 2 0 R >>\rstartxref\r" +
                std::to_string(xref) + "\r%%EOF";
    EXPECT_EQ(expected, Text(ReadBytes(out)));
}

struct ListedImage {
    int page, width, height;
    std::string colour, encoding;
    int bpc;
};

// The image lines of `pdfimages -list`.
std::vector<ListedImage> ListImages(const std::string& pdf) {
    const auto run = RunTool("pdfimages -list " + Quote(pdf));
    EXPECT_EQ(0, run.status) << run.output;
    std::vector<ListedImage> images;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage image;
        std::string num, type, comp, interp;
        if (fields >> image.page >> num >> type >> image.width >> image.height >> image.colour >>
            comp >> image.bpc >> image.encoding)
            images.push_back(image);
    }
    return images;
}

void ExpectQpdfAccepts(const std::string& pdf) {
    const auto check = RunTool("qpdf --check " + Quote(pdf));
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_NE(std::string::npos, check.output.find("No syntax or stream encoding errors"))
        << check.output;
}

// Page `page` of `pdf` rendered in grey or colour at `dpi`.
test::Picture Render(const std::string& pdf, int page, int dpi, bool colour) {
    const std::string prefix = pdf + "-p" + std::to_string(page);
    const auto run = RunTool("pdftoppm -r " + std::to_string(dpi) + (colour ? "" : " -gray") +
                             " -f " + std::to_string(page) + " -l " + std::to_string(page) +
                             " -singlefile " + Quote(pdf) + " " + Quote(prefix));
    EXPECT_EQ(0, run.status) << run.output;
    return test::ReadPnm(prefix + (colour ? ".ppm" : ".pgm"));
}

// Every kind of page the builder takes, checked by qpdf, pdfimages and pdftoppm.
TEST(MultiPagePdf, ValidatorsAndRendering) {
    ScratchDir dir;
    const test::SideImage colour = test::MakeColour(400, 180), grey = test::MakeGrey(400, 180);
    const test::SideImage ink = test::MakeInk(400, 180);
    const std::string tiff8 = dir / "g8.tif", tiff24 = dir / "c24.tif";
    ASSERT_EQ(1, saveTiff8(tiff8.c_str(), 400, 180, grey.pixels.data(), 100));
    ASSERT_EQ(1, saveColorTiff(tiff24.c_str(), 400, 180, colour.pixels.data(), 100));
    struct Page {
        std::string file;
        const test::SideImage* source;
        bool bilevel;
        const char* colourName;
        const char* encoding;
        int bpc;
        double tolerance;  // mean absolute difference of the rendering
    };
    const Page pages[] = {
        {WriteJpeg(dir / "c.jpg", colour, 100), &colour, false, "rgb", "jpeg", 8, 6},
        {WriteJpeg(dir / "g.JPEG", grey, 100), &grey, false, "gray", "jpeg", 8, 4},
        {WriteG4(dir / "ink.tif", ink, 100), &ink, true, "gray", "ccitt", 1, 0},
        {tiff8, &grey, false, "gray", "image", 8, 3},
        {tiff24, &colour, false, "rgb", "image", 8, 3},
    };
    std::vector<std::string> names;
    for (const Page& p : pages) names.push_back(p.file);
    const std::string out = dir / "all.pdf";
    ASSERT_EQ(1, BuildPdf(names, out));
    ExpectQpdfAccepts(out);
    const auto listed = ListImages(out);
    ASSERT_EQ(std::size(pages), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const Page& p = pages[i];
        SCOPED_TRACE(p.file);
        EXPECT_EQ(int(i + 1), listed[i].page);
        EXPECT_EQ(p.source->w, listed[i].width);
        EXPECT_EQ(p.source->h, listed[i].height);
        EXPECT_EQ(p.colourName, listed[i].colour);
        EXPECT_EQ(p.encoding, listed[i].encoding);
        EXPECT_EQ(p.bpc, listed[i].bpc);

        const test::Picture picture = Render(out, int(i + 1), 100, p.source->colour);
        EXPECT_NEAR(p.source->w, picture.w, 2);
        EXPECT_NEAR(p.source->h, picture.h, 2);
        if (!p.bilevel) {
            EXPECT_LE(test::MeanDifference(*p.source, picture), p.tolerance);
            continue;
        }
        // White paper and black ink: the page agrees with the bits of the file.
        int wrong = 0, total = 0;
        for (int y = 0; y < std::min(picture.h, ink.h); ++y)
            for (int x = 0; x < std::min(picture.w, ink.w); ++x, ++total)
                wrong += (picture.At(x, y) > 127) != (ink.At(x, y) > 128);
        EXPECT_LT(wrong, total / 50) << "rendered page differs from the Group 4 bits";
        EXPECT_GT(picture.At(ink.w - 1, ink.h - 1), 200);  // paper corner is white
    }
}

// The edge cases of the layout that show in the page sizes and object counts.
TEST(MultiPagePdf, PageSizesAndObjectCounts) {
    ScratchDir dir;
    {  // three A4 pages at 300 dpi: 2480 x 3508 pixels = 595 x 841 points
        const std::string a4 = WriteJpeg(dir / "a4.jpg", test::MakeGrey(2480, 3508), 300);
        const std::string out = dir / "a4.pdf";
        ASSERT_EQ(1, BuildPdf({a4, a4, a4}, out));
        const std::string text = Text(ReadBytes(out));
        size_t pages = 0;
        for (size_t at = 0; (at = text.find("/MediaBox [ 0 0 595 841 ]", at)) != std::string::npos;
             ++at)
            ++pages;
        EXPECT_EQ(3u, pages);
        EXPECT_NE(std::string::npos, text.find("12 0 obj"));
        EXPECT_EQ(std::string::npos, text.find("13 0 obj"));
        EXPECT_NE(std::string::npos, text.find("xref\r0 13\r"));
        EXPECT_NE(std::string::npos, text.find("/Size 13 "));
        ExpectQpdfAccepts(out);
    }
    {  // JFIF density 0 counts as 72 dpi: 720 pixels give 720 points
        std::string path = WriteJpeg(dir / "d0.jpg", test::MakeGrey(720, 36), 300);
        auto bytes = ReadBytes(path);
        ASSERT_EQ(0, std::memcmp(&bytes[6], "JFIF", 5));
        bytes[14] = bytes[15] = bytes[16] = bytes[17] = 0;  // X and Y density
        test::WriteBytes(path, bytes);
        const std::string out = dir / "d0.pdf";
        ASSERT_EQ(1, BuildPdf({path}, out));
        EXPECT_NE(std::string::npos, Text(ReadBytes(out)).find("/MediaBox [ 0 0 720 36 ]"));
    }
    {  // the density units: a 1800 x 825 cheque at 300 dpi is 432 x 198 points; an
       // aspect ratio only (units 0, cjpeg's 1:1) places it at 72 dpi
        struct Units {
            uint8_t units;
            unsigned density;
            const char* media_box;
        };
        const Units cases[] = {{1, 300, "/MediaBox [ 0 0 432 198 ]"},
                               {2, 118, "/MediaBox [ 0 0 432 198 ]"},
                               {0, 1, "/MediaBox [ 0 0 1800 825 ]"}};
        for (const Units& c : cases) {
            SCOPED_TRACE(int(c.units));
            std::string path = WriteJpeg(dir / "units.jpg", test::MakeGrey(1800, 825), 300);
            auto bytes = ReadBytes(path);
            ASSERT_EQ(0, std::memcmp(&bytes[6], "JFIF", 5));
            bytes[13] = c.units;
            bytes[14] = bytes[16] = uint8_t(c.density >> 8);
            bytes[15] = bytes[17] = uint8_t(c.density);
            test::WriteBytes(path, bytes);
            const std::string out = dir / "units.pdf";
            ASSERT_EQ(1, BuildPdf({path}, out));
            EXPECT_NE(std::string::npos, Text(ReadBytes(out)).find(c.media_box));
            ExpectQpdfAccepts(out);
        }
    }
    {  // a 4-component (CMYK) JPEG gets the inverted CMYK decode array
        const std::string cmyk = dir / "cmyk.jpg";
        const std::string rgb = WriteJpeg(dir / "rgb.jpg", test::MakeColour(64, 32), 72);
        ASSERT_EQ(
            0,
            RunTool("/usr/bin/convert " + Quote(rgb) + " -colorspace CMYK " + Quote(cmyk)).status);
        const std::string out = dir / "cmyk.pdf";
        ASSERT_EQ(1, BuildPdf({cmyk}, out));
        EXPECT_NE(
            std::string::npos,
            Text(ReadBytes(out)).find("/ColorSpace/DeviceCMYK/Decode [ 1 0 1 0 1 0 1 0 ] /Length"));
        ExpectQpdfAccepts(out);
        const auto listed = ListImages(out);
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ("cmyk", listed[0].colour);
    }
}

TEST(MultiPagePdf, ListLimitsAndRepeatedClose) {
    ScratchDir dir;
    const std::string jpeg = WriteJpeg(dir / "p.jpg", test::MakeGrey(16, 16), 72);
    const std::string out = dir / "list.pdf";
    std::string path = out;
    // An empty list writes nothing.
    ASSERT_EQ(1, kxMultiPageOpen(0, 7));
    EXPECT_EQ(-23, kxMultiPageClose(path.data()));
    EXPECT_FALSE(test::Exists(out));
    // The 1,001st name is refused and the list keeps 1,000.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(1, kxMultiPageAppend(jpeg.c_str()));
    EXPECT_EQ(-23, kxMultiPageAppend(jpeg.c_str()));
    ASSERT_EQ(1, kxMultiPageClose(path.data()));
    const auto first = ReadBytes(out);
    EXPECT_NE(std::string::npos, Text(first).find("/Count 1000 "));
    EXPECT_EQ(std::string::npos, Text(first).find("3006 0 obj"));  // page 1001 would be 3004..3006
    // Close leaves the list as it is: a second close writes the same document.
    ASSERT_EQ(1, kxMultiPageClose(path.data()));
    EXPECT_EQ(first, ReadBytes(out));
    // Names are cut to 511 characters: a long name ending in ".jpg" loses its extension.
    const std::string longName = std::string(600, 'x') + ".jpg";
    ASSERT_EQ(1, kxMultiPageOpen(0, 0));
    ASSERT_EQ(1, kxMultiPageAppend(longName.c_str()));
    EXPECT_EQ(-5, kxMultiPageClose(path.data()));
    EXPECT_EQ(-100, kxMultiPageAppend(nullptr));
    EXPECT_EQ(-100, kxMultiPageClose(nullptr));
}

// Appends from several threads: exactly 1,000 names are taken, none is lost.
TEST(MultiPagePdf, ConcurrentAppendsKeepTheLimit) {
    ScratchDir dir;
    const std::string jpeg = WriteJpeg(dir / "p.jpg", test::MakeGrey(8, 8), 72);
    ASSERT_EQ(1, kxMultiPageOpen(0, 0));
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                (kxMultiPageAppend(jpeg.c_str()) == 1 ? accepted : refused)++;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(1000, accepted.load());
    EXPECT_EQ(200, refused.load());
    std::string out = dir / "threads.pdf";
    ASSERT_EQ(1, kxMultiPageClose(out.data()));
    EXPECT_NE(std::string::npos, Text(ReadBytes(out)).find("/Count 1000 "));
}

// TIFF pages with JPEG compression in one strip (pictures of up to 32 rows): the
// strip with the file's tables is a complete JPEG, RGB ones decode without a
// colour transform.
TEST(MultiPagePdf, SingleStripTiffJpegPagesRender) {
    ScratchDir dir;
    struct Case {
        const char* name;
        bool colour;
        int photometric;  // the TIFFPHOTOMETRIC setting: 1 YCbCr, 3 RGB (new files)
    };
    const Case cases[] = {{"ycbcr", true, 1}, {"rgb", true, 3}, {"grey", false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::SideImage image =
            c.colour ? test::MakeColour(160, 30) : test::MakeGrey(160, 30);
        const std::string tif = dir / (std::string(c.name) + ".tif"), out = tif + ".pdf";
        ASSERT_EQ(1, saveTiffJpeg(image.type(), tif.c_str(), 160, 30, 90, image.pixels.data(),
                                  c.photometric, 72));
        ASSERT_EQ(1, BuildPdf({tif}, out));
        ExpectQpdfAccepts(out);
        const test::Picture picture = Render(out, 1, 72, c.colour);
        ASSERT_EQ(160, picture.w);
        EXPECT_LE(test::MeanDifference(image, picture), 6.0);
    }
}

// A document that mixes JPEG and TIFF pages is written with every page in order.
TEST(MultiPagePdf, MixedJpegAndTiffPages) {
    ScratchDir dir;
    const std::string front = WriteJpeg(dir / "f.jpg", test::MakeColour(200, 90), 100);
    const std::string rear = WriteG4(dir / "r.tif", test::MakeInk(200, 90), 100);
    const std::string out = dir / "mixed.pdf";
    ASSERT_EQ(1, BuildPdf({front, rear, front}, out));
    ExpectQpdfAccepts(out);
    const auto listed = ListImages(out);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ("jpeg", listed[0].encoding);
    EXPECT_EQ("ccitt", listed[1].encoding);
    EXPECT_EQ("jpeg", listed[2].encoding);
}

// Every failing page fails the document with its code, and no PDF is left.
TEST(MultiPagePdf, FailingPagesLeaveNoDocument) {
    ScratchDir dir;
    const std::string good = WriteJpeg(dir / "good.jpg", test::MakeGrey(40, 20), 72);
    const auto goodBytes = ReadBytes(good);
    auto file = [&](const std::string& name, std::vector<uint8_t> bytes) {
        test::WriteBytes(dir / name, bytes);
        return dir / name;
    };
    auto cut = [&](size_t length) {
        return std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + long(length));
    };
    // SOI, then a frame header with 5 components.
    std::vector<uint8_t> five = {0xFF, 0xD8, 0xFF, 0xC0, 0, 23, 8, 0, 4, 0, 4, 5};
    five.resize(40, 0);
    const test::SideImage grey = test::MakeGrey(50, 100);
    const std::string stripped = dir / "strips.tif";  // JPEG-compressed, strips of 32 rows
    ASSERT_EQ(1, saveTiffJpeg(0, stripped.c_str(), 50, 100, 75, grey.pixels.data(), 3, 300));
    const std::string plain = dir / "plain.tif", lzw = dir / "lzw.tif";
    ASSERT_EQ(1, saveTiff8(plain.c_str(), 50, 100, grey.pixels.data(), 300));
    ASSERT_EQ(0, RunTool("tiffcp -c lzw " + Quote(plain) + " " + Quote(lzw)).status);
    auto plainBytes = ReadBytes(plain);
    std::vector<uint8_t> lyingStrip = plainBytes;  // StripOffsets far beyond the file
    lyingStrip[10 + 12 * 8 + 10] = 0xFF;

    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string out;
        int result;
    };
    const Case cases[] = {
        {"png extension", {good, dir / "x.png"}, dir / "o1.pdf", -5},
        {"no extension", {good, dir / "jpg"}, dir / "o2.pdf", -5},
        {"missing JPEG", {good, dir / "missing.jpg"}, dir / "o3.pdf", -108},
        {"empty JPEG", {file("empty.jpg", {})}, dir / "o4.pdf", -108},
        {"not a JPEG", {file("text.jpg", {'h', 'e', 'l', 'l', 'o'})}, dir / "o5.pdf", -108},
        {"header cut short", {file("cut.jpg", cut(30))}, dir / "o6.pdf", -108},
        {"five components", {file("five.jpg", five)}, dir / "o7.pdf", -108},
        {"TIFF in strips of 32 rows", {stripped}, dir / "o8.pdf", -108},
        {"LZW TIFF", {lzw}, dir / "o9.pdf", -108},
        {"TIFF libtiff refuses",
         {file("junk.tif", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0})},
         dir / "o10.pdf",
         -108},
        {"TIFF strip beyond the file", {file("lying.tif", lyingStrip)}, dir / "o11.pdf", -108},
        {"output folder missing", {good}, dir / "none/o12.pdf", -108},
        {"png, then a failing page", {dir / "x.png", dir / "missing.tif"}, dir / "o13.pdf", -108},
        {"failing page, then png", {dir / "missing.tif", dir / "x.png"}, dir / "o14.pdf", -5},
        {"pages written, then a failing one",
         {good, plain, good, dir / "missing.jpg"},
         dir / "o15.pdf",
         -108},
        {"pages written, then png", {good, plain, dir / "x.png", good}, dir / "o16.pdf", -5},
        {"a FIFO named as a JPEG", {good, dir / "fifo.jpg"}, dir / "o17.pdf", -108},
    };
    ASSERT_EQ(0, ::mkfifo((dir / "fifo.jpg").c_str(), 0600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = test::RunBounded([&] { return BuildPdf(c.names, c.out); });
        ASSERT_TRUE(run.returned) << run.how;
        EXPECT_EQ(c.result, run.value);
        EXPECT_FALSE(test::Exists(c.out));
    }
    // Nothing half-written stays behind: no staged document either.
    for (const std::string& name : test::FolderNames(dir.path()))
        EXPECT_EQ(std::string::npos, name.find(".part")) << name;
    // A good document over an existing file replaces it.
    const std::string again = dir / "o1.pdf";
    ASSERT_EQ(1, BuildPdf({good, plain}, again));
    ExpectQpdfAccepts(again);
}

// Where the frame header (0xFF 0xC0) of a file written by saveJpeg starts.
size_t FrameHeaderAt(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
    ADD_FAILURE() << "no frame header";
    return 0;
}

// A one-strip TIFF with the given tags and `stripBytes` bytes of strip data.
std::string WriteRawTiff(const std::string& path, uint32_t width, uint32_t height,
                         uint16_t compression, uint16_t bits, uint16_t samples, size_t stripBytes) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint8_t> strip(stripBytes, 0x55);
    EXPECT_EQ(tmsize_t(stripBytes), TIFFWriteRawStrip(tif, 0, strip.data(), tmsize_t(stripBytes)));
    TIFFClose(tif);
    return path;
}

// Pages whose header cannot describe an image the PDF's viewers can decode are refused
// with the bad-file codes, and the document with them is not written.
TEST(MultiPagePdf, UndecodablePagesAreRefused) {
    ScratchDir dir;
    const auto good = ReadBytes(WriteJpeg(dir / "good.jpg", test::MakeGrey(40, 20), 72));
    ASSERT_LT(good.size(), 400u);
    const size_t sof = FrameHeaderAt(good);
    auto patched = [&](const std::string& name, std::vector<std::pair<size_t, uint8_t>> bytes) {
        auto copy = good;
        for (const auto& [offset, value] : bytes) copy[sof + offset] = value;
        test::WriteBytes(dir / name, copy);
        return std::string(dir / name);
    };
    struct Case {
        const char* what;
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"precision 0", patched("p0.jpg", {{4, 0}}), -4},
        {"precision 255", patched("p255.jpg", {{4, 255}}), -4},
        {"precision 12", patched("p12.jpg", {{4, 12}}), -9},
        {"65535 x 65535 in a few hundred bytes",
         patched("huge.jpg", {{5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {8, 0xFF}}), -4},
        {"sampling factors 0", patched("sampling.jpg", {{11, 0x00}}), -4},
        {"uncompressed strip of 10 rows for 100",
         WriteRawTiff(dir / "short.tif", 50, 100, COMPRESSION_NONE, 8, 1, 500), -4},
        {"uncompressed RGB strip of grey size",
         WriteRawTiff(dir / "rgb.tif", 50, 100, COMPRESSION_NONE, 8, 3, 5000), -4},
        {"65535 x 65535 Group 4 in 100 bytes",
         WriteRawTiff(dir / "g4huge.tif", 65535, 65535, COMPRESSION_CCITTFAX4, 1, 1, 100), -4},
        {"Group 4 with 8 bits",
         WriteRawTiff(dir / "g4x8.tif", 8, 8, COMPRESSION_CCITTFAX4, 8, 1, 64), -4},
        {"3 bits a sample", WriteRawTiff(dir / "b3.tif", 8, 8, COMPRESSION_NONE, 3, 1, 64), -9},
        {"65535 x 65535 JPEG strip in 100 bytes",
         WriteRawTiff(dir / "jhuge.tif", 65535, 65535, COMPRESSION_JPEG, 8, 1, 100), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfPage page;
        const bool tiff = KindOfFile(c.path) == PageKind::Tiff;
        std::remove((dir / "out.pdf").c_str());
        EXPECT_EQ(c.result, tiff ? ReadTiffPage(c.path, &page) : ReadJpegPage(c.path, &page));
        EXPECT_EQ(-108, BuildPdf({c.path}, dir / "out.pdf"));
        EXPECT_FALSE(test::Exists(dir / "out.pdf"));
    }
    // The same tags with all their data are pages.
    PdfPage page;
    EXPECT_EQ(1, ReadTiffPage(WriteRawTiff(dir / "full.tif", 50, 100, COMPRESSION_NONE, 8, 1, 5000),
                              &page));
    EXPECT_EQ(1,
              ReadTiffPage(WriteRawTiff(dir / "bits.tif", 8, 8, COMPRESSION_NONE, 1, 1, 8), &page));
    EXPECT_EQ(1, ReadJpegPage(dir / "good.jpg", &page));
}

// The least a JPEG of a size can take is below what the encoder makes of the emptiest
// page at its lowest quality, so no real page is refused by it.
TEST(MultiPagePdf, TheDataBoundIsBelowRealBlankPages) {
    ScratchDir dir;
    for (const auto& [w, h] : {std::pair{2480, 3508}, std::pair{8, 8}, std::pair{1700, 30}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        test::SideImage blank = test::MakeGrey(w, h);
        std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
        const std::string path = dir / "blank.jpg";
        ASSERT_EQ(1, saveJpeg(blank.type(), path.c_str(), w, h, 1, blank.pixels.data(), 300));
        const auto size = ReadBytes(path).size();
        EXPECT_GE(size, MinimumJpegDataBytes(w, h));
        PdfPage page;
        EXPECT_EQ(1, ReadJpegPage(path, &page));
    }
}

// JPEG pages larger than the blocks they are read in, and one whose headers (20
// APP1 segments of 64 KiB) go on beyond the first block, go into the document
// whole, each right after its image dictionary.
TEST(MultiPagePdf, LargeJpegPagesGoInWhole) {
    ScratchDir dir;
    test::SideImage noise = test::MakeGrey(2480, 1200);
    uint32_t state = 1;
    for (uint8_t& pixel : noise.pixels)
        pixel = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    const std::string big = WriteJpeg(dir / "big.jpg", noise, 300);
    const std::string small = WriteJpeg(dir / "small.jpg", test::MakeColour(200, 90), 100);
    auto headers = ReadBytes(small);
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0xFF, 0xFF};
    segment.resize(2 + 0xFFFF, 'x');
    for (int i = 0; i < 20; ++i)
        headers.insert(headers.begin() + 2, segment.begin(), segment.end());
    const std::string longHeaders = dir / "headers.jpg";
    test::WriteBytes(longHeaders, headers);
    ASSERT_GT(ReadBytes(big).size(), 3u << 19);
    ASSERT_GT(headers.size(), 1u << 20);

    const std::string out = dir / "large.pdf";
    ASSERT_EQ(1, BuildPdf({big, longHeaders, small, big}, out));
    ExpectQpdfAccepts(out);
    const std::string text = Text(ReadBytes(out));
    size_t at = 0;
    for (const std::string& page : {big, longHeaders, small, big}) {
        SCOPED_TRACE(page);
        const std::string bytes = Text(ReadBytes(page));
        const std::string dictionaryEnd =
            "/Length " + std::to_string(bytes.size()) + " >>stream\r\n";
        at = text.find(dictionaryEnd + bytes + "\rendstream\rendobj\r", at);
        ASSERT_NE(std::string::npos, at);
        ++at;
    }
    const auto listed = ListImages(out);
    ASSERT_EQ(4u, listed.size());
    EXPECT_EQ(2480, listed[0].width);
    EXPECT_EQ(200, listed[1].width);
}

// The document may replace one of its own pages: every page is read whole before
// the file is replaced, and nothing else is left in the folder.
TEST(MultiPagePdf, OutputMayBeOneOfThePages) {
    const test::SideImage colour = test::MakeColour(320, 120), ink = test::MakeInk(320, 120);
    for (const char* replaced : {"page.jpg", "page.tif"}) {
        SCOPED_TRACE(replaced);
        ScratchDir dir;
        const std::string jpeg = WriteJpeg(dir / "page.jpg", colour, 100);
        const std::string tiff = WriteG4(dir / "page.tif", ink, 100);
        const std::string out = dir / replaced;
        ASSERT_EQ(1, BuildPdf({jpeg, tiff, jpeg}, out));
        ExpectQpdfAccepts(out);
        const auto listed = ListImages(out);
        ASSERT_EQ(3u, listed.size());
        const char* encodings[] = {"jpeg", "ccitt", "jpeg"};
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(int(i + 1), listed[i].page);
            EXPECT_EQ(encodings[i], listed[i].encoding);
            EXPECT_EQ(320, listed[i].width);
            EXPECT_EQ(120, listed[i].height);
        }
        EXPECT_EQ((std::vector<std::string>{"page.jpg", "page.tif"}),
                  test::FolderNames(dir.path()));
    }
}

// A document that fails while it is written (the disk fills up) leaves the file
// at the output path byte for byte as it was, and no staged file behind.
TEST(MultiPagePdf, FailedDocumentLeavesTheDestinationAsItWas) {
    constexpr uint64_t kLimit = 4096;
    ScratchDir dir;
    const test::SideImage colour = test::MakeColour(400, 200);
    const std::string jpeg = WriteJpeg(dir / "page.jpg", colour, 100);
    const std::string tiff = dir / "page.tif";
    ASSERT_EQ(1, saveColorTiff(tiff.c_str(), 400, 200, colour.pixels.data(), 100));
    const std::string old = dir / "old.pdf";
    test::WriteBytes(old, {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\r', 'o', 'l', 'd'});
    ASSERT_GT(ReadBytes(jpeg).size(), kLimit);  // the document can't fit below the limit
    const auto folder = test::FolderNames(dir.path());

    for (const std::string& out : {old, jpeg, tiff}) {
        SCOPED_TRACE(out);
        const auto before = ReadBytes(out);
        const int result = test::RunWithFileSizeLimit(kLimit, [&] {
            kxMultiPageOpen(0, 0);
            kxMultiPageAppend(jpeg.c_str());
            kxMultiPageAppend(tiff.c_str());
            std::string path = out;
            return kxMultiPageClose(path.data());
        });
        EXPECT_EQ(-108, result);
        EXPECT_EQ(before, ReadBytes(out));
        EXPECT_EQ(folder, test::FolderNames(dir.path()));
    }
}

// A link planted at the document's name (to someone's file, or dangling) is
// replaced by the document; what it pointed to is never written or created.
TEST(MultiPagePdf, APlantedLinkAtTheDocumentNameIsReplaced) {
    const test::SideImage colour = test::MakeColour(160, 80);
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        ScratchDir dir;
        const std::string jpeg = WriteJpeg(dir / "page.jpg", colour, 100);
        const std::string target = dir / "victim", out = dir / "document.pdf";
        const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
        if (!dangling) test::WriteBytes(target, precious);
        ASSERT_EQ(0, ::symlink(target.c_str(), out.c_str()));
        ASSERT_EQ(1, BuildPdf({jpeg}, out));
        struct stat info {};
        ASSERT_EQ(0, ::lstat(out.c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        ExpectQpdfAccepts(out);
        if (dangling)
            EXPECT_FALSE(test::Exists(target));
        else
            EXPECT_EQ(precious, ReadBytes(target));
    }
}

// A FIFO as the document's name is refused at once instead of waiting for a reader.
TEST(MultiPagePdf, AFifoAsTheDocumentIsRefusedPromptly) {
    ScratchDir dir;
    const std::string jpeg = WriteJpeg(dir / "page.jpg", test::MakeColour(400, 300), 100);
    const std::string fifo = dir / "document.pdf";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto run = test::RunBounded([&] { return BuildPdf({jpeg, jpeg, jpeg}, fifo); });
    ASSERT_TRUE(run.returned) << run.how;
    EXPECT_EQ(-108, run.value);
    EXPECT_EQ((std::vector<std::string>{"document.pdf", "page.jpg"}),
              test::FolderNames(dir.path()));
}

}  // namespace
}  // namespace kx72
