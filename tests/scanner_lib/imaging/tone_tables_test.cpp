// Tone tables: building from the adjust records, the curve, and applying
// per side and image type with both look-up kernels.
#include "scanner_lib/imaging/tone_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scanner_lib/imaging/imaging_testing.h"
#include "scanner_lib/imaging/lut_kernels.h"
#include "scanner_lib/imaging/side_image.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

using test::Bytes;

AdjustRecord Curve(int y1, int y2, double k1, double k2, double k3) {
    AdjustRecord r;
    r.mode = 2;
    r.Y1 = y1;
    r.Y2 = y2;
    r.K1 = k1;
    r.K2 = k2;
    r.K3 = k3;
    return r;
}

Bytes TableOf(int side, ToneChannel channel) {
    const uint8_t* t = ToneTable(side, channel);
    return Bytes(t, t + 256);
}

Bytes Identity() {
    Bytes b(256);
    for (int v = 0; v < 256; ++v) b[v] = static_cast<uint8_t>(v);
    return b;
}

const int kSides[] = {SIDE_FRONT, SIDE_REAR};
const ToneChannel kChannels[] = {TONE_RED, TONE_GREEN, TONE_BLUE};

TEST(ToneCurve, DefaultCurveEntries) {
    uint8_t t[256];
    ToneCurve(Curve(80, 80, 1.5, 1.5, 1.5), t);
    EXPECT_EQ(t[40], 28);    // trunc(40^1.5 / 80^0.5)
    EXPECT_EQ(t[80], 80);    // the break point stays in place
    EXPECT_EQ(t[200], 224);  // trunc(255 - 55^1.5 / 175^0.5)
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    for (int v = 1; v < 80; ++v) EXPECT_LE(t[v], v) << "first segment is darker at " << v;
    for (int v = 81; v < 255; ++v) EXPECT_GE(t[v], v) << "last segment is brighter at " << v;
}

TEST(ToneCurve, SegmentEdges) {
    struct Case {
        const char* what;
        AdjustRecord record;
        int entry, want;
    };
    const Case cases[] = {
        // Y1 = 0: no first segment, the second starts at 0.
        {"Y1 0, entry 0", Curve(0, 80, 1.5, 1.5, 1.5), 0, 0},
        {"Y1 0, entry 40", Curve(0, 80, 1.5, 1.5, 1.5), 40,
         int(80 - std::pow(40.0, 1.5) / std::pow(80.0, 0.5))},
        // Y2 = 255: the third segment is entry 255 alone, with a 0 divisor;
        // the curve still ends at white.
        {"Y2 255, entry 255", Curve(80, 255, 1.5, 1.5, 1.5), 255, 255},
        {"Y2 255, entry 254", Curve(80, 255, 1.5, 1.5, 1.5), 254,
         int(255 - std::pow(1.0, 1.5) / std::pow(175.0, 0.5))},
        {"exponent 1 is straight", Curve(60, 120, 1.0, 1.0, 1.0), 77, 77},
        {"K3 = 1 with Y2 255", Curve(80, 255, 1.5, 1.5, 1.0), 255, 255},
        // Break points outside the table are held to 0..255 (here Y1 255, Y2 0:
        // the third segment covers the whole table).
        {"Y1 300 Y2 -5", Curve(300, -5, 1.5, 1.5, 1.5), 128,
         int(255 - std::pow(127.0, 1.5) / std::pow(255.0, 0.5))},
        {"Y1 -5", Curve(-5, 80, 1.5, 1.5, 1.5), 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t t[256];
        ToneCurve(c.record, t);
        EXPECT_EQ(t[c.entry], c.want) << c.what;
    }
}

TEST(ToneTables, BuildFromRecords) {
    const auto base = test::ExplicitRecord([](int v) { return 255 - v; });
    const auto curve = Curve(80, 80, 1.5, 1.5, 1.5);
    uint8_t curve_table[256];
    ToneCurve(curve, curve_table);
    const Bytes curve_bytes(curve_table, curve_table + 256);
    const Bytes inverted = Bytes(base.table, base.table + 256);

    // No adjustment at all: every table is the identity.
    AdjustRecord none[ADJ_COUNT] = {};
    BuildToneTables(none);
    for (int side : kSides) {
        for (ToneChannel ch : kChannels) EXPECT_EQ(TableOf(side, ch), Identity());
    }

    // A base table and channel records that replace it (never combine).
    AdjustRecord records[ADJ_COUNT] = {};
    records[ADJ_ALL] = base;
    records[ADJ_FR] = curve;  // curve alone
    records[ADJ_BG] = test::ExplicitRecord([](int v) { return v / 2; });
    records[ADJ_BB].mode = 7;  // unknown mode: like 0
    BuildToneTables(records);
    EXPECT_EQ(TableOf(SIDE_FRONT, TONE_RED), curve_bytes);
    EXPECT_EQ(TableOf(SIDE_FRONT, TONE_GREEN), inverted);
    EXPECT_EQ(TableOf(SIDE_FRONT, TONE_BLUE), inverted);
    EXPECT_EQ(TableOf(SIDE_REAR, TONE_RED), inverted);
    EXPECT_EQ(TableOf(SIDE_REAR, TONE_GREEN)[101], 50);
    EXPECT_EQ(TableOf(SIDE_REAR, TONE_BLUE), inverted);

    // A curve as the base table goes to every channel without a record.
    AdjustRecord curved_base[ADJ_COUNT] = {};
    curved_base[ADJ_ALL] = curve;
    BuildToneTables(curved_base);
    EXPECT_EQ(TableOf(SIDE_REAR, TONE_BLUE), curve_bytes);
    test::UseIdentityTones();
}

// Distinct constant tables show which table each byte went through.
TEST(ToneTables, ApplyUsesTheSideAndTypeTables) {
    AdjustRecord records[ADJ_COUNT] = {};
    const int marks[ADJ_COUNT] = {0, 11, 22, 33, 44, 55, 66};  // FR FG FB BR BG BB
    for (int k = ADJ_FR; k <= ADJ_BB; ++k) {
        records[k] = test::ExplicitRecord([&](int) { return marks[k]; });
    }
    BuildToneTables(records);
    struct Case {
        int side, type;
        Bytes want;  // the first pixel (three bytes for colour)
    };
    const Case cases[] = {
        {SIDE_FRONT, IMAGE_GREY_RED, {11}},
        {SIDE_FRONT, IMAGE_GREY_GREEN, {22}},
        {SIDE_FRONT, IMAGE_GREY_BLUE, {33}},
        {SIDE_FRONT, IMAGE_COLOUR, {11, 22, 33}},
        {SIDE_REAR, IMAGE_GREY_RED, {44}},
        {SIDE_REAR, IMAGE_GREY_GREEN, {55}},
        {SIDE_REAR, IMAGE_GREY_BLUE, {66}},
        {SIDE_REAR, IMAGE_COLOUR, {44, 55, 66}},
        {SIDE_FRONT, 3, {11}},  // any other type: the red table
    };
    for (bool vector : {true, false}) {
        imaging::testing::SetVectorLutAllowed(vector);
        for (const Case& c : cases) {
            const int bpp = BytesPerPixel(c.type);
            constexpr int kW = 37, kLines = 3;
            Bytes img = test::RandomBytes(kW * kLines * bpp, 8);
            ApplyToneTables(img.data(), kW, kLines, c.type, c.side);
            for (size_t k = 0; k < img.size(); ++k) {
                ASSERT_EQ(img[k], c.want[k % bpp]) << "side " << c.side << " type " << c.type
                                                   << " byte " << k << " vector " << vector;
            }
            Bytes untouched = test::RandomBytes(kW * bpp, 9);
            const Bytes before = untouched;
            ApplyToneTables(untouched.data(), kW, 0, c.type, c.side);
            ApplyToneTables(untouched.data(), kW, -1, c.type, c.side);
            EXPECT_EQ(untouched, before) << "no lines, no change";
        }
    }
    imaging::testing::SetVectorLutAllowed(true);
    test::UseIdentityTones();
}

// Both kernels agree with a per-byte look-up for random tables, every length
// around the vector widths and every start alignment.
TEST(ToneTables, KernelsMatchPerByteLookUp) {
    const Bytes r = test::RandomBytes(256, 1), g = test::RandomBytes(256, 2),
                b = test::RandomBytes(256, 3);
    for (LutKernels kernels :
         {LutKernels::kAvx512Vbmi, LutKernels::kAvx512Bw, LutKernels::kPortable}) {
        imaging::testing::LimitLutKernels(kernels);
        const int vector = static_cast<int>(kernels);
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(16), size_t(63), size_t(64),
                             size_t(65), size_t(200), size_t(1000)}) {
            for (size_t offset : {size_t(0), size_t(1), size_t(5)}) {
                const Bytes src = test::RandomBytes(count * 3 + offset, uint32_t(count + offset));
                Bytes grey = src, rgb = src, copied(src.size(), 0);
                LutGrey(grey.data() + offset, grey.data() + offset, count, r.data());
                LutGrey(copied.data() + offset, src.data() + offset, count, r.data());
                for (size_t k = 0; k < count; ++k) {
                    ASSERT_EQ(copied[offset + k], r[src[offset + k]]) << "into another buffer";
                }
                LutRgb(rgb.data() + offset, count, r.data(), g.data(), b.data());
                for (size_t k = 0; k < src.size(); ++k) {
                    const bool in = k >= offset && k < offset + count;
                    ASSERT_EQ(grey[k], in ? r[src[k]] : src[k])
                        << count << " " << k << " " << vector;
                    const bool in3 = k >= offset && k < offset + 3 * count;
                    const Bytes& t = (k - offset) % 3 == 0 ? r : ((k - offset) % 3 == 1 ? g : b);
                    ASSERT_EQ(rgb[k], in3 ? t[src[k]] : src[k])
                        << count << " " << k << " " << vector;
                }
            }
        }
    }
    imaging::testing::SetVectorLutAllowed(true);
}

// The mirrored look-up, every kernel, every length around the vector width and
// start alignment; nothing outside the row is written.
TEST(ToneTables, MirroredLookUpMatchesPerByteLookUp) {
    const Bytes t = test::RandomBytes(256, 4);
    for (LutKernels kernels : {LutKernels::kAvx512Vbmi, LutKernels::kPortable}) {
        imaging::testing::LimitLutKernels(kernels);
        for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(63), size_t(64), size_t(65),
                             size_t(127), size_t(128), size_t(129), size_t(1001), size_t(2066)}) {
            for (size_t offset : {size_t(0), size_t(1), size_t(7)}) {
                const Bytes src = test::RandomBytes(count + offset, uint32_t(count * 7 + offset));
                Bytes dst(count + 2 * offset + 2, 0xA5);
                LutGreyMirrored(dst.data() + offset + 1, src.data() + offset, count, t.data());
                for (size_t k = 0; k < dst.size(); ++k) {
                    const bool in = k > offset && k <= offset + count;
                    const uint8_t want = in ? t[src[offset + count - (k - offset)]] : 0xA5;
                    ASSERT_EQ(dst[k], want) << count << " " << offset << " " << k << " kernels "
                                            << static_cast<int>(kernels);
                }
            }
        }
    }
    imaging::testing::SetVectorLutAllowed(true);
}

}  // namespace
}  // namespace kx72
