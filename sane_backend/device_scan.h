// One document through the scanner library's public interface: the settings pushed
// with kxSetParam, kxScan with no files written, each side fetched with kxGetBuffer.
//
// Threads: the library lets one call own the device at a time; the caller serialises
// these functions (the backend holds its device lock around them).
#pragma once

#include <sane/sane.h>

#include <string>
#include <vector>

#include "include/kx72/kx72checks.h"
#include "sane_backend/frame.h"
#include "sane_backend/options.h"

namespace kx72::sane {

struct ScannedDocument {
    std::vector<Frame> frames;  // front then back, as the source asked
    std::string codeline;
    std::string image_checks;  // "pass", or "fail: " and the failed findings
};

// The image checks (kx72checks.h) of the frames of one document at `dpi` with `limits`:
// the front (or the only side) and the back when there is one.
std::string CheckImages(const std::vector<Frame>& frames, int dpi, const kxcChecks* limits);

// The largest side image the library can hand out: 219 x 360 mm at 600 dpi in colour,
// with room for the row padding and a quarter turn.
constexpr long long kMaxSideBytes = 6000LL * 9000LL * 3LL;

// Pushes `settings` into the library's parameters; SANE_STATUS_GOOD or the mapped
// failure of the first refused code.
SANE_Status PushSettings(const ScanSettings& settings);

// Scans the next document (waiting up to `wait_ms` for one), fetches its sides and
// releases it from the library's queue, then ejects it: into `pocket` when its sides
// were delivered, into pocket 0 when it failed (codeline unread, jam, no image).
SANE_Status ScanDocument(const ScanSettings& settings, int wait_ms, int pocket,
                         const kxcChecks* check_limits, ScannedDocument* out);

// Fetches one side (1 front, 2 rear) of document `id` as a top-down frame. An empty
// side gives SANE_STATUS_GOOD with `*present` false.
SANE_Status FetchSide(int id, int side, Frame* frame, bool* present);

}  // namespace kx72::sane
