// kx72 info: starts a scanner session and reports each library call with its result.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "include/kx72/kx72lib.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"

namespace kx72::cli {
namespace {

// Starts a scanner session step by step and reports the result of each library call, including a
// failed start. RunInfo calls kxInit and kxClose itself instead of using ScannerSession, so that
// their results pass through Report too. Report prints a line at once in text mode, or gathers
// JSON objects that are printed together at the end. When kxInit fails, the report is still
// written first, and FailInit then sets the message and exit code.
struct InfoOptions {
    DeviceOptions device;
    bool json = false;
};

// One call and its result: printed as `<call> returns <result> "<description>"`, or kept
// as a JSON object.
class Report {
  public:
    explicit Report(bool json) : json_(json) {}
    // Takes the result of a call already made and returns it unchanged, so a library call can be
    // wrapped inside a condition. The library is asked for a description just for results other
    // than KXLIB_OK.
    int Call(const char* call, int result) {
        char description[128] = "KXLIB_OK";
        if (result != KXLIB_OK) kxGetErrorDescription(result, description);
        if (json_) {
            calls_ += (calls_.empty() ? "" : ",") + JsonObject()
                                                        .Text("call", call)
                                                        .Number("result", result)
                                                        .Text("text", description)
                                                        .str();
        } else {
            std::printf("%s returns %d \"%s\"\n", call, result, description);
        }
        return result;
    }
    // Adds the brackets at the end, so no calls gives a valid empty array.
    std::string calls() const { return "[" + calls_ + "]"; }

  private:
    bool json_;
    std::string calls_;
};

void RunInfo(const InfoOptions& o) {
    const std::string ini = PrepareScanner("info", o.device);
    Report report(o.json);
    const int init = report.Call("kxInit", kxInit(0, ini.c_str()));
    // Unset means that the request failed and prints as null, which stays distinct from [], an
    // identity record without readable text.
    std::optional<std::string> identity_json, status_json;
    if (init == KXLIB_OK) {
        unsigned char identity[256] = {};
        // Failure of one request does not stop the report; the next call is still made and shown.
        if (report.Call("kxGetStatus(1)",
                        kxGetStatus(KXLIB_STATUS_IDENTITY, reinterpret_cast<char*>(identity),
                                    sizeof identity)) > 0) {
            std::string texts, quoted;
            // Two forms are built in one pass: `texts` joined with " | " for people, `quoted` for
            // JSON.
            for (const std::string& t : IdentityTexts(identity, sizeof identity)) {
                texts += (texts.empty() ? "" : " | ") + t;
                quoted += (quoted.empty() ? "" : ",") + JsonObject::Quote(t);
            }
            identity_json = "[" + quoted + "]";
            if (!o.json) std::printf("  identity: %s\n", texts.c_str());
        }
        unsigned char status[16] = {};
        if (report.Call("kxGetStatus(2)",
                        kxGetStatus(KXLIB_STATUS_RECORD, reinterpret_cast<char*>(status),
                                    sizeof status)) > 0) {
            std::string hex, numbers;
            for (unsigned char byte : status) {
                // Room for a space, two hex digits and the terminator.
                char two[4];
                std::snprintf(two, sizeof two, " %02x", byte);
                hex += two;
                numbers += (numbers.empty() ? "" : ",") + std::to_string(byte);
            }
            status_json = "[" + numbers + "]";
            if (!o.json) std::printf("  status:%s\n", hex.c_str());
        }
        // Inside the success branch, because a session that did not start has nothing to close.
        report.Call("kxClose", kxClose());
    }
    // Printed even after a failed kxInit, so a script gets the failing call and its code as JSON.
    if (o.json) {
        std::printf("%s\n", JsonObject()
                                .Text("settings", ini)
                                .Raw("calls", report.calls())
                                .Raw("identity", identity_json.value_or("null"))
                                .Raw("status", status_json.value_or("null"))
                                .str()
                                .c_str());
    }
    // The report goes out before FailInit writes to stderr and throws.
    std::fflush(stdout);
    if (init != KXLIB_OK) FailInit("info", o.device, init);
}

void Register(CLI::App& app) {
    auto* info = app.add_subcommand("info", "start a scanner session and report each call");
    auto o = std::make_shared<InfoOptions>();
    AddDeviceOptions(info, &o->device, true);
    info->add_flag("--json", o->json, "one JSON object");
    info->callback([o] { RunInfo(*o); });
}

// Hands Register over during static initialization.
const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72::cli
