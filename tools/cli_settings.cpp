// What every kx72 command shares: exit, the device choice and the settings rule.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/fileio/trusted_path.h"
#include "common/platform/machine_lock.h"
#include "common/platform/usb_ids.h"
#include "common/profile/profile.h"
#include "include/kx72/kx72lib.h"
#include "include/kx72/kx72wrap.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"
#include "tools/log_folder.h"

namespace kx72::cli {

namespace fs = std::filesystem;
namespace profile = kx72::profile;

// Leaves by exception and not by std::exit, so local objects that are already built get destroyed
// once the exception is caught further up. The exit code travels in the exception.
[[noreturn]] void Fail(const std::string& command, const std::string& message, int exit_code) {
    // Puts the output lines printed so far ahead of the message when stdout and stderr end in the
    // same place.
    std::fflush(stdout);
    std::fprintf(stderr, "kx72 %s: %s\n", command.c_str(), message.c_str());
    throw CLI::RuntimeError(exit_code);
}

// The validator returns an empty string for text it accepts and the error message otherwise. Only
// the digits 0 to 9 pass, so "12" is accepted while "-1", "+5", "0x10" and an empty text are
// refused.
CLI::Validator DecimalDigits() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? std::string() : "'" + text + "' is not a decimal number";
        },
        "DECIMAL");
}

std::string Describe(int code) {
    // Zeroed so that a call that writes no text leaves an empty string; the result is then the
    // bare number, without a trailing space.
    char text[128] = {};
    kxGetErrorDescription(code, text);
    return std::to_string(code) + (text[0] != '\0' ? " " + std::string(text) : std::string());
}

// CLI11 keeps references to the fields of *options and fills them while parsing, so the object
// must outlive the parse.
void AddDeviceOptions(CLI::App* command, DeviceOptions* options, bool scanner) {
    command->add_option("--device", options->device,
                        "builtin, a kx72-virtual FOLDER, or usb (default: KX72_VIRTUAL_DEVICE, "
                        "else usb)");
    // Without `scanner` the command gets --device alone, and the settings and trace fields keep
    // their initial values.
    if (!scanner) return;
    command->add_option(
        "--ini", options->ini,
        "settings file for every section, [LOG] included (default: " + DefaultSettingsFile() + ")");
    command->add_option("--trace", options->trace_file,
                        "write the library's trace log to FILE (level 3 unless --trace-level)");
    command
        ->add_option("--trace-level", options->trace_level,
                     "trace levels 1 to N (1 errors, 2 calls, 3 session, 7 scan steps, 8 USB, "
                     "12 raw transfers)")
        ->check(CLI::Range(1, 12).description(""));
}

// Asks the dynamic loader which module holds kxInit and looks for the settings next to it,
// whatever the current folder is. With the library at /opt/x/lib.so the result is
// /opt/x/kx72lib.ini; when the loader cannot tell, it is ./kx72lib.ini.
std::string DefaultSettingsFile() {
    Dl_info info{};
    std::string folder = "./";
    if (dladdr(reinterpret_cast<void*>(&kxInit), &info) != 0 && info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        // The range ends one past the slash, so the folder keeps its slash and the file name can
        // be appended directly.
        if (slash != nullptr) folder.assign(info.dli_fname, slash + 1);
    }
    return folder + "kx72lib.ini";
}

namespace {

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as no file.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The [LOG] level: BINLEVEL as binary digits, or TRACELEVEL when BINLEVEL is "NOBIN"
// or holds any other character (the library's own rule at its load).
int LogLevel(const profile::IniFile& ini) {
    const std::string bin = ini.GetString("LOG", "BINLEVEL", "NOBIN");
    const int trace_level = ini.GetInt("LOG", "TRACELEVEL", 0);
    if (bin == "NOBIN") return trace_level;
    // Reads the digits from the highest bit down: "101" goes through 1 and 2 to 5. One foreign
    // character drops the value built so far and TRACELEVEL decides.
    unsigned value = 0;
    for (char c : bin) {
        if (c != '0' && c != '1') return trace_level;
        value = (value << 1) | (c == '1' ? 1u : 0u);
    }
    return static_cast<int>(value);
}

// An absolute name is used as it is. Any other name goes into the log folder, which is made here
// if needed; without such a folder the command ends.
std::string LogPath(const std::string& command, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char folder[4096];
    if (!LogFolderPath(folder, sizeof folder) || !MakeLogFolder(folder))
        Fail(command, "no folder for the log " + name + ": set XDG_STATE_HOME or HOME", kExitUsage);
    return std::string(folder) + "/" + name;
}

// Opens the library's log as the settings file and the trace options say. Without
// --ini and trace options the log the library opened at its load stays as it is.
void ApplyLog(const std::string& command, const std::string& ini_path,
              const DeviceOptions& options) {
    // Either trace option is enough to override the settings file: --trace alone means level 3,
    // and --trace-level alone keeps the file name of the settings.
    const bool traced = !options.trace_file.empty() || options.trace_level > 0;
    if (options.ini.empty() && !traced) return;
    const profile::IniFile ini = profile::IniFile::Load(ini_path);
    int level = LogLevel(ini);
    int mode = ini.GetInt("LOG", "MODE", 3);
    const int size_mib = ini.GetInt("LOG", "MEGAMAXSIZE", 2);
    std::string file = ini.GetString("LOG", "FILENAME", "kx72lib.log");
    if (traced) {
        level = options.trace_level > 0 ? options.trace_level : 3;
        mode = 2;  // one line each, levels 1 to `level`, appended
        if (!options.trace_file.empty()) file = options.trace_file;
    }
    // Only the settings can lead here, since a traced run has level 3 or the 1 to 12 that the
    // option check lets through.
    if (level == 0) {
        kxTraceSet(3, 0, size_mib, "");  // this file keeps the log off
        return;
    }
    // A relative --trace FILE is taken from the current folder, as a user typing it expects, while
    // a relative FILENAME of the settings goes to the log folder. Run in /tmp, --trace t.log
    // writes /tmp/t.log.
    const std::string path = traced && !options.trace_file.empty() ? fs::absolute(file).string()
                                                                   : LogPath(command, file);
    kxTraceSet(mode, level, size_mib, path.c_str());
}

// Sets KX72_VIRTUAL_DEVICE for --device; the libraries read it when they start.
void ApplyDevice(const std::string& command, const std::string& device) {
    // Without --device the variable stays as the environment gave it.
    if (device.empty()) return;
    if (device == "usb") {
        ::unsetenv("KX72_VIRTUAL_DEVICE");
        return;
    }
    // "builtin" is a keyword and needs no folder. Any other value must be an existing folder that
    // WhyUntrustedFolder has no objection to; otherwise the command ends before the variable is
    // changed.
    if (device != "builtin") {
        struct stat info {};
        if (::stat(device.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            Fail(command,
                 "--device " + device +
                     ": no such folder (builtin, usb, or the folder of a running "
                     "`kx72-virtual --dir FOLDER`)",
                 kExitNoDevice);
        // The libraries would not use it either; say why here.
        if (const std::string why = kx72::fileio::WhyUntrustedFolder(device); !why.empty())
            Fail(command, "--device " + device + ": not used as a device folder: " + why,
                 kExitNoDevice);
    }
    ::setenv("KX72_VIRTUAL_DEVICE", device.c_str(), 1);
}

}  // namespace

// Must run before kxInit, which gets the path returned here: the device variable and the log have
// to be in place when the library starts its session. A missing --ini file is only reported, and
// the command goes on.
std::string PrepareScanner(const std::string& command, const DeviceOptions& options) {
    ApplyDevice(command, options.device);
    const std::string ini = options.ini.empty() ? DefaultSettingsFile() : options.ini;
    if (!options.ini.empty() && !IsRegularFile(ini))
        std::fprintf(stderr,
                     "kx72 %s: settings file %s not found or not a regular file: "
                     "the library's defaults apply\n",
                     command.c_str(), ini.c_str());
    // Unsetting the variable does not touch the settings file, which may name a virtual device of
    // its own. An explicit request for USB that contradicts that key is refused, not silently
    // overruled.
    if (options.device == "usb") {
        const std::string named = profile::IniFile::Load(ini).GetString("USB", "VIRTUAL", "");
        if (!named.empty())
            Fail(command,
                 "--device usb, but " + ini + " names the device " + named +
                     " ([USB] VIRTUAL=); remove that key or use --device " + named,
                 kExitUsage);
    }
    // Comes after the checks above, so a refused command leaves the log alone, and before kxInit,
    // so the trace covers the start of the session.
    ApplyLog(command, ini, options);
    return ini;
}

void PreparePrinter(const DeviceOptions& options) {
    ApplyDevice("printer", options.device);
    // The refresh follows a change of the variable by --device; without the option nothing was
    // changed here.
    if (!options.device.empty()) Kx72wrap_refreshlist();
}

namespace {
// `why` is placed inside the closing parenthesis, so callers start it with "; ".
std::string UsbTried(const char* why) {
    namespace ids = kx72::usb_ids;
    char text[160];
    std::snprintf(text, sizeof text,
                  "USB (libusb for scanners %04x:%04x and %04x:%04x, usblp /dev/usb/lp* for "
                  "printers%s)",
                  ids::kVendor, ids::kScannerBase, ids::kVendor, ids::kScannerPlus, why);
    return text;
}
}  // namespace

// Names the device in the order in which it is chosen: the option, then KX72_VIRTUAL_DEVICE, then
// USB. An empty variable counts as unset.
std::string DeviceTried(const DeviceOptions& options) {
    if (!options.device.empty()) {
        if (options.device == "usb") return UsbTried("; --device usb");
        return options.device == "builtin"
                   ? "the builtin virtual device (--device builtin)"
                   : "the kx72-virtual folder " + options.device + " (--device)";
    }
    const char* env = std::getenv("KX72_VIRTUAL_DEVICE");
    if (env == nullptr || *env == '\0') return UsbTried("; KX72_VIRTUAL_DEVICE is not set");
    if (std::strcmp(env, "builtin") == 0) return "the builtin virtual device (KX72_VIRTUAL_DEVICE)";
    // ApplyDevice checks a folder given by --device but not one from the environment, so the
    // reason for refusing the latter is told here.
    const std::string why = kx72::fileio::WhyUntrustedFolder(env);
    return "the kx72-virtual folder " + std::string(env) + " (KX72_VIRTUAL_DEVICE" +
           (why.empty() ? "" : "; not used as a device folder: " + why) + ")";
}

// Returns an empty string when the lock folder and the lock file can both be used, otherwise a
// text that FailInit puts into its message.
std::string LockProblem() {
    std::string why;
    const std::string folder = platform::LockFolder(&why);
    if (folder.empty())
        return "no usable lock folder for the device locks (" + why +
               "); set KX72_LOCK_DIR to a folder of this user's, or join group kx72 for "
               "/run/kx72";
    // The library's first lock; opening it (as the library will) tells a lock file left
    // unreachable for this user apart from a missing device.
    platform::MachineLock probe("KX72LIBSEMAPROTOCOL");
    if (!probe.open(true))
        return "cannot open the lock file " + probe.path() + ": " +
               std::strerror(probe.open_error()) + " (lock folder " + folder + ")";
    return {};
}

// Turns a kxInit result into a message and an exit code. A busy scanner is told first; for a
// device not found, a lock problem is looked for before the user is sent to check plugs and rules.
[[noreturn]] void FailInit(const std::string& command, const DeviceOptions& options, int result) {
    if (result == KXLIB_ERR_DEVICE_NOT_AVAILABLE)
        Fail(command, "the scanner is busy with another process (" + Describe(result) + ")",
             kExitFailed);
    if (result == KXLIB_ERR_DEVICE_NOT_FOUND) {
        const std::string problem = LockProblem();
        if (!problem.empty())
            Fail(command, "cannot reach " + DeviceTried(options) + ": " + problem, kExitFailed);
    }
    Fail(command,
         "no scanner found on " + DeviceTried(options) + " (kxInit: " + Describe(result) + "); " +
             NotFoundHint(),
         result == KXLIB_ERR_DEVICE_NOT_FOUND || result == KXLIB_ERR_USB_OPEN ? kExitNoDevice
                                                                              : kExitFailed);
}

// When kxInit fails, FailInit throws out of the constructor. The destructor then does not run, so
// kxClose is not called for a session that never opened.
ScannerSession::ScannerSession(const std::string& command, const DeviceOptions& options) {
    const std::string ini = PrepareScanner(command, options);
    const int r = kxInit(0, ini.c_str());
    if (r != KXLIB_OK) FailInit(command, options, r);
}

ScannerSession::~ScannerSession() {
    kxClose();
}

// Collects the runs of printable ASCII that are at least three characters long. The bytes of "AB",
// NUL, "KX72" give just "KX72", because "AB" is too short.
std::vector<std::string> IdentityTexts(const unsigned char* bytes, int count) {
    std::vector<std::string> texts;
    std::string run;
    // Goes one step past the last byte, without reading there, so that a run reaching the end is
    // stored too.
    for (int i = 0; i <= count; ++i) {
        if (i < count && bytes[i] >= 0x20 && bytes[i] < 0x7f) {
            run += static_cast<char>(bytes[i]);
            continue;
        }
        if (run.size() >= 3) texts.push_back(run);
        run.clear();
    }
    return texts;
}

// The advice depends on whether the udev rule is installed: with it, replugging or the group
// helps; without it, the rule has to be put in place first.
std::string NotFoundHint() {
    const std::string rule = IsRegularFile(KX72_INSTALLED_UDEV_RULE)
                                 ? "the udev rule " KX72_INSTALLED_UDEV_RULE
                                   " is installed: unplug and plug the device, or join group "
                                   "kx72 to use it from outside the desktop session"
                                 : "a desktop user needs the udev rule "
                                   "packaging/udev/70-kx72.rules in /etc/udev/rules.d/ (then "
                                   "unplug and plug)";
    return "is the device plugged in and switched on? " + rule +
           "; without hardware use --device builtin, or `kx72-virtual --dir FOLDER` and "
           "--device FOLDER; `kx72 list` shows what is found";
}

}  // namespace kx72::cli
