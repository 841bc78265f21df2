// Starts kx72-virtual for a test and stops it again by its process id.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kx72::test {

class VirtualDaemon {
  public:
    // Runs `binary --dir <fresh folder>/dev` with `extra` options; waits (bounded)
    // until its control socket is there.
    VirtualDaemon(const std::string& binary, std::vector<std::string> extra = {}) {
        dir_ = root_ / "dev";
        std::vector<std::string> args = {binary, "--dir", dir_.string(), "--log",
                                         (root_ / "daemon.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "control"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~VirtualDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDaemon(const VirtualDaemon&) = delete;
    VirtualDaemon& operator=(const VirtualDaemon&) = delete;

    bool ready() const { return std::filesystem::exists(dir_ / "control"); }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path log() const { return root_ / "daemon.log"; }
    pid_t pid() const { return pid_; }

    // Sends one control line; returns the one-line answer (without newline).
    std::string Control(const std::string& line) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir_ / "control").string();
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string text = line + "\n";
            // MSG_NOSIGNAL turns a connection closed by the daemon into a failed send instead of a
            // SIGPIPE that would end the test. A failed connect or send leaves the answer empty.
            if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(text.size())) {
                char c;
                while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
            }
        }
        close(fd);
        return answer;
    }

    // The status line once it holds `needle`, or the last one read after `limit`. A
    // command the device takes without answering (an eject) may still be on its way
    // when the client that sent it has returned.
    std::string AwaitStatus(const std::string& needle,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        std::string status = Control("STATUS");
        while (status.find(needle) == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            status = Control("STATUS");
        }
        return status;
    }

    // Sends `signal` and waits for the exit; the exit status, or -1.
    int StopWith(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit status, so StopWith(SIGKILL) gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    TempFolder folder_{"kx72-vd"};
    std::filesystem::path root_ = folder_.path(), dir_;
    pid_t pid_ = -1;
};

}  // namespace kx72::test
