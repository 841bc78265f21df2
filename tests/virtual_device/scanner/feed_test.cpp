// The document feed: ini sections in order, the FEED section, image files.
#include "feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sample_documents.h"
#include "side_picture.h"
#include "support/bounded_run.h"

namespace kx72::virt {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/kx72-feed-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Feed, SectionsInFileOrderWithTheirKeysAndLoop) {
    TempDir dir;
    std::ofstream(dir.path / "feed.ini")
        << "; a feed\n[FEED]\nLOOP=0\n[second]\nfront = images\\a.jpg\n"
           "WIDTH_MM=175\nfault=JAM\n[first]\nCODELINE=<123<\nstripe=xyz\n";
    Feed feed;
    std::string error;
    ASSERT_TRUE(feed.Load(dir.path / "feed.ini", &error)) << error;
    EXPECT_FALSE(feed.loop());
    const FeedDocument* a = feed.Next();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "second");
    EXPECT_EQ(a->ImagePath("FRONT"), dir.path / "images/a.jpg");
    EXPECT_EQ(a->GetNumber("WIDTH_MM", 0), 175);
    EXPECT_EQ(a->Fault(), "jam");
    const FeedDocument* b = feed.Next();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Get("CODELINE"), "<123<");
    EXPECT_EQ(b->Get("STRIPE"), "xyz");
    EXPECT_EQ(b->Fault(), "none");
    EXPECT_EQ(feed.Next(), nullptr);
}

TEST(Feed, RefusesMissingAndEmptyFeeds) {
    TempDir dir;
    std::ofstream(dir.path / "empty.ini") << "[FEED]\nLOOP=1\n";
    Feed feed;
    std::string error;
    EXPECT_FALSE(feed.Load(dir.path / "missing.ini", &error));
    EXPECT_FALSE(feed.Load(dir.path / "empty.ini", &error));
    EXPECT_NE(error.find("no document"), std::string::npos);
}

// A feed that is no regular file, or too large, is refused at once with its reason,
// never read without end or waited on.
TEST(Feed, OnlyBoundedRegularFilesAreRead) {
    TempDir dir;
    const auto fifo = dir.path / "fifo.ini", big = dir.path / "big.ini";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string text = "[doc1]\nCODELINE=<1<\n";
    text.resize((1u << 20) + 1, ';');
    std::ofstream(big) << text;
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {{"/dev/zero", "not a regular file"},
                 {fifo, "not a regular file"},
                 {dir.path, "not a regular file"},
                 {big, "too large"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto run = kx72::test::RunBounded(
            [&] {
                Feed feed;
                std::string error;
                const bool loaded = feed.Load(c.path, &error);
                const bool said = error.find(c.reason) != std::string::npos;
                return int(loaded) * 2 + int(said);
            },
            20, 512u << 20);
        ASSERT_TRUE(run.returned) << run.how;
        EXPECT_EQ(run.value, 1);  // not loaded, and the reason given
    }
}

TEST(Feed, SamplesAreChequesAndAPassbookWithBothCodelineFonts) {
    const auto samples = SampleFeed();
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
    TempDir dir;
    for (const char* ext : {"tif", "jpg"}) {
        SCOPED_TRACE(ext);
        const auto file = dir.path / (std::string("side.") + ext);
        const std::string cmd =
            "/usr/bin/convert -size 20x20 xc:red -size 20x20 xc:blue +append " + file.string();
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick convert is not available";
        std::string error;
        const auto picture = LoadPictureFile(file, 100, 50, &error);
        ASSERT_NE(picture, nullptr) << error;
        const Rgb left = picture->At(10, 25), right = picture->At(90, 25);
        EXPECT_GT(left.r, 200);
        EXPECT_LT(left.b, 60);
        EXPECT_GT(right.b, 200);
        EXPECT_LT(right.r, 60);
    }
    std::ofstream(dir.path / "junk.jpg") << "not an image";
    std::string error;
    EXPECT_EQ(LoadPictureFile(dir.path / "junk.jpg", 100, 50, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kx72::virt
