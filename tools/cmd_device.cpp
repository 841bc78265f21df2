// kx72 status | reset | eject [--pocket N]: the scanner's small device operations.
#include <cctype>
#include <cstdio>
#include <string>

#include "kx72_cli.h"
#include "kx72lib.h"

namespace kx72cli {
namespace {

constexpr int kExitNoDevice = 2;
constexpr int kExitDeviceError = 3;

std::string Describe(int code) {
    char text[256] = {};
    kxGetErrorDescription(code, text);
    return std::to_string(code) + (text[0] ? std::string(" ") + text : std::string());
}

[[noreturn]] void Fail(const std::string& command, const std::string& message, int exit_code) {
    std::fprintf(stderr, "kx72 %s: %s\n", command.c_str(), message.c_str());
    throw CLI::RuntimeError(exit_code);
}

// Opens a session for one command; closes it when the command is done.
class Session {
  public:
    Session(const std::string& command, const std::string& ini) : command_(command) {
        const int r = kxInit(0, ini.empty() ? nullptr : ini.c_str());
        if (r != KXLIB_OK)
            Fail(command_, "no scanner found (kxInit: " + Describe(r) + ")", kExitNoDevice);
    }
    ~Session() { kxClose(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    std::string command_;
};

std::string Hex(const unsigned char* bytes, int count) {
    std::string out;
    char two[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, i % 16 == 15 || i == count - 1 ? "%02x\n" : "%02x ",
                      bytes[i]);
        if (i % 16 == 0) out += "    ";
        out += two;
    }
    return out;
}

// Runs of printable characters (at least three): the device's identity texts.
std::string Texts(const unsigned char* bytes, int count) {
    std::string out, run;
    for (int i = 0; i <= count; ++i) {
        if (i < count && std::isprint(bytes[i])) {
            run += static_cast<char>(bytes[i]);
            continue;
        }
        if (run.size() >= 3) out += (out.empty() ? "\"" : ", \"") + run + "\"";
        run.clear();
    }
    return out.empty() ? "(none)" : out;
}

const char* StateText(int state) {
    switch (state) {
        case 0:
            return "idle";
        case 1:
            return "scan started";
        case 2:
            return "scanning, image data coming";
        case 3:
            return "busy";
        case 4:
        case 5:
            return "device status error";
        case 6:
            return "document done";
        case 7:
            return "document position error (jam)";
        default:
            return "device specific";
    }
}

unsigned Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

void Status(const std::string& ini) {
    Session session("status", ini);
    unsigned char inquiry[64] = {};
    int r = kxGetStatus(1, reinterpret_cast<char*>(inquiry), sizeof inquiry);
    if (r != KXLIB_OK) Fail("status", "inquiry failed: " + Describe(r), kExitDeviceError);
    unsigned char status[16] = {};
    r = kxGetStatus(2, reinterpret_cast<char*>(status), sizeof status);
    if (r != KXLIB_OK) Fail("status", "status request failed: " + Describe(r), kExitDeviceError);

    std::printf("Inquiry (64 bytes)\n");
    std::printf("  front camera   %s\n", inquiry[1] & 0x01 ? "yes" : "no");
    std::printf("  rear camera    %s\n", inquiry[1] & 0x02 ? "yes" : "no");
    std::printf("  identity       %s\n", Texts(inquiry, sizeof inquiry).c_str());
    std::printf("  bytes\n%s", Hex(inquiry, sizeof inquiry).c_str());
    std::printf("Status record (16 bytes)\n");
    std::printf("  state          %d (%s)\n", status[1], StateText(status[1]));
    std::printf("  sensor         0x%02x (%s)\n", status[2],
                status[2] & 0x01 ? "a document waits at the input" : "no document at the input");
    std::printf("  line width     %u pixels\n", status[5] | status[6] << 8);
    std::printf("  flags          0x%02x (front data %s, rear data %s, feeder %s)\n", status[7],
                status[7] & 0x01 ? "waiting" : "none", status[7] & 0x02 ? "waiting" : "none",
                status[7] & 0x80 ? "yes" : "no");
    std::printf("  front length   %u bytes\n", Le32(status + 8));
    std::printf("  rear length    %u bytes\n", Le32(status + 12));
    std::printf("  bytes\n%s", Hex(status, sizeof status).c_str());
}

void Reset(const std::string& ini) {
    Session session("reset", ini);
    const int r = kxReset(0);
    if (r == 0) Fail("reset", "the scanner reported a bad state after the reset", kExitDeviceError);
    if (r != KXLIB_OK) Fail("reset", "reset failed: " + Describe(r), kExitDeviceError);
    std::printf("reset done\n");
}

void Eject(const std::string& ini, int pocket) {
    Session session("eject", ini);
    const int r = kxEject(0, pocket, 0);
    if (r != KXLIB_OK) Fail("eject", "eject failed: " + Describe(r), kExitDeviceError);
    std::printf("document ejected (pocket %d)\n", pocket == 1 ? 1 : 0);
}

void Register(CLI::App& app) {
    static std::string ini;
    static int pocket = 0;
    auto* status = app.add_subcommand("status", "show the scanner's identity and status record");
    status->add_option("--ini", ini,
                       "configuration file (default: kx72lib.ini beside the library)");
    status->callback([] { Status(ini); });
    auto* reset = app.add_subcommand("reset", "reset the scanner");
    reset->add_option("--ini", ini, "configuration file");
    reset->callback([] { Reset(ini); });
    auto* eject = app.add_subcommand("eject", "eject the document");
    eject->add_option("--ini", ini, "configuration file");
    eject->add_option("--pocket", pocket, "pocket: 1, or 0 for the other one")
        ->check(CLI::Range(0, 9));
    eject->callback([] { Eject(ini, pocket); });
}

const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72cli
