// Tone adjustment tables: six 256-entry look-up tables (front and rear red,
// green, blue) built from the seven adjust records, applied to every pixel
// value the scanner delivers.
//
// Thread rules: the tables are process-wide. They are built by the document
// thread when it starts and read by that same thread while it converts
// images; no lock is taken, so never build while another thread applies.
#pragma once

#include <cstdint>

#include "params.h"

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

// Builds the base table and the six channel tables from the seven records,
// in the order ADJUST, ADJUST_FR, ADJUST_FG, ADJUST_FB, ADJUST_BR, ADJUST_BG,
// ADJUST_BB (`records` must hold ADJ_COUNT entries). Mode 1 takes the record's
// values, mode 2 its curve; any other mode gives the base table to a channel
// and the identity to the base.
void BuildToneTables(const AdjustRecord* records);

// The same from the adjust records of GBL_params (what the document thread
// calls when it starts).
void BuildToneTables();

// The current table of a side (SIDE_FRONT or SIDE_REAR) and channel.
const uint8_t* ToneTable(int side, ToneChannel channel);

// True when every table applied for that side and image type is the identity
// (applying would change nothing).
bool ToneTablesAreIdentity(int side, int image_type);

// Replaces every byte of the image in place by its table entry. Image type 4
// maps the three bytes of each pixel through the side's red, green and blue
// tables; types 1 and 2 use the side's green and blue table; any other type
// the side's red table. `side` is SIDE_FRONT (1) or rear (any other value).
// Nothing changes when `pixels_per_line` or `lines` is 0 or less.
void ApplyToneTables(uint8_t* image, int32_t pixels_per_line, int32_t lines, int image_type,
                     int side);

}  // namespace kx72
