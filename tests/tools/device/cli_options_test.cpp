// The options every kx72 command shares: --version, unknown commands, --device and
// kx72 list, --json of status, info and printer id, the settings file's [LOG] and
// --trace, and the refusals of the printer commands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the built kx72 and kx72-virtual programs through a shell and checks what a caller sees:
// exit code, standard output, error text and the files left behind. Each test calls Run, which
// starts the program in the fixture's own scratch folder, collects standard output through a pipe
// and then reads standard error back from err.txt there. Settings files are put in the same folder
// with Write before the run that names them, and logs are read back with Read. JSON output goes
// through Object, which fails the test on text that does not parse.
struct CliRun {
    // Stays -1 when no exit status could be had, so such a run cannot match an expected 0, 2 or 3.
    int exit_code = -1;
    std::string out;  // standard output only
    std::string err;
};

class Kx72Options : public ::testing::Test {
  protected:
    void SetUp() override { root_ = temp_.path(); }

    // `program args` in the scratch folder, without KX72_VIRTUAL_DEVICE, logs under it.
    CliRun Run(const std::string& args, const std::string& program = KX72_CLI) {
        // The folder paths are quoted for the shell, but `program` and `args` are not: "printer
        // id" must split into two words. Because of the `&&` nothing runs if the cd fails, and
        // err.txt lands in the scratch folder because the cd comes first.
        const std::string command =
            "cd '" + root_.string() + "' && env -u KX72_VIRTUAL_DEVICE XDG_STATE_HOME='" +
            (root_ / "state").string() + "' " + program + " " + args + " 2>err.txt";
        CliRun run;
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) return run;
        // A line longer than 1023 characters arrives in several pieces, which the appending joins
        // again.
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, p)) run.out += buffer;
        // pclose waits for the shell to end, so err.txt is complete when it is read below. It
        // returns a wait status, not the exit code: exit 3 has to be unpacked with WEXITSTATUS.
        const int status = pclose(p);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = Read(root_ / "err.txt");
        return run;
    }
    // A file that cannot be opened reads as an empty string, so a search for text that must be
    // present fails, while a search for text that must be absent succeeds.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the next Run starts. An existing file of that name is replaced.
        std::ofstream(root_ / name) << text;
    }
    kx72::test::TempFolder temp_{"kx72-cliopt"};
    fs::path root_;
};

// Takes the whole output as one JSON document; a second object after it would be a parse error.
// After a failure the result is an empty object, so the caller's lookups give defaults instead of
// stopping the test.
QJsonObject Object(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

TEST_F(Kx72Options, VersionsAndUnknownCommands) {
    const CliRun version = Run("--version");
    EXPECT_EQ(version.exit_code, 0);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(version.out.rfind("kx72 ", 0), 0u) << version.out;
    const CliRun daemon = Run("--version", KX72_VIRTUAL_BIN);
    EXPECT_EQ(daemon.exit_code, 0);
    EXPECT_EQ(daemon.out.rfind("kx72-virtual ", 0), 0u) << daemon.out;
    EXPECT_EQ(Run("--bogus", KX72_VIRTUAL_BIN).exit_code, 2);
    const CliRun typo = Run("scna");
    EXPECT_EQ(typo.exit_code, 2);
    EXPECT_NE(typo.err.find("unknown command 'scna'"), std::string::npos) << typo.err;
    // "scna" does not contain "scan", so repeating the mistyped word alone would not satisfy this.
    EXPECT_NE(typo.err.find("scan"), std::string::npos) << typo.err;
    // The help names the settings file and the exit codes.
    const CliRun help = Run("--help");
    EXPECT_NE(help.out.find("kx72lib.ini beside libkx72lib.so"), std::string::npos);
    EXPECT_NE(help.out.find("3 no device found"), std::string::npos);
    EXPECT_NE(Run("scan --help").out.find("scanner_lib/kx72lib.ini"), std::string::npos);
}

TEST_F(Kx72Options, JsonOfStatusInfoAndPrinterId) {
    const QJsonObject status = Object(Run("status --device builtin --json").out);
    // A missing key reads as false, an empty string or an empty array, so an absent field fails
    // these checks just as a wrong one does.
    EXPECT_TRUE(status["rear_camera"].toBool());
    EXPECT_EQ(status["state_text"].toString(), "idle");
    EXPECT_EQ(status["identity"].toArray().first().toString(), "KX72");
    const QJsonObject info = Object(Run("info --device builtin --json").out);
    EXPECT_EQ(info["calls"].toArray().size(), 4);
    EXPECT_EQ(info["identity"].toArray().size(), 3) << "the whole identity";
    EXPECT_EQ(info["status"].toArray().size(), 16);
    EXPECT_EQ(Object(Run("printer id --device builtin --json").out)["id"].toString(),
              "KX72P-VIRT-0001");
}

TEST_F(Kx72Options, ListAndNotFound) {
    const CliRun list = Run("list --json");
    EXPECT_EQ(list.exit_code, 0) << list.err;
    int builtin_found = 0;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject o = Object(line);
        if (o["backend"].toString() == "builtin" && o["found"].toBool()) ++builtin_found;
        // Whether USB entries appear depends on the machine, so their backend is checked when
        // there are some and none is demanded.
        if (o["device"].toString() == "usb") {
            EXPECT_TRUE(o["backend"].toString() == "libusb" || o["backend"].toString() == "usblp");
        }
    }
    EXPECT_EQ(builtin_found, 2) << "the builtin scanner and printer\n" << list.out;
    for (const std::string command : {"status", "printer id"}) {
        // Nothing creates this folder, so both commands must end with 3, and the message must
        // point to kx72-virtual.
        const CliRun none = Run(command + " --device " + (root_ / "none").string());
        EXPECT_EQ(none.exit_code, 3) << command;
        EXPECT_NE(none.err.find("kx72-virtual"), std::string::npos) << none.err;
    }
    const CliRun usb = Run("status --device usb");
    // With a real scanner attached the command may succeed; the hints are checked only when it did
    // not.
    if (usb.exit_code != 0) {  // no KX72 on this machine's USB
        EXPECT_EQ(usb.exit_code, 3) << usb.err;
        for (const char* hint :
             {"libusb", "--device usb", "packaging/udev/70-kx72.rules", "kx72-virtual"})
            EXPECT_NE(usb.err.find(hint), std::string::npos) << hint << "\n" << usb.err;
    }
    // The settings file asks for the builtin device while the command line asks for USB: a
    // contradiction that ends with 2, not with "no device" (3).
    Write("virtual.ini", "[USB]\nVIRTUAL=builtin\n");
    const CliRun clash = Run("status --device usb --ini virtual.ini");
    EXPECT_EQ(clash.exit_code, 2);
    EXPECT_NE(clash.err.find("[USB] VIRTUAL="), std::string::npos) << clash.err;
}

TEST_F(Kx72Options, TheSettingsFileLogAndTrace) {
    // [LOG] of --ini: a relative file name lands in the log folder, not the current one.
    Write("log.ini", "[LOG]\nTRACELEVEL=2\nMODE=1\nFILENAME=mine.log\n");
    ASSERT_EQ(Run("status --device builtin --ini log.ini").exit_code, 0);
    // The command's current folder is root_, so a relative name resolved there would show up here.
    EXPECT_FALSE(fs::exists(root_ / "mine.log"));
    EXPECT_NE(Read(root_ / "state" / "kx72" / "mine.log").find("kxGetStatus IN"),
              std::string::npos);
    // --trace FILE and --trace-level without any settings file.
    ASSERT_EQ(Run("status --device builtin --trace t.log --trace-level 1").exit_code, 0);
    const std::string trace = Read(root_ / "t.log");
    // Checked first because an empty or missing trace would also pass the next line, which looks
    // for text that must be absent.
    EXPECT_NE(trace.find("KX72LIB.DLL V."), std::string::npos) << trace;
    EXPECT_EQ(trace.find("kxGetStatus IN"), std::string::npos) << "level 2 is above 1";
    // Without --trace-level the level 2 line is written, so the default is at least 2.
    ASSERT_EQ(Run("status --device builtin --trace t2.log").exit_code, 0);
    EXPECT_NE(Read(root_ / "t2.log").find("kxGetStatus IN"), std::string::npos);
}

TEST_F(Kx72Options, PrinterAndEjectRefusals) {
    // One digit more than the 36 that the message gives as the ibm limit.
    const CliRun long_stripe = Run("printer --device builtin stripe-write " + std::string(37, '1'));
    EXPECT_EQ(long_stripe.exit_code, 2);
    EXPECT_NE(long_stripe.err.find("37 digits, but the ibm standard holds 36"), std::string::npos)
        << long_stripe.err;
    EXPECT_EQ(Run("printer --device builtin stripe-write --standard iso " + std::string(46, '1'))
                  .exit_code,
              2);
    EXPECT_EQ(Run("printer --device builtin stripe-write 12ab").exit_code, 2);
    // Pocket 2 is the first value above the range; pocket 1, its upper end, is accepted below.
    const CliRun pocket = Run("eject --device builtin --pocket 2");
    EXPECT_EQ(pocket.exit_code, 2);
    EXPECT_NE(pocket.err.find("not in range 0 to 1"), std::string::npos) << pocket.err;
    EXPECT_EQ(Run("eject --device builtin --pocket 1").out, "document ejected (pocket 1)\n");
}

}  // namespace
