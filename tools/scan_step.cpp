/*
 * Takes a document through codeline reading, pocket choice, eject and its JSON line, with
 * ScannedDocument as the record the steps add to. DocumentStep::Scan fills the codeline and font;
 * CheckCodelineLength and JudgeDocument may then turn the pocket to the other one, and nothing
 * here turns it back. EjectAfter and DocumentJson read that pocket, so they belong after the
 * checks. The order of the fonts is the one state carried from document to document.
 */
#include "tools/scan_step.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "include/kx72/kx72lib.h"
#include "tools/json_line.h"
#include "tools/kx72_cli.h"

namespace kx72::cli {
namespace {

// The longest codeline the library keeps (its buffer holds 128 bytes with the NUL): a
// line of this length may have been cut.
constexpr std::size_t kCodelineKept = 127;

// The codeline's fields as the checks library splits them.
std::string FieldsJson(const ScannedDocument& doc) {
    if (doc.codeline.empty()) return "null";
    // The font that read the line decides how it is split; a line the checks library cannot split
    // gives null, not an error.
    if (doc.font == KXLIB_FONT_E13B) {
        kxcE13bFields f;
        if (kxcSplitE13b(doc.codeline.c_str(), &f) != KXC_OK) return "null";
        auto field = [](const char* text) {
            return *text ? std::optional<std::string>(text) : std::nullopt;
        };
        return JsonObject()
            .Text("auxiliary", field(f.auxiliary))
            .Text("transit", field(f.transit))
            .Text("on_us", field(f.on_us))
            .Text("amount", field(f.amount))
            .str();
    }
    if (doc.font == KXLIB_FONT_CMC7) {
        // The first call has no buffer and only yields the number of zones, which sizes the vector
        // for the second call; a negative count means the line could not be split.
        const int count = kxcSplitCmc7(doc.codeline.c_str(), nullptr, 0);
        if (count < 0) return "null";
        std::vector<kxcCmc7Zone> found(static_cast<std::size_t>(count));
        kxcSplitCmc7(doc.codeline.c_str(), found.data(), count);
        std::string zones;
        for (const kxcCmc7Zone& z : found)
            zones +=
                (zones.empty() ? "" : ",") +
                JsonObject().Text("text", z.text).Text("start", z.start).Text("end", z.end).str();
        return JsonObject().Raw("zones", "[" + zones + "]").str();
    }
    return "null";
}

const char* SideName(int side) {
    return side == KXC_SIDE_FRONT ? "front" : side == KXC_SIDE_REAR ? "rear" : "both";
}

std::string ChecksJson(const ScannedDocument& doc) {
    std::string list;
    for (const kxcFinding& f : doc.checks) {
        list += (list.empty() ? "" : ",") + JsonObject()
                                                .Text("name", f.name)
                                                .Text("side", SideName(f.side))
                                                .Real("value", f.value)
                                                .Text("unit", f.unit)
                                                .Real("limit", f.limit)
                                                .Bool("pass", f.pass != 0)
                                                .Text("detail", f.detail)
                                                .str();
    }
    return "[" + list + "]";
}

}  // namespace

int DocumentStep::Scan(ScannedDocument* doc, bool stop_on_micr) {
    // Starting from the decode error lets the loop run its first turn; with an empty font list it
    // also leads straight to the handling of an unread codeline below.
    int id = KXLIB_ERR_DECODE;
    for (std::size_t i = 0; i < fonts_.size() && id == KXLIB_ERR_DECODE; ++i) {
        id = scan_(fonts_[i], &doc->codeline);
        // Any result but a decode error ends the search, other error codes included, because only
        // an undecoded document still waits at the input for another try.
        if (id != KXLIB_ERR_DECODE) {
            doc->font = fonts_[i];
            // Moves the font to the front and keeps the order of the rest: with {E13B, CMC7} and a
            // result at i = 1 the list becomes {CMC7, E13B}, so a batch of one kind costs a single
            // try per document from then on.
            std::rotate(fonts_.begin(), fonts_.begin() + static_cast<long>(i),
                        fonts_.begin() + static_cast<long>(i) + 1);
        }
    }
    if (id != KXLIB_ERR_DECODE) return id;
    // The document still waits at the input: its images are taken without the
    // codeline, and it goes to the other pocket for a person to key it in.
    doc->micr_failed = true;
    doc->pocket = lib::kPocketOther;
    doc->problems.push_back("codeline not read (" + Describe(KXLIB_ERR_DECODE) + ")");
    // Returns before the scan without a font, so the document stays at the input with its problem
    // and pocket already noted.
    if (stop_on_micr) return KXLIB_ERR_DECODE;
    doc->font = KXLIB_FONT_NONE;
    return scan_(KXLIB_FONT_NONE, &doc->codeline);
}

void CheckCodelineLength(ScannedDocument* doc) {
    // A line of 126 characters passes; one of 127 fills the buffer up to its NUL, so it cannot be
    // told from a cut one and is treated as cut.
    if (doc->codeline.size() < kCodelineKept) return;
    // The reader sent more than the library keeps: the line is not the document's.
    doc->micr_failed = true;
    doc->pocket = lib::kPocketOther;
    doc->problems.push_back("codeline cut to " + std::to_string(kCodelineKept) +
                            " characters: the reader sent more than the library keeps");
}

// Reads doc.pocket, so whatever may change the pocket has to run first. A document that got an id
// is ejected even when `code` reports a failure; with neither an id nor a positive code nothing
// moves, except for the position error, which uses the other pocket whatever doc.pocket says.
void EjectAfter(int code, const ScannedDocument& doc) {
    if (code == KXLIB_ERR_DOC_POSITION)
        kxEject(0, lib::kPocketOther, 0);  // clears the track
    else if (code > 0 || doc.id > 0)
        kxEject(0, doc.pocket, 0);
}

const char* FontName(int font) {
    return font == KXLIB_FONT_E13B ? "E13B" : font == KXLIB_FONT_CMC7 ? "CMC7" : "none";
}

bool LibrarySide(const uint8_t* data, std::size_t bytes, int width, int height, int bits, int dpi,
                 kxcSide* side) {
    // The height test also guards the division below. On false `side` is left untouched.
    if (height <= 0 || width <= 0 || (bits != 8 && bits != 24)) return false;
    const int channels = bits / 8;
    // The row length comes from the total, so it includes the padding: 5200 bytes in 50 rows give
    // 104, enough for 101 grey pixels but refused for 101 colour pixels, which need 303.
    const auto row = static_cast<std::ptrdiff_t>(bytes / static_cast<std::size_t>(height));
    if (row < static_cast<std::ptrdiff_t>(width) * channels) return false;
    *side = kxcSide{};
    side->width = width;
    side->height = height;
    side->channels = channels;
    side->stride = -static_cast<int32_t>(row);
    // The top row is the last in memory, so the side starts there and steps back with a negative
    // stride: with 50 rows of 104 bytes it starts at data + 5096 and its last row is at data. The
    // pixels are not copied, so `data` has to outlive `side`.
    side->pixels = data + (height - 1) * row;
    side->dpi_x = side->dpi_y = dpi;
    return true;
}

void JudgeDocument(const kxcChecks* limits, const kxcSide& front, const kxcSide* rear,
                   ScannedDocument* doc) {
    // The library writes into the vector's own storage, so it is made as large as the findings can
    // get and then cut to the number returned; a negative return leaves it empty.
    doc->checks.resize(KXC_MAX_FINDINGS);
    const int n = kxcCheckDocument(limits, &front, rear, doc->checks.data(), KXC_MAX_FINDINGS);
    doc->checks.resize(static_cast<std::size_t>(std::max(0, n)));
    for (const kxcFinding& f : doc->checks)
        if (!f.pass) doc->checks_failed = true;
    // Only a failure changes the pocket, so one already set for an unread codeline stays.
    if (doc->checks_failed) doc->pocket = lib::kPocketOther;
}

std::string DocumentJson(const ScannedDocument& doc, bool with_checks) {
    auto optional = [](const std::string& s) {
        return s.empty() ? std::optional<std::string>{} : std::optional<std::string>{s};
    };
    std::string problems;
    for (const std::string& p : doc.problems)
        problems += (problems.empty() ? "" : ",") + JsonObject::Quote(p);
    // Starts zeroed, so it is a valid empty string before the library fills it; it is used only
    // for a result other than KXLIB_OK.
    char text[KXLIB_DESCRIPTION_SIZE] = {};
    if (doc.result != KXLIB_OK) kxGetErrorDescription(doc.result, text);
    JsonObject line;
    line.Text("type", "document")
        .Number("id", doc.id)
        .Text("codeline", optional(doc.codeline))
        .Text("font", FontName(doc.font))
        .Raw("fields", FieldsJson(doc))
        .Text("front", optional(doc.front))
        .Text("rear", optional(doc.rear))
        .Number("pocket", doc.pocket)
        .Number("result", doc.result)
        .Text("text", doc.result == KXLIB_OK ? "ok" : text)
        .Raw("problems", "[" + problems + "]");
    // Findings are already JSON, like the fields and problems, so they go in with Raw and are not
    // quoted again.
    if (with_checks) line.Raw("checks", ChecksJson(doc));
    return line.str();
}

}  // namespace kx72::cli
