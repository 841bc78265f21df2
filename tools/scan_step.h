// The step `kx72 scan` and kx72-service take for every document: the library's scan
// call with the codeline fonts in turn, the document's pocket and problems, its eject,
// and its JSON line. What happens to the images in between (files written by the
// library, or pixels encoded in memory) stays with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/kx72/kx72checks.h"
#include "tools/kx72_lib_codes.h"

namespace kx72::cli {

// One scanned document as both report it.
struct ScannedDocument {
    int id = 0;      // 0: none was made
    int result = 1;  // the scan's result for this document (KXLIB_OK)
    int font = 0;    // the font its codeline was read with
    std::string codeline;
    std::string front, rear;  // where its images are: files, or the service's URLs
    bool micr_failed = false;
    int pocket = lib::kPocketMain;
    std::vector<std::string> problems;  // what went wrong, one text each
    bool file_problem = false;          // an image could not be kept
    std::vector<kxcFinding> checks;     // the image checks' findings (when asked for)
    bool checks_failed = false;
};

class DocumentStep {
  public:
    // One library scan call with a font: the document id or a negative code.
    using ScanCall = std::function<int(int font, std::string* codeline)>;

    DocumentStep(std::vector<int> fonts, ScanCall scan)
        : fonts_(std::move(fonts)), scan_(std::move(scan)) {}

    // Scans one document: the fonts in turn (the one that read is tried first on the
    // next document). A codeline no font reads leaves the document at the input: it is
    // scanned again without one (unless `stop_on_micr`) and goes to the other pocket.
    // Returns the id or the code that ended it; fills the codeline, font, pocket and
    // problems of `doc` (not its id).
    int Scan(ScannedDocument* doc, bool stop_on_micr = false);

  private:
    std::vector<int> fonts_;
    ScanCall scan_;
};

// A codeline as long as the library keeps may have been cut: the document goes to the
// other pocket with that problem.
void CheckCodelineLength(ScannedDocument* doc);

// Ejects after a scan that returned `code`: a document stuck in the track goes to the
// other pocket (clears the track), a scanned one to its pocket.
void EjectAfter(int code, const ScannedDocument& doc);

const char* FontName(int font);

// A side as the library hands it out (rows bottom first, `bytes` in all, rows padded)
// described for the image checks at `dpi`; false when the sizes do not describe the
// bytes or the pixels are neither grey nor colour. No file: the caller sets
// `file_bytes` and `compression` when it wrote one.
bool LibrarySide(const uint8_t* data, std::size_t bytes, int width, int height, int bits, int dpi,
                 kxcSide* side);

// Runs the image checks of `limits` on a document's sides (`rear` may be null) and keeps
// the findings in `doc`; a failed check sends the document to the other pocket.
void JudgeDocument(const kxcChecks* limits, const kxcSide& front, const kxcSide* rear,
                   ScannedDocument* doc);

// The document's line of `kx72 scan --json` (one JSON object, without a newline);
// "checks" only when `with_checks`.
std::string DocumentJson(const ScannedDocument& doc, bool with_checks);

}  // namespace kx72::cli
