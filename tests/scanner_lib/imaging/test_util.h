// Helpers shared by the imaging tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "scanner_lib/frame/params.h"
#include "scanner_lib/imaging/tone_tables.h"

namespace kx72::test {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    Bytes out(count);
    for (auto& b : out) b = static_cast<uint8_t>(dist(gen));
    return out;
}

// Every table the identity: images pass the tone step unchanged.
inline void UseIdentityTones() {
    AdjustRecord records[ADJ_COUNT] = {};
    BuildToneTables(records);
}

// A mode-1 record holding table[v] = f(v).
template <typename F>
AdjustRecord ExplicitRecord(F f) {
    AdjustRecord r;
    r.mode = 1;
    for (int v = 0; v < 256; ++v) r.table[v] = static_cast<uint8_t>(f(v));
    return r;
}

}  // namespace kx72::test
