/*
 * Takes in one document and turns it into top-down frames, a codeline and a verdict on the images.
 * ScanDocument drives the rest: PushSettings sets the library's parameters, kxScan gives the
 * document an id, FetchSide copies each wanted side out under that id, CheckImages judges the
 * frames, and kxEject sends the paper to a pocket. The parameters are held by the library and not
 * passed to kxScan, so they must be pushed first. The id is released with kxFree once the sides
 * are copied.
 */
#include "sane_backend/device_scan.h"

#include <kx72lib.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "include/kx72/kx72checks.h"
#include "sane_backend/debug_log.h"
#include "sane_backend/status_map.h"

namespace kx72::sane {
namespace {

// Grey scans use green light (8-bit grey, the library's default).
constexpr int kColoursGrey = KXLIB_COLOUR_GREEN;
// CUT bits: right, left, top, bottom edge.
constexpr int kCutAllEdges = 15;

// kxEject's pocket for documents whose images were not delivered.
constexpr int kPocketForFailures = 0;

int MicrFontCode(MicrFont font) {
    switch (font) {
        case MicrFont::kCmc7:
            return KXLIB_FONT_CMC7;
        case MicrFont::kE13b:
            return KXLIB_FONT_E13B;
        default:
            return KXLIB_FONT_NONE;
    }
}

}  // namespace

// Stops at the first refused parameter; those pushed before it are not rolled back, so a new scan
// has to push the whole table again.
SANE_Status PushSettings(const ScanSettings& s) {
    // Each test excludes just the opposite single side, so kDuplex makes both true.
    const bool front = s.source != Source::kBack;
    const bool rear = s.source != Source::kFront;
    const std::pair<int, int> params[] = {
        {KXLIB_PARAM_RESOLUTION, s.dpi},
        {KXLIB_PARAM_COLOURS, s.color ? KXLIB_COLOUR_RGB : kColoursGrey},
        // A side is captured without a file being written, or not at all.
        {KXLIB_PARAM_FRONT_FORMAT, front ? KXLIB_FORMAT_NO_FILE : KXLIB_FORMAT_NONE},
        {KXLIB_PARAM_REAR_FORMAT, rear ? KXLIB_FORMAT_NO_FILE : KXLIB_FORMAT_NONE},
        {KXLIB_PARAM_CUT, s.cut ? kCutAllEdges : 0},
        {KXLIB_PARAM_WINDOW_X_START, s.x_mm},
        {KXLIB_PARAM_WINDOW_Y_START, s.y_mm},
        {KXLIB_PARAM_WINDOW_X_LEN, s.width_mm},
        {KXLIB_PARAM_WINDOW_Y_LEN, s.height_mm},
    };
    for (const auto& [code, value] : params) {
        Debug(4, "kxSetParam(%d, %d)", code, value);
        const int r = kxSetParam(code, std::to_string(value).c_str());
        if (r != KXLIB_OK) {
            Debug(1, "kxSetParam(%d, %d) refused: %d", code, value, r);
            // A result of 0 is reported as an invalid setting here; other refusals go through the
            // shared mapping.
            return r == 0 ? SANE_STATUS_INVAL : StatusFromResult(r);
        }
    }
    return SANE_STATUS_GOOD;
}

// Asks twice: first for the size with no buffer, then for the bytes. `*frame` is written just
// before `*present` turns true, so on any other outcome the caller's frame is untouched.
SANE_Status FetchSide(int id, int side, Frame* frame, bool* present) {
    *present = false;
    int bits = 0, height = 0, size = 0;
    const int size_type = side == KXLIB_BUFFER_FRONT_NAME ? KXLIB_BUFFER_FRONT_IMAGE_SIZE
                                                          : KXLIB_BUFFER_REAR_IMAGE_SIZE;
    int r = kxGetBuffer(id, size_type, &bits, &height, &size, nullptr);
    if (r != KXLIB_OK) return StatusFromResult(r);
    if (size == 0) return SANE_STATUS_GOOD;  // the side was not captured
    // Checked before the allocation: a negative size would turn into a huge std::size_t, and the
    // upper bound is 162,000,000 bytes.
    if (size < 0 || size > kMaxSideBytes) return SANE_STATUS_IO_ERROR;
    std::unique_ptr<char[]> image(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!image) return SANE_STATUS_NO_MEM;
    // The next call takes the buffer's capacity in `width` and overwrites it with the image width,
    // so the byte count is kept apart for the size check in FrameFromBottomUp.
    const int byte_count = size;
    int width = byte_count;
    r = kxGetBuffer(id, KXLIB_BUFFER_IMAGE | side, &bits, &height, &width, image.get());
    // Also counts as a side that was not captured, not as an error.
    if (r == KXLIB_ERR_FILE_NOT_FOUND) return SANE_STATUS_GOOD;
    if (r != KXLIB_OK) return StatusFromResult(r);
    std::optional<Frame> f =
        FrameFromBottomUp(reinterpret_cast<const uint8_t*>(image.get()),
                          static_cast<std::size_t>(byte_count), width, height, bits);
    if (!f) return SANE_STATUS_IO_ERROR;  // the sizes do not describe the bytes
    *frame = std::move(*f);
    *present = true;
    return SANE_STATUS_GOOD;
}

// An empty string means that no verdict was reached (no limits, no frames, or the check itself
// failed), which differs from "pass".
std::string CheckImages(const std::vector<Frame>& frames, int dpi, const kxcChecks* limits) {
    if (limits == nullptr || frames.empty()) return "";
    // The sides borrow the pixels of `frames` without copying. Slot 0 holds the first frame, which
    // is the back on a back-only scan.
    kxcSide sides[2] = {};
    for (std::size_t i = 0; i < frames.size() && i < 2; ++i) {
        const Frame& f = frames[i];
        sides[i].pixels = f.pixels.data();
        sides[i].width = f.width;
        sides[i].height = f.height;
        sides[i].stride = static_cast<int32_t>(f.RowBytes());
        sides[i].channels = f.channels;
        sides[i].dpi_x = sides[i].dpi_y = dpi;
    }
    kxcFinding findings[KXC_MAX_FINDINGS];
    const int n = kxcCheckDocument(limits, &sides[0], frames.size() > 1 ? &sides[1] : nullptr,
                                   findings, KXC_MAX_FINDINGS);
    if (n < 0) return "";
    std::string failed;
    // Bounded by the array as well as by `n`, so a larger count cannot lead past `findings`.
    for (int i = 0; i < n && i < KXC_MAX_FINDINGS; ++i) {
        const kxcFinding& f = findings[i];
        if (f.pass) continue;
        char text[160];
        // The precisions cap the name at 23 characters and the unit at 7. A rear finding might
        // read "skew (back) 3.50 deg (limit 2.00)".
        std::snprintf(text, sizeof text, "%.23s%s %.2f %.7s (limit %.2f)", f.name,
                      f.side == KXC_SIDE_REAR ? " (back)" : "", f.value, f.unit, f.limit);
        failed += (failed.empty() ? "" : "; ") + std::string(text);
    }
    return failed.empty() ? "pass" : "fail: " + failed;
}

// Refused settings return before kxScan, so no document is moved or ejected in that case.
SANE_Status ScanDocument(const ScanSettings& settings, int wait_ms, int pocket,
                         const kxcChecks* check_limits, ScannedDocument* out) {
    *out = ScannedDocument{};
    if (const SANE_Status s = PushSettings(settings); s != SANE_STATUS_GOOD) return s;
    char codeline[kCodelineSize] = {};
    unsigned codeline_length = sizeof codeline;
    // A positive return is the document's id; anything else is a result code that StatusFromResult
    // maps.
    const int id = kxScan(0, MicrFontCode(settings.font), wait_ms, codeline, &codeline_length);
    SANE_Status result = StatusFromResult(id);
    if (id > 0) {
        codeline[sizeof codeline - 1] = '\0';
        out->codeline = codeline;
        for (int side : {KXLIB_BUFFER_FRONT_NAME, KXLIB_BUFFER_REAR_NAME}) {
            if (side == KXLIB_BUFFER_FRONT_NAME && settings.source == Source::kBack) continue;
            if (side == KXLIB_BUFFER_REAR_NAME && settings.source == Source::kFront) continue;
            Frame frame;
            bool present = false;
            result = FetchSide(id, side, &frame, &present);
            // One failed side fails the document: if the back of a duplex scan cannot be fetched,
            // the front already stored is cleared below.
            if (result != SANE_STATUS_GOOD) break;
            if (present) out->frames.push_back(std::move(frame));
        }
        // Reached after a failed fetch too, and not before the loop ends, since FetchSide needs
        // the id.
        kxFree(id);
        if (result == SANE_STATUS_GOOD && out->frames.empty()) result = SANE_STATUS_IO_ERROR;
        // A "fail:" verdict is information for the caller; it changes neither the status nor the
        // pocket.
        if (result == SANE_STATUS_GOOD)
            out->image_checks = CheckImages(out->frames, settings.dpi, check_limits);
        if (result != SANE_STATUS_GOOD) out->frames.clear();
    }
    // A document that came in leaves the track, scanned or not, so the next can come:
    // into the configured pocket when its images were delivered, else into pocket 0
    // with the other documents a person has to look at (as kx72 scan files them).
    if (id > 0) {
        Debug(3, "document %d: %zu frame(s), codeline of %zu characters", id, out->frames.size(),
              out->codeline.size());
    } else {
        char text[KXLIB_DESCRIPTION_SIZE] = {};
        kxGetErrorDescription(id, text);
        Debug(id == KXLIB_ERR_FEEDER_EMPTY ? 3 : 1, "kxScan: %d \"%s\"", id, text);
    }
    // With an empty feeder or a busy device there is no document of this call to eject.
    if (id != KXLIB_ERR_FEEDER_EMPTY && StatusFromResult(id) != SANE_STATUS_DEVICE_BUSY) {
        // With `pocket` 2, a delivered document goes to 2 and one whose back could not be fetched
        // goes to 0.
        const int into = result == SANE_STATUS_GOOD ? pocket : kPocketForFailures;
        if (into != pocket) Debug(2, "document filed apart: ejected into pocket %d", into);
        kxEject(0, into, 0);
    }
    return result;
}

}  // namespace kx72::sane
