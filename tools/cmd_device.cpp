// kx72 status | reset | eject [--pocket N]: the scanner's small device operations.
#include <cctype>
#include <cstdio>
#include <string>

#include "include/kx72/kx72lib.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"

namespace kx72::cli {
namespace {

// Runs the scanner's one-shot operations, with one function per subcommand: status, reset and
// eject. Each opens a ScannerSession, makes its library calls and prints the outcome; a bad result
// goes to Fail, whose exception closes the session while unwinding. Status reads two binary
// records and decodes them either as one JSON object or as text followed by a hex dump from Hex.
// Register binds the options to one shared object, which the callbacks keep alive until they run
// after parsing.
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

// Joins the texts as "a", "b" for the text report; an empty list becomes (none).
std::string Quoted(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "\"" : ", \"") + t + "\"";
    return out.empty() ? "(none)" : out;
}

// Reads four bytes, lowest first: 10 27 00 00 gives 0x2710, that is 10000. The top byte is cast
// before the shift because a value of 0x80 or more would not fit a signed int once moved up 24
// bits.
unsigned Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

// Both records are fetched before anything is printed, so a failed request leaves no partial
// report on stdout.
void Status(const DeviceOptions& device, bool json) {
    ScannerSession session("status", device);
    // Zero filling means that bytes the library does not write read as clear flags and end text
    // runs in IdentityTexts.
    unsigned char inquiry[64] = {};
    int r = kxGetStatus(KXLIB_STATUS_IDENTITY, reinterpret_cast<char*>(inquiry), sizeof inquiry);
    if (r != KXLIB_OK) Fail("status", "inquiry failed: " + Describe(r), kExitFailed);
    unsigned char status[16] = {};
    r = kxGetStatus(KXLIB_STATUS_RECORD, reinterpret_cast<char*>(status), sizeof status);
    if (r != KXLIB_OK) Fail("status", "status request failed: " + Describe(r), kExitFailed);

    // The JSON and text branches decode the same offsets separately, so a change to one field's
    // meaning has to be made in both.
    if (json) {
        // Raw inserts its text as it stands, so the elements are quoted here and the brackets
        // added below; no texts gives [].
        std::string identity;
        for (const std::string& t : IdentityTexts(inquiry, sizeof inquiry))
            identity += (identity.empty() ? "" : ",") + JsonObject::Quote(t);
        std::printf("%s\n", JsonObject()
                                .Bool("front_camera", inquiry[1] & lib::kFrontCameraBit)
                                .Bool("rear_camera", inquiry[1] & lib::kRearCameraBit)
                                .Raw("identity", "[" + identity + "]")
                                .Number("state", status[1])
                                .Text("state_text", lib::StateText(status[1]))
                                .Bool("document_at_input", status[2] & 0x01)
                                .Number("line_width", status[5] | status[6] << 8)
                                .Bool("front_data", status[7] & 0x01)
                                .Bool("rear_data", status[7] & 0x02)
                                .Bool("feeder", status[7] & 0x80)
                                .Number("front_length", Le32(status + 8))
                                .Number("rear_length", Le32(status + 12))
                                .str()
                                .c_str());
        return;
    }
    std::printf("Inquiry (64 bytes)\n");
    std::printf("  front camera   %s\n", inquiry[1] & lib::kFrontCameraBit ? "yes" : "no");
    std::printf("  rear camera    %s\n", inquiry[1] & lib::kRearCameraBit ? "yes" : "no");
    std::printf("  identity       %s\n", Quoted(IdentityTexts(inquiry, sizeof inquiry)).c_str());
    std::printf("  bytes\n%s", Hex(inquiry, sizeof inquiry).c_str());
    std::printf("Status record (16 bytes)\n");
    std::printf("  state          %d (%s)\n", status[1], lib::StateText(status[1]));
    std::printf("  sensor         0x%02x (%s)\n", status[2],
                status[2] & 0x01 ? "a document waits at the input" : "no document at the input");
    // The width is a 16-bit value with the low byte first: 80 06 gives 0x0680, or 1664 pixels.
    std::printf("  line width     %u pixels\n", status[5] | status[6] << 8);
    std::printf("  flags          0x%02x (front data %s, rear data %s, feeder %s)\n", status[7],
                status[7] & 0x01 ? "waiting" : "none", status[7] & 0x02 ? "waiting" : "none",
                status[7] & 0x80 ? "yes" : "no");
    std::printf("  front length   %u bytes\n", Le32(status + 8));
    std::printf("  rear length    %u bytes\n", Le32(status + 12));
    std::printf("  bytes\n%s", Hex(status, sizeof status).c_str());
}

// kxReset has a separate outcome, 0, for a reset after which the scanner reports a bad state. It
// is tested first to get its own message instead of a library error description.
void Reset(const DeviceOptions& device) {
    ScannerSession session("reset", device);
    const int r = kxReset(0);
    if (r == 0) Fail("reset", "the scanner reported a bad state after the reset", kExitFailed);
    if (r != KXLIB_OK) Fail("reset", "reset failed: " + Describe(r), kExitFailed);
    std::printf("reset done\n");
}

// The pocket has been range-checked during parsing, before the session opens.
void Eject(const DeviceOptions& device, int pocket) {
    ScannerSession session("eject", device);
    const int r = kxEject(0, pocket, 0);
    if (r != KXLIB_OK) Fail("eject", "eject failed: " + Describe(r), kExitFailed);
    std::printf("document ejected (pocket %d)\n", pocket);
}

// One instance serves the three subcommands; json is filled by status and pocket by eject.
struct DeviceCommandOptions {
    DeviceOptions device;
    bool json = false;
    int pocket = lib::kPocketOther;  // as before: scripts rely on it
};

// Each lambda copies the shared_ptr, so the option storage outlives this function. Parsing writes
// through the bound references first, and CLI11 then runs the callback of the chosen subcommand.
void Register(CLI::App& app) {
    auto o = std::make_shared<DeviceCommandOptions>();
    auto* status = app.add_subcommand("status", "show the scanner's identity and status record");
    AddDeviceOptions(status, &o->device, true);
    status->add_flag("--json", o->json, "one JSON object");
    status->callback([o] { Status(o->device, o->json); });
    auto* reset = app.add_subcommand("reset", "reset the scanner");
    AddDeviceOptions(reset, &o->device, true);
    reset->callback([o] { Reset(o->device); });
    auto* eject = app.add_subcommand("eject", "eject the document");
    AddDeviceOptions(eject, &o->device, true);
    eject->add_option("--pocket", o->pocket, "pocket 0 (default) or 1")
        ->check(CLI::Range(lib::kPocketOther, lib::kPocketMain));
    eject->callback([o] { Eject(o->device, o->pocket); });
}

// Built during static initialization, which hands over Register; the function has internal
// linkage, so other files cannot call it by name.
const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72::cli
