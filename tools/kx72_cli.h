// The kx72 command line: each command file registers its sub-commands here, and
// shares the exit codes, the device choice and the settings rule of this header.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kx72::cli {

using Registrar = void (*)(CLI::App& app);

// Create one static instance per command file; main() calls every registrar.
struct CommandRegistration {
    explicit CommandRegistration(Registrar registrar);
};

// A command that fails prints its message to stderr and throws
// CLI::RuntimeError(exit_code); main() turns it into the process exit code.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,         // the device or the library refused; the message says why
    kExitUsage = 2,          // unknown command, bad option or value, impossible combination
    kExitNoDevice = 3,       // no scanner or printer found where the command looked
    kExitFeederEmpty = 4,    // scan --count: no document came within the wait
    kExitJam = 5,            // a document stuck in the track (-23)
    kExitMicr = 6,           // a codeline could not be read (the batch went on)
    kExitFiles = 7,          // an image or the PDF could not be written, a page refused,
                             // a side came back empty
    kExitInterrupted = 130,  // scan stopped by SIGINT (143 after SIGTERM: 128 + signal)
};

[[noreturn]] void Fail(const std::string& command, const std::string& message, int exit_code);

// "<code> <library description>".
std::string Describe(int code);

// Number options take decimal digits only: "0x10", " 5", "+3" or "1e3" are refused
// with a message instead of being read as another number.
CLI::Validator DecimalDigits();

// Options every device command takes (see AddDeviceOptions).
struct DeviceOptions {
    std::string device;      // builtin | FOLDER | usb; empty: KX72_VIRTUAL_DEVICE, else usb
    std::string ini;         // settings file; empty: the library's own kx72lib.ini
    std::string trace_file;  // --trace FILE
    int trace_level = 0;     // --trace-level N (0: as the settings file says)
};

// --device on `command`; with `scanner` also --ini, --trace and --trace-level.
void AddDeviceOptions(CLI::App* command, DeviceOptions* options, bool scanner);

// The settings file the scanner library reads when no --ini is given:
// kx72lib.ini in the folder of libkx72lib.so.
std::string DefaultSettingsFile();

// Applies --device (through KX72_VIRTUAL_DEVICE), then the settings rule: the file
// of --ini, else DefaultSettingsFile(), for every section including [LOG], with
// --trace/--trace-level over [LOG]. Returns the settings file to give kxInit.
std::string PrepareScanner(const std::string& command, const DeviceOptions& options);

// Applies --device for the printer wrapper and lists its printers anew.
void PreparePrinter(const DeviceOptions& options);

// What was tried, for a "not found" message: the device choice and where it came from.
std::string DeviceTried(const DeviceOptions& options);

// Why the device locks cannot be taken ("" when they can): no usable lock folder
// (naming each place and its fault) or a lock file this user cannot open. The
// library then reports the device as not found.
std::string LockProblem();

// The hint after a "not found" message.
std::string NotFoundHint();

// "no scanner found on <what was tried> (kxInit: <code>); <hint>", exiting with
// kExitNoDevice (or kExitFailed for a busy device or another failure).
[[noreturn]] void FailInit(const std::string& command, const DeviceOptions& options, int result);

// A scanner session for one command: the settings rule, kxInit, and kxClose at the end.
class ScannerSession {
  public:
    ScannerSession(const std::string& command, const DeviceOptions& options);
    ~ScannerSession();
    ScannerSession(const ScannerSession&) = delete;
    ScannerSession& operator=(const ScannerSession&) = delete;
};

// The identity texts of the scanner's identity reply: its runs of three or more
// printable characters, in order.
std::vector<std::string> IdentityTexts(const unsigned char* bytes, int count);

// Where a relative log file name goes: ${XDG_STATE_HOME:-$HOME/.local/state}/kx72.
std::string LogFolder();

}  // namespace kx72::cli
