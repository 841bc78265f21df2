// kx72 scan: scans documents into image files (and optionally one PDF) through the
// scanner library: one line per document (text or JSON), progress on a terminal and a
// summary. A document that fails in a way the device survives is reported on its line
// and the batch goes on; SIGINT/SIGTERM end the batch after the document in progress.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/profile/profile.h"
#include "include/kx72/kx72checks.h"
#include "include/kx72/kx72lib.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"
#include "tools/kx72_lib_codes.h"
#include "tools/output_folder.h"
#include "tools/scan_names.h"
#include "tools/scan_step.h"

namespace kx72::cli {
namespace {

namespace profile = kx72::profile;

constexpr int kNameSize = 512;  // a file name of the library: 511 characters and the NUL
// Used when neither --quality nor a settings value in the range 10 to 100 is given.
constexpr int kDefaultQuality = 80;
constexpr int kDefaultThreshold = 128;  // keeps printed ink, drops the paper's tint
constexpr int kMaxCount = 1'000'000;
// Room a folder must have before anything is fed, and at least after a file failed.
constexpr std::uintmax_t kProbeBytes = 64 * 1024;
constexpr std::uintmax_t kMinDocumentBytes = 256 * 1024;

// Register offers these keys to CLI11 as the accepted words, so the later lookup with at() finds
// its key. Both spellings of colour lead to the same code.
const std::map<std::string, int> kColours = {
    {"white", KXLIB_COLOUR_WHITE}, {"red", KXLIB_COLOUR_RED},    {"green", KXLIB_COLOUR_GREEN},
    {"blue", KXLIB_COLOUR_BLUE},   {"colour", KXLIB_COLOUR_RGB}, {"color", KXLIB_COLOUR_RGB}};
const std::map<std::string, int> kFormats = {
    {"none", KXLIB_FORMAT_NONE},
    {"raw", KXLIB_FORMAT_RAW},
    {"bmp", KXLIB_FORMAT_BMP},
    {"tiffg4", KXLIB_FORMAT_TIFF_G4},
    {"jpeg", KXLIB_FORMAT_JPEG},
    {"bmp16", KXLIB_FORMAT_BMP16},
    {"tiff", KXLIB_FORMAT_TIFF},
    {"tiff16", KXLIB_FORMAT_TIFF16},
    {"tiffjpeg", KXLIB_FORMAT_TIFF_JPEG},
};
// The digits are accepted as well as the names. -1 is no font of the library: Settle replaces it
// by a list of two fonts.
const std::map<std::string, int> kFonts = {{"none", KXLIB_FONT_NONE},
                                           {"0", KXLIB_FONT_NONE},
                                           {"cmc7", KXLIB_FONT_CMC7},
                                           {"1", KXLIB_FONT_CMC7},
                                           {"e13b", KXLIB_FONT_E13B},
                                           {"2", KXLIB_FONT_E13B},
                                           {"auto", -1}};

// Zero or an empty string stands for "not given" in dpi, quality, threshold and the text options,
// and the settings file or a default then decides. The option checks refuse 0 for those three
// numbers, so the two cases cannot be confused.
struct ScanOptions {
    DeviceOptions device;
    int count = 1;
    bool batch = false;
    std::string font = "none";
    bool raw = false;
    std::string out;
    std::string pdf;
    std::string name;
    bool force = false;
    int timeout = 0;
    int dpi = 0;
    std::string colour;
    std::string front;
    std::string rear;
    int quality = 0;
    int threshold = 0;
    bool jpeg_optimize = false;
    bool json = false;
    bool stop_on_error = false;
    bool checks = false;      // --checks given
    std::string checks_file;  // its FILE, or the settings file
};

// The qualified name is needed: an unqualified call inside this namespace would find this
// two-argument overload and hide the three-argument one.
[[noreturn]] void Fail(const std::string& message, int exit_code) {
    kx72::cli::Fail("scan", message, exit_code);
}

// Searches the table by value, for messages. A code from the settings that has no name in the
// table comes out as "code N".
std::string FormatName(int code) {
    for (const auto& [name, value] : kFormats)
        if (value == code) return name;
    return "code " + std::to_string(code);
}

// Decides which formats --pdf accepts; Settle refuses the command when a side that writes files
// has another one, such as bmp or tiffjpeg.
bool IsPdfPage(int format) {
    return format == KXLIB_FORMAT_JPEG || format == KXLIB_FORMAT_TIFF ||
           format == KXLIB_FORMAT_TIFF16 || format == KXLIB_FORMAT_TIFF_G4;
}

// Two codes stand for a side without a file. Name patterns, PDF pages and the report of missing
// files all depend on this test.
bool WritesFile(int format) {
    return format != KXLIB_FORMAT_NONE && format != KXLIB_FORMAT_NO_FILE;
}

bool TakesQuality(int format) {
    return format == KXLIB_FORMAT_JPEG || format == KXLIB_FORMAT_TIFF_JPEG;
}

// One side as the scan will run it: its format and sub-format, and where they came from.
struct SideSetting {
    explicit SideSetting(const char* name) : option(name) {}
    const char* option;  // "--front" / "--rear"
    int format = KXLIB_FORMAT_NONE;
    std::string format_origin;  // "--front jpeg" or "FRONT=2 in FILE"
    // Quality or threshold, depending on the format; 0 means that there is none, and ScanSession
    // then sends nothing for it.
    int subformat = 0;
    std::string pattern;
};

// What the scan will do, settled from the options over the settings file before any
// document is fed.
struct ScanPlan {
    // Scanner keeps a reference to the plan, so it must live as long as the batch. ScanSession may
    // still switch the rear side off when the device has no rear camera.
    std::string ini;
    SideSetting front{"--front"}, rear{"--rear"};
    int colours = KXLIB_COLOUR_GREEN;
    std::string colour_origin;
    std::string folder;
    std::vector<int> fonts;  // codeline fonts to try in turn ({0}: none)
    int dpi = 300;           // the images' resolution
};

int ReadFormat(const profile::IniFile& ini, const char* key, int fallback) {
    // Only the low byte counts: 258 is 0x102 and reads as 2. A byte above the last known code
    // falls back to BMP.
    const int value = ini.GetInt("IMAGE", key, fallback) & 0xFF;
    return value > KXLIB_FORMAT_NO_FILE ? KXLIB_FORMAT_BMP : value;
}

// Fills one side: the option wins over the settings key, and format_origin records which of them
// it was, so that a later refusal can point at the right place.
void SettleSide(const std::string& option_value, const profile::IniFile& ini, const char* key,
                int fallback, const char* subformat_key, const char* name_key,
                const char* default_name, const ScanOptions& o, SideSetting* side) {
    if (!option_value.empty()) {
        side->format = kFormats.at(option_value);
        side->format_origin = std::string(side->option) + " " + option_value;
    } else {
        side->format = ReadFormat(ini, key, fallback);
        side->format_origin = std::string(side->option) + " " + FormatName(side->format) + " (" +
                              key + "=" + std::to_string(side->format) + " in the settings)";
    }
    // One settings key serves two meanings, so the range depends on the format. SUBFORMATFRONT=5
    // is out of range as a jpeg quality and gives 80, but is a valid tiffg4 threshold and stays 5.
    // For other formats the value is ignored.
    const int configured = ini.GetInt("IMAGE", subformat_key, 0);
    if (TakesQuality(side->format)) {
        side->subformat = o.quality                               ? o.quality
                          : configured >= 10 && configured <= 100 ? configured
                                                                  : kDefaultQuality;
    } else if (side->format == KXLIB_FORMAT_TIFF_G4) {
        side->subformat = o.threshold                            ? o.threshold
                          : configured >= 1 && configured <= 254 ? configured
                                                                 : kDefaultThreshold;
    }
    side->pattern = ini.GetString("IMAGE", name_key, default_name);
}

// Refuses what cannot work before anything is fed, naming the option.
ScanPlan Settle(const ScanOptions& o, const std::string& ini_path) {
    // Works on options and settings alone, before the device is opened, so a command that
    // contradicts itself ends without touching the scanner.
    const profile::IniFile ini = profile::IniFile::Load(ini_path);
    ScanPlan plan;
    plan.ini = ini_path;
    SettleSide(o.front, ini, "FRONT", KXLIB_FORMAT_BMP, "SUBFORMATFRONT", "FORMATNAMEFRONT",
               "F%05d", o, &plan.front);
    SettleSide(o.rear, ini, "REAR", KXLIB_FORMAT_NONE, "SUBFORMATREAR", "FORMATNAMEREAR", "R%05d",
               o, &plan.rear);
    if (!o.colour.empty()) {
        plan.colours = kColours.at(o.colour);
        plan.colour_origin = "--color " + o.colour;
    } else {
        plan.colours = ini.GetInt("IMAGE", "COLOURS", KXLIB_COLOUR_GREEN);
        plan.colour_origin = "COLOURS=" + std::to_string(plan.colours) + " in the settings";
    }
    const SideSetting* sides[] = {&plan.front, &plan.rear};
    // The message quotes the origin of both the format and the colour, because either may come
    // from the settings file and not from the command line.
    for (const SideSetting* side : sides) {
        if (side->format == KXLIB_FORMAT_TIFF_G4 && lib::IsColour(plan.colours))
            Fail(side->format_origin + " is black and white: it cannot be in colour (" +
                     plan.colour_origin + "); use --color red, green, blue or white",
                 kExitUsage);
    }
    // One side that can use the option is enough. It is refused only when it would have no effect
    // at all, and the next two checks follow the same rule.
    if (o.quality && !TakesQuality(plan.front.format) && !TakesQuality(plan.rear.format))
        Fail("--quality is for jpeg and tiffjpeg sides; here the sides are " +
                 FormatName(plan.front.format) + " and " + FormatName(plan.rear.format),
             kExitUsage);
    if (o.jpeg_optimize && plan.front.format != KXLIB_FORMAT_JPEG &&
        plan.rear.format != KXLIB_FORMAT_JPEG)
        Fail("--jpeg-optimize is for jpeg sides; here the sides are " +
                 FormatName(plan.front.format) + " and " + FormatName(plan.rear.format),
             kExitUsage);
    if (o.threshold && plan.front.format != KXLIB_FORMAT_TIFF_G4 &&
        plan.rear.format != KXLIB_FORMAT_TIFF_G4)
        Fail("--threshold is for tiffg4 sides; here the sides are " +
                 FormatName(plan.front.format) + " and " + FormatName(plan.rear.format),
             kExitUsage);
    if (!o.pdf.empty()) {
        // Counts the sides that write a file, each of which becomes one page per document; a side
        // without a file is passed over and not refused.
        int pages_per_document = 0;
        for (const SideSetting* side : sides) {
            if (!WritesFile(side->format)) continue;
            if (!IsPdfPage(side->format))
                Fail("--pdf: " + side->format_origin +
                         " cannot be a PDF page; PDF pages are jpeg, tiff, tiff16 or tiffg4",
                     kExitUsage);
            ++pages_per_document;
        }
        if (pages_per_document == 0)
            Fail("--pdf: both sides write no file, so there is no page for the PDF", kExitUsage);
        // With both sides kept, --count 600 means 1200 pages and is refused up front. The length
        // of a --batch run is unknown here, so AddPages reports the pages that the library turns
        // down.
        if (!o.batch && static_cast<long>(o.count) * pages_per_document > lib::kMaxPdfPages)
            Fail("--pdf holds at most " + std::to_string(lib::kMaxPdfPages) + " pages: --count " +
                     std::to_string(o.count) + " gives " +
                     std::to_string(static_cast<long>(o.count) * pages_per_document),
                 kExitUsage);
        const std::string parent = FolderOf(o.pdf);
        // A missing parent folder is accepted when it is the --out folder, because ScanSession
        // creates that one before it probes the PDF's folder.
        if (::access(parent.c_str(), F_OK) != 0 && CleanPath(parent) != CleanPath(o.out))
            Fail("--pdf " + o.pdf + ": the folder " + parent + " does not exist", kExitFiles);
        if (!o.force && ::access(o.pdf.c_str(), F_OK) == 0)
            Fail("--pdf " + o.pdf + " exists; name another file or add --force", kExitFiles);
    }
    if (!o.name.empty()) {
        // With two sides, "cheque-%05d" becomes "cheque-%05d-front" and "cheque-%05d-rear", which
        // keeps the sides from sharing a file name. With a single side the name stays as given.
        const bool both = WritesFile(plan.front.format) && WritesFile(plan.rear.format);
        plan.front.pattern = o.name + (both ? "-front" : "");
        plan.rear.pattern = o.name + (both ? "-rear" : "");
    }
    // Comes after --name was applied, so the final patterns are judged. The pattern of a side that
    // writes no file cannot block the command.
    for (const SideSetting* side : sides) {
        if (!WritesFile(side->format)) continue;
        std::string why;
        if (!ParseNamePattern(side->pattern, &why))
            Fail((o.name.empty() ? "the file name format " + side->pattern + " of the settings"
                                 : "--name " + o.name) +
                     ": " + why,
                 kExitUsage);
    }
    plan.folder = o.out;
    if (plan.folder.empty()) {
        // The settings may use backslashes, so "scans\today" becomes "scans/today". A folder given
        // with --out is taken literally, as a backslash is a legal character in a Linux file name.
        plan.folder = ini.GetString("IMAGE", "DIRECTORY", ".");
        std::replace(plan.folder.begin(), plan.folder.end(), '\\', '/');
        if (plan.folder.empty()) plan.folder = ".";
    }
    plan.dpi = o.dpi != 0 ? o.dpi : ini.GetInt("IMAGE", "DPI", 300);
    // An --dpi value has passed its own check, so this catches odd settings: 250 is no multiple of
    // 100 and 700 is above the range, and both give 300. The image checks use this number.
    if (plan.dpi % 100 != 0 || plan.dpi < 100 || plan.dpi > 600) plan.dpi = 300;
    const int font = kFonts.at(o.font);
    // With auto, E13B is tried first and CMC7 second; any other choice gives a list of one font.
    plan.fonts =
        font >= 0 ? std::vector<int>{font} : std::vector<int>{KXLIB_FONT_E13B, KXLIB_FONT_CMC7};
    return plan;
}

// Creates the missing parents too: for "a/b" it makes "a" and then "a/b". Starting at 1 skips the
// slash of an absolute path. An empty path yields false.
bool MakeFolder(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (::mkdir(path.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST when the name belongs to a file, so the result has to be confirmed
    // as a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// `what` names the option or setting the value came from. A refusal of the value itself
// (KXLIB_ERR_ARG2) ends as a usage error, any other code as a failure.
void SetParam(int code, const std::string& value, const std::string& what) {
    const int r = kxSetParam(code, value.c_str());
    if (r != KXLIB_OK) {
        Fail(what + ": the library refused " + value + " (" + Describe(r) + ")",
             r == KXLIB_ERR_ARG2 ? kExitUsage : kExitFailed);
    }
}

// The session of one scan command: kxInit with the settings file, then the plan.
class ScanSession {
  public:
    // Takes the plan by pointer because the rear side may be switched off here. The order matters:
    // the library is opened first, then the folders are made and probed, then the parameters are
    // set, and the numbering comes last because it looks into the finished folder.
    ScanSession(const ScanOptions& o, ScanPlan* plan) {
        const int r = kxInit(0, plan->ini.c_str());
        if (r != KXLIB_OK) FailInit("scan", o.device, r);
        open_ = true;
        // When the status call fails, the rear side stays as planned; it is dropped only when the
        // library answered and the camera bit is clear.
        char identity[64] = {};
        if (kxGetStatus(KXLIB_STATUS_IDENTITY, identity, sizeof identity) == KXLIB_OK &&
            !(identity[1] & lib::kRearCameraBit) && WritesFile(plan->rear.format)) {
            std::fprintf(stderr, "kx72 scan: this scanner has no rear camera: no rear images\n");
            plan->rear.format = KXLIB_FORMAT_NONE;
        }
        // Has to come before the probe below, which needs the folder to exist. The PDF may be
        // meant for this same folder.
        if (!MakeFolder(plan->folder)) Fail("cannot create the folder " + plan->folder, kExitFiles);
        // A folder that takes no file now would leave every document without its images.
        std::vector<std::string> folders = {plan->folder};
        if (!o.pdf.empty()) folders.push_back(FolderOf(o.pdf));
        for (const std::string& folder : folders) {
            // Zero means that the folder accepted the probe; anything else is an errno value for
            // the message.
            if (const int refused = FolderRefuses(folder, kProbeBytes))
                Fail("the folder " + CleanPath(folder) + " cannot be written (" +
                         std::strerror(refused) + "); no document was fed",
                     kExitFiles);
        }
        SetParam(KXLIB_PARAM_DIRECTORY, plan->folder, "--out");
        // Sent only for --dpi: without it the library keeps the resolution it took from the
        // settings file in kxInit.
        if (o.dpi != 0) SetParam(KXLIB_PARAM_RESOLUTION, std::to_string(o.dpi), "--dpi");
        SetParam(KXLIB_PARAM_COLOURS, std::to_string(plan->colours), plan->colour_origin);
        if (o.jpeg_optimize) SetParam(KXLIB_PARAM_JPEG_OPTIMIZE, "1", "--jpeg-optimize");
        // Pairs a side with the library's parameter codes for it, so that front and rear go
        // through the same three steps.
        struct Codes {
            SideSetting* side;
            int format, subformat, name;
        };
        for (const Codes& c : {Codes{&plan->front, KXLIB_PARAM_FRONT_FORMAT,
                                     KXLIB_PARAM_FRONT_SUBFORMAT, KXLIB_PARAM_FRONT_NAME_FORMAT},
                               Codes{&plan->rear, KXLIB_PARAM_REAR_FORMAT,
                                     KXLIB_PARAM_REAR_SUBFORMAT, KXLIB_PARAM_REAR_NAME_FORMAT}}) {
            SetParam(c.format, std::to_string(c.side->format), c.side->format_origin);
            // Settle leaves 0 for formats without a sub-format. As the value is set only for
            // quality and tiffg4 formats, the label is one of these two options.
            if (c.side->subformat != 0)
                SetParam(c.subformat, std::to_string(c.side->subformat),
                         TakesQuality(c.side->format) ? "--quality" : "--threshold");
            SetParam(c.name, c.side->pattern,
                     o.name.empty() ? "the settings' file name" : "--name");
        }
        // Without --force the numbering goes on after the files already there; with it the counter
        // stays 0 and existing files may be overwritten.
        if (!o.force) {
            std::vector<NamePattern> patterns;
            std::string why;
            for (const SideSetting* side : {&plan->front, &plan->rear})
                if (WritesFile(side->format))
                    patterns.push_back(*ParseNamePattern(side->pattern, &why));
            first_counter_ = LastCounter(plan->folder, patterns);
        }
        // Scanner starts from the same number: with a counter of 7, the first document without an
        // id of its own is taken to be 8.
        SetParam(KXLIB_PARAM_COUNTER, std::to_string(first_counter_), "the numbering");
    }
    // Closes the library when the scan ends, also when an exception passes through RunScan.
    ~ScanSession() {
        if (open_) kxClose();
    }
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;
    long first_counter() const { return first_counter_; }

  private:
    bool open_ = false;
    long first_counter_ = 0;
};

// SIGINT and SIGTERM, taken by one thread: the first asks the scan to stop after the
// document in progress, a second one ends the process at once.
class InterruptWatch {
  public:
    // Call before any thread starts (the builtin device starts some in kxInit): every
    // thread made after it leaves the signals to the watcher.
    static sigset_t Block() {
        // SIGUSR1 is in the set because the destructor uses it to wake the watcher. Blocked
        // signals stay pending, so a Ctrl-C during kxInit is not lost: the watcher picks it up
        // when it starts.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        return set;
    }
    explicit InterruptWatch(sigset_t set) {
        // The thread is an ordinary one and no signal handler, so it may print and call the
        // library, neither of which a handler could count on.
        watcher_ = std::thread([this, set] {
            for (;;) {
                int signal_number = 0;
                if (sigwait(&set, &signal_number) != 0) continue;
                // Sent by the destructor: the scan is over, and the thread ends without recording
                // a signal.
                if (signal_number == SIGUSR1) return;
                // exchange stores the new signal and returns the previous one. The first signal
                // finds 0 and goes on to kxStop; a second finds the first and quits without
                // running destructors, with code 130 for SIGINT (128 + 2).
                if (signal_.exchange(signal_number) != 0) std::_Exit(128 + signal_number);
                std::fprintf(stderr,
                             "\nkx72 scan: stopping after the document in progress "
                             "(again to quit at once)\n");
                kxStop();
            }
        });
    }
    // Aims the signal at the watcher thread itself and waits for it, so the thread does not use
    // this object after it is gone.
    ~InterruptWatch() {
        pthread_kill(watcher_.native_handle(), SIGUSR1);
        watcher_.join();
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    // 0 until a signal came, then its number. RunScan turns it into the exit code 128 plus the
    // number.
    int signal() const { return signal_.load(); }

  private:
    std::atomic<int> signal_{0};
    std::thread watcher_;
};

struct Document : ScannedDocument {
    int folder_refuses = 0;  // after a file failed: why the folder takes no more (errno)
};

// --checks: the image checks of every scanned document, with the limits of the [CHECKS]
// section of FILE (or of the settings file, when it has one).
class ImageChecks {
  public:
    // Starts from the limits that kxcChecksNew provides and loads the chosen file over them. A
    // FILE given by the user must exist, while a settings file that cannot supply the section
    // leaves the limits as they are.
    ImageChecks(const ScanOptions& o, const ScanPlan& plan) : limits_(kxcChecksNew()) {
        if (limits_ == nullptr) Fail("--checks: out of memory", kExitFailed);
        const std::string& file = o.checks_file.empty() ? plan.ini : o.checks_file;
        char error[256] = {};
        const int r = kxcChecksLoad(limits_, file.c_str(), nullptr, error, sizeof error);
        // The settings file may well have no [CHECKS] section, or not exist at all.
        if (r == KXC_ERR_FILE && o.checks_file.empty()) return;
        // A FILE that cannot be used ends with the exit code for files; any other error from the
        // load counts as a usage error.
        if (r != KXC_OK)
            Fail("--checks " + file + ": " + error, r == KXC_ERR_FILE ? kExitFiles : kExitUsage);
    }
    ~ImageChecks() { kxcChecksFree(limits_); }
    // The object owns limits_ and frees it in the destructor, so a copy would free it twice.
    ImageChecks(const ImageChecks&) = delete;
    ImageChecks& operator=(const ImageChecks&) = delete;

    // Judges document `id` (still in the library's queue); a failed check sends it to
    // the other pocket.
    void Judge(int id, const ScanPlan& plan, Document* doc) {
        kxcSide front{}, rear{};
        // The front image is required: without it the document gets a problem line and no checks.
        // A missing rear image only means that the front is judged alone.
        if (!Side(id, KXLIB_BUFFER_FRONT_IMAGE, KXLIB_BUFFER_FRONT_IMAGE_SIZE, plan.front,
                  doc->front, plan.dpi, &front_pixels_, &front)) {
            doc->problems.push_back("no front image to check");
            return;
        }
        const bool with_rear = Side(id, KXLIB_BUFFER_REAR_IMAGE, KXLIB_BUFFER_REAR_IMAGE_SIZE,
                                    plan.rear, doc->rear, plan.dpi, &rear_pixels_, &rear);
        // Both sides are handed over together, so their pixels must be valid at the same time;
        // this is why front and rear have separate buffers.
        JudgeDocument(limits_, front, with_rear ? &rear : nullptr, doc);
    }

  private:
    // A side's pixels, kept from one document to the next: a new buffer for each side
    // would cost the faults and zeroing of its pages, more than the checks themselves.
    struct Pixels {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t capacity = 0;
        // Grows and never shrinks: after an image of 6 MB, one of 4 MB uses the same memory.
        // Growing drops the old content and makes earlier pointers invalid, so a pointer is good
        // only until the next call on the same Pixels.
        uint8_t* Reserve(std::size_t size) {
            if (size > capacity) {
                bytes.reset(new uint8_t[size]);  // left unset: the library fills it
                capacity = size;
            }
            return bytes.get();
        }
    };

    // The side's pixels (the library keeps them bottom row first) and its file's size.
    static bool Side(int id, int type, int size_type, const SideSetting& setting,
                     const std::string& file, int dpi, Pixels* pixels, kxcSide* side) {
        int bits = 0, height = 0, size = 0;
        // The first call passes no buffer and only asks for the size; the second one fetches the
        // pixels into memory reserved for it.
        if (kxGetBuffer(id, size_type, &bits, &height, &size, nullptr) != KXLIB_OK || size <= 0)
            return false;
        // Keeps the reserved size apart, since `size` is passed by address again and the second
        // call may change it. LibrarySide gets both values.
        const auto bytes = static_cast<std::size_t>(size);
        uint8_t* data = pixels->Reserve(bytes);
        if (kxGetBuffer(id, type, &bits, &height, &size, reinterpret_cast<char*>(data)) !=
                KXLIB_OK ||
            !LibrarySide(data, bytes, size, height, bits, dpi, side))
            return false;
        struct stat info {};
        // Without a file on disk file_bytes keeps its initial zero, and the pixels are still
        // judged.
        if (!file.empty() && ::stat(file.c_str(), &info) == 0) side->file_bytes = info.st_size;
        // Derived from the format set for the side, not from the file: the file size is to be
        // judged together with the way it was compressed.
        side->compression =
            setting.format == KXLIB_FORMAT_TIFF_G4 ? KXC_COMPRESSION_G4
            : setting.format == KXLIB_FORMAT_JPEG || setting.format == KXLIB_FORMAT_TIFF_JPEG
                ? KXC_COMPRESSION_JPEG
                : KXC_COMPRESSION_NONE;
        return true;
    }

    kxcChecks* limits_;
    Pixels front_pixels_, rear_pixels_;
};

// Any failure of the call gives an empty name, which callers read as "no file for this side".
std::string FileName(int id, int type) {
    char name[kNameSize] = {};
    int bits = 0, height = 0, size = kNameSize;
    return kxGetBuffer(id, type, &bits, &height, &size, name) == KXLIB_OK ? CleanPath(name) : "";
}

// One library scan call with `font`: the document id or a negative code.
int ScanCall(const ScanOptions& o, int font, std::string* codeline) {
    // Zeroed so that *codeline gets an empty string, not leftovers, when the library writes
    // nothing.
    char text[128] = {};
    int id;
    if (o.raw) {
        id = kxScanRaw(0, font, text, sizeof text);
        if (id > 0) {
            char front[kNameSize] = {}, rear[kNameSize] = {};
            // With --raw the images are made in this second step. Its error replaces the id, so
            // Scanner::Next has to work out the document's number again.
            const int r = kxPostProcess(id, 0, kNameSize, front, rear);
            if (r != KXLIB_OK) id = r;
        }
    } else {
        unsigned length = sizeof text;
        id = kxScan(0, font, o.timeout, text, &length);
    }
    *codeline = text;
    return id;
}

bool Interrupted(const InterruptWatch& watch) {
    return watch.signal() != 0;
}

class Scanner {
  public:
    // The step calls back through `this`, so a Scanner must stay where it was built. The options
    // and the plan are held by reference and must outlive it; `checks` may be null, which means no
    // image checks.
    Scanner(const ScanOptions& o, const ScanPlan& plan, long last_id, ImageChecks* checks)
        : o_(o),
          plan_(plan),
          last_id_(last_id),
          step_(plan.fonts,
                [this](int font, std::string* codeline) { return ScanCall(o_, font, codeline); }),
          checks_(checks) {}

    // Scans one document; its result code: the id, or the code that ended it.
    int Next(Document* doc) {
        const int id = step_.Scan(doc, o_.stop_on_error);
        // With --stop-on-error an unread codeline ends the batch here: the document goes to the
        // other pocket and no images are collected for it.
        if (id == KXLIB_ERR_DECODE && o_.stop_on_error) {  // the codeline was not read
            doc->result = KXLIB_ERR_DECODE;
            kxEject(0, lib::kPocketOther, 0);
            return KXLIB_ERR_DECODE;
        }
        // A document that was scanned has an id even when its processing failed.
        if (id > 0) {
            last_id_ = id;
            doc->id = id;
        } else if (id == KXLIB_ERR_FILE_WRITE || id == KXLIB_ERR_TIMEOUT) {
            // A failed write or a timeout brings no id, but the document still took a number.
            // After document 7 it is taken as 8, and its names are looked up under that id.
            doc->id = static_cast<int>(++last_id_);
        }
        if (id <= 0) doc->result = id;
        // A code without a document, such as an empty feeder, leaves the id at zero and skips this
        // step.
        if (doc->id > 0) Collect(doc, id);
        CheckCodelineLength(doc);
        // Comes last because Collect and the length check can still change the document, including
        // its pocket, before it is ejected.
        EjectAfter(id, *doc);
        return id;
    }

  private:
    // The library's copy of the document is needed until kxFree: names are read and images judged
    // before it. The files are measured or the folder probed afterwards.
    void Collect(Document* doc, int id) {
        doc->front = FileName(doc->id, KXLIB_BUFFER_FRONT_NAME);
        doc->rear = FileName(doc->id, KXLIB_BUFFER_REAR_NAME);
        // Only files that are there are named: the library also names a file it failed
        // to write.
        bool missing = false;
        for (std::string* file : {&doc->front, &doc->rear}) {
            if (!file->empty() && !PathExists(*file)) {
                file->clear();
                missing = true;
            }
        }
        // A failed write or a timeout is reported once, with its code. The image checks are
        // skipped, as they run only in the last branch.
        if (id == KXLIB_ERR_FILE_WRITE) {
            doc->problems.push_back("an image file could not be written (" + Describe(id) + ")");
            doc->file_problem = true;
        } else if (id == KXLIB_ERR_TIMEOUT) {
            doc->problems.push_back("its images were not ready in time (" + Describe(id) + ")");
            doc->file_problem = true;
        } else {
            // A side that should have a file but has none is a problem. The wording tells a file
            // that was named but is not on disk from a side for which the library gave no name.
            for (auto [side, file, label] : {std::tuple{&plan_.front, &doc->front, "front"},
                                             std::tuple{&plan_.rear, &doc->rear, "rear"}}) {
                if (WritesFile(side->format) && file->empty()) {
                    doc->problems.push_back(
                        std::string(label) +
                        (missing ? " file was not written" : " side came back empty: no file"));
                    doc->file_problem = true;
                }
            }
            if (checks_ != nullptr) checks_->Judge(doc->id, plan_, doc);
        }
        // From here on the images can no longer be fetched by this id, so Judge must already have
        // run.
        kxFree(doc->id);
        // Only a document without a file problem raises the size estimate; the others go on to the
        // test of the folder.
        if (!doc->file_problem) {
            Measure(*doc);
            return;
        }
        // Filed apart, for a person to scan again; and when the folder takes no more
        // files (full, read-only), the batch stops with the rest still at the input.
        doc->pocket = lib::kPocketOther;
        // The folder must have room for the largest file so far, and for 256 KiB at least. After
        // files of up to 900 KiB it is asked for 900 KiB; when the very first document failed, for
        // 256 KiB.
        largest_file_ = std::max(largest_file_, kMinDocumentBytes);
        doc->folder_refuses = FolderRefuses(plan_.folder, largest_file_);
        if (doc->folder_refuses != 0)
            doc->problems.push_back("the folder " + CleanPath(plan_.folder) +
                                    " takes no more files (" + std::strerror(doc->folder_refuses) +
                                    ")");
    }

    // The largest image file of the batch so far: what the next document needs at least.
    void Measure(const Document& doc) {
        // Works on the files on disk, whose names Collect has cleared when they do not exist.
        for (const std::string* file : {&doc.front, &doc.rear}) {
            struct stat info {};
            if (!file->empty() && ::stat(file->c_str(), &info) == 0 && S_ISREG(info.st_mode))
                largest_file_ = std::max(largest_file_, static_cast<std::uintmax_t>(info.st_size));
        }
    }

    const ScanOptions& o_;
    const ScanPlan& plan_;
    long last_id_;
    DocumentStep step_;
    ImageChecks* checks_;
    // Zero until a document has been measured, which is why Collect applies a minimum.
    std::uintmax_t largest_file_ = 0;
};

// "skew 1.40 deg (limit 0.80)", "streak (rear) 1 count (limit 0): x 52.1 mm"
std::string CheckText(const kxcFinding& f) {
    char text[256];
    // snprintf cuts a long detail text to fit the buffer and always ends it with a NUL.
    std::snprintf(text, sizeof text, "%s%s %.2f %s (limit %.2f): %s", f.name,
                  f.side == KXC_SIDE_REAR ? " (rear)" : "", f.value, f.unit, f.limit, f.detail);
    return text;
}

// With --json the object is the whole output line; otherwise the line has four fixed columns,
// followed by problems, failed checks and the pocket when there are any.
void PrintDocument(const ScanOptions& o, const Document& doc) {
    if (o.json) {
        std::printf("%s\n", DocumentJson(doc, o.checks).c_str());
    } else {
        // Tabs separate the columns: what the device or the file system gave is escaped.
        auto column = [](const std::string& s) { return s.empty() ? "-" : Printable(s); };
        std::string line = std::to_string(doc.id) + "\t" + column(doc.codeline) + "\t" +
                           column(doc.front) + "\t" + column(doc.rear);
        // The first problem opens a new column with a tab and the later ones are joined with "; ",
        // so all of them stay in one column.
        for (std::size_t i = 0; i < doc.problems.size(); ++i)
            line += (i == 0 ? "\t" : "; ") + Printable(doc.problems[i]);
        std::string failed;
        for (const kxcFinding& f : doc.checks)
            if (!f.pass) failed += (failed.empty() ? "" : "; ") + CheckText(f);
        if (!failed.empty()) line += "\tchecks failed: " + failed;
        if (doc.pocket != lib::kPocketMain) line += " (pocket " + std::to_string(doc.pocket) + ")";
        std::printf("%s\n", line.c_str());
    }
    // Lets a program reading through a pipe see a document as soon as it is done, not when the
    // buffer fills.
    std::fflush(stdout);
}

// The counts overlap: one document can raise failed, micr, files and checks_failed at once, so
// they do not add up to documents.
struct Tally {
    int documents = 0;  // documents with an id
    int failed = 0;     // documents with a problem
    int micr = 0;
    int files = 0;  // documents with a file problem, and the PDF's own failures
    int pages = 0;
    int end_code = 0;          // the code that ended the batch early, or 0
    bool full_folder = false;  // ended because the image folder takes no more files
    int checks_failed = 0;     // documents that failed an image check
};

// The PDF pages of a document; a page the PDF refuses is the document's problem.
void AddPages(const std::string& pdf, Document* doc, Tally* tally) {
    // Front before rear gives the page order. A refused page does not stop the other side from
    // being tried, and the caller prints the document afterwards, so the refusal appears on its
    // line.
    if (pdf.empty()) return;
    for (const std::string* name : {&doc->front, &doc->rear}) {
        if (name->empty()) continue;
        const int r = kxMultiPageAppend(name->c_str());
        if (r == KXLIB_OK) {
            ++tally->pages;
        } else {
            doc->problems.push_back(
                "PDF page refused for " + *name + " (" + Describe(r) +
                (r == KXLIB_ERR_DOC_POSITION
                     ? ": a PDF holds " + std::to_string(lib::kMaxPdfPages) + " pages at most"
                     : std::string()) +
                ")");
            doc->file_problem = true;
        }
    }
}

// Maps the code that ended the batch to the exit code of the command. An empty feeder gets here
// only for --count, because RunScan treats it as the normal end of --batch and leaves the code at
// 0.
int EndExitCode(int code) {
    switch (code) {
        case 0:
            return kExitOk;
        case KXLIB_ERR_FEEDER_EMPTY:
            return kExitFeederEmpty;
        case KXLIB_ERR_DOC_POSITION:
            return kExitJam;
        case KXLIB_ERR_DECODE:
            return kExitMicr;
        case KXLIB_ERR_FILE_WRITE:
        case KXLIB_ERR_TIMEOUT:
            return kExitFiles;
        case KXLIB_ERR_DEVICE_NOT_FOUND:
        case KXLIB_ERR_USB_OPEN:
            return kExitNoDevice;
        case KXLIB_ERR_BAD_CONFIGURATION:
            return kExitUsage;
        default:
            return kExitFailed;
    }
}

// The order of the first steps is fixed: signals are blocked before the library can start threads,
// device and log are prepared before kxInit, and the plan is settled before the session applies
// it.
void RunScan(const ScanOptions& o) {
    const sigset_t signals = InterruptWatch::Block();
    const std::string ini = PrepareScanner("scan", o.device);
    ScanPlan plan = Settle(o, ini);
    ScanSession session(o, &plan);
    // Declared after the session and therefore destroyed before it: the watcher has ended by the
    // time kxClose runs, so it cannot call kxStop on a closed library.
    InterruptWatch watch(signals);
    // Progress text and the escape codes that erase it are written only when stderr is a terminal,
    // which keeps them out of log files.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!o.pdf.empty()) kxMultiPageOpen(0, 0);
    std::unique_ptr<ImageChecks> checks;
    if (o.checks) checks = std::make_unique<ImageChecks>(o, plan);
    Scanner scanner(o, plan, session.first_counter(), checks.get());
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Guards against dividing by zero right after the start. 30 documents in 20 seconds give 90
    // per minute.
    auto per_minute = [&] { return seconds() > 0 ? tally.documents * 60.0 / seconds() : 0.0; };
    int attempts = 0;
    // --count limits the attempts, not the successes: a document that failed on a file counts too.
    // A signal is noticed here, between two documents.
    while ((o.batch || attempts < o.count) && !Interrupted(watch)) {
        ++attempts;
        Document doc;
        const int code = scanner.Next(&doc);
        // An unread codeline under --stop-on-error has no id but is still printed, so the line
        // that explains the stop is not missing.
        if (doc.id > 0 || doc.micr_failed) {
            if (doc.id > 0) ++tally.documents;
            AddPages(o.pdf, &doc, &tally);
            // Returns to the start of the line and erases the progress text, so that the
            // document's line does not run into it; the progress is drawn again below.
            if (terminal) std::fprintf(stderr, "\r\033[K");
            PrintDocument(o, doc);
            if (!doc.problems.empty()) ++tally.failed;
            if (doc.micr_failed) ++tally.micr;
            if (doc.file_problem) ++tally.files;
            if (doc.checks_failed) ++tally.checks_failed;
            if (terminal)
                std::fprintf(stderr, "%d document%s, %.1f documents/min", tally.documents,
                             tally.documents == 1 ? "" : "s", per_minute());
        }
        if (code == KXLIB_ERR_FEEDER_EMPTY && o.batch) break;  // the input is empty: done
        // A failed write or a timeout concerns one document and the batch may go on. Any other
        // code of zero or below ends it.
        const bool survivable =
            code > 0 || code == KXLIB_ERR_FILE_WRITE || code == KXLIB_ERR_TIMEOUT;
        if (!survivable) {
            tally.end_code = code;
            break;
        }
        // Tested before --stop-on-error, so that a full folder is reported as the reason even when
        // both apply.
        if (doc.folder_refuses != 0) {
            tally.end_code = KXLIB_ERR_FILE_WRITE;
            tally.full_folder = true;
            break;
        }
        if (o.stop_on_error && !doc.problems.empty()) {
            // The end code is made up from the kind of problem, because the scan call itself may
            // have succeeded.
            tally.end_code = doc.micr_failed ? KXLIB_ERR_DECODE : KXLIB_ERR_FILE_WRITE;
            break;
        }
    }
    if (terminal) std::fprintf(stderr, "\r\033[K");
    bool pdf_written = false;
    if (!o.pdf.empty()) {
        // Runs however the loop ended, so the pages gathered before an interruption or an error
        // still reach the PDF. The path is copied because the library takes a writable,
        // NUL-terminated buffer.
        if (tally.pages > 0) {
            std::vector<char> path(o.pdf.begin(), o.pdf.end());
            path.push_back('\0');
            const int r = kxMultiPageClose(path.data());
            if (r != KXLIB_OK) {
                std::fprintf(stderr, "kx72 scan: PDF %s could not be written (%s)\n", o.pdf.c_str(),
                             Describe(r).c_str());
                ++tally.files;
            } else {
                pdf_written = true;
            }
        } else {
            std::fprintf(stderr, "kx72 scan: no page scanned: no PDF written\n");
        }
    }
    int exit_code = EndExitCode(tally.end_code);
    // A signal overrides whatever else happened. Otherwise the code that ended the batch comes
    // first, then file problems, then unread codelines: a completed batch with one of each of the
    // last two exits with kExitFiles.
    if (watch.signal() != 0) exit_code = 128 + watch.signal();
    if (exit_code == kExitOk && tally.files > 0) exit_code = kExitFiles;
    if (exit_code == kExitOk && tally.micr > 0) exit_code = kExitMicr;
    // Comes before the general message because a full folder sets end_code as well, and the
    // folder's name helps the user more than the code.
    if (tally.full_folder)
        std::fprintf(stderr,
                     "kx72 scan: stopped: the folder %s takes no more files; the documents "
                     "left are still at the input\n",
                     Printable(CleanPath(plan.folder)).c_str());
    else if (tally.end_code != 0)
        std::fprintf(
            stderr, "kx72 scan: %s: %s\n",
            tally.end_code == KXLIB_ERR_FEEDER_EMPTY ? "stopped, no document came" : "stopped",
            Describe(tally.end_code).c_str());
    // The readable summary goes to stderr, so stdout carries only the document lines and, with
    // --json, the summary object.
    std::fprintf(stderr, "%d document%s in %.1f s (%.1f documents/min), %d with problems",
                 tally.documents, tally.documents == 1 ? "" : "s", seconds(), per_minute(),
                 tally.failed);
    if (tally.micr > 0)
        std::fprintf(stderr, ", %d codeline%s not read", tally.micr, tally.micr == 1 ? "" : "s");
    if (o.checks)
        std::fprintf(stderr, ", %d failed image checks (pocket %d)", tally.checks_failed,
                     lib::kPocketOther);
    if (pdf_written)
        std::fprintf(stderr, "; PDF %s: %d page%s", CleanPath(o.pdf).c_str(), tally.pages,
                     tally.pages == 1 ? "" : "s");
    if (watch.signal() != 0) std::fprintf(stderr, "; interrupted");
    std::fprintf(stderr, "\n");
    if (o.json) {
        // The PDF is null and its page count 0 unless the file was really written, even when pages
        // had been gathered for it.
        std::printf("%s\n",
                    JsonObject()
                        .Text("type", "summary")
                        .Number("documents", tally.documents)
                        .Number("failed", tally.failed)
                        .Number("codelines_not_read", tally.micr)
                        .Number("file_problems", tally.files)
                        .Number("checks_failed", tally.checks_failed)
                        .Text("pdf", pdf_written ? std::optional<std::string>(CleanPath(o.pdf))
                                                 : std::nullopt)
                        .Number("pages", pdf_written ? tally.pages : 0)
                        .Bool("interrupted", watch.signal() != 0)
                        .Number("end_result", tally.end_code)
                        .Number("exit", exit_code)
                        .Real("seconds", seconds())
                        .str()
                        .c_str());
        std::fflush(stdout);
    }
    // Thrown after all output is done, so that the session and the watcher are still closed in
    // order by their destructors.
    if (exit_code != kExitOk) throw CLI::RuntimeError(exit_code);
}

void Register(CLI::App& app) {
    // CLI11 stores references to these fields, and the parse happens after this function has
    // returned. The callback holds a copy of the pointer and so keeps the options alive.
    auto options = std::make_shared<ScanOptions>();
    CLI::App* scan = app.add_subcommand(
        "scan",
        "scan documents into image files (one line per document: id, codeline, files, "
        "then any problem)");
    AddDeviceOptions(scan, &options->device, true);
    // The digit check refuses forms such as "+5" and the range check then limits the value. The
    // option's handle is kept because --batch excludes it: a run has either a count or no fixed
    // end.
    auto* count = scan->add_option("--count", options->count, "number of documents (default 1)")
                      ->check(DecimalDigits())
                      ->check(CLI::Range(1, kMaxCount));
    scan->add_flag("--batch", options->batch, "scan until the input is empty")->excludes(count);
    scan->add_option("--font", options->font,
                     "codeline font: none (0), cmc7 (1), e13b (2), or auto (E13B, then CMC7)")
        ->check(CLI::IsMember(kFonts));
    scan->add_flag("--stop-on-error", options->stop_on_error,
                   "end the batch at the first document with a problem");
    scan->add_flag("--raw", options->raw,
                   "keep the raw data at the scan and process it afterwards (kxScanRaw, "
                   "kxPostProcess); the document must already wait at the input");
    scan->add_option("--out", options->out,
                     "folder of the image files, created if missing (default: DIRECTORY of "
                     "the settings)");
    scan->add_option("--name", options->name,
                     "file name pattern with one counter placeholder, such as cheque-%05d "
                     "(-front/-rear are added when both sides are kept)");
    scan->add_flag("--force", options->force,
                   "number from 1 and overwrite files and the PDF (default: continue after "
                   "the files already in the folder)");
    scan->add_option("--pdf", options->pdf,
                     "gather the pages into this PDF file (1000 pages at most)");
    scan->add_option("--timeout", options->timeout,
                     "ms to wait for a document (0: the library's 8000)")
        ->check(DecimalDigits())
        ->check(CLI::Range(0, 3'600'000));
    scan->add_option("--dpi", options->dpi, "resolution: 100, 200, 300, 400, 500, 600")
        ->check(DecimalDigits())
        ->check(CLI::IsMember({100, 200, 300, 400, 500, 600}));
    // The words offered come from the same tables that Settle looks them up in, so a new format or
    // colour has to be added in one place only.
    std::vector<std::string> colours, formats;
    for (const auto& [name, code] : kColours) colours.push_back(name);
    for (const auto& [name, code] : kFormats) formats.push_back(name);
    scan->add_option("--color,--colour", options->colour, "light: red, green, blue, white, colour")
        ->check(CLI::IsMember(colours));
    scan->add_option("--front", options->front, "front file format")->check(CLI::IsMember(formats));
    scan->add_option("--rear", options->rear, "rear file format")->check(CLI::IsMember(formats));
    scan->add_option("--quality", options->quality,
                     "JPEG quality of jpeg and tiffjpeg sides, 10 to 100 (default 80)")
        ->check(DecimalDigits())
        ->check(CLI::Range(10, 100));
    scan->add_flag("--jpeg-optimize", options->jpeg_optimize,
                   "jpeg sides with Huffman tables made for each picture (JPEGOPTIMIZE=1): "
                   "smaller files, the same pixels, more CPU");
    scan->add_option("--threshold", options->threshold,
                     "black and white threshold of tiffg4 sides, 1 to 254 (default 128): "
                     "greys above it become white")
        ->check(DecimalDigits())
        ->check(CLI::Range(1, 254));
    // FILE may be left out, so an empty checks_file does not show whether the option was given.
    // The handle is kept to ask for its count in the callback.
    auto* checks = scan->add_option("--checks", options->checks_file,
                                    "judge every document's images (size, skew, corners, "
                                    "tones, streaks, ...; see the README) with the limits "
                                    "of the [CHECKS] section of FILE (default: the settings "
                                    "file); a document that fails goes to pocket 0")
                       ->expected(0, 1)
                       ->type_name("[FILE]");
    scan->add_flag("--json", options->json,
                   "one JSON object per document, then a summary object (see the README)");
    scan->callback([options, checks] {
        options->checks = checks->count() > 0;
        RunScan(*options);
    });
}

// Built during static initialisation, this hands Register over without a call from main. The order
// relative to objects in other source files is not fixed, so Register must not depend on them
// being built when this line runs.
const CommandRegistration registration(Register);

}  // namespace
}  // namespace kx72::cli
