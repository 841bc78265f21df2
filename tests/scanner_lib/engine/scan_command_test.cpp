// `kx72 scan` as a person or a script runs it, on the builtin virtual scanner; the
// files it leaves are checked with the usual outside tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the command-line tool through the shell and checks what a caller would see: exit code,
// printed text and the files left behind. Each test works in a temporary directory of its own,
// where Feed writes the documents for the virtual scanner and returns the start of a command line.
// The test appends its options, passes the whole to Shell and searches the captured output. The
// images and the PDF are then opened with separate programs, whose exit codes or output decide the
// result.
struct ShellRun {
    int exit_code = -1;
    std::string out;
};

// Stderr is merged into the output, so error messages can be searched like normal text. The exit
// code stays -1 if the pipe can't be opened or the command ends by a signal.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) run.out += chunk.data();
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ScanCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; mkdir fails on a
        // directory that already exists, so leftovers are never reused.
        dir_ = "/tmp/kx72_scan_command_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }

    // A feed of `faults.size()` documents drawn by the virtual scanner itself; the input
    // is empty after the last one.
    std::string Feed(const std::vector<std::string>& faults) {
        // The picture has the paper's proportions at about 300 dpi: 40 mm * 300 / 25.4 is 472
        // pixels, 20 mm is 236.
        Shell("convert -size 472x236 xc:gray90 -fill black -draw 'rectangle 40,20 140,70' '" +
              dir_ + "/side.jpg'");
        // The stream is closed when Feed returns, so the file is complete before the caller starts
        // the tool.
        std::ofstream feed(dir_ + "/feed.ini");
        feed << "[FEED]\nLOOP=0\n";
        for (std::size_t i = 0; i < faults.size(); ++i) {
            feed << "[doc" << i << "]\nFRONT=side.jpg\nREAR=side.jpg\nWIDTH_MM=40\n"
                 << "HEIGHT_MM=20\nCODELINE=<0042<\nFAULT=" << faults[i] << "\n";
        }
        return "KX72_VIRTUAL_DEVICE=builtin KX72_VIRTUAL_FEED='" + dir_ + "/feed.ini' " +
               KX72_TOOL + " scan --ini '" + dir_ + "/none.ini' ";
    }

    std::string dir_;
};

TEST_F(ScanCommand, BatchScansTheInputIntoImagesAndOnePdf) {
    const ShellRun run =
        Shell(Feed({"none", "none", "none"}) + "--batch --timeout 500 --font 1 --out '" + dir_ +
              "/out' --front jpeg --rear jpeg --quality 80 --pdf '" + dir_ + "/all.pdf'");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    int documents = 0;
    for (const std::string& line : Lines(run.out)) {
        // a document's line: id, codeline, front file, rear file, separated by tabs
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        // Other output, such as the summary, has no four tab-separated fields and is skipped.
        if (fields.size() != 4) continue;
        const std::string& codeline = fields[1];
        const std::string& front = fields[2];
        const std::string& rear = fields[3];
        ++documents;
        EXPECT_EQ(codeline, "<0042<");
        for (const std::string& file : {front, rear}) {
            EXPECT_EQ(file.rfind(dir_ + "/out/", 0), 0u) << file;
            EXPECT_EQ(Shell("djpeg '" + file + "' > /dev/null").exit_code, 0) << file;
        }
    }
    EXPECT_EQ(documents, 3) << run.out;
    EXPECT_NE(run.out.find("3 documents in"), std::string::npos) << run.out;
    EXPECT_EQ(Shell("qpdf --check '" + dir_ + "/all.pdf'").exit_code, 0);
    // The list starts with two header lines, so counting begins at the third: 3 documents with 2
    // sides give 6.
    const ShellRun images = Shell("pdfimages -list '" + dir_ + "/all.pdf' | tail -n +3 | wc -l");
    EXPECT_EQ(std::stoi(images.out), 6);
}

TEST_F(ScanCommand, FailuresExitWithTheLibrarysDescription) {
    struct Case {
        std::vector<std::string> feed;
        const char* options;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        // The exit codes of kx72 scan: 5 jam, 4 empty input, 2 refused before feeding.
        {{"jam"}, "--count 1", 5, "stopped: -23 Document position error"},
        {{"nodoc"}, "--count 1 --timeout 200", 4, "-18 Feeder is empty"},
        {{"nodoc"}, "--batch --timeout 200", 0, "0 documents"},
        {{"none"}, "--front tiffg4 --color colour", 2, "--front tiffg4 is black and white"},
    };
    // Each case overwrites the feed of the one before in the same directory.
    for (const Case& c : cases) {
        const ShellRun run = Shell(Feed(c.feed) + c.options + " --out '" + dir_ + "/out'");
        EXPECT_EQ(run.exit_code, c.exit_code) << c.options << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.options << "\n" << run.out;
    }
}

}  // namespace
