// kx72 list: the scanners and printers found, with the backend that reaches each.
// Each place is looked at in a child process of its own, because a library chooses
// its backend once per process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fileio/trusted_path.h"
#include "printer_wrap/kx72wrap.h"
#include "scanner_lib/api/kx72lib.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"

namespace kx72::cli {
namespace {

// Looks for scanners and printers in several places and prints one line per result. RunList builds
// the places, runs ProbeInChild twice for each usable one, parses the text that comes back into
// Found records and prints them. The child sets its own environment with Select before it touches
// a library, so the parent's environment stays as it was. Parent and child share nothing but a
// pipe carrying tab-separated lines, whose first character gives the outcome. The exit code tells
// whether something was found or busy.
struct Place {
    std::string device;  // "usb", "builtin" or a folder (the --device value)
    std::string scanner_backend, printer_backend;
};

// One parsed report line. found and busy exclude each other, as both come from the same character;
// with both false, detail holds the reason.
struct Found {
    std::string kind;     // "scanner" / "printer"
    std::string backend;  // libusb, usblp, builtin, virtual folder
    std::string device;   // the --device value that reaches it
    bool found = false;
    bool busy = false;   // there, but in use by another process
    std::string detail;  // identity or path, or why not
};

// Runs in the child before its first library call; later would be too late, as the backend is
// chosen once per process.
void Select(const std::string& device) {
    if (device == "usb")
        ::unsetenv("KX72_VIRTUAL_DEVICE");
    else
        ::setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);
}

// What the child reports: one line per result, "1<TAB>detail", "b<TAB>why" (busy) or
// "0<TAB>why".
std::string ProbeInChild(const Place& place, bool scanner) {
    int fds[2];
    // This text lacks the final newline; the parser in RunList accepts a last line without one.
    if (::pipe(fds) != 0) return "0\tcannot start a probe";
    // If fork fails there is no child: the parent closes the write end, reads end of file at once
    // and reports "the probe failed".
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Select(place.device);
        std::string lines;
        if (scanner) {
            // No settings file is passed, so this probe does not use an --ini choice.
            const int r = kxInit(0, nullptr);
            if (r == KXLIB_OK) {
                unsigned char identity[64] = {};
                kxGetStatus(KXLIB_STATUS_IDENTITY, reinterpret_cast<char*>(identity),
                            sizeof identity);
                std::string texts;
                for (const std::string& t : IdentityTexts(identity, sizeof identity))
                    texts += (texts.empty() ? "" : " ") + t;
                texts += identity[1] & lib::kRearCameraBit ? " (front and rear cameras)"
                                                           : " (front camera only)";
                lines = "1\t" + texts + "\n";
                kxClose();
            } else if (r == KXLIB_ERR_DEVICE_NOT_AVAILABLE) {
                // Busy has its own mark because the device is there, and RunList counts it as
                // present.
                lines = "b\tin use by another process (" + Describe(r) + ")\n";
            } else {
                // A lock problem explains more than the library's code does, so it is shown
                // instead when there is one. The builtin device skips this check.
                const std::string lock = place.device == "builtin" ? "" : LockProblem();
                lines = "0\t" + (lock.empty() ? Describe(r) : lock) + "\n";
            }
        } else {
            Kx72wrap_refreshlist();
            char* paths[16] = {};
            // Passed in as the size of paths and read back as the number of printers found.
            int32_t count = 16;
            if (Kx72wrap_list(&count, paths) == 0 && count > 0) {
                for (int32_t i = 0; i < count; ++i) lines += "1\t" + std::string(paths[i]) + "\n";
            } else {
                lines = "0\tno printer\n";
            }
        }
        // The lines go out in one write. _Exit then skips static destructors and stdio flushing,
        // so output buffered in the parent before the fork is not printed a second time.
        const ssize_t written = ::write(fds[1], lines.data(), lines.size());
        std::_Exit(written == static_cast<ssize_t>(lines.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[512];
    // Reads until end of file, which can come because the parent has closed its own copy of the
    // write end. Draining the pipe before waitpid also keeps a child with much to write from
    // blocking while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    // An empty report covers a child that ended before writing, for example by a crash inside a
    // library.
    return out.empty() ? "0\tthe probe failed" : out;
}

void RunList(const DeviceOptions& o, bool json) {
    // USB and the builtin device are looked at whatever --device says; the option can just add a
    // folder.
    std::vector<Place> places = {{"usb", "libusb", "usblp"}, {"builtin", "builtin", "builtin"}};
    std::string folder = o.device;
    // --device takes precedence over the variable. With /tmp/v from either source there are three
    // places and up to six probes.
    if (folder.empty()) {
        const char* env = std::getenv("KX72_VIRTUAL_DEVICE");
        folder = env ? env : "";
    }
    if (!folder.empty() && folder != "usb" && folder != "builtin")
        places.push_back({folder, "virtual folder", "virtual folder"});
    std::vector<Found> all;
    for (const Place& place : places) {
        // The libraries would refuse the folder: say why rather than "not found".
        const bool folder_place = place.device != "usb" && place.device != "builtin";
        const std::string why = folder_place ? fileio::WhyUntrustedFolder(place.device) : "";
        for (bool scanner : {true, false}) {
            // A refused folder is reported without a fork, once as scanner and once as printer.
            const std::string report = why.empty()
                                           ? ProbeInChild(place, scanner)
                                           : "0\tnot used as a device folder: " + why + "\n";
            std::size_t at = 0;
            // One report can hold several lines: "1\tA\n1\tB\n" becomes two Found entries with the
            // details A and B.
            while (at < report.size()) {
                const auto end = report.find('\n', at);
                // Without a newline, end is npos and substr stops at the end of the text.
                const std::string line = report.substr(at, end - at);
                at = end == std::string::npos ? report.size() : end + 1;
                // A usable line has its mark and the tab; on a shorter one substr(2) could throw.
                if (line.size() < 2) continue;
                all.push_back({scanner ? "scanner" : "printer",
                               scanner ? place.scanner_backend : place.printer_backend,
                               place.device, line[0] == '1', line[0] == 'b', line.substr(2)});
            }
        }
    }
    // Becomes true for the builtin device as well, whereas `hardware` below looks at USB results
    // alone.
    bool any = false;
    for (const Found& f : all) {
        any = any || f.found || f.busy;
        if (json) {
            std::printf("%s\n", JsonObject()
                                    .Text("kind", f.kind)
                                    .Text("backend", f.backend)
                                    .Text("device", f.device)
                                    .Bool("found", f.found)
                                    .Bool("busy", f.busy)
                                    .Text("detail", f.detail)
                                    .str()
                                    .c_str());
        } else {
            std::printf("%-8s %-15s --device %-12s %s%s\n", f.kind.c_str(), f.backend.c_str(),
                        f.device.c_str(),
                        f.found  ? ""
                        : f.busy ? "busy: "
                                 : "not found: ",
                        f.detail.c_str());
        }
    }
    std::fflush(stdout);
    bool hardware = false;
    for (const Found& f : all) hardware = hardware || ((f.found || f.busy) && f.device == "usb");
    // The USB hint goes to stderr after the flush, so it follows the list. It is left out with
    // --json and does not change the exit code.
    if (!hardware && !json)
        std::fprintf(stderr, "kx72 list: no device on USB; %s\n", NotFoundHint().c_str());
    // No extra message here, as the lines above already give the reasons.
    if (!any) throw CLI::RuntimeError(kExitNoDevice);
}

// Defines its own --device instead of calling AddDeviceOptions, because here the option adds a
// place to look at; the settings and trace options are not offered.
void Register(CLI::App& app) {
    auto device = std::make_shared<DeviceOptions>();
    auto json = std::make_shared<bool>(false);
    auto* list = app.add_subcommand(
        "list",
        "list the scanners and printers found on USB, the builtin virtual device and "
        "a kx72-virtual folder (--device FOLDER or KX72_VIRTUAL_DEVICE)");
    list->add_option("--device", device->device, "also look in this kx72-virtual FOLDER");
    list->add_flag("--json", *json, "one JSON object per place looked at");
    list->callback([device, json] { RunList(*device, *json); });
}

// Hands Register over during static initialization.
const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72::cli
