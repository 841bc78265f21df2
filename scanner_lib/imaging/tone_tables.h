// Tone adjustment tables: six 256-entry look-up tables (front and rear red,
// green, blue) built from the seven adjust records, applied to every pixel
// value the scanner delivers.
//
// Thread rules: a ToneTables object is a plain value; whoever converts builds
// or copies its own, so a build on one thread never changes tables that
// another thread is applying. The document thread and kxPostProcess each build
// theirs from the settings when they start. The process-wide set behind the
// free functions below is for callers that convert on one thread only (tools,
// tests, benchmarks): no lock is taken, so never build it while another thread
// applies it.
#pragma once

#include <cstdint>

#include "scanner_lib/frame/params.h"

namespace kx72 {

// Side choices of the conversion and the tone tables.
inline constexpr int SIDE_REAR = 0;
inline constexpr int SIDE_FRONT = 1;

// Colour channel of a table.
enum ToneChannel : int { TONE_RED = 0, TONE_GREEN = 1, TONE_BLUE = 2 };

// Fills `out` with the three-segment power curve of a mode-2 record (break
// points Y1, Y2, exponents K1, K2, K3). Break points outside 0..255 are
// clamped to that range. With Y2 = 255 the last segment is entry 255 alone
// and its divisor 0: that entry stays 255 (white stays white).
void ToneCurve(const AdjustRecord& record, uint8_t out[256]);

// The six channel tables of one build, with a note of which are the identity.
class ToneTables {
  public:
    // Every table the identity.
    ToneTables();
    // Builds the base table and the six channel tables from the seven records,
    // in the order ADJUST, ADJUST_FR, ADJUST_FG, ADJUST_FB, ADJUST_BR, ADJUST_BG,
    // ADJUST_BB (`records` must hold ADJ_COUNT entries). Mode 1 takes the
    // record's values, mode 2 its curve; any other mode gives the base table to
    // a channel and the identity to the base.
    explicit ToneTables(const AdjustRecord* records);

    // The table of a side (SIDE_FRONT or SIDE_REAR) and channel.
    const uint8_t* Table(int side, ToneChannel channel) const;
    // True when every table applied for that side and image type is the
    // identity (applying would change nothing).
    bool AreIdentity(int side, int image_type) const;
    // Replaces every byte of the image in place by its table entry. Image type
    // 4 maps the three bytes of each pixel through the side's red, green and
    // blue tables; types 1 and 2 use the side's green and blue table; any other
    // type the side's red table. `side` is SIDE_FRONT (1) or rear (any other
    // value). Nothing changes when `pixels_per_line` or `lines` is 0 or less.
    void Apply(uint8_t* image, int32_t pixels_per_line, int32_t lines, int image_type,
               int side) const;

  private:
    static constexpr int kTables = 6;  // front red, green, blue, rear red, green, blue
    uint8_t table_[kTables][256];
    bool identity_[kTables];
};

// The process-wide set (see the thread rules above): identity at load.
const ToneTables& ProcessToneTables();
// Rebuilds the process-wide set from the seven records (as ToneTables).
void BuildToneTables(const AdjustRecord* records);
// The process-wide set's ToneTables::Table, AreIdentity and Apply.
const uint8_t* ToneTable(int side, ToneChannel channel);
bool ToneTablesAreIdentity(int side, int image_type);
void ApplyToneTables(uint8_t* image, int32_t pixels_per_line, int32_t lines, int image_type,
                     int side);

}  // namespace kx72
