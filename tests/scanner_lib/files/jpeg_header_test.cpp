// Reading a JPEG header for a PDF page, from well-formed and broken data.
#include "scanner_lib/files/jpeg_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace kx72 {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the pieces in the order given, so a test case reads as the sequence of segments in the
// file. Nothing is added or checked, which lets a case put segments in a wrong order or end the
// data early.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kSoi = {0xFF, 0xD8};
// JFIF APP0, length 16, with the given density units and X = Y density, no thumbnail.
Bytes Jfif(uint8_t units, unsigned density) {
    // The density is stored high byte first: 300 becomes 1 and 44. X and Y get the same two bytes.
    // The explicit casts are needed because the braced return list rejects narrowing conversions.
    const auto hi = uint8_t(density >> 8), lo = uint8_t(density);
    return {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, units, hi, lo, hi, lo, 0, 0};
}
const Bytes kJfif300 = Jfif(1, 300);
const Bytes kJfif0 = Jfif(1, 0);
// APP0 with a 3-byte thumbnail (length 19): the density is read, the thumbnail skipped.
const Bytes kJfifThumb = {0xFF, 0xE0, 0,   19, 'J', 'F', 'I', 'F',  0,    1,   1,
                          1,    0,    200, 0,  200, 1,   1,   0xFF, 0xD9, 0xFF};
// The length 6 covers its own two bytes and the four letters, so the segment is complete but ends
// before any density field. The reader has to step over it and keep 72, not fail.
const Bytes kShortApp0 = {0xFF, 0xE0, 0, 6, 'J', 'F', 'X', 'X'};
const Bytes kComment = {0xFF, 0xFE, 0, 5, 'a', 'b', 'c'};
// Height comes before width, as in the frame header itself, while the test table lists width
// first. The length field counts 3 bytes for each component, but those bytes are not appended:
// with 3 components it says 17 and only 8 bytes follow the marker. Cases ending here succeed only
// if the reader stops after the component count.
Bytes Sof(uint8_t marker, int height, int width, int components, uint8_t precision = 8) {
    return {0xFF,
            marker,
            0,
            uint8_t(8 + 3 * components),
            precision,
            uint8_t(height >> 8),
            uint8_t(height),
            uint8_t(width >> 8),
            uint8_t(width),
            uint8_t(components)};
}
const Bytes kSos = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};

TEST(JpegHeader, ReadsSizeComponentsAndResolution) {
    struct Case {
        const char* what;
        Bytes data;
        // 1 is success, -5 means the data does not start with SOI, -4 a damaged or missing frame
        // header, and -9 a readable header with a component count or precision that is not
        // supported.
        int result;
        long width, height;
        int components, resolution;
    };
    // Densities per centimetre are multiplied by 2.54 and rounded to nearest: 118 gives 299.72, so
    // 300, and 79 gives 200.66, so 201.
    const Case cases[] = {
        {"baseline grey", Cat({kSoi, kJfif300, Sof(0xC0, 3508, 2480, 1)}), 1, 2480, 3508, 1, 300},
        {"density 0 is 72", Cat({kSoi, kJfif0, Sof(0xC0, 10, 720, 3)}), 1, 720, 10, 3, 72},
        // Density units: 0 aspect ratio only (no resolution), 1 per inch, 2 per centimetre.
        {"units 0, 1:1 aspect is 72", Cat({kSoi, Jfif(0, 1), Sof(0xC0, 825, 1800, 3)}), 1, 1800,
         825, 3, 72},
        {"units 0, density 300 is 72", Cat({kSoi, Jfif(0, 300), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1,
         72},
        {"units 1 as read", Cat({kSoi, Jfif(1, 203), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1, 203},
        {"units 2, 118 per cm is 300 dpi", Cat({kSoi, Jfif(2, 118), Sof(0xC0, 4, 4, 1)}), 1, 4, 4,
         1, 300},
        {"units 2, 79 per cm is 201 dpi", Cat({kSoi, Jfif(2, 79), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1,
         201},
        {"units 2, 1 per cm is 3 dpi", Cat({kSoi, Jfif(2, 1), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1, 3},
        {"units 2, largest density", Cat({kSoi, Jfif(2, 65535), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1,
         166459},
        {"units 2, density 0 is 72", Cat({kSoi, Jfif(2, 0), Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1, 72},
        {"no APP0 is 72", Cat({kSoi, kComment, Sof(0xC1, 5, 6, 3)}), 1, 6, 5, 3, 72},
        {"progressive SOF2, CMYK", Cat({kSoi, Sof(0xC2, 7, 9, 4)}), 1, 9, 7, 4, 72},
        {"thumbnail skipped by length", Cat({kSoi, kJfifThumb, Sof(0xC0, 2, 3, 3)}), 1, 3, 2, 3,
         200},
        {"fill bytes before a marker", Cat({kSoi, {0xFF, 0xFF}, Sof(0xC3, 1, 1, 1)}), 1, 1, 1, 1,
         72},
        {"short APP0 skipped", Cat({kSoi, kShortApp0, Sof(0xC0, 4, 4, 1)}), 1, 4, 4, 1, 72},
        {"not a JPEG", Cat({{0x89, 'P', 'N', 'G'}, Sof(0xC0, 4, 4, 1)}), -5, 0, 0, 0, 0},
        {"one byte", {0xFF}, -5, 0, 0, 0, 0},
        {"nothing after SOI", kSoi, -4, 0, 0, 0, 0},
        {"scan data before a frame header", Cat({kSoi, kJfif300, kSos, Sof(0xC0, 4, 4, 1)}), -4, 0,
         0, 0, 0},
        {"end before a frame header", Cat({kSoi, {0xFF, 0xD9}}), -4, 0, 0, 0, 0},
        {"arithmetic SOF9 only", Cat({kSoi, Sof(0xC9, 4, 4, 1), kSos}), -4, 0, 0, 0, 0},
        {"frame header cut short", Cat({kSoi, {0xFF, 0xC0, 0, 11, 8, 0}}), -4, 0, 0, 0, 0},
        {"segment longer than the data", Cat({kSoi, {0xFF, 0xE1, 0xFF, 0xF0, 1, 2, 3}}), -4, 0, 0,
         0, 0},
        {"segment length 1", Cat({kSoi, {0xFF, 0xE1, 0, 1}, Sof(0xC0, 4, 4, 1)}), -4, 0, 0, 0, 0},
        {"frame length too small", Cat({kSoi, {0xFF, 0xC0, 0, 5, 8, 0, 4, 0, 4, 1}}), -4, 0, 0, 0,
         0},
        {"APP0 density cut short", Cat({kSoi, {0xFF, 0xE0, 0, 16, 'J', 'F'}}), -4, 0, 0, 0, 0},
        {"zero width", Cat({kSoi, Sof(0xC0, 4, 0, 1)}), -4, 0, 0, 0, 0},
        {"zero components", Cat({kSoi, {0xFF, 0xC0, 0, 8, 8, 0, 4, 0, 4, 0}}), -4, 0, 0, 0, 0},
        {"five components", Cat({kSoi, Sof(0xC0, 4, 4, 5)}), -9, 0, 0, 0, 0},
        {"precision 0", Cat({kSoi, Sof(0xC0, 4, 4, 1, 0)}), -4, 0, 0, 0, 0},
        {"precision 255", Cat({kSoi, Sof(0xC1, 4, 4, 1, 255)}), -4, 0, 0, 0, 0},
        {"precision 16 in a DCT frame", Cat({kSoi, Sof(0xC2, 4, 4, 1, 16)}), -4, 0, 0, 0, 0},
        {"lossless precision 1", Cat({kSoi, Sof(0xC3, 4, 4, 1, 1)}), -4, 0, 0, 0, 0},
        {"precision 12: no 8-bit PDF image", Cat({kSoi, Sof(0xC1, 4, 4, 1, 12)}), -9, 0, 0, 0, 0},
        {"lossless precision 16", Cat({kSoi, Sof(0xC3, 4, 4, 3, 16)}), -9, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.data.data(), c.data.size());
        JpegHeader header;
        // A mismatch ends the whole test here, so later rows are not run. The trace names the
        // failing row.
        ASSERT_EQ(c.result, ReadJpegHeader(source, &header));
        // Rows that expect a failure end here, so the zeros in their remaining columns are never
        // compared.
        if (c.result != 1) continue;
        EXPECT_EQ(c.width, header.width);
        EXPECT_EQ(c.height, header.height);
        // Every row that succeeds uses the default precision of Sof, so a constant is enough.
        EXPECT_EQ(8, header.precision);
        EXPECT_EQ(c.components, header.components);
        EXPECT_EQ(c.resolution, header.resolution);
    }
}

// Every prefix of a valid header either fails cleanly or, once it holds the
// frame header, succeeds: the reader never needs bytes it was not given.
TEST(JpegHeader, EveryTruncationFailsCleanly) {
    const Bytes full = Cat({kSoi, kJfifThumb, kComment, Sof(0xC0, 33, 44, 3), kSos});
    // The last 10 is the size of what Sof returns: 2 + 21 + 7 + 10 = 40 of the 50 bytes in full.
    const size_t frameEnd = kSoi.size() + kJfifThumb.size() + kComment.size() + 10;
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        // Each prefix is its own vector of exactly this length, so the bytes cut off are not
        // sitting right behind it. Length 0 also covers an empty source, whose data pointer may be
        // null.
        const Bytes prefix(full.begin(), full.begin() + long(length));
        MemorySource source(prefix.data(), prefix.size());
        JpegHeader header;
        const int result = ReadJpegHeader(source, &header);
        if (length >= frameEnd) {
            EXPECT_EQ(1, result);
        } else {
            // Below 2 bytes SOI cannot be recognised, hence -5. Lengths 2 to 39 have SOI but not a
            // whole frame header, hence -4.
            EXPECT_EQ(length < 2 ? -5 : -4, result);
        }
    }
}

}  // namespace
}  // namespace kx72
