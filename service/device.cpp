/*
 * Runs the scanner and printer work behind the API on two worker threads, one for each device, so
 * that callers don't wait for hardware. Scanner jobs share one library session, opened on first
 * need and closed when a result says the device is lost, so that the next job opens it afresh. A
 * scan takes two steps: StartScan only records it, and Attach queues the run. The map of scans is
 * guarded by mutex_, while the session flag is touched only by jobs on the scanner worker. Results
 * of queued requests reach the caller through its reply callback, on the worker's thread.
 */
#include "service/device.h"

#include <cstdlib>
#include <future>

#include "common/profile/profile.h"
#include "include/kx72/kx72lib.h"
#include "include/kx72/kx72wrap.h"
#include "printer_protocol/printer_exchange.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"

namespace kx72::service {
namespace {

using json = nlohmann::ordered_json;
namespace lib = kx72::cli::lib;

// Upper limit on the scans kept in the map, finished ones included; StartScan drops entries beyond
// it.
constexpr std::size_t kScansRemembered = 32;

// A variable that is set but empty counts as unset, so both report "usb".
std::string DeviceChoice() {
    const char* env = std::getenv("KX72_VIRTUAL_DEVICE");
    return env && *env ? env : "usb";
}

// Reads a little-endian 32-bit value whatever the host's byte order: 10 27 00 00 in hex gives
// 0x2710, which is 10000. The cast on the top byte keeps its shift out of an int's sign bit.
unsigned Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

Answer Failure(int status, const std::string& why) {
    return {status, {{"error", why}}};
}

}  // namespace

Devices::Devices(const Settings& settings, ImageStore& store)
    : settings_(settings), store_(store) {}

// Shutdown comes first so that no scan is still using the session. The close is posted rather than
// called because session_open_ and the library session belong to the scanner worker.
Devices::~Devices() {
    Shutdown();
    scanner_worker_.Post([this] { CloseSession(); });
}

// Cancels the remembered scans, cuts their event delivery, then waits until both workers have run
// what was queued before. It must not be called from a worker job, which would then wait for
// itself.
void Devices::Shutdown() {
    {
        // The lock covers only this block. Holding it during the wait below would block a job that
        // needs mutex_, and the wait would not end.
        std::lock_guard lock(mutex_);
        for (auto& [id, scan] : scans_) {
            scan->Cancel();
            scan->events().Close();
            scan->events().OnMessage(nullptr);
        }
    }
    for (platform::JobThread* worker : {&scanner_worker_, &printer_worker_}) {
        std::promise<void> idle;
        // A marker job: once it runs, the jobs queued ahead of it are done. The promise lives on
        // this stack frame, and the wait keeps it alive until the marker has set it.
        worker->Post([&idle] { idle.set_value(); });
        idle.get_future().wait();
    }
}

// Call only from a scanner worker job. It does nothing when the session is already open; after a
// failure the flag stays false, so the next job tries kxInit again.
int Devices::OpenSession() {
    if (session_open_) return KXLIB_OK;
    // A null path is passed when no ini file is configured, instead of an empty string.
    const int r =
        kxInit(0, settings_.library_ini.empty() ? nullptr : settings_.library_ini.c_str());
    session_open_ = r == KXLIB_OK;
    return r;
}

void Devices::CloseSession() {
    if (session_open_) kxClose();
    session_open_ = false;
}

// Collects the scanner's entry on its worker, then hands the list to the printer worker, which
// adds its entries and replies once for both. The listing therefore waits behind a scan that is
// running on the scanner worker.
void Devices::ListDevices(Reply reply) {
    scanner_worker_.Post([this, reply] {
        json found = json::array();
        const std::string device = DeviceChoice();
        const int r = OpenSession();
        json scanner = {{"kind", "scanner"}, {"device", device}, {"found", r == KXLIB_OK}};
        if (r == KXLIB_OK) {
            unsigned char identity[64] = {};
            const int s = kxGetStatus(KXLIB_STATUS_IDENTITY, reinterpret_cast<char*>(identity),
                                      sizeof identity);
            // Closing here lets a later request open the device again instead of using a dead
            // session.
            if (DeviceLost(s)) CloseSession();
            std::string texts;
            for (const std::string& t : cli::IdentityTexts(identity, sizeof identity))
                texts += (texts.empty() ? "" : " ") + t;
            scanner["detail"] =
                texts + (identity[1] & lib::kRearCameraBit ? " (front and rear cameras)"
                                                           : " (front camera only)");
        } else {
            scanner["detail"] = DescribeCode(r);
        }
        found.push_back(scanner);
        // The printer library is called only from this worker, also by Printer, so its calls don't
        // overlap. The lambda is mutable because it appends to its own copy of the list.
        printer_worker_.Post([found, device, reply]() mutable {
            Kx72wrap_refreshlist();
            char* paths[16] = {};
            // Goes in as the capacity of paths and is read back as the number of printers. A
            // failed call and a count of zero both give a single entry with found false.
            int32_t count = 16;
            if (Kx72wrap_list(&count, paths) == 0 && count > 0) {
                for (int32_t i = 0; i < count; ++i)
                    found.push_back({{"kind", "printer"},
                                     {"device", device},
                                     {"found", true},
                                     {"detail", paths[i]}});
            } else {
                found.push_back({{"kind", "printer"},
                                 {"device", device},
                                 {"found", false},
                                 {"detail", "no printer"}});
            }
            reply({200, {{"devices", found}}});
        });
    });
}

void Devices::ScannerStatus(Reply reply) {
    // A running scan owns the scanner: its state is the answer.
    if (auto scan = ActiveScan()) {
        reply({200, {{"scanning", true}, {"scan", scan->Describe()}}});
        return;
    }
    scanner_worker_.Post([this, reply] {
        int r = OpenSession();
        if (r != KXLIB_OK) {
            reply(Failure(503, "no scanner: " + DescribeCode(r)));
            return;
        }
        unsigned char identity[64] = {}, status[16] = {};
        r = kxGetStatus(KXLIB_STATUS_IDENTITY, reinterpret_cast<char*>(identity), sizeof identity);
        // The record is requested only if the identity request succeeded, so r holds the first
        // failure when the check below reads it.
        if (r == KXLIB_OK)
            r = kxGetStatus(KXLIB_STATUS_RECORD, reinterpret_cast<char*>(status), sizeof status);
        if (r != KXLIB_OK) {
            if (DeviceLost(r)) CloseSession();
            reply(Failure(503, "status request failed: " + DescribeCode(r)));
            return;
        }
        // Multi-byte fields of the record are little-endian: bytes 5 and 6 holding 80 and 06 in
        // hex give a line width of 0x0680, which is 1664.
        reply({200,
               {{"scanning", false},
                {"front_camera", (identity[1] & lib::kFrontCameraBit) != 0},
                {"rear_camera", (identity[1] & lib::kRearCameraBit) != 0},
                {"identity", cli::IdentityTexts(identity, sizeof identity)},
                {"state", status[1]},
                {"state_text", lib::StateText(status[1])},
                {"document_at_input", (status[2] & 0x01) != 0},
                {"line_width", status[5] | status[6] << 8},
                {"front_data", (status[7] & 0x01) != 0},
                {"rear_data", (status[7] & 0x02) != 0},
                {"feeder", (status[7] & 0x80) != 0},
                {"front_length", Le32(status + 8)},
                {"rear_length", Le32(status + 12)}}});
    });
}

std::shared_ptr<Scan> Devices::ActiveScan() {
    std::lock_guard lock(mutex_);
    for (auto& [id, scan] : scans_)
        if (scan->Active()) return scan;
    return nullptr;
}

// Validates the request and registers the scan without touching the device; RunScan is queued only
// by Attach. Bad settings give 400 and an active scan gives 409 with its id.
Answer Devices::StartScan(const json& body) {
    std::string error;
    auto request = ParseScanRequest(body, &error);
    if (!request) return Failure(400, error);
    // Must come before the lock below, because ActiveScan takes mutex_ itself.
    if (auto active = ActiveScan())
        return {
            409,
            {{"error", "a scan is already running: one scan at a time"}, {"scan", active->id()}}};
    std::lock_guard lock(mutex_);
    const int id = next_scan_++;
    auto scan = std::make_shared<Scan>(id, std::move(*request), settings_.event_queue,
                                       std::chrono::seconds(settings_.attach_seconds));
    // With 32 scans already remembered, the new one makes 33 and one entry is erased from the
    // front of the map. Holders of its shared_ptr can go on using it, but FindScan no longer
    // returns it.
    scans_[id] = scan;
    while (scans_.size() > kScansRemembered) scans_.erase(scans_.begin());
    json described = scan->Describe();
    return {201, described};
}

std::shared_ptr<Scan> Devices::FindScan(int id) {
    std::lock_guard lock(mutex_);
    const auto it = scans_.find(id);
    return it == scans_.end() ? nullptr : it->second;
}

// Returns false and queues nothing when the scan refuses the attachment. The job holds its own
// shared_ptr, so the scan outlives its removal from the map.
bool Devices::Attach(const std::shared_ptr<Scan>& scan) {
    if (!scan->Attach()) return false;
    scanner_worker_.Post([this, scan] {
        ScanSetup setup;
        // A failed open isn't handled here: the code goes to RunScan with the rest of the setup.
        setup.session = OpenSession();
        setup.check_limits = settings_.check_limits.get();
        // The checks need the resolution: as `kx72 scan` reads it, the settings file's
        // [IMAGE] DPI (300 without one) unless the request names one.
        if (scan->request().checks && scan->request().dpi == 0)
            setup.settings_dpi =
                profile::IniFile::Load(settings_.library_ini.empty() ? cli::DefaultSettingsFile()
                                                                     : settings_.library_ini)
                    .GetInt("IMAGE", "DPI", setup.settings_dpi);
        // RunScan keeps the scanner worker busy until the scan ends, so status and listing jobs
        // posted meanwhile wait their turn.
        const int end = RunScan(*scan, store_, setup);
        if (DeviceLost(end)) CloseSession();
    });
    return true;
}

// Runs one printer call as a worker job and replies once: 503 without a printer, 400 for bad
// stripe data, 502 when the exchange fails, else 200.
void Devices::Printer(const std::string& call, const json& body, Reply reply) {
    printer_worker_.Post([call, body, reply] {
        std::string errors;
        auto hooks = printer::plain_hooks();
        // The hooks gather messages instead of showing them, joined by "; ", and the 502 answer
        // carries them. They refer to the local string, so the exchange must not outlive this job.
        hooks.report_error = [&errors](const std::string& step, int32_t number,
                                       const std::string& text) {
            errors += (errors.empty() ? "" : "; ") + step + " failed: " + std::to_string(number) +
                      " " + text;
        };
        hooks.show_message = [&errors](const std::string& text, const std::string&) {
            errors += (errors.empty() ? "" : "; ") + text;
        };
        Kx72wrap_refreshlist();
        char* paths[16] = {};
        int32_t count = 16;
        if (Kx72wrap_list(&count, paths) != 0 || count == 0) {
            reply(Failure(503, "no printer found"));
            return;
        }
        printer::PrinterExchange exchange({Kx72wrap_connect, Kx72wrap_disconnect, Kx72wrap_read,
                                           Kx72wrap_write, Kx72wrap_geterrno},
                                          std::move(hooks), printer::kDefaultReadLimitMs);
        std::string text;
        bool ok = false;
        json answer;
        if (call == "id") {
            ok = exchange.ReadUsbId(text);
            answer = {{"id", text}};
        } else if (call == "cheque") {
            ok = exchange.ReadCheque(text);
            answer = {{"codeline", text}};
        } else if (call == "stripe-read") {
            ok = exchange.ReadMagneticStripe(text);
            answer = {{"data", text}};
        } else if (call == "stripe-write") {
            // value() throws on JSON that isn't an object, hence the test first. A missing key
            // gives null, which the string check below turns into a 400.
            const json data = body.is_object() ? body.value("data", json()) : json();
            if (!data.is_string() || data.get<std::string>().empty() ||
                data.get<std::string>().size() > 45 ||
                data.get<std::string>().find_first_not_of("0123456789") != std::string::npos) {
                reply(Failure(400, "data is the stripe's digits, 1 to 45 of them"));
                return;
            }
            ok = exchange.WriteMagneticStripe(data.get<std::string>());
            answer = json::object();
        } else if (call == "eject") {
            ok = exchange.EjectDocument();
            answer = json::object();
        }
        // A call name that matched no branch leaves ok false and ends here too.
        if (!ok) {
            reply(Failure(502, errors.empty() ? "the printer did not answer" : errors));
            return;
        }
        reply({200, answer});
    });
}

}  // namespace kx72::service
