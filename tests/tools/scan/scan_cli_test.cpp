// kx72 scan as a user runs it on the builtin virtual device: refusals before anything
// is fed, batches that go on past a bad document, the JSON lines read back with a JSON
// parser, numbering that continues, interruption, and the exit code of each ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/document_checks/cheque_generator.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs kx72 scan as a child process on the builtin device and compares its exit code, output
// lines, pockets and image files with what each situation calls for. Start forks and executes the
// program in the fixture's scratch folder, Wait turns its end into an exit code, and Kx72 joins
// the two and reads both outputs back from files. Feed writes the list of documents the device
// offers, which a test passes on through KX72_VIRTUAL_FEED. JSON output is parsed by JsonLines,
// one object for each line with the summary last. Runs of one test share the folder, so files left
// by one run are seen by the next.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CliRun {
    // Remains -1 if the child did not exit by itself, for instance when a signal ended it.
    int exit_code = -1;
    std::string out, err;
};

// A scratch folder that is the current folder and the log folder of the runs.
class Kx72Scan : public ::testing::Test {
  protected:
    void SetUp() override { root_ = temp_.path(); }
    // Runs before temp_ is destroyed. Were the tmpfs still mounted then, its mount point could not
    // be removed with the folder. MNT_DETACH takes the mount out of the tree even if something in
    // it is still open.
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    }

    // A small tmpfs at `root_/fs`, in a mount namespace of this test process's own (it
    // goes with the process). False where mounting is not allowed (no CAP_SYS_ADMIN).
    bool MountTmpfs(const char* size, bool read_only, std::string* why) {
        // Static, so the process leaves the shared mount namespace once and later calls reuse the
        // answer. Making "/" private recursively keeps the mounts made here from spreading back to
        // the namespace it came from.
        static const bool own_namespace =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!own_namespace) {
            *why = std::string("no mount namespace: ") + std::strerror(errno);
            return false;
        }
        const fs::path target = root_ / "fs";
        fs::create_directories(target);
        const std::string options = std::string("size=") + size;
        // On failure mounted_ is still empty, so TearDown does not try to unmount anything.
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            *why = std::string("mount tmpfs: ") + std::strerror(errno);
            return false;
        }
        // Recorded as soon as the mount exists, so that TearDown also undoes it when the read-only
        // remount below fails.
        mounted_ = target.string();
        // Must come before the read-only remount, after which no folder could be made. The tests
        // thus meet a folder that exists but takes no files.
        fs::create_directories(target / "scans");
        if (read_only &&
            mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            *why = std::string("remount read-only: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string mounted_;

    // Starts kx72 with `args` in the scratch folder; its standard output goes to `out_fd`
    // (or a file), standard error to a file. `env` adds variables.
    // `in_child` runs in the child just before kx72 starts.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                int out_fd, const std::function<void()>& in_child = nullptr) {
        // From here the child must not return into the test runner: its branch ends in execv or in
        // _exit, which also skips the parent's buffered output and exit handlers.
        const pid_t pid = fork();
        if (pid == 0) {
            // Comes first because out.txt, err.txt and the relative paths in `args` are resolved
            // from here. Codes 126 and 127 follow the shell's custom for a command that could not
            // be started, and stay apart from the exit codes the tests expect of a scan.
            if (chdir(root_.c_str()) != 0) _exit(126);
            // Runs before the output files are opened. What it sets on the process, such as a
            // resource limit or an ignored signal, stays in force through execv.
            if (in_child) in_child();
            // Removes what the surrounding environment may hold before `env` is applied; in the
            // other order a device or feed chosen by the test would be lost.
            unsetenv("KX72_VIRTUAL_DEVICE");
            unsetenv("KX72_VIRTUAL_FEED");
            setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // Opened with O_TRUNC, so a later run in the same folder does not show the output of
            // an earlier one.
            const int out =
                out_fd >= 0 ? out_fd : ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            // `argv` holds pointers into these strings, so `all` must be complete before the
            // pointers are taken and must not change afterwards.
            std::vector<std::string> all = {KX72_CLI};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv failed, since a successful call does not return.
            _exit(127);
        }
        return pid;
    }

    // Blocks until the child has ended. A child ended by a signal gives -1, not 128 plus the
    // signal number as a shell would report.
    static int Wait(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    CliRun Kx72(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {},
                const std::function<void()>& in_child = nullptr) {
        CliRun run;
        // Both outputs go to files, so waiting before reading cannot deadlock on a full pipe. The
        // files have fixed names, so two such runs must not overlap.
        run.exit_code = Wait(Start(args, env, -1, in_child));
        run.out = ReadFile(root_ / "out.txt");
        run.err = ReadFile(root_ / "err.txt");
        return run;
    }

    // A feed file of the given sections (after [FEED] LOOP=0).
    std::string Feed(const std::string& sections) {
        // The name is fixed: a second call replaces the first feed, and a path returned earlier
        // then leads to the new text. LOOP=0 makes the feeder run empty after the last section.
        const fs::path path = root_ / "feed.ini";
        std::ofstream(path) << "[FEED]\nLOOP=0\n" << sections;
        return path.string();
    }

    // Owns the folder and deletes it when the fixture goes; root_ is just a copy of its path.
    kx72::test::TempFolder temp_{"kx72-scancli"};
    fs::path root_;
};

// Every line of `out` as a JSON object; a line that is not one fails the test.
std::vector<QJsonObject> JsonLines(const std::string& out) {
    // A line that does not parse still adds an empty object, so indexes keep matching line
    // numbers. Empty output gives an empty list, which is why callers check the size before
    // indexing.
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// Null, missing and non-text values all become "", so a lookup of an absent field compares unequal
// to any expected text.
std::string Str(const QJsonValue& value) {
    return value.toString().toStdString();
}

TEST_F(Kx72Scan, ImpossibleRequestsAreRefusedBeforeAnythingIsFed) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // Each row gives the extra arguments, the exit code and a part of the error text. The page
    // limit counts sides: 501 documents with front and rear make 501 x 2 = 1002 pages, above 1000.
    const std::vector<Case> cases = {
        {{"--pdf", "a.pdf"}, 2, "--front bmp (FRONT=2 in the settings) cannot be a PDF page"},
        {{"--front", "tiffjpeg", "--pdf", "a.pdf"}, 2, "--front tiffjpeg cannot be a PDF page"},
        {{"--front", "jpeg", "--rear", "bmp16", "--pdf", "a.pdf"}, 2, "--rear bmp16 cannot be"},
        {{"--front", "none", "--rear", "none", "--pdf", "a.pdf"}, 2, "no page for the PDF"},
        {{"--front", "jpeg", "--rear", "jpeg", "--count", "501", "--pdf", "a.pdf"},
         2,
         "at most 1000 pages: --count 501 gives 1002"},
        {{"--front", "jpeg", "--pdf", "no/such/folder/a.pdf"}, 7, "does not exist"},
        {{"--color", "colour", "--front", "tiffg4"}, 2, "--front tiffg4 is black and white"},
        {{"--color", "colour", "--front", "jpeg", "--rear", "tiffg4"}, 2, "--rear tiffg4"},
        {{"--quality", "9", "--front", "jpeg"}, 2, "--quality: Value 9 not in range 10 to 100"},
        {{"--quality", "101", "--front", "jpeg"}, 2, "not in range 10 to 100"},
        {{"--quality", "50", "--front", "tiffg4"}, 2, "--quality is for jpeg and tiffjpeg"},
        {{"--threshold", "255", "--front", "tiffg4"}, 2, "not in range 1 to 254"},
        {{"--threshold", "100", "--front", "jpeg"}, 2, "--threshold is for tiffg4"},
        {{"--jpeg-optimize", "--front", "tiffjpeg"}, 2, "--jpeg-optimize is for jpeg sides"},
        {{"--count", "0"}, 2, "--count: Value 0 not in range 1 to 1000000"},
        {{"--count", "0x10"}, 2, "'0x10' is not a decimal number"},
        {{"--count", " 5"}, 2, "' 5' is not a decimal number"},
        {{"--count", "+5"}, 2, "is not a decimal number"},
        {{"--timeout", "1e3"}, 2, "is not a decimal number"},
        {{"--name", "a\nb%d"}, 2, "no control characters"},
        {{"--name", "c\t%05d"}, 2, "no control characters"},
        {{"--name", "\x1b[2J%05d"}, 2, "no control characters"},
        {{"--font", "3"}, 2, "--font"},
        {{"--name", "cheque"}, 2, "needs a counter placeholder"},
        {{"--name", "a/%05d"}, 2, "holds no '/'"},
        {{"--name", "%d-%d"}, 2, "only one counter placeholder"},
        {{"--name", "c-%s"}, 2, "%d, %i, %u, %x or %X"},
        {{"--device", "no-such-folder"}, 3, "--device no-such-folder: no such folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"scan", "--out", "scans"};
        // The row that tests --device brings its own, so the builtin one is left out there. This
        // reads the first argument, so a row may not have an empty list.
        if (c.args[0] != "--device") args.insert(args.end(), {"--device", "builtin"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Kx72(args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(run.exit_code, c.exit_code) << joined << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << joined << run.err;
        // A refusal leaves standard output empty and does not even create the output folder; a
        // scan that had begun would have made one or the other.
        EXPECT_EQ(run.out, "") << joined;
        EXPECT_FALSE(fs::exists(root_ / "scans")) << joined << ": the scan began";
    }
}

TEST_F(Kx72Scan, ABadCodelineDoesNotEndTheBatch) {
    // The builtin device offers an E13B cheque, a CMC7 cheque and a passbook page.
    const CliRun run = Kx72({"scan", "--device", "builtin", "--count", "3", "--font", "e13b",
                             "--front", "jpeg", "--rear", "jpeg", "--out", "scans", "--json"});
    // Exit 6 stands for codelines not read, although all three documents were processed and their
    // images kept.
    EXPECT_EQ(run.exit_code, 6) << run.err;
    const auto lines = JsonLines(run.out);
    // Three documents and the summary; an ASSERT, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(Str(lines[0]["codeline"]), "<021000021<123456789:0042");
    EXPECT_EQ(lines[0]["pocket"].toInt(), 1);
    for (int i : {1, 2}) {
        // Images kept, codeline missing, the document in the other pocket.
        EXPECT_TRUE(lines[i]["codeline"].isNull()) << run.out;
        EXPECT_EQ(lines[i]["pocket"].toInt(), 0);
        // If there were no problems, element 0 would be an undefined value, read as "", and the
        // search would fail instead of the access.
        EXPECT_NE(Str(lines[i]["problems"].toArray()[0]).find("-7 Cannot decode string"),
                  std::string::npos);
        for (const char* side : {"front", "rear"})
            EXPECT_TRUE(fs::is_regular_file(root_ / Str(lines[i][side]))) << Str(lines[i][side]);
    }
    EXPECT_EQ(Str(lines[3]["type"]), "summary");
    EXPECT_EQ(lines[3]["documents"].toInt(), 3);
    EXPECT_EQ(lines[3]["failed"].toInt(), 2);
    EXPECT_EQ(lines[3]["codelines_not_read"].toInt(), 2);
    EXPECT_EQ(lines[3]["exit"].toInt(), 6);

    const CliRun stop = Kx72({"scan", "--device", "builtin", "--count", "3", "--font", "e13b",
                              "--out", "stop", "--stop-on-error"});
    EXPECT_EQ(stop.exit_code, 6) << stop.err;
    // Two lines: the E13B cheque that was read and the CMC7 cheque that stopped the batch. The
    // third document is not reported, but the exit code is still 6.
    EXPECT_EQ(std::count(stop.out.begin(), stop.out.end(), '\n'), 2) << stop.out;
    EXPECT_NE(stop.err.find("-7 Cannot decode string"), std::string::npos) << stop.err;
}

TEST_F(Kx72Scan, FontAutoReadsBothFontsAndTheFieldsComeApartBySymbols) {
    const CliRun run = Kx72(
        {"scan", "--device", "builtin", "--count", "2", "--font", "auto", "--front", "jpeg",
         "--rear", "none", "--out", "scans", "--json"},
        {{"KX72_VIRTUAL_FEED", Feed("[e]\nSAMPLE=0\nCODELINE=:77: <021000021< 12-34: ;0000012345;\n"
                                    "MICRFONT=E13B\n[c]\nSAMPLE=1\n"
                                    "CODELINE=<0012345<0123456789012>000123456789:\n"
                                    "MICRFONT=CMC7\n")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(Str(lines[0]["font"]), "E13B");
    // In ":77: <021000021< 12-34: ;0000012345;" the colons enclose 77, the "<" signs the transit
    // number, and the semicolons the amount. What stands between transit and amount, without its
    // closing colon, is the on-us field 12-34.
    const QJsonObject e13b = lines[0]["fields"].toObject();
    EXPECT_EQ(Str(e13b["auxiliary"]), "77");
    EXPECT_EQ(Str(e13b["transit"]), "021000021");
    EXPECT_EQ(Str(e13b["on_us"]), "12-34");
    EXPECT_EQ(Str(e13b["amount"]), "0000012345");
    EXPECT_EQ(Str(lines[1]["font"]), "CMC7");
    // The CMC7 line splits at its separators into three zones; the middle one stands between "<"
    // and ">", so its end is ">".
    const QJsonArray zones = lines[1]["fields"].toObject()["zones"].toArray();
    ASSERT_EQ(zones.size(), 3);
    EXPECT_EQ(Str(zones[1].toObject()["text"]), "0123456789012");
    EXPECT_EQ(Str(zones[1].toObject()["end"]), ">");
    // A side that was not asked for is null in the JSON, and does not count as a problem: the run
    // ended with 0.
    EXPECT_TRUE(lines[1]["rear"].isNull());
    EXPECT_EQ(lines[2]["codelines_not_read"].toInt(), 0);
}

TEST_F(Kx72Scan, NumberingContinuesAfterTheFilesThereUnlessForced) {
    auto scan = [&](int count, std::vector<std::string> more) {
        // The folder is deliberately spelt "./scans//", while the expected lines hold plain
        // "scans/", so each comparison also checks that the path is tidied.
        std::vector<std::string> args = {
            "scan",   "--device", "builtin", "--count",  std::to_string(count), "--front", "jpeg",
            "--rear", "jpeg",     "--out",   "./scans//"};
        args.insert(args.end(), more.begin(), more.end());
        const CliRun run = Kx72(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    };
    // Leaves numbers 1 and 2 behind, so the next run must begin at 3.
    scan(2, {});
    // Clean paths, numbers going on from the files there.
    EXPECT_EQ(scan(1, {}), "3\t-\tscans/F00003.jpg\tscans/R00003.jpg\n");
    // A name pattern counts its own files.
    EXPECT_EQ(scan(1, {"--name", "cheque-%03d"}),
              "1\t-\tscans/cheque-001-front.jpg\tscans/cheque-001-rear.jpg\n");
    // The same pattern again: cheque-001 is there now, so the count goes to 2, untouched by the
    // three F files.
    EXPECT_EQ(scan(1, {"--name", "cheque-%03d"}),
              "2\t-\tscans/cheque-002-front.jpg\tscans/cheque-002-rear.jpg\n");
    // --force starts again at 1 and overwrites; F00003 from the earlier run must survive, as the
    // next check shows.
    EXPECT_EQ(scan(1, {"--force"}), "1\t-\tscans/F00001.jpg\tscans/R00001.jpg\n");
    EXPECT_TRUE(fs::exists(root_ / "scans" / "F00003.jpg"));
}

// Without --quality a JPEG side gets quality 80, not the library's sub-format 0.
TEST_F(Kx72Scan, JpegQualityDefaultsTo80) {
    const CliRun run = Kx72({"scan", "--device", "builtin", "--front", "jpeg", "--out", "q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Asks ImageMagick for the quality it estimates from the file. The format has no line end, so
    // the text is exactly "80", and an error message would appear in the comparison because
    // standard error is joined in.
    const std::string command =
        "identify -format '%Q' '" + (root_ / "q" / "F00001.jpg").string() + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char text[64] = {};
    EXPECT_NE(std::fgets(text, sizeof text, p), nullptr);
    pclose(p);
    EXPECT_STREQ(text, "80");
}

// --jpeg-optimize: the same documents in smaller files that decode to the same pixels.
TEST_F(Kx72Scan, JpegOptimizeMakesSmallerFilesOfTheSamePixels) {
    // Separate folders let both runs number from F00001, so files of the same name hold the same
    // document.
    for (const char* folder : {"standard", "optimised"}) {
        std::vector<std::string> args = {"scan", "--device", "builtin", "--count", "2",
                                         "--front", "jpeg", "--rear", "jpeg", "--out", folder};
        if (std::string(folder) == "optimised") args.push_back("--jpeg-optimize");
        const CliRun run = Kx72(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    auto bytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    for (const char* name : {"F00001", "R00001", "F00002", "R00002"}) {
        SCOPED_TRACE(name);
        const auto standard = root_ / "standard" / (std::string(name) + ".jpg");
        const auto optimised = root_ / "optimised" / (std::string(name) + ".jpg");
        // At least a tenth must be saved: with a standard file of 100000 bytes the optimised one
        // has to stay below 90000.
        EXPECT_LT(bytes(optimised).size(), bytes(standard).size() * 9 / 10);
        for (const auto& file : {standard, optimised}) {
            // The compressed files differ by design, so both are decoded with djpeg and the
            // decoded files are compared byte for byte.
            const std::string pgm = file.string() + ".pnm";
            ASSERT_EQ(0, std::system(("djpeg -pnm -outfile '" + pgm + "' '" + file.string() + "'")
                                         .c_str()));
        }
        EXPECT_EQ(bytes(standard.string() + ".pnm"), bytes(optimised.string() + ".pnm"));
    }
}

TEST_F(Kx72Scan, TheG4ThresholdKeepsTheCodelineInk) {
    const CliRun run = Kx72({"scan", "--device", "builtin", "--front", "tiffg4", "--out", "g4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The codeline is printed in the bottom 15 mm of the 80 mm cheque: that band keeps
    // black pixels, and the page as a whole stays mostly white.
    const std::string tif = (root_ / "g4" / "F00001.tif").string();
    // Gives the mean brightness from 0 (black) to 1 (white) of the page, or of the part that
    // `crop` cuts out. If the tool prints nothing the result is 0, which the page check below
    // rejects.
    auto mean = [&](const std::string& crop) {
        const std::string command =
            "convert '" + tif + "' " + crop + " -format '%[fx:mean]' info: 2>/dev/null";
        FILE* p = popen(command.c_str(), "r");
        char text[64] = {};
        if (p == nullptr || std::fgets(text, sizeof text, p) == nullptr) text[0] = '\0';
        if (p) pclose(p);
        return std::atof(text);
    };
    const double page = mean("");
    // 18% of the 80 mm height is 14.4 mm, so the crop stays within the 15 mm band that holds the
    // codeline.
    const double band = mean("-gravity south -crop 100%x18%+0+0 +repage");
    EXPECT_GT(page, 0.6) << "the page should be mostly white";
    // Two limits for the band: darker than the page average, and below 0.97, so that a nearly
    // blank band fails even on a very white page.
    EXPECT_LT(band, page) << "the codeline band should hold ink";
    EXPECT_LT(band, 0.97) << "the codeline band is blank";
}

// Each way a scan ends has its exit code.
TEST_F(Kx72Scan, EachEndingHasItsExitCode) {
    struct Case {
        const char* name;
        std::string feed;  // sections; empty: the built-in samples
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // Keys without a section header, so each case can put its own header in front and add a FAULT
    // line behind.
    const std::string cheque = "SAMPLE=0\nWIDTH_MM=175\nHEIGHT_MM=80\n";
    // The feeder case offers one cheque but asks for two, so the wait for the second ends after
    // --timeout 200 with exit 4. The codeline case reads the first two samples as CMC7: the E13B
    // cheque fails and the CMC7 one is read, hence "1 codeline not read".
    const std::vector<Case> cases = {
        {"done", "", {"--count", "1"}, 0, "1 document in"},
        {"usage", "", {"--bogus"}, 2, "--bogus"},
        {"feeder empty",
         "[a]\n" + cheque,
         {"--count", "2", "--timeout", "200"},
         4,
         "-18 Feeder is empty"},
        {"jam", "[a]\n" + cheque + "FAULT=jam\n", {"--count", "1"}, 5, "-23 Document position"},
        {"codeline", "", {"--count", "2", "--font", "cmc7"}, 6, "1 codeline not read"},
        {"library refused", "[a]\n" + cheque + "FAULT=overflow\n", {"--count", "1"}, 1, "stopped"},
        {"no device", "[a]\n" + cheque + "FAULT=unplug\n", {"--count", "1"}, 3, "no scanner found"},
    };
    for (const Case& c : cases) {
        // A folder for each case keeps the numbering and files of one ending out of the next.
        // Spaces in the names do no harm, as no shell splits the arguments.
        std::vector<std::string> args = {"scan", "--device", "builtin", "--out",
                                         std::string("out-") + c.name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::map<std::string, std::string> env;
        // Set only when the case has sections; without the variable the device offers its built-in
        // samples.
        if (!c.feed.empty()) env["KX72_VIRTUAL_FEED"] = Feed(c.feed);
        const CliRun run = Kx72(args, env);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << "\n" << run.err;
    }
    // A file that cannot be written: a folder stands at the first image's name. The
    // document is reported and the batch goes on.
    fs::create_directories(root_ / "files" / "F00001.bmp");
    // --force makes the numbering start at 1, so the first image meets the folder that bears its
    // name. That document fails, the second is written as F00002.bmp, and exit 7 still reports the
    // failure.
    const CliRun files =
        Kx72({"scan", "--device", "builtin", "--out", "files", "--count", "2", "--force"});
    EXPECT_EQ(files.exit_code, 7) << files.err;
    EXPECT_NE(files.out.find("-3 File writing error"), std::string::npos) << files.out;
    EXPECT_NE(files.out.find("2\t-\tfiles/F00002.bmp\t-\n"), std::string::npos) << files.out;
    // A side that came back empty is that document's problem; the next one is whole.
    const CliRun blank =
        Kx72({"scan", "--device", "builtin", "--out", "blank", "--count", "2", "--front", "jpeg",
              "--rear", "jpeg"},
             {{"KX72_VIRTUAL_FEED", Feed("[a]\n" + cheque + "FAULT=blankrear\n[b]\n" + cheque)}});
    // An empty rear side ends with the same code as an unwritable file. The first line has "-" in
    // the rear column but keeps its front image, and the second document shows that the batch went
    // on.
    EXPECT_EQ(blank.exit_code, 7) << blank.err;
    EXPECT_NE(blank.out.find("1\t-\tblank/F00001.jpg\t-\trear side came back empty"),
              std::string::npos)
        << blank.out;
    EXPECT_NE(blank.out.find("2\t-\tblank/F00002.jpg\tblank/R00002.jpg\n"), std::string::npos)
        << blank.out;
}

// Interrupted, the batch ends after the document in progress with a whole PDF of the
// pages scanned, the summary and the signal's exit code. The same with the device chosen
// through the variable: no thread of the libraries, not even one started while they were
// loaded, may take the signal and end the process by it.
TEST_F(Kx72Scan, AnInterruptEndsTheBatchWithAWholePdfOfThePagesScanned) {
    struct Case {
        const char* name;
        bool variable;  // KX72_VIRTUAL_DEVICE=builtin rather than --device builtin
        int signal;
        // 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
        int exit_code;
    };
    for (const Case& c :
         {Case{"--device, SIGINT", false, SIGINT, 130}, Case{"variable, SIGINT", true, SIGINT, 130},
          Case{"variable, SIGTERM", true, SIGTERM, 143}}) {
        SCOPED_TRACE(c.name);
        // Images and the PDF of the previous case would otherwise remain and could pass for
        // results of this one.
        fs::remove_all(root_ / "scans");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> args = {"scan",   "--batch",       "--front", "jpeg",
                                         "--rear", "tiffg4",        "--out",   "scans",
                                         "--pdf",  "scans/all.pdf", "--json"};
        std::map<std::string, std::string> env;
        if (c.variable) {
            env["KX72_VIRTUAL_DEVICE"] = "builtin";
        } else {
            // Inserted after "scan", since the options belong to that subcommand.
            args.insert(args.begin() + 1, {"--device", "builtin"});
        }
        const pid_t pid = Start(args, env, fds[1]);
        // The child has its own copy of the write end. If the parent kept this one open, the
        // reading loop below would never see the end of the output.
        close(fds[1]);
        // The builtin device offers documents without end: interrupt after two.
        FILE* out = fdopen(fds[0], "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        int documents = 0;
        char line[4096];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            text += line;
            // The counter is raised for document lines only and equals 2 just once, so one signal
            // is sent. Reading then goes on to the end of the output, which collects the summary
            // and keeps the child from blocking on a full pipe.
            if (std::string(line).find("\"type\":\"document\"") != std::string::npos &&
                ++documents == 2)
                kill(pid, c.signal);
        }
        fclose(out);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Separates a program that caught the signal and finished its work from one that the
        // signal ended, where no exit code exists.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << text << ReadFile(root_ / "err.txt");
        const auto lines = JsonLines(text);
        // Two documents and the summary at least; a further document may have been in progress
        // when the signal came, so the exact number is left open.
        ASSERT_GE(lines.size(), 3u);
        const QJsonObject summary = lines.back();
        EXPECT_TRUE(summary["interrupted"].toBool());
        // Every line but the last is a document. Each has a front and a rear page, so three
        // documents, for example, must give six pages.
        EXPECT_EQ(summary["documents"].toInt(), static_cast<int>(lines.size()) - 1);
        EXPECT_EQ(summary["pages"].toInt(), 2 * summary["documents"].toInt());
        const std::string pdf = (root_ / "scans" / "all.pdf").string();
        // qpdf --check exits with 0 only for a PDF whose structure it finds intact, so a file cut
        // off by the interrupt would fail here.
        EXPECT_EQ(std::system(("qpdf --check '" + pdf + "' >/dev/null").c_str()), 0);
        FILE* pages = popen(("qpdf --show-npages '" + pdf + "'").c_str(), "r");
        ASSERT_NE(pages, nullptr);
        // Stays -1 if qpdf prints no number, which cannot equal the page count of the summary.
        int count = -1;
        EXPECT_EQ(std::fscanf(pages, "%d", &count), 1);
        pclose(pages);
        EXPECT_EQ(count, summary["pages"].toInt());
    }
}

// What a document line and the summary say when image files cannot be written. Every
// front/rear named exists; a document without its files went to pocket 0; the batch
// stopped at the first document the folder could not take.
void ExpectOnlyWrittenFilesNamed(const fs::path& root, const std::vector<QJsonObject>& lines) {
    for (const QJsonObject& line : lines) {
        // The summary names no image files and no pocket, so it is passed over.
        if (Str(line["type"]) != "document") continue;
        bool complete = true;
        for (const char* side : {"front", "rear"}) {
            // Only an explicit null marks a side as not written. A missing key is undefined rather
            // than null, becomes an empty name and so fails the file check in the other branch.
            if (line[side].isNull()) {
                complete = false;
            } else {
                EXPECT_TRUE(fs::is_regular_file(root / Str(line[side]))) << Str(line[side]);
            }
        }
        // Pocket 1 requires both sides on disk, so callers must scan front and rear; with one side
        // switched off every document would count as incomplete.
        EXPECT_EQ(line["pocket"].toInt(), complete ? 1 : 0)
            << QJsonDocument(line).toJson().toStdString();
    }
}

// Writes beyond a size limit fail (EFBIG, SIGXFSZ ignored): every image file of the
// scan is refused, as on a full disk, without any privilege.
TEST_F(Kx72Scan, AFolderThatTakesNoMoreFilesStopsTheBatchAndTheDocumentGoesToPocketZero) {
    const auto limit_file_size = [] {
        // By default this signal would end the program at the first write beyond the limit.
        // Ignored, the write fails with EFBIG instead, and an ignored signal stays ignored after
        // execv.
        signal(SIGXFSZ, SIG_IGN);
        // 128 x 1024 = 131072 bytes, counted for each file and not for all together. The output
        // files of the run fall under it too, but stay far smaller than a bmp image.
        const rlimit limit{128 * 1024, 128 * 1024};  // the check before feeding fits
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const CliRun run = Kx72({"scan", "--device", "builtin", "--count", "3", "--front", "bmp",
                             "--rear", "bmp", "--out", "scans", "--json"},
                            {}, limit_file_size);
    EXPECT_EQ(run.exit_code, 7) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;  // one document, then the summary
    EXPECT_TRUE(lines[0]["front"].isNull()) << run.out;
    EXPECT_TRUE(lines[0]["rear"].isNull()) << run.out;
    EXPECT_EQ(lines[0]["pocket"].toInt(), 0);
    const std::string problems = QJsonDocument(lines[0]["problems"].toArray()).toJson().toStdString();
    // The text in brackets is the system's message for EFBIG, so the true cause reaches the user.
    EXPECT_NE(problems.find("takes no more files (File too large)"), std::string::npos) << problems;
    // Three documents were asked for; a count of 1 shows that none was fed after the folder had
    // refused the first.
    EXPECT_EQ(lines[1]["documents"].toInt(), 1);
    EXPECT_EQ(lines[1]["exit"].toInt(), 7);
    EXPECT_NE(run.err.find("stopped: the folder scans takes no more files; the documents left "
                           "are still at the input"),
              std::string::npos)
        << run.err;
    // The part written before the limit was reached must not remain under the image's name.
    EXPECT_FALSE(fs::exists(root_ / "scans" / "F00001.bmp"));
}

// A 1 MB tmpfs: the images fill it, the batch stops at the first document that does not
// fit, and nothing names a file that is not there. Needs the right to mount.
TEST_F(Kx72Scan, AFullDiskStopsTheBatchAndNamesOnlyTheFilesWritten) {
    std::string why;
    // Without the right to mount, the test is skipped and the reason shown, so it does not count
    // as failed.
    if (!MountTmpfs("1m", false, &why)) GTEST_SKIP() << "no tmpfs for this test: " << why;
    const CliRun run = Kx72({"scan", "--device", "builtin", "--count", "20", "--front", "jpeg",
                             "--rear", "jpeg", "--out", "fs/scans", "--pdf", "fs/all.pdf",
                             "--json"});
    EXPECT_EQ(run.exit_code, 7) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    const QJsonObject summary = lines.back();
    // Fewer than 20 shows that the batch stopped early. More than 1 shows that at least one
    // document fitted, because the one that did not is counted as well.
    EXPECT_LT(summary["documents"].toInt(), 20) << run.out;
    EXPECT_GT(summary["documents"].toInt(), 1) << run.out;
    ExpectOnlyWrittenFilesNamed(root_, lines);
    // The last document is the one that did not fit.
    const QJsonObject last = lines[lines.size() - 2];
    // The line before the summary; the size check above makes sure that it exists.
    EXPECT_EQ(last["pocket"].toInt(), 0);
    EXPECT_NE(QJsonDocument(last["problems"].toArray()).toJson().toStdString().find(
                  "No space left on device"),
              std::string::npos);
    EXPECT_NE(run.err.find("stopped: the folder fs/scans takes no more files"), std::string::npos)
        << run.err;
}

TEST_F(Kx72Scan, AReadOnlyFolderIsRefusedBeforeAnythingIsFed) {
    std::string why;
    // The folder fs/scans is made before the remount, so what is tested is a folder that exists
    // and refuses writing.
    if (!MountTmpfs("1m", true, &why)) GTEST_SKIP() << "no tmpfs for this test: " << why;
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--out", "fs/scans"},
          std::vector<std::string>{"--out", "scans", "--pdf", "fs/scans/all.pdf"}}) {
        // Two ways to meet the same folder: as the place of the images, and as the place of the
        // PDF alone while the images go to a writable one. Both must be refused before feeding.
        std::vector<std::string> args = {"scan", "--device", "builtin", "--front", "jpeg"};
        args.insert(args.end(), where.begin(), where.end());
        const CliRun run = Kx72(args);
        EXPECT_EQ(run.exit_code, 7) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("the folder fs/scans cannot be written (Read-only file system); "
                               "no document was fed"),
                  std::string::npos)
            << run.err;
    }
}

// Text lines keep their columns whatever the codeline holds, and a codeline longer than
// the library keeps is a problem, not "ok".
TEST_F(Kx72Scan, TextLinesEscapeControlBytesAndACutCodelineIsAProblem) {
    const std::string feed =
        Feed("[a]\nSAMPLE=0\nCODELINE=<0210\t00021<\x1b[31m:42\nMICRFONT=E13B\n"
             "[b]\nSAMPLE=0\nCODELINE=" + std::string(190, '1') + "\nMICRFONT=E13B\n");
    const CliRun run = Kx72({"scan", "--device", "builtin", "--count", "2", "--font", "e13b",
                             "--front", "jpeg", "--out", "scans"},
                            {{"KX72_VIRTUAL_FEED", feed}});
    EXPECT_EQ(run.exit_code, 6) << run.err;
    std::istringstream out(run.out);
    std::string first, second;
    ASSERT_TRUE(std::getline(out, first) && std::getline(out, second)) << run.out;
    // Real tabs separate the columns. The tab and the escape byte inside the codeline come out as
    // visible text, \t and \x1b, so the line still has exactly four columns.
    EXPECT_EQ(first, "1\t<0210\\t00021<\\x1b[31m:42\tscans/F00001.jpg\t-");
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // The feed gives 190 digits, so 63 are lost. The cut counts as a codeline problem, which
    // explains pocket 0 and exit code 6.
    EXPECT_NE(second.find("\tcodeline cut to 127 characters"), std::string::npos) << second;
    EXPECT_NE(second.find("(pocket 0)"), std::string::npos) << second;
}

// The image checks on the virtual device's defects: each document's findings in JSON,
// a failed document in pocket 0, failures on the text line and counted in the summary.
QJsonObject CheckOf(const QJsonObject& document, const std::string& name,
                    const std::string& side = "front") {
    for (const QJsonValue& v : document["checks"].toArray()) {
        const QJsonObject check = v.toObject();
        if (Str(check["name"]) == name &&
            (Str(check["side"]) == side || Str(check["side"]) == "both"))
            return check;
    }
    // No such check: the empty object has no "pass" key, and the caller chooses how to read that
    // through the default it gives toBool.
    return {};
}

TEST_F(Kx72Scan, ChecksFindTheVirtualDevicesDefectsAndSendThemToPocketZero) {
    // Pictures the tests make: a folded corner, two cheques overlapped, a dark print.
    auto picture = [&](const char* name, void (*make)(kx72::test::ChequeRecipe*)) {
        // Common settings come first, then `make` adds its single defect. The picture is stored
        // beside feed.ini, which is also the current folder of the run, so the feed can name it
        // without a path.
        kx72::test::ChequeRecipe recipe;
        recipe.exact_cut = true;
        recipe.colour = true;
        make(&recipe);
        EXPECT_TRUE(kx72::test::WriteTiff(kx72::test::MakeCheque(recipe), (root_ / name).c_str()));
    };
    picture("folded.tif", [](kx72::test::ChequeRecipe* s) {
        // The 18 mm given along the edge is the value expected from the folded_corner check below.
        s->defects.fold_corner = 1;
        s->defects.fold_along_mm = 18;
        s->defects.fold_across_mm = 12;
    });
    picture("overlap.tif", [](kx72::test::ChequeRecipe* s) {
        // The second cheque is shifted by 30 and 8 mm, so the feed gives the picture as 175 + 30 =
        // 205 mm by 80 + 8 = 88 mm. The piggyback check is expected to report the 8.
        s->defects.piggyback = true;
        s->defects.piggyback_dx_mm = 30;
        s->defects.piggyback_dy_mm = 8;
    });
    picture("dark.tif", [](kx72::test::ChequeRecipe* s) { s->defects.dark = 0.35; });
    const std::string feed = Feed(
        "[skewed]\nSAMPLE=0\nSKEW=1.5\n"
        "[streak]\nSAMPLE=1\nFAULT=streak\n"
        "[rear]\nSAMPLE=0\nREAR_WIDTH_MM=163\n"
        "[folded]\nFRONT=folded.tif\nWIDTH_MM=175\nHEIGHT_MM=80\n"
        "[overlap]\nFRONT=overlap.tif\nWIDTH_MM=205\nHEIGHT_MM=88\n"
        "[dark]\nFRONT=dark.tif\nWIDTH_MM=175\nHEIGHT_MM=80\n"
        "[clean]\nSAMPLE=1\nSKEWW=2\n");
    const std::map<std::string, std::string> env = {{"KX72_VIRTUAL_DEVICE", "builtin"},
                                                    {"KX72_VIRTUAL_FEED", feed}};
    // --batch has no count: the run ends when the seven sections are used up. Failed image checks
    // send documents to pocket 0 but leave the exit code at 0.
    const CliRun run =
        Kx72({"scan", "--batch", "--checks", "--json", "--rear", "jpeg", "--dpi", "200"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A misspelt key is reported as a warning, and its document is still fed, as the line count
    // below confirms.
    EXPECT_NE(run.err.find("[clean]: unknown key SKEWW"), std::string::npos) << run.err;
    const std::vector<QJsonObject> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    struct Expected {
        const char* check;
        const char* side;
        double value, tolerance;
    };
    // In the order of the feed's sections, since row i is compared with output line i. The
    // mismatch of 12 is the 175 mm front less the 163 mm rear; a value of -1 means that only the
    // failure counts, not the measured number.
    const Expected expected[] = {{"skew", "front", 1.5, 0.2},
                                 {"streak", "rear", 1, 0},
                                 {"front_rear_mismatch", "both", 12, 0.5},
                                 {"folded_corner", "front", 18, 1.5},
                                 {"piggyback", "front", 8, 1.0},
                                 {"too_dark", "front", -1, 0}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const QJsonObject check = CheckOf(lines[i], e.check, e.side);
        // The default true matters: a check that is absent reads as passed and so fails this
        // expectation, where the usual default of false would hide it.
        EXPECT_FALSE(check["pass"].toBool(true)) << e.check << ": " << run.out;
        if (e.value >= 0) {
            EXPECT_NEAR(check["value"].toDouble(), e.value, e.tolerance) << e.check;
        }
        EXPECT_EQ(lines[i]["pocket"].toInt(), 0) << e.check;
    }
    // The sample (with its misspelt key kept and ignored) passes every check.
    for (const QJsonValue& v : lines[6]["checks"].toArray())
        EXPECT_TRUE(v.toObject()["pass"].toBool()) << run.out;
    EXPECT_EQ(lines[6]["pocket"].toInt(), 1);
    // The six defective documents; the seventh, clean one adds nothing.
    EXPECT_EQ(lines[7]["checks_failed"].toInt(), 6) << run.out;

    // Text lines name the failed check; limits come from the [CHECKS] section of FILE.
    std::ofstream(root_ / "limits.ini") << "[CHECKS]\nSKEW_DEG=2\n";
    // Replaces feed.ini, which the first run has finished reading.
    const std::string first =
        Feed("[skewed]\nSAMPLE=0\nSKEW=1.5\n[streak]\nSAMPLE=1\nFAULT=streak\n");
    CliRun text = Kx72({"scan", "--count", "2", "--checks", "--rear", "jpeg"},
                       {{"KX72_VIRTUAL_DEVICE", "builtin"}, {"KX72_VIRTUAL_FEED", first}});
    // Stops after "1." because the measured skew may differ slightly from the 1.5 degrees of the
    // feed.
    EXPECT_NE(text.out.find("checks failed: skew 1."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("streak (rear) 1.00 count (limit 0.00)"), std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find("2 failed image checks (pocket 0)"), std::string::npos) << text.err;
    // With the limit raised to 2 degrees a skew of 1.5 passes. --count 1 leaves the streak
    // document out, which would fail whatever the skew limit is.
    text = Kx72({"scan", "--count", "1", "--checks", "limits.ini", "--force"},
                {{"KX72_VIRTUAL_DEVICE", "builtin"}, {"KX72_VIRTUAL_FEED", first}});
    EXPECT_EQ(text.out.find("checks failed"), std::string::npos) << text.out;
    // A limit that is not a number must end the command with an error, rather than let it run on
    // with some other limit.
    std::ofstream(root_ / "limits.ini") << "[CHECKS]\nSKEW_DEG=steep\n";
    text = Kx72({"scan", "--checks", "limits.ini"}, {{"KX72_VIRTUAL_DEVICE", "builtin"}});
    EXPECT_NE(text.err.find("SKEW_DEG=steep: not a number"), std::string::npos) << text.err;
    EXPECT_NE(text.exit_code, 0);
}

// The built-in sample documents are clean: every check passes on each, grey and colour,
// at 200 and 300 dpi, both sides written as the exchanges' JPEG.
TEST_F(Kx72Scan, TheBuiltInSamplesPassEveryCheck) {
    for (const char* colour : {"green", "colour"})
        for (const char* dpi : {"200", "300"}) {
            // Four combinations of colour and resolution with three documents each. They share one
            // output folder, so --force lets every run number from 1 again.
            const CliRun run =
                Kx72({"scan", "--count", "3", "--checks", "--json", "--force", "--front", "jpeg",
                      "--rear", "jpeg", "--color", colour, "--dpi", dpi},
                     {{"KX72_VIRTUAL_DEVICE", "builtin"}});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::vector<QJsonObject> lines = JsonLines(run.out);
            ASSERT_EQ(lines.size(), 4u);
            for (int i = 0; i < 3; ++i) {
                // Guards the loop below, which would pass without testing anything if the list of
                // checks were empty.
                EXPECT_GE(lines[i]["checks"].toArray().size(), 12);
                for (const QJsonValue& v : lines[i]["checks"].toArray())
                    EXPECT_TRUE(v.toObject()["pass"].toBool())
                        << colour << " " << dpi << " dpi: " << run.out;
            }
        }
}

}  // namespace
