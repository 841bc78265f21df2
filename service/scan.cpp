/*
 * Checks a client's JSON request and runs the scan it describes, one document at a time. RunScan
 * sets the library's parameters, then repeats a fixed order: wait for room in the event queue, ask
 * the store for room, let the Feeder scan, encode and store a document, and queue its event.
 * Whatever ends the loop, a summary is stored in the Scan and queued last. The Scan's state and
 * summary are guarded by its mutex, while its counters and cancel flag are atomics, so other
 * threads can ask about or cancel a running scan.
 */
#include "service/scan.h"

#include <algorithm>
#include <map>

#include "include/kx72/kx72lib.h"
#include "service/image_store.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"
#include "tools/scan_step.h"

namespace kx72::service {
namespace {

namespace lib = kx72::cli::lib;
using json = nlohmann::ordered_json;

// The fonts are tried in the order given, so "auto" means E13B first and then CMC7.
const std::map<std::string, std::vector<int>> kFonts = {
    {"none", {KXLIB_FONT_NONE}},
    {"e13b", {KXLIB_FONT_E13B}},
    {"cmc7", {KXLIB_FONT_CMC7}},
    {"auto", {KXLIB_FONT_E13B, KXLIB_FONT_CMC7}}};
const std::map<std::string, int> kColours = {
    {"white", KXLIB_COLOUR_WHITE}, {"red", KXLIB_COLOUR_RED},    {"green", KXLIB_COLOUR_GREEN},
    {"blue", KXLIB_COLOUR_BLUE},   {"colour", KXLIB_COLOUR_RGB}, {"color", KXLIB_COLOUR_RGB}};
const int kResolutions[] = {100, 200, 300, 400, 500, 600};

using Document = cli::ScannedDocument;

// `length` passes in the buffer's size. The buffer starts zeroed, so `codeline` becomes an empty
// string when the library writes nothing. A positive result is the document's id, anything else a
// library code.
int ScanCall(const ScanRequest& r, int font, std::string* codeline) {
    char text[128] = {};
    unsigned length = sizeof text;
    const int id = kxScan(0, font, r.timeout_ms, text, &length);
    *codeline = text;
    return id;
}

// A side's pixels out of the library's queue.
bool TakeSide(int id, int side_type, int size_type, RawImage* image) {
    // Two calls are needed: the first, without a buffer, asks for the byte count, and the second
    // fills a buffer of that size.
    int bits = 0, height = 0, size = 0;
    if (kxGetBuffer(id, size_type, &bits, &height, &size, nullptr) != KXLIB_OK || size <= 0)
        return false;
    image->pixels.assign(static_cast<std::size_t>(size), '\0');
    // Goes in as the buffer's capacity and comes back as the image's width in pixels.
    int width = size;
    if (kxGetBuffer(id, side_type, &bits, &height, &width, image->pixels.data()) != KXLIB_OK)
        return false;
    image->width = width;
    image->height = height;
    image->bits = bits;
    return true;
}

// Takes one scan's documents through the scanner and into the store. It keeps references to the
// scan and the store, and its step calls back into the scan's request, so both must outlive it.
class Feeder {
  public:
    Feeder(Scan& scan, ImageStore& store, const ScanSetup& setup)
        : scan_(scan),
          store_(store),
          check_limits_(setup.check_limits),
          dpi_(scan.request().dpi ? scan.request().dpi : setup.settings_dpi),
          step_(scan.request().fonts, [&scan](int font, std::string* codeline) {
              return ScanCall(scan.request(), font, codeline);
          }) {}

    // One document, as `kx72 scan` does it (see tools/scan_step.h), with its images
    // encoded into the store instead of files.
    int Next(Document* doc) {
        // Keep runs only when the library gave an id, as there are no images to fetch otherwise.
        // Ejection comes last because Keep may still change the document's pocket.
        const int id = step_.Scan(doc);
        if (id > 0) {
            doc->id = id;
            Keep(doc);
        } else {
            doc->result = id;
        }
        cli::CheckCodelineLength(doc);
        cli::EjectAfter(id, *doc);
        return id;
    }

  private:
    // Encodes the document's sides into the store, after the image checks when they were
    // asked for; a side that cannot be kept sends the document to the other pocket, as
    // an unwritten file does at the command line.
    void Keep(Document* doc) {
        // A rear side is wanted only if the device has a rear camera: a request for both sides on
        // a front-only device yields the front alone and no problem.
        const ScanRequest& r = scan_.request();
        std::string encoded[2];
        RawImage images[2];
        const struct {
            bool wanted;
            int image, size;
            const char* name;
        } sides[] = {
            {r.front, KXLIB_BUFFER_FRONT_IMAGE, KXLIB_BUFFER_FRONT_IMAGE_SIZE, "front"},
            {r.rear && has_rear_, KXLIB_BUFFER_REAR_IMAGE, KXLIB_BUFFER_REAR_IMAGE_SIZE, "rear"}};
        for (int s = 0; s < 2; ++s) {
            if (!sides[s].wanted) continue;
            if (TakeSide(doc->id, sides[s].image, sides[s].size, &images[s]))
                encoded[s] = EncodeImage(images[s], r.format, r.quality);
            // Covers both a side the library did not deliver and one that failed to encode.
            if (encoded[s].empty()) {
                doc->problems.push_back(std::string(sides[s].name) + " side came back empty");
                doc->file_problem = true;
                doc->pocket = lib::kPocketOther;
            }
        }
        // Both sides have been copied into `images` by now, so the library's copy can go before
        // the checks run.
        kxFree(doc->id);
        if (r.checks) Judge(images, encoded, doc);
        // Scan 3, document 12 as JPEG gives /v1/scans/3/documents/12/front.jpg. A side that is
        // empty gets no path.
        const std::string base = "/v1/scans/" + std::to_string(scan_.id()) + "/documents/" +
                                 std::to_string(doc->id) + "/";
        if (!encoded[0].empty()) doc->front = base + "front." + Extension(r.format);
        if (!encoded[1].empty()) doc->rear = base + "rear." + Extension(r.format);
        // Must stay last: the move empties the strings that the checks and the paths above still
        // read.
        store_.Put(scan_.id(), doc->id, r.format, std::move(encoded[0]), std::move(encoded[1]));
    }

    // The image checks of the sides that were taken; the size a JPEG side takes is
    // judged too (a PNG's is not: the bounds are those of the clearing formats).
    void Judge(const RawImage (&images)[2], const std::string (&encoded)[2], Document* doc) {
        const ScanRequest& r = scan_.request();
        kxcSide sides[2] = {};
        bool have[2] = {};
        for (int s = 0; s < 2; ++s) {
            const RawImage& image = images[s];
            // A side that was not wanted or failed to encode is left out of the judging.
            have[s] = !encoded[s].empty() &&
                      cli::LibrarySide(reinterpret_cast<const uint8_t*>(image.pixels.data()),
                                       image.pixels.size(), image.width, image.height, image.bits,
                                       dpi_, &sides[s]);
            if (have[s] && r.format == ImageFormat::kJpeg) {
                sides[s].file_bytes = static_cast<int64_t>(encoded[s].size());
                sides[s].compression = KXC_COMPRESSION_JPEG;
            }
        }
        // The rear is never judged alone; without a front the document gets a problem instead.
        if (!have[0]) {
            doc->problems.push_back("no front image to check");
            return;
        }
        cli::JudgeDocument(check_limits_, sides[0], have[1] ? &sides[1] : nullptr, doc);
    }

  public:
    // Starts as true and is set by Prepare, which runs after the Feeder is built.
    bool has_rear_ = true;

  private:
    Scan& scan_;
    ImageStore& store_;
    const kxcChecks* check_limits_;
    const int dpi_;  // the resolution the sides are scanned at
    cli::DocumentStep step_;
};

// The line of `kx72 scan --json` with the scan's id after its type; "checks" is null
// when the scan runs none.
json DocumentEvent(int scan, const Document& doc, bool with_checks) {
    // The JSON type keeps insertion order, so "type" and "scan" come first and the other members
    // follow in the command line's order.
    json line = json::parse(cli::DocumentJson(doc, with_checks));
    json event = {{"type", "document"}, {"scan", scan}};
    for (auto& [key, value] : line.items())
        if (key != "type") event[key] = std::move(value);
    if (!with_checks) event["checks"] = nullptr;
    return event;
}

bool SetParam(int code, const std::string& value) {
    return kxSetParam(code, value.c_str()) == KXLIB_OK;
}

// The scan's settings, over the library's settings file. Nothing is written to disk:
// a kept side is captured without a file and taken from memory.
int Prepare(const ScanRequest& r, bool* has_rear) {
    // If the identity cannot be read, a rear camera is assumed, so a requested rear side is still
    // tried.
    char identity[64] = {};
    *has_rear = kxGetStatus(KXLIB_STATUS_IDENTITY, identity, sizeof identity) != KXLIB_OK ||
                (identity[1] & lib::kRearCameraBit);
    const int side = KXLIB_FORMAT_NO_FILE;
    bool ok = SetParam(KXLIB_PARAM_FRONT_FORMAT, std::to_string(r.front ? side : 0)) &&
              SetParam(KXLIB_PARAM_REAR_FORMAT, std::to_string(r.rear && *has_rear ? side : 0));
    // 0 for the resolution and -1 for the colours mean the client did not choose, and the settings
    // file's values stay. Colour 0 is passed on.
    if (ok && r.dpi) ok = SetParam(KXLIB_PARAM_RESOLUTION, std::to_string(r.dpi));
    if (ok && r.colours >= 0) ok = SetParam(KXLIB_PARAM_COLOURS, std::to_string(r.colours));
    return ok ? 0 : KXLIB_ERR_BAD_CONFIGURATION;
}

}  // namespace

std::string DescribeCode(int code) {
    return cli::Describe(code);
}

// An empty feeder or a jam is not in this list: the session survives those.
bool DeviceLost(int code) {
    return code == KXLIB_ERR_DEVICE_NOT_FOUND || code == KXLIB_ERR_WRITE ||
           code == KXLIB_ERR_READ || code == KXLIB_ERR_USB_WRITE || code == KXLIB_ERR_USB_READ ||
           code == KXLIB_ERR_USB_OPEN || code == KXLIB_ERR_USB_CLOSE ||
           code == KXLIB_ERR_NOT_INITTED;
}

// Stops at the first bad member, and the request is returned only if every member passed. Members
// left out keep their defaults.
std::optional<ScanRequest> ParseScanRequest(const json& body, std::string* error) {
    ScanRequest r;
    r.fonts = kFonts.at("auto");
    if (!body.is_object()) {
        *error = "the body must be a JSON object";
        return std::nullopt;
    }
    auto fail = [&](const std::string& why) {
        *error = why;
        return std::nullopt;
    };
    for (const auto& [key, value] : body.items()) {
        if (key == "count") {
            // The type is tested first because get() throws on a value that is not a number. The
            // range is tested as long, before narrowing: with a 64-bit long, 4294967297 is
            // refused, where an int would have turned it into 1.
            if (!value.is_number_integer() || value.get<long>() < 1 ||
                value.get<long>() > kMaxScanCount)
                return fail("count is a whole number from 1 to " + std::to_string(kMaxScanCount));
            r.count = value.get<int>();
        } else if (key == "batch") {
            if (!value.is_boolean()) return fail("batch is true or false");
            r.batch = value.get<bool>();
        } else if (key == "font") {
            if (!value.is_string() || !kFonts.count(value.get<std::string>()))
                return fail("font is one of none, e13b, cmc7, auto");
            r.fonts = kFonts.at(value.get<std::string>());
        } else if (key == "sides") {
            // A value that is not a string becomes "" and is refused with the same message as a
            // wrong word.
            const std::string s = value.is_string() ? value.get<std::string>() : "";
            if (s != "front" && s != "rear" && s != "both")
                return fail("sides is front, rear or both");
            r.front = s != "rear";
            r.rear = s != "front";
        } else if (key == "format") {
            const std::string f = value.is_string() ? value.get<std::string>() : "";
            if (f != "jpeg" && f != "png") return fail("format is jpeg or png");
            r.format = f == "png" ? ImageFormat::kPng : ImageFormat::kJpeg;
        } else if (key == "quality") {
            if (!value.is_number_integer() || value.get<long>() < 10 || value.get<long>() > 100)
                return fail("quality is a whole number from 10 to 100");
            r.quality = value.get<int>();
        } else if (key == "dpi") {
            // 0 is refused here too: it is the internal mark for "use the settings' resolution".
            if (!value.is_number_integer() ||
                std::find(std::begin(kResolutions), std::end(kResolutions), value.get<long>()) ==
                    std::end(kResolutions))
                return fail("dpi is one of 100, 200, 300, 400, 500, 600");
            r.dpi = value.get<int>();
        } else if (key == "colour" || key == "color") {
            if (!value.is_string() || !kColours.count(value.get<std::string>()))
                return fail(key + " is one of white, red, green, blue, colour");
            r.colours = kColours.at(value.get<std::string>());
        } else if (key == "checks") {
            if (!value.is_boolean()) return fail("checks is true or false");
            r.checks = value.get<bool>();
        } else if (key == "timeout") {
            if (!value.is_number_integer() || value.get<long>() < 0 || value.get<long>() > 600000)
                return fail("timeout is a whole number of ms from 0 to 600000");
            r.timeout_ms = value.get<int>();
        } else {
            // Refusing unknown members keeps a misspelt name from silently running the scan with a
            // default.
            return fail(
                "unknown member " + key +
                " (count, batch, font, sides, format, quality, dpi, colour, timeout, checks)");
        }
    }
    return r;
}

// Expiry is noticed when someone asks, not by a timer. Closing the queue goes with it, and an
// expired scan can no longer be attached.
bool Scan::Active(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (state_ == State::kWaiting && now > deadline_) {
        state_ = State::kExpired;
        events_.Close();
    }
    return state_ == State::kWaiting || state_ == State::kRunning;
}

// Checks the deadline itself, since the state may still say waiting after it has passed. Test and
// change happen under one lock, so of two clients arriving together only one gets true.
bool Scan::Attach() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting || Clock::now() > deadline_) return false;
    state_ = State::kRunning;
    return true;
}

void Scan::Finish(json summary) {
    std::lock_guard lock(mutex_);
    state_ = State::kFinished;
    summary_ = std::move(summary);
}

json Scan::Describe() {
    // Brings the state up to date first. It must be called before the lock below is taken, because
    // Active locks the same non-recursive mutex.
    Active();
    std::lock_guard lock(mutex_);
    // The order must match the State enum, whose value is the index.
    static const char* names[] = {"waiting", "running", "finished", "expired"};
    return {{"id", id_},
            {"state", names[static_cast<int>(state_)]},
            {"documents", documents_.load()},
            {"failed", failed_.load()},
            {"events", "/v1/scans/" + std::to_string(id_) + "/events"},
            {"summary", summary_}};
}

int RunScan(Scan& scan, ImageStore& store, const ScanSetup& setup) {
    const auto start = std::chrono::steady_clock::now();
    const ScanRequest& r = scan.request();
    EventQueue& events = scan.events();
    Feeder feeder(scan, store, setup);
    const bool session = setup.session == KXLIB_OK;
    // A session that did not open, or refused settings, leaves a non-zero code here, so the loop
    // is skipped and only the summary goes out.
    int end_code = session ? Prepare(r, &feeder.has_rear_) : setup.session;
    std::string reason = !session   ? "no scanner"
                         : end_code ? "the scanner refused the scan's settings"
                                    : "";
    int documents = 0, failed = 0, micr = 0, image_problems = 0, checks_failed = 0;
    bool interrupted = false;
    // With count 3 the attempts are 0, 1 and 2; a batch ignores the count and runs until something
    // below ends it.
    for (int attempt = 0; end_code == 0 && (r.batch || attempt < r.count); ++attempt) {
        // Nothing is fed that nobody receives or that cannot be kept.
        if (!events.WaitForRoom([&] { return scan.cancelled(); }) || scan.cancelled()) {
            // `end_code` stays as it was, so an interrupted scan is told from a failed one by this
            // flag and the reason.
            interrupted = true;
            reason = events.closed() ? "the client went away" : "cancelled";
            break;
        }
        // Asked before feeding, because a document already in the track could not be put back.
        if (!store.HasRoom()) {
            end_code = KXLIB_ERR_MEMORY;
            reason = "the image store is full: release documents (DELETE) and scan again";
            break;
        }
        Document doc;
        const int code = feeder.Next(&doc);
        // A document whose codeline failed is reported even without an id, but only those with an
        // id add to `documents`.
        if (doc.id > 0 || doc.micr_failed) {
            if (doc.id > 0) ++documents;
            if (!doc.problems.empty()) ++failed;
            if (doc.micr_failed) ++micr;
            if (doc.file_problem) ++image_problems;
            if (doc.checks_failed) ++checks_failed;
            scan.Counted(!doc.problems.empty());
            // The images are in the store by now, so a client may fetch the paths as soon as it
            // reads the event.
            events.Push(DocumentEvent(scan.id(), doc, r.checks).dump());
        }
        // An empty feeder is the normal end of a batch and leaves the result at 0; for a counted
        // scan it is reported as an error below.
        if (code == KXLIB_ERR_FEEDER_EMPTY && r.batch) break;
        if (code <= 0) {
            end_code = code;
            reason = code == KXLIB_ERR_FEEDER_EMPTY   ? "no document came"
                     : code == KXLIB_ERR_DOC_POSITION ? "a document is stuck in the track (jam)"
                     : DeviceLost(code)               ? "the scanner is gone (unplugged?)"
                                                      : "the scanner stopped";
        }
    }
    json summary = {
        {"type", "summary"},
        {"scan", scan.id()},
        {"documents", documents},
        {"failed", failed},
        {"codelines_not_read", micr},
        {"file_problems", image_problems},
        {"checks_failed", r.checks ? json(checks_failed) : json(nullptr)},
        {"interrupted", interrupted},
        {"end_result", end_code},
        {"end_text", end_code ? DescribeCode(end_code) : std::string()},
        {"reason", reason},
        {"seconds",
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()}};
    // Finished before the summary is queued, so a client that reads the summary and then asks for
    // the scan finds it finished.
    scan.Finish(summary);
    events.Push(summary.dump(), true);
    return end_code;
}

}  // namespace kx72::service
