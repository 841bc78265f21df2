// Binarisation of grey rows: the vector kernels and the plain one against a
// bit-by-bit model, over widths around every vector step.
#include "scanner_lib/files/bilevel_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "scanner_lib/files/files_testing.h"

namespace kx72 {
namespace {

// Most significant bit first; above the threshold white (0), else and padding black (1).
std::vector<uint8_t> Model(const std::vector<uint8_t>& grey, int w, int threshold, size_t bytes) {
    std::vector<uint8_t> bits(bytes, 0xFF);
    for (int x = 0; x < w; ++x)
        if (grey[size_t(x)] > threshold) bits[size_t(x) / 8] &= uint8_t(~(0x80u >> (x % 8)));
    return bits;
}

class VectorBinarise : public ::testing::Test {
  protected:
    void TearDown() override { files::testing::SetVectorBinariseAllowed(true); }
};

TEST_F(VectorBinarise, PlainAndVectorKernelsMatchTheModel) {
    std::mt19937 random(16);
    const int widths[] = {1, 7, 8, 9, 15, 31, 32, 33, 63, 64, 65, 127, 255, 257, 511, 513, 2066};
    const int thresholds[] = {0, 1, 127, 128, 150, 254, 255};
    for (int w : widths) {
        // Values near the thresholds and everywhere else.
        std::vector<uint8_t> grey(size_t(w) + 64);  // readable past the row: must not matter
        for (auto& v : grey) v = uint8_t(random());
        for (size_t i = 0; i < grey.size(); i += 3) grey[i] = uint8_t(128 + int(random() % 3) - 1);
        for (int threshold : thresholds) {
            SCOPED_TRACE(testing::Message() << "w " << w << " threshold " << threshold);
            const size_t bytes = (size_t(w) + 7) / 8;
            const auto expected = Model(grey, w, threshold, bytes);
            for (bool vector : {true, false}) {
                files::testing::SetVectorBinariseAllowed(vector);
                std::vector<uint8_t> bits(bytes + 1, 0x5A);  // one guard byte
                BinariseRow(grey.data(), w, threshold, bits.data(), bytes);
                EXPECT_EQ(0x5A, bits[bytes]) << "wrote past the row";
                bits.pop_back();
                EXPECT_EQ(expected, bits) << (vector ? "vector" : "plain");
            }
        }
    }
}

TEST_F(VectorBinarise, ExtremesAtEveryPosition) {
    // One light pixel on black, and one dark pixel on white, at every position of a
    // row a little longer than the widest vector.
    const int w = 75;
    const size_t bytes = (w + 7) / 8;
    for (bool vector : {true, false}) {
        files::testing::SetVectorBinariseAllowed(vector);
        for (int at = 0; at < w; ++at) {
            for (uint8_t paper : {uint8_t(0), uint8_t(255)}) {
                std::vector<uint8_t> grey(w, paper);
                grey[size_t(at)] = uint8_t(255 - paper);
                std::vector<uint8_t> bits(bytes);
                BinariseRow(grey.data(), w, 128, bits.data(), bytes);
                EXPECT_EQ(Model(grey, w, 128, bytes), bits) << "at " << at << " vector " << vector;
            }
        }
    }
}

}  // namespace
}  // namespace kx72
