// kx72 scan: scans documents into image files (and optionally one PDF) through the
// scanner library, one line per document, progress on a terminal and a summary.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kx72_cli.h"
#include "kx72lib.h"

namespace kx72cli {
namespace {

constexpr int kExitNoDevice = 2;
constexpr int kExitScanFailed = 3;
constexpr int kExitFiles = 4;
constexpr int kFeederEmpty = -18;
constexpr int kDeviceBusy = -11;  // another process has the device
constexpr int kNameSize = 512;  // a file name of the library: 511 characters and the NUL

// kxSetParam codes the options set.
constexpr int kParamDpi = 32;
constexpr int kParamFrontFormat = 33;
constexpr int kParamRearFormat = 34;
constexpr int kParamColours = 36;
constexpr int kParamDirectory = 37;
constexpr int kParamFrontSubformat = 38;
constexpr int kParamRearSubformat = 39;

const std::map<std::string, int> kColours = {{"white", 0}, {"red", 1},      {"green", 2},
                                             {"blue", 3},  {"colour", 185}, {"color", 185}};
const std::map<std::string, int> kFormats = {
    {"none", 0},  {"raw", 1},  {"bmp", 2},    {"tiffg4", 4},   {"jpeg", 5},
    {"bmp16", 6}, {"tiff", 7}, {"tiff16", 8}, {"tiffjpeg", 9},
};

struct ScanOptions {
    int count = 1;
    bool batch = false;
    int font = 0;
    bool raw = false;
    std::string out;
    std::string pdf;
    std::string ini = "./kx72lib.ini";
    int timeout = 0;
    int dpi = 0;
    std::string colour;
    std::string front;
    std::string rear;
    int quality = 0;
};

std::string Describe(int code) {
    char text[256] = {};
    kxGetErrorDescription(code, text);
    return std::to_string(code) + (text[0] != '\0' ? " " + std::string(text) : std::string());
}

[[noreturn]] void Fail(const std::string& message, int exit_code) {
    std::fprintf(stderr, "kx72 scan: %s\n", message.c_str());
    throw CLI::RuntimeError(exit_code);
}

bool MakeFolder(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void SetParam(int code, const std::string& value, const char* option) {
    const int r = kxSetParam(code, value.c_str());
    if (r != 1) Fail(std::string(option) + " " + value + ": kxSetParam: " + Describe(r), 1);
}

// The session of one scan command: kxInit with the settings file, then the options.
class ScanSession {
  public:
    explicit ScanSession(const ScanOptions& o) {
        const int r = kxInit(0, o.ini.c_str());
        if (r != 1) Fail("no scanner found (kxInit: " + Describe(r) + ")", kExitNoDevice);
        if (!o.out.empty()) {
            if (!MakeFolder(o.out)) Fail("cannot create the folder " + o.out, kExitFiles);
            SetParam(kParamDirectory, o.out, "--out");
        }
        if (o.dpi != 0) SetParam(kParamDpi, std::to_string(o.dpi), "--dpi");
        if (!o.colour.empty()) {
            SetParam(kParamColours, std::to_string(kColours.at(o.colour)), "--color");
        }
        if (!o.front.empty()) {
            SetParam(kParamFrontFormat, std::to_string(kFormats.at(o.front)), "--front");
        }
        if (!o.rear.empty()) {
            SetParam(kParamRearFormat, std::to_string(kFormats.at(o.rear)), "--rear");
        }
        if (o.quality != 0) {
            SetParam(kParamFrontSubformat, std::to_string(o.quality), "--quality");
            SetParam(kParamRearSubformat, std::to_string(o.quality), "--quality");
        }
    }
    ~ScanSession() { kxClose(); }
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;
};

struct Document {
    int id = 0;
    std::string codeline;
    std::string front;
    std::string rear;
};

std::string FileName(int id, int side) {
    char name[kNameSize] = {};
    int bits = 0, height = 0, size = kNameSize;
    return kxGetBuffer(id, side, &bits, &height, &size, name) == 1 ? name : "";
}

// One document: its id, or the library's negative code.
int ScanOne(const ScanOptions& o, Document* doc) {
    char codeline[128] = {};
    int id;
    if (o.raw) {
        id = kxScanRaw(0, o.font, codeline, sizeof codeline);
        if (id > 0) {
            char front[kNameSize] = {}, rear[kNameSize] = {};
            const int r = kxPostProcess(id, 0, kNameSize, front, rear);
            if (r != 1) id = r;
        }
    } else {
        unsigned length = sizeof codeline;
        id = kxScan(0, o.font, o.timeout, codeline, &length);
    }
    if (id > 0) {
        doc->id = id;
        doc->codeline = codeline;
        doc->front = FileName(id, 1);
        doc->rear = FileName(id, 2);
        kxFree(id);
    }
    // The document leaves the track into pocket 1, so the next one can come in. A scan
    // refused because another process had the device fed nothing: an eject now would
    // send the waiting document through unscanned.
    if (id != kDeviceBusy) kxEject(0, 1, 0);
    return id;
}

bool PdfPage(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "JPG" || ext == "JPEG" || ext == "TIF" || ext == "TIFF";
}

void RunScan(const ScanOptions& o) {
    ScanSession session(o);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!o.pdf.empty()) kxMultiPageOpen(0, 0);
    int pages = 0;
    bool skipped_pages = false;
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    auto per_minute = [&] {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return s > 0 ? done * 60.0 / s : 0.0;
    };
    int failure = 0;
    for (;;) {
        if (!o.batch && done >= o.count) break;
        Document doc;
        const int id = ScanOne(o, &doc);
        if (id == kFeederEmpty && o.batch) break;
        if (id <= 0) {
            failure = id;
            break;
        }
        ++done;
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::printf("%d\t%s\t%s\t%s\n", doc.id, doc.codeline.empty() ? "-" : doc.codeline.c_str(),
                    doc.front.empty() ? "-" : doc.front.c_str(),
                    doc.rear.empty() ? "-" : doc.rear.c_str());
        std::fflush(stdout);
        if (terminal) {
            std::fprintf(stderr, "%d document%s, %.1f documents/min", done, done == 1 ? "" : "s",
                         per_minute());
        }
        if (!o.pdf.empty()) {
            for (const std::string* name : {&doc.front, &doc.rear}) {
                if (name->empty()) continue;
                if (!PdfPage(*name)) {
                    skipped_pages = true;
                    continue;
                }
                if (kxMultiPageAppend(name->c_str()) == 1) ++pages;
            }
        }
    }
    if (terminal) std::fprintf(stderr, "\r\033[K");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%d document%s in %.1f s (%.1f documents/min)\n", done,
                 done == 1 ? "" : "s", seconds, per_minute());
    if (!o.pdf.empty()) {
        if (skipped_pages) {
            std::fprintf(stderr, "kx72 scan: only JPEG and TIFF files become PDF pages\n");
        }
        if (pages > 0) {
            std::vector<char> path(o.pdf.begin(), o.pdf.end());
            path.push_back('\0');
            const int r = kxMultiPageClose(path.data());
            if (r < 1) Fail("PDF " + o.pdf + ": kxMultiPageClose: " + Describe(r), kExitFiles);
            std::fprintf(stderr, "PDF %s: %d page%s\n", o.pdf.c_str(), pages,
                         pages == 1 ? "" : "s");
        }
    }
    if (failure != 0)
        Fail(std::string(o.raw ? "kxScanRaw" : "kxScan") + ": " + Describe(failure),
             kExitScanFailed);
}

void Register(CLI::App& app) {
    auto options = std::make_shared<ScanOptions>();
    CLI::App* scan = app.add_subcommand(
        "scan", "scan documents into image files (one line per document: id, codeline, files)");
    auto* count = scan->add_option("--count", options->count, "number of documents (default 1)")
                      ->check(CLI::PositiveNumber);
    scan->add_flag("--batch", options->batch, "scan until the input is empty")->excludes(count);
    scan->add_option("--font", options->font, "codeline font: 0 none, 1 CMC7, 2 E13B")
        ->check(CLI::Range(0, 2));
    scan->add_flag("--raw", options->raw,
                   "keep the raw data at the scan and process it afterwards (kxScanRaw, "
                   "kxPostProcess); the document must already wait at the input");
    scan->add_option("--out", options->out, "folder of the image files (created if missing)");
    scan->add_option("--pdf", options->pdf, "gather the JPEG/TIFF pages into this PDF file");
    scan->add_option("--ini", options->ini, "settings file (default ./kx72lib.ini)");
    scan->add_option("--timeout", options->timeout,
                     "ms to wait for a document (0: the library's 8000)")
        ->check(CLI::NonNegativeNumber);
    scan->add_option("--dpi", options->dpi, "resolution: 100, 200, 300, 400, 500, 600")
        ->check(CLI::IsMember({100, 200, 300, 400, 500, 600}));
    std::vector<std::string> colours, formats;
    for (const auto& [name, code] : kColours) colours.push_back(name);
    for (const auto& [name, code] : kFormats) formats.push_back(name);
    scan->add_option("--color", options->colour, "light: red, green, blue, white, colour")
        ->check(CLI::IsMember(colours));
    scan->add_option("--front", options->front, "front file format")->check(CLI::IsMember(formats));
    scan->add_option("--rear", options->rear, "rear file format")->check(CLI::IsMember(formats));
    scan->add_option("--quality", options->quality, "JPEG quality 10-100 (or G4 threshold)")
        ->check(CLI::Range(1, 255));
    scan->callback([options] { RunScan(*options); });
}

const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72cli
