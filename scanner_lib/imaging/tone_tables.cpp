/*
 * Turns seven adjust records into six 256-entry look-up tables and maps image bytes through them
 * in place. A build first settles a base table, then gives each side and colour its own record's
 * table or a copy of the base, and notes which results are the identity. Applying picks tables by
 * side and image type and returns early when those notes show nothing would change. The free
 * functions do the same on one shared set, which starts as the identity and takes no lock.
 */
#include "scanner_lib/imaging/tone_tables.h"

#include <cmath>
#include <cstring>

#include "scanner_lib/imaging/lut_kernels.h"
#include "scanner_lib/imaging/side_image.h"

namespace kx72 {
namespace {

ToneTables g_process_tones;

// Front tables sit at 0 to 2 and rear tables at 3 to 5; a side other than SIDE_FRONT counts as
// rear. The channel is not range-checked.
int TableIndex(int side, int channel) {
    return (side == SIDE_FRONT ? 0 : 3) + channel;
}

// The curve's value truncated toward zero, low 8 bits kept. Values outside the
// int range (absurd exponents) are clamped first: converting them is undefined.
uint8_t Low8(double value) {
    // NaN fails both comparisons below, so it has to be caught before the integer conversion.
    // Results wrap rather than saturate: 256.7 gives 0 and -1.0 gives 255.
    if (std::isnan(value)) return 0;
    if (value > 2147483647.0) value = 2147483647.0;
    if (value < -2147483648.0) value = -2147483648.0;
    return static_cast<uint8_t>(static_cast<int64_t>(value) & 0xFF);
}

int ClampByte(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

bool IsIdentity(const uint8_t table[256]) {
    for (int v = 0; v < 256; ++v) {
        if (table[v] != v) return false;
    }
    return true;
}

// Mode 1 and mode 2 records give their own table; false for any other mode.
bool RecordTable(const AdjustRecord& record, uint8_t out[256]) {
    if (record.mode == 1) {
        std::memcpy(out, record.table, 256);
        return true;
    }
    if (record.mode == 2) {
        ToneCurve(record, out);
        return true;
    }
    // `out` is untouched here, so the caller must supply the fallback.
    return false;
}

}  // namespace

void ToneCurve(const AdjustRecord& record, uint8_t out[256]) {
    for (int v = 0; v < 256; ++v) out[v] = static_cast<uint8_t>(v);
    // Break points outside 0..255 would address entries outside the table.
    const int y1 = ClampByte(record.Y1);
    const int y2 = ClampByte(record.Y2);

    // Dividing by Y1^(K1-1) makes the segment meet the value Y1 at entry Y1. With Y1 = 100 and K1
    // = 2, entry 50 becomes 2500 / 100 = 25.
    const double d1 = std::pow(static_cast<double>(y1), record.K1 - 1.0);
    for (int i = 0; i < y1; ++i) {
        out[i] = d1 == 0.0 ? 0 : Low8(std::pow(static_cast<double>(i), record.K1) / d1);
    }
    // When Y2 is below Y1 there is no middle segment, and the last loop overwrites entries Y2 to
    // Y1 - 1 written by the first.
    if (y1 < y2) {
        const double d2 = std::pow(static_cast<double>(y2 - y1), record.K2 - 1.0);
        for (int i = y1; i < y2; ++i) {
            out[i] =
                d2 == 0.0 ? 0 : Low8(y2 - std::pow(static_cast<double>(y2 - i), record.K2) / d2);
        }
    }
    const double d3 = std::pow(static_cast<double>(255 - y2), record.K3 - 1.0);
    for (int i = y2; i < 256; ++i) {
        if (d3 != 0.0) {
            out[i] = Low8(255 - std::pow(static_cast<double>(255 - i), record.K3) / d3);
        } else {
            // 0 / 0 at the curve's end point: the curve ends at white, never black.
            out[i] = i == 255 ? 255 : 0;
        }
    }
}

ToneTables::ToneTables() {
    for (int t = 0; t < kTables; ++t) {
        for (int v = 0; v < 256; ++v) table_[t][v] = static_cast<uint8_t>(v);
        identity_[t] = true;
    }
}

ToneTables::ToneTables(const AdjustRecord* records) {
    uint8_t base[256];
    if (!RecordTable(records[ADJ_ALL], base)) {
        for (int v = 0; v < 256; ++v) base[v] = static_cast<uint8_t>(v);
    }
    // This order must match TableIndex, which finds the tables by position.
    static constexpr AdjustIndex kOrder[kTables] = {ADJ_FR, ADJ_FG, ADJ_FB, ADJ_BR, ADJ_BG, ADJ_BB};
    for (int t = 0; t < kTables; ++t) {
        // A channel record replaces the base table, it never combines with it.
        if (!RecordTable(records[kOrder[t]], table_[t])) {
            std::memcpy(table_[t], base, 256);
        }
        // Judged by content, not mode: a mode 2 curve with all exponents 1 also counts as
        // identity.
        identity_[t] = IsIdentity(table_[t]);
    }
}

const uint8_t* ToneTables::Table(int side, ToneChannel channel) const {
    return table_[TableIndex(side, channel)];
}

bool ToneTables::AreIdentity(int side, int image_type) const {
    const int first = TableIndex(side, TONE_RED);
    // These cases must pair types with tables exactly as Apply does, since Apply skips its work on
    // this answer.
    switch (image_type) {
        case IMAGE_COLOUR:
            return identity_[first] && identity_[first + 1] && identity_[first + 2];
        case IMAGE_GREY_GREEN:
            return identity_[first + 1];
        case IMAGE_GREY_BLUE:
            return identity_[first + 2];
        default:
            return identity_[first];
    }
}

void ToneTables::Apply(uint8_t* image, int32_t pixels_per_line, int32_t lines, int image_type,
                       int side) const {
    if (image == nullptr || pixels_per_line <= 0 || lines <= 0) return;
    if (AreIdentity(side, image_type)) return;
    // Widening before multiplying keeps the product out of 32-bit int arithmetic.
    const size_t pixels = static_cast<size_t>(pixels_per_line) * static_cast<size_t>(lines);
    const int first = TableIndex(side, TONE_RED);
    switch (image_type) {
        case IMAGE_COLOUR:
            LutRgb(image, pixels, table_[first], table_[first + 1], table_[first + 2]);
            break;
        case IMAGE_GREY_GREEN:
            LutGrey(image, image, pixels, table_[first + 1]);
            break;
        case IMAGE_GREY_BLUE:
            LutGrey(image, image, pixels, table_[first + 2]);
            break;
        default:
            LutGrey(image, image, pixels, table_[first]);
            break;
    }
}

const ToneTables& ProcessToneTables() {
    return g_process_tones;
}

void BuildToneTables(const AdjustRecord* records) {
    // Overwrites the shared object in place, so pointers and references handed out earlier show
    // the new tables.
    g_process_tones = ToneTables(records);
}

const uint8_t* ToneTable(int side, ToneChannel channel) {
    return g_process_tones.Table(side, channel);
}

bool ToneTablesAreIdentity(int side, int image_type) {
    return g_process_tones.AreIdentity(side, image_type);
}

void ApplyToneTables(uint8_t* image, int32_t pixels_per_line, int32_t lines, int image_type,
                     int side) {
    g_process_tones.Apply(image, pixels_per_line, lines, image_type, side);
}

}  // namespace kx72
