/*
 * Turns one parsed HTTP request into one response, by matching the path's segments and the method
 * one route after another. Single-segment GET paths are tried against the built-in page files
 * first; the rest must start with v1. Scan and printer work is passed to Devices and image bytes
 * come from ImageStore, so this code keeps no state of its own. Device listings, scanner status
 * and printer calls get the respond callback wrapped, and it may run later on a worker thread,
 * after Handle has returned.
 */
#include "service/api.h"

#include <cstring>

#include "service/teller_files.h"

namespace kx72::service {
namespace {

using json = nlohmann::ordered_json;

Response Error(int status, const std::string& why) {
    return JsonResponse(status, {{"error", why}});
}

// The teller page's files, built into the program: a name from the client is only
// ever compared with this list.
std::optional<Response> TellerFile(const std::string& path) {
    // "/" stands for index.html and "/x.js" is looked up as "x.js". A name not in the list gives
    // nullopt, which lets Handle go on to the API routes.
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    for (std::size_t i = 0; i < kTellerFileCount; ++i) {
        const EmbeddedFile& file = kTellerFiles[i];
        if (name != file.name) continue;
        Response r;
        r.content_type = file.media_type;
        // The explicit size keeps zero bytes inside binary files; the bytes are not treated as a C
        // string.
        r.body.assign(reinterpret_cast<const char*>(file.bytes), file.size);
        // no-cache lets the browser store the file but makes it revalidate before each use. The
        // blob: source lets the page show images it has fetched itself, and frame-ancestors keeps
        // other pages from framing it.
        r.headers = {{"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy",
                      "default-src 'self'; img-src 'self' blob:; connect-src 'self'; "
                      "frame-ancestors 'none'"}};
        return r;
    }
    return std::nullopt;
}

// A prefix match, so "application/json; charset=utf-8" passes too. The comparison is
// case-sensitive.
bool IsJson(const std::string& content_type) {
    return content_type.rfind("application/json", 0) == 0;
}

}  // namespace

Response JsonResponse(int status, const json& body) {
    Response r;
    r.status = status;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw on such text. The -1 gives compact output on one line.
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

std::optional<std::vector<std::string>> Segments(const std::string& path) {
    std::vector<std::string> parts;
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::size_t at = 1;
    // The <= gives a trailing slash one more round with an empty part, so "/v1/" is refused, as
    // are "/" and "/v1//scans". "/v1/scans/7" gives v1, scans, 7.
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string part =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

int ParseId(const std::string& text) {
    // Nine digits reach 999999999 at most, which fits an int, so stoi can't throw. Refusing a
    // leading zero leaves each id one spelling: "7" is 7, while "07" and "0" give 0.
    if (text.empty() || text.size() > 9 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

void Api::Handle(const Request& q, std::function<void(Response)> respond) {
    // Holds its own copy of respond, because a Devices job may call it after Handle's parameters
    // are gone.
    auto answer = [respond](Answer a) { respond(JsonResponse(a.status, a.body)); };
    if (q.method == "GET" && (q.path == "/" || q.path.find('/', 1) == std::string::npos)) {
        if (auto file = TellerFile(q.path)) return respond(*file);
    }
    const auto parts = Segments(q.path);
    if (!parts || parts->empty() || (*parts)[0] != "v1") return respond(Error(404, "no such path"));
    const std::vector<std::string>& p = *parts;
    const std::string& m = q.method;
    const std::size_t n = p.size();
    if (n == 1 && m == "GET")
        return respond(JsonResponse(200, {{"service", "kx72-service"}, {"api", "v1"}}));
    if (n == 2 && p[1] == "devices" && m == "GET") return devices_.ListDevices(answer);
    if (n == 3 && p[1] == "scanner" && p[2] == "status" && m == "GET")
        return devices_.ScannerStatus(answer);
    if (n == 2 && p[1] == "scans" && m == "POST") {
        if (!IsJson(q.content_type))
            return respond(Error(415, "the body must be application/json"));
        // An empty body counts as {}, so a scan can be requested without settings. With exceptions
        // off, a parse error comes back as a discarded value.
        const json body = json::parse(q.body.empty() ? "{}" : q.body, nullptr, false);
        if (body.is_discarded()) return respond(Error(400, "the body is not valid JSON"));
        return answer(devices_.StartScan(body));
    }
    if (n >= 3 && p[1] == "scans") {
        const int id = ParseId(p[2]);
        // Null for a malformed id as well as for a scan no longer remembered; GET answers 404 to
        // both.
        auto scan = id ? devices_.FindScan(id) : nullptr;
        if (n == 3 && m == "GET") {
            if (!scan) return respond(Error(404, "no such scan"));
            return respond(JsonResponse(200, scan->Describe()));
        }
        if (n == 3 && m == "DELETE") {
            if (!id) return respond(Error(404, "no such scan"));
            // Deleting an active scan only cancels it and leaves its stored images alone; a
            // further DELETE once it has ended releases them. That release goes by id, so it also
            // works for a scan that FindScan no longer knows.
            if (scan && scan->Active()) {
                scan->Cancel();
                return respond(
                    JsonResponse(202, {{"cancelled", true},
                                       {"note", "the scan stops after the document in progress"}}));
            }
            return respond(JsonResponse(200, {{"released", store_.Release(id)}}));
        }
        if (n >= 5 && p[3] == "documents") {
            const int document = ParseId(p[4]);
            if (!id || !document) return respond(Error(404, "no such document"));
            if (n == 5 && m == "DELETE")
                return respond(JsonResponse(200, {{"released", store_.Release(id, document)}}));
            if (n == 6 && m == "GET") {
                const std::string& file = p[5];
                // Splits at the first dot: "front.jpg" gives front and jpg, while "front.a.jpg"
                // gives the extension "a.jpg" and ends in the 404 below.
                const auto dot = file.find('.');
                const std::string side = file.substr(0, dot);
                const std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
                if ((side == "front" || side == "rear") &&
                    (extension == "jpg" || extension == "png")) {
                    const ImageFormat format =
                        extension == "png" ? ImageFormat::kPng : ImageFormat::kJpeg;
                    if (auto bytes = store_.Get(id, document, side, format)) {
                        Response r;
                        r.content_type = MediaType(format);
                        // Shares the store's bytes without copying them, so they stay alive until
                        // the response is done even if the store drops the image meanwhile.
                        r.shared_body = std::move(bytes);
                        r.headers = {{"Cache-Control", "private, max-age=3600"}};
                        return respond(std::move(r));
                    }
                }
                return respond(Error(404,
                                     "no such image (released, dropped after the "
                                     "store's limits, or scanned in the other format)"));
            }
        }
    }
    if (n >= 3 && p[1] == "printer") {
        std::string call = p[2];
        // /v1/printer/stripe/read becomes the call "stripe-read". Other paths longer than three
        // segments clear the name, which then matches no call and falls through to the 404.
        if (n == 4 && p[2] == "stripe" && (p[3] == "read" || p[3] == "write"))
            call = "stripe-" + p[3];
        else if (n != 3)
            call.clear();
        const bool get = call == "id";
        const bool post =
            call == "cheque" || call == "stripe-read" || call == "stripe-write" || call == "eject";
        if ((get && m == "GET") || (post && m == "POST")) {
            json body = json::object();
            if (call == "stripe-write") {
                if (!IsJson(q.content_type))
                    return respond(Error(415, "the body must be application/json"));
                // Unlike for a scan, an empty body is an error here, since the data to write has
                // to come from it.
                body = json::parse(q.body, nullptr, false);
                if (body.is_discarded()) return respond(Error(400, "the body is not valid JSON"));
            }
            return devices_.Printer(call, body, answer);
        }
    }
    return respond(Error(404, "no such path or method"));
}

}  // namespace kx72::service
