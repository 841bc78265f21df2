// The document feed: ini sections in order, the FEED section, image files.
#include "virtual_device/core/feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// __lsan_do_recoverable_leak_check looks for leaks at the moment of the call and lets the program
// go on, so a leak shows up in the case that just ran and not only at process exit.
#define KX72_LEAK_CHECK() EXPECT_EQ(0, __lsan_do_recoverable_leak_check())
#else
// Without AddressSanitizer there is no leak checker to call, so the check expands to nothing and
// the tests using it prove only what their other expectations say.
#define KX72_LEAK_CHECK()
#endif

#include "tests/support/bounded_run.h"
#include "tests/support/temp_folder.h"
#include "virtual_device/scanner/sample_documents.h"
#include "virtual_device/scanner/side_picture.h"

namespace kx72::virt {
namespace {

// [second] stands before [first] in the file and must come out first, so an alphabetical order
// would fail here. [FEED] only holds settings and is never handed out as a document.
TEST(Feed, SectionsInFileOrderWithTheirKeysAndLoop) {
    test::TempFolder dir{"kx72-feed"};
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it. A named stream would have to be closed by hand first.
    std::ofstream(dir.path() / "feed.ini")
        << "; a feed\n[FEED]\nLOOP=0\n[second]\nfront = images\\a.jpg\n"
           "WIDTH_MM=175\nfault=JAM\n[first]\nCODELINE=<123<\nstripe=xyz\n";
    Feed feed;
    std::string error;
    ASSERT_TRUE(feed.Load(dir.path() / "feed.ini", &error)) << error;
    EXPECT_FALSE(feed.loop());
    const FeedDocument* a = feed.Next();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "second");
    // The file says front = images\a.jpg: the key is found as FRONT, the backslash becomes a path
    // separator, and the result is relative to the folder of the ini file. No such picture exists,
    // so the path is worked out without opening it.
    EXPECT_EQ(a->ImagePath("FRONT"), dir.path() / "images/a.jpg");
    EXPECT_EQ(a->GetNumber("WIDTH_MM", 0), 175);
    EXPECT_EQ(a->Fault(), "jam");
    const FeedDocument* b = feed.Next();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Get("CODELINE"), "<123<");
    EXPECT_EQ(b->Get("STRIPE"), "xyz");
    EXPECT_EQ(b->Fault(), "none");
    // LOOP=0 ends the feed after its two documents; a looping feed would start again at "second".
    EXPECT_EQ(feed.Next(), nullptr);
}

// A document's fault: the FAULT key in lower case; an empty or absent key is "none".
TEST(Feed, FaultOfADocument) {
    // The third case has blanks on both sides of the equals sign and a CR before the line end. All
    // of them must be stripped, or the key would not match and the value would not count as empty.
    const std::pair<const char*, const char*> cases[] = {{"FAULT=JAM\n", "jam"},
                                                         {"FAULT=\n", "none"},
                                                         {"FAULT =  \r\n", "none"},
                                                         {"CODELINE=<1<\n", "none"},
                                                         {"fault=Stripe_Q\n", "stripe_q"}};
    for (const auto& [keys, fault] : cases) {
        SCOPED_TRACE(keys);
        test::TempFolder dir{"kx72-feed"};
        std::ofstream(dir.path() / "feed.ini") << "[doc]\n" << keys;
        Feed feed;
        std::string error;
        ASSERT_TRUE(feed.Load(dir.path() / "feed.ini", &error)) << error;
        const FeedDocument* document = feed.Next();
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->Fault(), fault);
    }
}

// A file that opens and parses is still refused when its only section is FEED, because there would
// be no document to hand out.
TEST(Feed, RefusesMissingAndEmptyFeeds) {
    test::TempFolder dir{"kx72-feed"};
    std::ofstream(dir.path() / "empty.ini") << "[FEED]\nLOOP=1\n";
    Feed feed;
    std::string error;
    EXPECT_FALSE(feed.Load(dir.path() / "missing.ini", &error));
    EXPECT_FALSE(feed.Load(dir.path() / "empty.ini", &error));
    EXPECT_NE(error.find("no document"), std::string::npos);
}

// A feed that is no regular file, or too large, is refused at once with its reason,
// never read without end or waited on.
TEST(Feed, OnlyBoundedRegularFilesAreRead) {
    test::TempFolder dir{"kx72-feed"};
    const auto fifo = dir.path() / "fifo.ini", big = dir.path() / "big.ini";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // Load has to notice the file type without such a wait.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string text = "[doc1]\nCODELINE=<1<\n";
    // The text starts with a valid document and is padded to 1,048,577 bytes, one more than 1 MiB.
    // The padding is a single comment of semicolons, so only the size is left as a ground for
    // refusal.
    text.resize((1u << 20) + 1, ';');
    std::ofstream(big) << text;
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {{"/dev/zero", "not a regular file"},
                 {fifo, "not a regular file"},
                 {dir.path(), "not a regular file"},
                 {big, "too large"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Load runs under a bound because a regression here would show as an endless read or wait,
        // not as a wrong result. Whether the run returned is asserted before its value is used.
        const auto run = kx72::test::RunBounded(
            [&] {
                Feed feed;
                std::string error;
                const bool loaded = feed.Load(c.path, &error);
                const bool said = error.find(c.reason) != std::string::npos;
                // Both answers are packed into one int: 0 is refused without the expected reason,
                // 1 refused with it, and 2 or 3 means the file was loaded.
                return int(loaded) * 2 + int(said);
            },
            20, 512u << 20);
        ASSERT_TRUE(run.returned) << run.how;
        EXPECT_EQ(run.value, 1);  // not loaded, and the reason given
    }
}

TEST(Feed, SamplesAreChequesAndAPassbookWithBothCodelineFonts) {
    const auto samples = SampleFeed();
    // An assertion and not an expectation, since the lines below index the three samples directly.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].Get("MICRFONT"), "E13B");
    EXPECT_EQ(samples[1].Get("MICRFONT"), "CMC7");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(samples[i].GetNumber("WIDTH_MM", 0), 175);
        EXPECT_EQ(samples[i].GetNumber("HEIGHT_MM", 0), 80);
    }
    EXPECT_FALSE(samples[2].Get("STRIPE").empty());
    for (const auto& s : samples)
        for (int side = 0; side < 2; ++side) EXPECT_NE(SamplePicture(s, side), nullptr);
}

// Picture files made with ImageMagick: a 40 x 20 image, left half red, right half blue.
TEST(Feed, PictureFilesJpegAndTiffAreStretchedOverThePaperSize) {
    test::TempFolder dir{"kx72-feed"};
    for (const char* ext : {"tif", "jpg"}) {
        SCOPED_TRACE(ext);
        const auto file = dir.path() / (std::string("side.") + ext);
        const std::string cmd =
            "/usr/bin/convert -size 20x20 xc:red -size 20x20 xc:blue +append " + file.string();
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick convert is not available";
        std::string error;
        // The 40 x 20 pixels are stretched over 100 x 50 mm. At x = 10 mm the sample falls near
        // column 4, well inside the red half, and at x = 90 mm near column 36, in the blue one.
        // Both stay clear of the seam, where JPEG mixes the colours, and the loose limits leave
        // room for its losses.
        const auto picture = LoadPictureFile(file, 100, 50, &error);
        ASSERT_NE(picture, nullptr) << error;
        const Rgb left = picture->At(10, 25), right = picture->At(90, 25);
        EXPECT_GT(left.r, 200);
        EXPECT_LT(left.b, 60);
        EXPECT_GT(right.b, 200);
        EXPECT_LT(right.r, 60);
    }
    std::ofstream(dir.path() / "junk.jpg") << "not an image";
    std::string error;
    EXPECT_EQ(LoadPictureFile(dir.path() / "junk.jpg", 100, 50, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// JPEG pictures that libjpeg gives up on part of the way: each is refused with a reason,
// and nothing of the decoding stays allocated (checked by LeakSanitizer in sanitizer builds).
TEST(Feed, JpegPicturesThatFailWhileDecodingLeaveNothingBehind) {
    test::TempFolder dir{"kx72-feed"};
    const auto good = dir.path() / "good.jpg";
    const std::string cmd = "/usr/bin/convert -size 64x48 gradient:red-blue " + good.string();
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick convert is not available";
    std::ifstream in(good, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 4u);
    // The cast matters where char is signed: there the byte 0xFF reads as -1 and would not equal
    // 0xFF.
    ASSERT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 2]), 0xFF);
    // With the end marker cut off, the decoder takes the appended tail as a continuation of the
    // same image. Left in place, it would end the image before the tail was ever read.
    const std::vector<char> body(bytes.begin(), bytes.end() - 2);  // without its EOI
    const std::vector<char> second_frame = {'\xFF', '\xC0', 0, 11,   8, 0,      1,     0,
                                            1,      1,      1, 0x11, 0, '\xFF', '\xD9'};
    const std::vector<char> bad_table = {'\xFF', '\xDB', 0, 4, 0x77, 0, '\xFF', '\xD9'};
    struct Case {
        const char* what;
        std::vector<char> tail;  // what follows the image's scan data
    };
    // jpeg_finish_decompress reads on to the end of the image, so an error raised there comes
    // after the rows are decoded, while the decoder still holds its memory. That is the late
    // failure whose cleanup is tested here.
    const Case cases[] = {
        {"a second frame header after the scan (fails in jpeg_finish_decompress)", second_frame},
        {"a broken table after the scan (fails in jpeg_finish_decompress)", bad_table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.path() / "bad.jpg";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.write(c.tail.data(), static_cast<std::streamsize>(c.tail.size()));
        // The stream lives until the end of the loop body, so it must be closed here for
        // LoadPictureFile to see the whole file.
        out.close();
        std::string error;
        EXPECT_EQ(LoadPictureFile(file, 100, 50, &error), nullptr);
        EXPECT_EQ(error, "not a readable JPEG file: " + file.string());
        // Checked inside the loop, so that a leak is reported under the trace of the case that
        // caused it.
        KX72_LEAK_CHECK();
    }
    std::string error;
    // The untouched picture still loads, so the refusals above come from the tails and not from
    // the image, and the failed decodes do not spoil a later one.
    EXPECT_NE(LoadPictureFile(good, 100, 50, &error), nullptr) << error;
}

}  // namespace
}  // namespace kx72::virt
