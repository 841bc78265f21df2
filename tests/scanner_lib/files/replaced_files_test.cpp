// Writing over files that are already there: a new file replaces the old one only
// when complete, keeps its permissions, never writes through a link, and leaves
// nothing else behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/files/output_file.h"
#include "tests/scanner_lib/files/files_test_support.h"
#include "tests/support/bounded_run.h"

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

// Writers that add a page to the file in place.
std::vector<NamedWriter> AppendingWriters(const test::SideImage& colour,
                                          const test::SideImage& grey) {
    const int w = colour.w, h = colour.h;
    const uint8_t* rgb = colour.pixels.data();
    const uint8_t* g = grey.pixels.data();
    return {
        {"added colour page",
         [=](const char* p) { return SaveTiffKind(3, true, p, w, h, 0, rgb, 200); }},
        {"added Group 4 page",
         [=](const char* p) { return SaveTiffKind(4, false, p, w, h, 128, g, 200); }},
        {"added JPEG page",
         [=](const char* p) { return SaveTiffKind(6, true, p, w, h, 90, rgb, 200); }},
    };
}

int Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
    return int(info.st_mode);
}

// A new file is readable by all and writable by its owner only, less what the umask
// removes; a replaced one keeps its own permissions.
TEST(ReplacedFiles, Permissions) {
    ScratchDir dir;
    const std::vector<uint8_t> pixels(8 * 4, 99);
    auto write = [&](const std::string& path) {
        return saveRaw(path.c_str(), 8, 4, false, pixels.data());
    };
    const struct {
        mode_t umask;
        int mode;
    } cases[] = {{0, 0644}, {027, 0640}, {077, 0600}};
    for (const auto& c : cases) {
        const std::string fresh = dir / ("fresh" + std::to_string(c.umask) + ".raw");
        const mode_t saved = ::umask(c.umask);
        EXPECT_EQ(1, write(fresh));
        ::umask(saved);
        EXPECT_EQ(c.mode, Mode(fresh) & 0777) << c.umask;
    }
    const std::string kept = dir / "kept.raw";
    test::WriteBytes(kept, {1, 2, 3});
    ASSERT_EQ(0, ::chmod(kept.c_str(), 0604));
    EXPECT_EQ(1, write(kept));
    EXPECT_EQ(0604, Mode(kept) & 0777);
    EXPECT_EQ(pixels, ReadBytes(kept));
}

// Someone with write access to the output folder plants a link at the next image's
// name, to a file of theirs or of a victim, or dangling. A new file takes the name
// (the link itself is replaced, with fresh permissions); a page to add in place is
// refused. Either way the file the link points to keeps every byte, and a dangling
// link never creates its target.
TEST(ReplacedFiles, APlantedLinkIsReplacedNeverFollowed) {
    const test::SideImage colour = test::MakeColour(240, 160), grey = test::MakeInk(240, 160);
    const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    struct Group {
        std::vector<NamedWriter> writers;
        bool replaces;
    };
    for (const Group& group : {Group{NewFileWriters(colour, grey), true},
                               Group{AppendingWriters(colour, grey), false}}) {
        for (const NamedWriter& writer : group.writers) {
            for (const bool dangling : {false, true}) {
                SCOPED_TRACE(std::string(writer.name) + (dangling ? ", dangling" : ""));
                ScratchDir dir;
                const std::string target = dir / "victim", path = dir / "F00001.img";
                if (!dangling) {
                    test::WriteBytes(target, precious);
                    ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
                }
                ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
                EXPECT_EQ(group.replaces ? 1 : 0, writer.write(path.c_str()));
                if (dangling) {
                    EXPECT_FALSE(test::Exists(target));
                } else {
                    EXPECT_EQ(precious, ReadBytes(target));
                    EXPECT_EQ(0600, Mode(target) & 0777);
                }
                if (group.replaces) {
                    EXPECT_TRUE(S_ISREG(Mode(path)));
                    EXPECT_EQ(0, Mode(path) & 0022);
                } else {
                    EXPECT_TRUE(S_ISLNK(Mode(path)));
                }
                const std::vector<std::string> expected =
                    dangling ? std::vector<std::string>{"F00001.img"}
                             : std::vector<std::string>{"F00001.img", "victim"};
                EXPECT_EQ(expected, FolderNames(dir.path()));
            }
        }
    }
}

// A page added in place never goes into a second name of someone else's file.
TEST(ReplacedFiles, APageIsNeverAddedThroughASecondName) {
    const test::SideImage colour = test::MakeColour(64, 32), grey = test::MakeInk(64, 32);
    for (const NamedWriter& writer : AppendingWriters(colour, grey)) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string target = dir / "victim.tif", path = dir / "F00001.tif";
        ASSERT_EQ(1, writer.write(target.c_str()));
        const std::vector<uint8_t> before = ReadBytes(target);
        ASSERT_EQ(0, ::link(target.c_str(), path.c_str()));
        EXPECT_EQ(0, writer.write(path.c_str()));
        EXPECT_EQ(before, ReadBytes(target));
    }
}

// A FIFO at the output name is refused at once (no reader would ever come), and a
// character device is still written as it stands.
TEST(ReplacedFiles, FifoRefusedDeviceWritten) {
    const test::SideImage colour = test::MakeColour(240, 160), grey = test::MakeInk(240, 160);
    std::vector<NamedWriter> writers = NewFileWriters(colour, grey);
    for (NamedWriter& writer : AppendingWriters(colour, grey)) writers.push_back(writer);
    for (const NamedWriter& writer : writers) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        const auto run = test::RunBounded([&] { return writer.write(fifo.c_str()); });
        ASSERT_TRUE(run.returned) << run.how;
        EXPECT_EQ(0, run.value);
        EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
    }
    EXPECT_EQ(1, saveRaw("/dev/null", colour.w, colour.h, true, colour.pixels.data()));
    EXPECT_EQ(1, saveJpeg(4, "/dev/null", colour.w, colour.h, 90, colour.pixels.data(), 200));
}

// A writer killed before it renamed its staged file leaves it behind, hidden; the
// next write to that folder removes it once it is old enough to be nobody's, and
// leaves everything that is not exactly such a file of ours alone.
TEST(ReplacedFiles, StaleStagedFilesAreCleanedOnTheNextWrite) {
    ScratchDir dir;
    const std::vector<uint8_t> pixels(8 * 4, 7);
    const auto age = [](const std::string& path, std::chrono::seconds ago) {
        const timespec when[2] = {{std::time(nullptr) - ago.count(), 0},
                                  {std::time(nullptr) - ago.count(), 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW)) << path;
    };
    const auto old = std::chrono::duration_cast<std::chrono::seconds>(kStaleStagedAge) +
                     std::chrono::seconds(60);
    struct Leftover {
        const char* name;
        bool old;
        bool removed;
    };
    const Leftover leftovers[] = {
        {".F00001.bmp.k3x9q0az.part", true, true},     // ours, stale
        {"..hidden.k3x9q0az.part", true, true},        // ours, for a hidden name
        {".F00002.bmp.k3x9q0az.part", false, false},   // a writer at work
        {".F00003.bmp.K3X9Q0AZ.part", true, false},    // not our alphabet
        {".F00004.bmp.k3x9q0a.part", true, false},     // one character short
        {"F00005.bmp.k3x9q0az.part", true, false},     // not hidden
        {".k3x9q0az.part", true, false},               // no name before the tag
        {".F00006.bmp.k3x9q0az.part.txt", true, false},
        {".notes.part", true, false},
    };
    for (const Leftover& leftover : leftovers) {
        test::WriteBytes(dir / leftover.name, {1});
        if (leftover.old) age(dir / leftover.name, old);
    }
    // Of our form but no file of ours to remove: a link, a second name, a folder.
    const std::string victim = dir / "victim";
    test::WriteBytes(victim, {1});
    ASSERT_EQ(0, ::symlink(victim.c_str(), (dir / ".link.aaaaaaaa.part").c_str()));
    age(dir / ".link.aaaaaaaa.part", old);
    ASSERT_EQ(0, ::link(victim.c_str(), (dir / ".second.aaaaaaaa.part").c_str()));
    age(dir / ".second.aaaaaaaa.part", old);
    ASSERT_EQ(0, ::mkdir((dir / ".folder.aaaaaaaa.part").c_str(), 0700));
    age(dir / ".folder.aaaaaaaa.part", old);

    ASSERT_EQ(1, saveRaw((dir / "next.raw").c_str(), 8, 4, false, pixels.data()));
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(!leftover.removed, test::Exists(dir / leftover.name)) << leftover.name;
    for (const char* kept : {".link.aaaaaaaa.part", ".second.aaaaaaaa.part",
                             ".folder.aaaaaaaa.part", "victim", "next.raw"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / kept))) << kept;
}

// What a writer killed in the middle of a document leaves (its staged file, never
// renamed) is of the form the cleaning looks for: the next write to the folder, once
// the file is old enough, removes it.
TEST(ReplacedFiles, AKilledWritersLeftoverIsCleaned) {
    ScratchDir dir;
    const std::string document = dir / "document.pdf";
    const auto killed = test::RunBounded([&] {
        auto* file = new StagedFile;  // never destroyed: the writer dies with it open
        return int(file->Open(document.c_str()) && ::write(file->fd(), "%PDF", 4) == 4);
    });
    ASSERT_TRUE(killed.returned) << killed.how;
    ASSERT_EQ(1, killed.value);
    const std::vector<std::string> left = FolderNames(dir.path());
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].rfind(".document.pdf.", 0)) << left[0];

    const std::string leftover = dir / left[0];
    const auto stale = std::chrono::duration_cast<std::chrono::seconds>(kStaleStagedAge);
    const timespec when[2] = {{std::time(nullptr) - stale.count() - 1, 0},
                              {std::time(nullptr) - stale.count() - 1, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, leftover.c_str(), when, 0));
    const std::vector<uint8_t> pixels(8 * 4, 7);
    ASSERT_EQ(1, saveRaw((dir / "next.raw").c_str(), 8, 4, false, pixels.data()));
    EXPECT_EQ(std::vector<std::string>{"next.raw"}, FolderNames(dir.path()));
}

}  // namespace
}  // namespace kx72
