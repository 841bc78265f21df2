// kx72 scan run by several processes on one device, and after a client that was
// killed in the middle of a document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/virtual_device/daemon_process.h"

namespace {

namespace fs = std::filesystem;

// `kx72 args...` on `device`, its standard output and error going to `output`.
class Kx72Run {
  public:
    Kx72Run(const std::string& device, std::vector<std::string> args, const fs::path& output)
        : output_(output) {
        args.insert(args.begin(), KX72_CLI);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Kx72Run() { Kill(); }
    // The exit status, or -1 after a signal.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The documents it reported: lines "id<TAB>codeline<TAB>front<TAB>rear".
    std::vector<std::string> FrontFiles() const {
        std::vector<std::string> files;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string id, codeline, front;
            if (std::getline(fields, id, '\t') && !id.empty() &&
                id.find_first_not_of("0123456789") == std::string::npos &&
                std::getline(fields, codeline, '\t') && std::getline(fields, front, '\t'))
                files.push_back(front);
        }
        return files;
    }

  private:
    pid_t pid_ = -1;
    fs::path output_;
};

class Scratch {
  public:
    const fs::path& root() const { return folder_.path(); }

  private:
    kx72::test::TempFolder folder_{"kx72-scanproc"};
};

// The number after `key` in a STATUS line (-1 when missing).
long StatusField(const std::string& status, const std::string& key) {
    const auto at = status.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

std::vector<std::string> ScanArgs(const Scratch& s, const std::string& name, int count) {
    return {"scan",  "--count", std::to_string(count), "--out", (s.root() / name).string(),
            "--ini", (s.root() / "none.ini").string(),  "--front", "bmp", "--rear", "none",
            "--timeout", "3000"};
}

TEST(Kx72ScanProcesses, EveryDocumentScannedReachesTheProcessThatScannedIt) {
    kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    Scratch s;
    constexpr int kEach = 10;
    constexpr const char* kNames[] = {"a", "b", "c"};
    std::vector<std::unique_ptr<Kx72Run>> runs;
    for (const char* name : kNames)
        runs.push_back(std::make_unique<Kx72Run>(daemon.dir().string(), ScanArgs(s, name, kEach),
                                                 s.root() / (std::string(name) + ".txt")));
    std::size_t delivered = 0;
    std::string outputs;
    for (auto& run : runs) {
        const int code = run->Wait();
        // A process may be refused while another one holds the device, with a clear
        // result; it never loses a document.
        EXPECT_TRUE(code == 0 ||
                    run->Output().find("-11 Device not available") != std::string::npos)
            << run->Output();
        const auto files = run->FrontFiles();
        for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
        delivered += files.size();
        outputs += run->Output() + "--\n";
    }
    // One status line for every count: an eject the device has acknowledged may move a
    // document from the exit to a pocket between two reads.
    const std::string status = daemon.Control("STATUS");
    EXPECT_EQ(static_cast<long>(delivered), StatusField(status, "scanned")) << outputs << status;
    EXPECT_GE(delivered, static_cast<std::size_t>(kEach));
    // Every document that left the device went through a scan, and none stays in the track.
    EXPECT_NE(status.find("state=0 "), std::string::npos) << status;
    long pockets = 0;
    const auto at = status.find(" pockets=");
    if (at != std::string::npos) {
        char* end = nullptr;
        pockets = std::strtol(status.c_str() + at + 9, &end, 10);
        pockets += std::strtol(end + 1, nullptr, 10);
    }
    EXPECT_EQ(pockets + StatusField(status, "exit"), StatusField(status, "scanned")) << status;
}

TEST(Kx72ScanProcesses, AClientKilledDuringTheDownloadDoesNotStopTheNext) {
    kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    Scratch s;
    // Replies come late, so that the client spends a while in the middle of the document.
    ASSERT_EQ(daemon.Control("FAULT slow 200"), "OK fault slow");
    {
        Kx72Run killed(daemon.dir().string(), ScanArgs(s, "killed", 1), s.root() / "killed.txt");
        // The daemon offers no notice to await: read its status until a document is in the track.
        const std::string status = daemon.AwaitStatus(" state=2 ", std::chrono::seconds(10));
        ASSERT_EQ(StatusField(status, "state"), 2) << killed.Output() << status;
        killed.Kill();
    }
    Kx72Run next(daemon.dir().string(), ScanArgs(s, "next", 1), s.root() / "next.txt");
    EXPECT_EQ(next.Wait(), 0) << next.Output();
    EXPECT_EQ(next.FrontFiles().size(), 1u) << next.Output();
}

}  // namespace
