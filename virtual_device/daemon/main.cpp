// kx72-virtual: a virtual KX72 that other processes reach through a device folder.
//
//   kx72-virtual --dir FOLDER [--feed FILE] [--model base|plus] [--no-rear] [--log FILE]
//   kx72-virtual --version
//
// FOLDER (created with mode 0700; an existing one must be a folder of ours) gets
// one entry per device service (the scanner: an interface folder with the pipe
// sockets PIPE00..PIPE03) and the control socket `control`, which takes one-line
// commands (INSERT, REMOVE, FAULT name [ms], UNPLUG, PLUG, STATUS, FRAMES,
// CLEARFRAMES) and answers each with one line. Only Unix sockets on the file
// system are opened. SIGINT or SIGTERM stop it cleanly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fileio/safe_file.h"
#include "common/fileio/trusted_path.h"
#include "common/platform/unix_socket.h"
#include "virtual_device/core/device_service.h"
#include "virtual_device/daemon/control_clients.h"
#include "virtual_device/printer/printer_service.h"
#include "virtual_device/scanner/scanner_service.h"

namespace {

using kx72::virt::DeviceService;

// Makes the device folder: a new one with mode 0700, or an existing real folder
// (not a link) that belongs to us, narrowed to 0700. Refused, with the reason, where its
// clients would not trust it: under a folder another user may write without the sticky
// bit (who could swap it for a folder of fake sockets) or owned by another user.
bool PrepareFolder(const std::string& dir, bool* created, std::string* error) {
    *created = mkdir(dir.c_str(), 0700) == 0;
    if (!*created && errno != EEXIST) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        *error = dir + " is not a folder owned by this user";
        return false;
    }
    if (chmod(dir.c_str(), 0700) != 0) {
        *error = "cannot set the mode of " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (const std::string why = kx72::fileio::WhyUntrustedFolder(dir); !why.empty()) {
        *error = "refusing --dir " + dir + ": " + why;
        return false;
    }
    return true;
}

std::string Answer(const std::string& line, std::vector<std::unique_ptr<DeviceService>>& services) {
    std::string verb = line.substr(0, line.find(' '));
    const std::string args = verb.size() < line.size() ? line.substr(verb.size() + 1) : "";
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (verb.empty()) return "ERR empty command";
    std::string reply;
    for (auto& service : services)
        if (service->Control(verb, args, &reply)) return reply;
    return "ERR unknown command " + verb;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kx72-virtual: a virtual KX72 scanner served on a device folder"};
    std::string dir, feed_path, model = "base", log_path;
    bool no_rear = false;
    app.add_option("--dir", dir, "device folder to serve (created with mode 0700)")->required();
    app.add_option("--feed", feed_path, "document feed ini file (default: built-in samples)");
    app.add_option("--model", model, "scanner model")->check(CLI::IsMember({"base", "plus"}));
    app.add_flag("--no-rear", no_rear, "a model without rear camera");
    app.add_option("--log", log_path,
                   "write what the device receives to this file (default: standard error)");
    app.set_version_flag("--version", std::string("kx72-virtual ") + KX72_VERSION);
    app.footer("Exit codes: 0 stopped by SIGINT or SIGTERM (or --help, --version), 1 could "
               "not serve (log, feed, folder, sockets), 2 usage.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    // The log is appended to, never through a link at its name nor into a FIFO.
    std::FILE* log_file = stderr;
    if (!log_path.empty()) {
        const int fd =
            kx72::fileio::OpenForAppend(log_path.c_str(), 0600, kx72::fileio::kAllowDevice);
        log_file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (log_file == nullptr && fd >= 0) ::close(fd);
    }
    if (log_file == nullptr) {
        std::fprintf(stderr, "kx72-virtual: cannot open log %s: %s\n", log_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    kx72::virt::EventLog log(log_file);

    kx72::virt::Feed feed;
    if (!feed_path.empty()) {
        std::string error;
        if (!feed.Load(feed_path, &error)) {
            std::fprintf(stderr, "kx72-virtual: %s\n", error.c_str());
            return 1;
        }
        for (const std::string& warning : feed.warnings())
            std::fprintf(stderr, "kx72-virtual: warning: %s\n", warning.c_str());
    }

    // Block the stop signals before any thread starts; they are taken through a signalfd.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    bool created = false;
    std::string error;
    if (!PrepareFolder(dir, &created, &error)) {
        std::fprintf(stderr, "kx72-virtual: %s\n", error.c_str());
        if (created) rmdir(dir.c_str());
        return 1;
    }

    // Every device of the virtual KX72 is one service given the folder; more
    // devices are added to this list.
    std::vector<std::unique_ptr<DeviceService>> services;
    services.push_back(std::make_unique<kx72::virt::ScannerService>(
        kx72::virt::ScannerModel{model == "plus", !no_rear}, feed, &log));
    services.push_back(std::make_unique<kx72::vprinter::PrinterService>(feed, &log));

    // The control socket comes last: once it is there, every device is served.
    bool ok = signal_fd >= 0;
    if (!ok) error = std::string("signalfd: ") + std::strerror(errno);
    for (auto& service : services)
        if (ok && !service->Start(dir, &error)) ok = false;
    const std::string control_path = dir + "/control";
    unlink(control_path.c_str());
    const int control_fd = ok ? kx72::platform::ListenUnix(control_path) : -1;
    if (ok && control_fd >= 0 &&
        fcntl(control_fd, F_SETFL, fcntl(control_fd, F_GETFL) | O_NONBLOCK) != 0) {
        ok = false;
        error = "cannot set up " + control_path + ": " + std::strerror(errno);
    }
    if (ok && control_fd < 0) {
        ok = false;
        error = "cannot listen on " + control_path + ": " + std::strerror(errno);
    }
    if (ok) {
        log.Line("kx72-virtual: serving " + dir + " (model " + model +
                 (no_rear ? ", no rear camera" : "") + ")");
        // Commands are answered line by line, for every client side by side.
        kx72::virt::ControlClients clients([&](const std::string& line) {
            log.Line("control: " + line);
            return Answer(line, services);
        });
        std::vector<pollfd> fds;
        while (true) {
            fds = {{signal_fd, POLLIN, 0}, {control_fd, POLLIN, 0}};
            clients.AddPollEntries(fds);
            const int timeout = clients.NextTimeoutMs(kx72::virt::ControlClients::Clock::now());
            if (poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno != EINTR) break;
                for (auto& fd : fds) fd.revents = 0;
            }
            if (fds[0].revents & POLLIN) break;
            const auto now = kx72::virt::ControlClients::Clock::now();
            clients.Serve(fds, 2, now);
            if (fds[1].revents & POLLIN) clients.Accept(control_fd, now);
        }
        log.Line("kx72-virtual: stopping");
    } else {
        std::fprintf(stderr, "kx72-virtual: %s\n", error.c_str());
    }
    for (auto& service : services) service->Stop();
    if (control_fd >= 0) close(control_fd);
    unlink(control_path.c_str());
    if (created) rmdir(dir.c_str());
    if (log_file != stderr) std::fclose(log_file);
    return ok ? 0 : 1;
}
