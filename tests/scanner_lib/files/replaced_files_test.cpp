// Writing over files that are already there: a new file replaces the old one only
// when complete, keeps its permissions and links, and leaves nothing else behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "files_test_support.h"
#include "image_writers.h"

namespace kx72 {
namespace {

using test::FolderNames;
using test::ReadBytes;
using test::ScratchDir;

using Writer = std::function<int(const char* path)>;

struct NamedWriter {
    const char* name;
    Writer write;
};

// Every writer that makes a new file.
std::vector<NamedWriter> NewFileWriters(const test::SideImage& colour,
                                        const test::SideImage& grey) {
    const int w = colour.w, h = colour.h;
    const uint8_t* rgb = colour.pixels.data();
    const uint8_t* g = grey.pixels.data();
    return {
        {"raw", [=](const char* p) { return saveRaw(p, w, h, true, rgb); }},
        {"bitmap", [=](const char* p) { return saveBitmap(p, w, h, g, 200); }},
        {"bitmap 16 greys", [=](const char* p) { return saveBitmap16(p, w, h, g, 200); }},
        {"colour bitmap", [=](const char* p) { return saveColorBitmap(p, w, h, rgb, 200); }},
        {"TIFF 8", [=](const char* p) { return saveTiff8(p, w, h, g, 200); }},
        {"TIFF 16 greys", [=](const char* p) { return saveTiff16(p, w, h, g, 200); }},
        {"colour TIFF", [=](const char* p) { return saveColorTiff(p, w, h, rgb, 200); }},
        {"JPEG", [=](const char* p) { return saveJpeg(4, p, w, h, 95, rgb, 200); }},
        {"TIFF JPEG YCbCr",
         [=](const char* p) { return saveTiffJpeg(4, p, w, h, 95, rgb, 1, 200); }},
        {"TIFF JPEG RGB", [=](const char* p) { return saveTiffJpeg(4, p, w, h, 95, rgb, 3, 200); }},
        {"new Group 4 TIFF",
         [=](const char* p) { return SaveTiffKind(5, false, p, w, h, 128, g, 200); }},
    };
}

// A writer that fails midway leaves the file that was there byte for byte; once
// it succeeds, its file replaces the old one. Neither leaves a staged file behind.
TEST(ReplacedFiles, FailureLeavesTheExistingFileAsItWas) {
    const test::SideImage colour = test::MakeColour(240, 160), grey = test::MakeInk(240, 160);
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    for (const NamedWriter& writer : NewFileWriters(colour, grey)) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string path = dir / "image";
        ASSERT_EQ(1, writer.write(path.c_str()));
        const std::vector<uint8_t> good = ReadBytes(path);
        test::WriteBytes(path, old);
        // The disk fills up halfway through the file.
        EXPECT_EQ(0, test::RunWithFileSizeLimit(good.size() / 2,
                                                [&] { return writer.write(path.c_str()); }));
        EXPECT_EQ(old, ReadBytes(path));
        EXPECT_EQ(std::vector<std::string>{"image"}, FolderNames(dir.path()));

        ASSERT_EQ(1, writer.write(path.c_str()));
        EXPECT_EQ(good, ReadBytes(path));
        EXPECT_EQ(std::vector<std::string>{"image"}, FolderNames(dir.path()));
    }
}

// A new file gets the permissions the umask allows, a replaced one keeps its own,
// and a link stays a link to the file that gets the new content.
TEST(ReplacedFiles, PermissionsAndLinks) {
    ScratchDir dir;
    const std::vector<uint8_t> pixels(8 * 4, 99);
    auto write = [&](const std::string& path) {
        return saveRaw(path.c_str(), 8, 4, false, pixels.data());
    };
    auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
        return info.st_mode;
    };
    const mode_t saved = ::umask(027);
    const std::string fresh = dir / "fresh.raw";
    EXPECT_EQ(1, write(fresh));
    EXPECT_EQ(0640u, mode(fresh) & 0777);
    ::umask(saved);

    const std::string kept = dir / "kept.raw";
    test::WriteBytes(kept, {1, 2, 3});
    ASSERT_EQ(0, ::chmod(kept.c_str(), 0604));
    EXPECT_EQ(1, write(kept));
    EXPECT_EQ(0604u, mode(kept) & 0777);
    EXPECT_EQ(pixels, ReadBytes(kept));

    const std::string target = dir / "target.raw", link = dir / "link.raw";
    test::WriteBytes(target, {1, 2, 3});
    ASSERT_EQ(0, ::symlink("target.raw", link.c_str()));
    EXPECT_EQ(1, write(link));
    EXPECT_TRUE(S_ISLNK(mode(link)));
    EXPECT_EQ(pixels, ReadBytes(target));
    EXPECT_EQ((std::vector<std::string>{"fresh.raw", "kept.raw", "link.raw", "target.raw"}),
              FolderNames(dir.path()));
}

}  // namespace
}  // namespace kx72
