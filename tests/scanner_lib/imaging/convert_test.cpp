// Conversion: every primitive against a plain model of its rule, the
// worked examples, the sizes per DPI, and the refusals.
#include "scanner_lib/imaging/convert.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/imaging/imaging_testing.h"
#include "scanner_lib/imaging/lut_kernels.h"
#include "scanner_lib/imaging/row_kernels.h"
#include "tests/scanner_lib/imaging/test_util.h"

namespace kx72 {
namespace {

using test::Bytes;
using test::RandomBytes;

// A plain model image: p(i, x, c) with rows and pixels as the rules name them.
struct Model {
    // Pixels are stored row by row with no padding, b bytes to a pixel and n rows of w pixels. The
    // buffer starts zeroed, so a byte that a model forgets to write reads as 0.
    int w, n, b;
    Bytes px;
    Model(int w_, int n_, int b_) : w(w_), n(n_), b(b_), px(size_t(w_) * n_ * b_) {}
    // Byte c of pixel x in row i. With w = 3 and b = 3, p(1, 2, 1) reads index (1 * 3 + 2) * 3 + 1
    // = 16. There is no bounds check, so callers must handle the last row and column themselves.
    unsigned p(int i, int x, int c) const { return px[(size_t(i) * w + x) * b + c]; }
    uint8_t& at(int i, int x, int c) { return px[(size_t(i) * w + x) * b + c]; }
};

// Takes the first w * n * b bytes and ignores the rest; the input must hold at least that many.
Model FromBytes(const Bytes& bytes, int w, int n, int b) {
    Model m(w, n, b);
    m.px.assign(bytes.begin(), bytes.begin() + m.px.size());
    return m;
}

// Doubles both directions. Even output rows alternate source pixels with horizontal averages, and
// odd rows hold the averages with the row below; every division rounds down. The rows 10 20 and 50
// 60 become 10 15 20 20, then 30 35 40 40, then 50 55 60 60, and that last row once more.
Model ModelExpandX2(const Model& s) {
    Model o(2 * s.w, 2 * s.n, s.b);
    for (int i = 0; i < s.n; ++i) {
        for (int x = 0; x < s.w; ++x) {
            const bool last_x = x == s.w - 1;
            for (int c = 0; c < s.b; ++c) {
                o.at(2 * i, 2 * x, c) = s.p(i, x, c);
                // The last column has no right neighbour, so its pixel is repeated instead of
                // averaged.
                o.at(2 * i, 2 * x + 1, c) =
                    last_x ? s.p(i, x, c) : (s.p(i, x, c) + s.p(i, x + 1, c)) / 2;
                // Nothing lies below the last source row, so its odd output row stays unset here
                // and is filled by the loop at the end.
                if (i == s.n - 1) continue;
                const unsigned down = (s.p(i, x, c) + s.p(i + 1, x, c)) / 2;
                o.at(2 * i + 1, 2 * x, c) = down;
                // The four values are summed before the one division. Averaging two averages
                // already rounded down can differ: for 0 1 over 1 2 the sum gives 4 / 4 = 1, while
                // the row averages 0 and 1 would give 0.
                o.at(2 * i + 1, 2 * x + 1, c) = last_x ? down
                                                       : (s.p(i, x, c) + s.p(i, x + 1, c) +
                                                          s.p(i + 1, x, c) + s.p(i + 1, x + 1, c)) /
                                                             4;
            }
        }
    }
    // The bottom row is a copy of the one above it. This also holds for a single source line,
    // where row 1 copies row 0.
    for (int x = 0; x < o.w; ++x) {
        for (int c = 0; c < s.b; ++c) o.at(o.n - 1, x, c) = o.at(o.n - 2, x, c);
    }
    return o;
}

// Emits p(x) and, where extra(x) holds, the interpolated pixel; keeps the
// first `stride` pixels of each row.
Model ModelWiden(const Model& s, int stride, const std::function<bool(int)>& extra) {
    // The stride fixes the output width, and each row must emit at least that many pixels, because
    // the copy below indexes the emitted row without a check.
    Model o(stride, s.n, s.b);
    for (int i = 0; i < s.n; ++i) {
        // The emitted row is built at its natural length first, since the number of extra pixels
        // depends on the width and on the rule passed in.
        std::vector<std::vector<unsigned>> row;
        for (int x = 0; x < s.w; ++x) {
            std::vector<unsigned> px(s.b), mid(s.b);
            for (int c = 0; c < s.b; ++c) {
                px[c] = s.p(i, x, c);
                // At the right edge there is no next pixel to average with, so an extra pixel
                // there repeats the last one.
                mid[c] = x + 1 < s.w ? (s.p(i, x, c) + s.p(i, x + 1, c)) / 2 : s.p(i, x, c);
            }
            row.push_back(px);
            if (extra(x)) row.push_back(mid);
        }
        // Cuts the surplus at the right edge. With four source pixels and extras after x % 3 == 0,
        // six pixels are emitted but the stride is 4 * 4 / 3 = 5, so the last one is dropped.
        for (int x = 0; x < stride; ++x) {
            for (int c = 0; c < s.b; ++c) o.at(i, x, c) = static_cast<uint8_t>(row[x][c]);
        }
    }
    return o;
}

// Keeps the even columns and even rows without averaging. The width rounds down and the line count
// rounds up: 7 x 7 gives 3 x 4, from columns 0, 2, 4 and rows 0, 2, 4, 6. A width of 1 gives an
// empty image.
Model ModelReduce100(const Model& s) {
    Model o(s.w / 2, (s.n + 1) / 2, s.b);
    for (int r = 0; r < o.n; ++r) {
        for (int x = 0; x < o.w; ++x) {
            for (int c = 0; c < s.b; ++c) o.at(r, x, c) = s.p(2 * r, x * 2, c);
        }
    }
    return o;
}

// Drops each row and column whose index is a multiple of 6, which leaves five out of six.
Model ModelReduce500(const Model& s) {
    std::vector<int> rows, cols;
    for (int i = 0; i < s.n; ++i) {
        if (i % 6 != 0) rows.push_back(i);
    }
    for (int x = 0; x < s.w; ++x) {
        if (x % 6 != 0) cols.push_back(x);
    }
    // Only whole groups of six count. A width of 9 keeps columns 1 to 5, 7 and 8, but the output
    // is 5 wide, so 7 and 8 go unused. Fewer than six rows or columns give an empty image.
    Model o((s.w / 6) * 5, (s.n / 6) * 5, s.b);
    for (int r = 0; r < o.n; ++r) {
        for (int x = 0; x < o.w; ++x) {
            for (int c = 0; c < s.b; ++c) o.at(r, x, c) = s.p(rows[r], cols[x], c);
        }
    }
    return o;
}

// Grey assembly: buffer row k is raw line n - 1 - k, optionally mirrored and
// with every pixel written twice.
Model ModelAssembleGrey(const Model& raw, bool mirror, bool twice) {
    const int f = twice ? 2 : 1;
    Model o(raw.w * f, raw.n, 1);
    for (int k = 0; k < raw.n; ++k) {
        for (int x = 0; x < o.w; ++x) {
            // Dividing by f makes two neighbouring output pixels share one source pixel. For a raw
            // width of 3 written twice, the sources run 0 0 1 1 2 2, or 2 2 1 1 0 0 when mirrored.
            const int src = mirror ? raw.w - 1 - x / f : x / f;
            o.at(k, x, 0) = raw.p(raw.n - 1 - k, src, 0);
        }
    }
    return o;
}

// Reports the first differing byte and stops, so one wrong image gives one failure and not
// thousands. The buffer must hold at least as many bytes as the model; bytes after that are not
// looked at.
void ExpectSame(const Model& want, const uint8_t* got, const std::string& what) {
    for (size_t k = 0; k < want.px.size(); ++k) {
        if (want.px[k] != got[k]) {
            ADD_FAILURE() << what << ": byte " << k << " is " << int(got[k]) << ", expected "
                          << int(want.px[k]);
            return;
        }
    }
}

struct Size {
    int w, n;
};
// The small sizes cover single pixels and lines, widths with each remainder modulo 3, and sizes
// just below, at and above multiples of 6, where the grouped rules change their output size.
const Size kSizes[] = {{1, 1}, {2, 1},  {3, 2},  {4, 3},  {5, 5},   {6, 6},   {7, 7},
                       {8, 2}, {9, 13}, {11, 6}, {12, 8}, {13, 12}, {67, 19}, {100, 31}};

TEST(ConvertPrimitives, ResamplingMatchesTheRules) {
    struct Case {
        const char* name;
        int b;
        // The primitives take width and line count in this order and write to a separate
        // destination.
        std::function<void(uint8_t*, const uint8_t*, int, int)> run;
        std::function<Model(const Model&)> model;
    };
    // Builds a model that widens by num thirds: 4 gives 4/3, 5 gives 5/3 and 6 doubles. The output
    // width rounds down, so 7 pixels widened by 5/3 become 11. The line count is unchanged.
    const auto widen = [](int num, std::function<bool(int)> extra) {
        return [num, extra](const Model& s) { return ModelWiden(s, (s.w * num) / 3, extra); };
    };
    const Case cases[] = {
        {"memcpyExpand400", 1, memcpyExpand400, ModelExpandX2},
        {"memcpyExpandColorX2", 3, memcpyExpandColorX2, ModelExpandX2},
        {"memcpyExpand300x400", 1, memcpyExpand300x400, widen(4, [](int x) { return x % 3 == 0; })},
        {"memcpyExpandColor300x800", 3, memcpyExpandColor300x800,
         widen(4, [](int x) { return x % 3 == 0; })},
        {"memcpyExpandColor300x1000", 3, memcpyExpandColor300x1000,
         widen(5, [](int x) { return x % 3 == 0 || x % 3 == 2; })},
        {"memcpyExpandColor300x1200", 3, memcpyExpandColor300x1200,
         widen(6, [](int) { return true; })},
    };
    for (const Case& c : cases) {
        for (const Size& s : kSizes) {
            const Bytes src = RandomBytes(size_t(s.w) * s.n * c.b, s.w * 131 + s.n);
            const Model want = c.model(FromBytes(src, s.w, s.n, c.b));
            // Exactly the documented size: a write beyond it is an overrun.
            Bytes dst(want.px.size());
            c.run(dst.data(), src.data(), s.w, s.n);
            ExpectSame(want, dst.data(),
                       std::string(c.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.n));
        }
    }
}

TEST(ConvertPrimitives, InPlaceReductionsMatchTheRules) {
    struct Case {
        const char* name;
        int b;
        // These primitives take one buffer and write the smaller image over the start of their own
        // input.
        void (*run)(uint8_t*, int32_t, int32_t);
        Model (*model)(const Model&);
    };
    const Case cases[] = {
        {"memcpyReduce100", 1, memcpyReduce100, ModelReduce100},
        {"memcpyReduceColor100", 3, memcpyReduceColor100, ModelReduce100},
        {"memcpyReduce500", 1, memcpyReduce500, ModelReduce500},
        {"memcpyReduceColor500", 3, memcpyReduceColor500, ModelReduce500},
    };
    for (const Case& c : cases) {
        for (const Size& s : kSizes) {
            Bytes img = RandomBytes(size_t(s.w) * s.n * c.b, s.w * 7 + s.n);
            // The model must be computed before the call, because the call overwrites the pixels
            // it is derived from.
            const Model want = c.model(FromBytes(img, s.w, s.n, c.b));
            c.run(img.data(), s.w, s.n);
            // Only the reduced image at the front of the buffer is compared; what remains behind
            // it is left open.
            ExpectSame(want, img.data(),
                       std::string(c.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.n));
        }
    }
}

TEST(ConvertPrimitives, GreyAssemblyOrdersAndMirrorsLines) {
    struct Case {
        const char* name;
        void (*run)(uint8_t*, const uint8_t*, int32_t, int32_t);
        bool mirror, twice;
    };
    // The lambda fixes the fifth argument of memcpySpecial so that it fits the four-argument
    // pointer the other primitives use. The two flags at the end of each entry select mirroring
    // and doubling in the model.
    const Case cases[] = {
        {"memcpySpecial(flag)",
         [](uint8_t* d, const uint8_t* s, int32_t w, int32_t n) {
             memcpySpecial(d, s, w, n, true);
         },
         false, false},
        {"memcpySpecialRotate", memcpySpecialRotate, true, false},
        {"memcpySpecial600", memcpySpecial600, false, true},
        {"memcpySpecialRotate600", memcpySpecialRotate600, true, true},
    };
    for (const Case& c : cases) {
        for (const Size& s : kSizes) {
            const Bytes src = RandomBytes(size_t(s.w) * s.n, s.w + 17 * s.n);
            const Model want = ModelAssembleGrey(FromBytes(src, s.w, s.n, 1), c.mirror, c.twice);
            // Sized from the model, so the doubling cases get a buffer twice as wide as the raw
            // line.
            Bytes dst(want.px.size());
            c.run(dst.data(), src.data(), s.w, s.n);
            ExpectSame(want, dst.data(), std::string(c.name) + " " + std::to_string(s.w));
        }
    }
    // Without its flag memcpySpecial is a plain copy (the writers use it so).
    const Bytes src = RandomBytes(30, 5);
    Bytes dst(30);
    memcpySpecial(dst.data(), src.data(), 10, 3, false);
    EXPECT_EQ(dst, src);
}

// Record j of the colour example holds red R[j], greens G1[j], G2[j], blue B[j].
TEST(ConvertPrimitives, ColourRecordsBecomeTwoLinesEach) {
    constexpr int kW = 5, kRecords = 3;
    // Each record is four segments of kW bytes, one per colour line, so three records of width 5
    // take 60 bytes.
    const Bytes raw = RandomBytes(4 * kW * kRecords, 99);
    // Finds pixel x of segment s in record j. For j = 1, s = 2, x = 3 the index is (1 * 4 + 2) * 5
    // + 3 = 33, a blue byte of the second record.
    auto seg = [&](int j, int s, int x) {
        return raw[(j * 4 + s) * kW + x];
    };  // s: 0 R, 1 G1, 2 B, 3 G2
    // Picture lines 0..5: (R0,G1_0,B0) (R1,G2_0,B0) (R1,G1_1,B1) (R2,G2_1,B1) (R2,G1_2,B2)
    // (R2,G1_2,B2)
    const int want[6][3][2] = {{{0, 0}, {0, 1}, {0, 2}}, {{1, 0}, {0, 3}, {0, 2}},
                               {{1, 0}, {1, 1}, {1, 2}}, {{2, 0}, {1, 3}, {1, 2}},
                               {{2, 0}, {2, 1}, {2, 2}}, {{2, 0}, {2, 1}, {2, 2}}};
    for (bool mirror : {false, true}) {
        // Two picture lines per record at three bytes per pixel: 5 * 2 * 3 * 3 = 90 bytes.
        Bytes out(kW * 2 * kRecords * 3);
        if (mirror) {
            memcpySpecialRotateColor(out.data(), raw.data(), kW, kRecords);
        } else {
            memcpySpecialColor(out.data(), raw.data(), kW, kRecords);
        }
        for (int line = 0; line < 6; ++line) {
            const int row = 5 - line;  // the buffer receives the lines last first
            for (int x = 0; x < kW; ++x) {
                // Mirroring reverses whole pixels within a line; the red, green, blue order inside
                // a pixel stays.
                const int sx = mirror ? kW - 1 - x : x;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(out[(row * kW + x) * 3 + c],
                              seg(want[line][c][0], want[line][c][1], sx))
                        << "line " << line << " x " << x << " byte " << c << " mirror " << mirror;
                }
            }
        }
    }
}

// ---- ManageImg ------------------------------------------------------------------

struct Converted {
    // When planning fails, only rc is meaningful: the sizes stay 0 and the buffer stays empty.
    int rc = 0;
    int32_t width = 0, lines = 0;
    Bytes out;
};

// Runs the two steps a caller needs: PlanConversion tells how large the output must be, then
// ManageImg fills a buffer of that size. Both get the same resolution, length, type, width and
// flag, since a plan for other values would not describe this conversion.
Converted Convert(int orientation, int g, int dpi, const Bytes& raw, int type, int32_t w0, int flag,
                  int side = SIDE_FRONT) {
    ConversionPlan plan;
    Converted c;
    c.rc = PlanConversion(g, dpi, static_cast<int64_t>(raw.size()), type, w0, flag, plan);
    if (c.rc != KXLIB_OK) return c;
    // A fixed fill keeps untouched bytes equal between two runs, so whole buffers can be compared
    // even where the plan is larger than the image.
    c.out.assign(plan.output_bytes, 0xA5);
    // The width goes in as the raw line width and comes back as the width of the finished image.
    c.width = w0;
    c.rc = ManageImg(orientation, side, g, 0, dpi, static_cast<int64_t>(raw.size()), raw.data(),
                     c.out.data(), c.out.size(), type, c.width, c.lines, flag);
    return c;
}

TEST(ManageImg, GreyDpi400ExampleDoublesWithInterpolation) {
    test::UseIdentityTones();
    const Bytes raw = {10, 20, 30, 50, 60, 70};
    const Converted c = Convert(ORIENT_LINES_ONLY, 200, 400, raw, IMAGE_GREY_RED, 3, 0);
    ASSERT_EQ(c.rc, KXLIB_OK);
    ASSERT_EQ(c.width, 6);
    ASSERT_EQ(c.lines, 4);
    // The lines are reversed before they are doubled, so the first output row comes from 50 60 70:
    // 50, (50 + 60) / 2 = 55, 60, 65, 70, and 70 repeated at the edge.
    const Bytes first(c.out.begin(), c.out.begin() + 6);
    EXPECT_EQ(first, (Bytes{50, 55, 60, 65, 70, 70}));
    // Rows 2 and 3, six bytes each, must be equal, because the last source line has no line below
    // it to blend with.
    EXPECT_TRUE(std::equal(c.out.begin() + 12, c.out.begin() + 18, c.out.begin() + 18));
}

TEST(ManageImg, FinalSizesPerResolution) {
    test::UseIdentityTones();
    // The input side of each case comes first, then the width and line count expected after
    // conversion.
    struct Case {
        int dpi, type, flag, g;
        int32_t w0;
        int64_t raw_len;
        int32_t want_w, want_lines;
    };
    const int C = IMAGE_COLOUR;
    // Grey data gives raw_len / w0 lines; colour data gives two lines per record of 4 * w0 bytes.
    // The 165 lines at 500 are 33 * 5: 50 records make 100 lines, doubled to 200, and 200 holds 33
    // whole groups of six. A width of 301 shows the rounding down: 301 * 4 / 3 = 401 and 301 * 5 /
    // 3 = 501.
    const Case cases[] = {
        {100, 0, 0, 200, 300, 300 * 100, 150, 50},
        {200, 1, 0, 200, 300, 300 * 100, 300, 100},
        {300, 2, 0, 300, 300, 300 * 100, 300, 100},
        {400, 0, 0, 200, 300, 300 * 100, 600, 200},
        {400, 0, 1, 300, 300, 300 * 100, 400, 100},
        {500, 0, 0, 300, 300, 300 * 600, 500, 500},
        {500, 0, 1, 300, 300, 300 * 600, 500, 500},
        {600, 0, 0, 300, 300, 300 * 100, 600, 100},
        {100, C, 0, 200, 300, 1200 * 50, 150, 50},
        {200, C, 0, 200, 300, 1200 * 50, 300, 100},
        {300, C, 1, 300, 300, 1200 * 50, 300, 100},
        {400, C, 0, 200, 300, 1200 * 50, 600, 200},
        {400, C, 1, 300, 300, 1200 * 50, 400, 100},
        {400, C, 1, 300, 301, 1204 * 50, 401, 100},
        {500, C, 0, 300, 300, 1200 * 50, 500, 165},
        {500, C, 1, 300, 300, 1200 * 50, 500, 100},
        {500, C, 1, 300, 301, 1204 * 50, 501, 100},
        {600, C, 0, 300, 300, 1200 * 50, 600, 200},
        {600, C, 1, 300, 300, 1200 * 50, 600, 100},
        // A partial line or record at the end is not used.
        {200, 0, 0, 200, 300, 300 * 100 + 299, 300, 100},
        {200, C, 0, 200, 300, 1200 * 50 + 1199, 300, 100},
    };
    for (const Case& k : cases) {
        // Mirroring moves pixels but must not change the size, so both orientations share one
        // expectation.
        for (int orientation : {0, 1}) {
            const Bytes raw = RandomBytes(static_cast<size_t>(k.raw_len), k.dpi + k.type);
            const Converted c = Convert(orientation, k.g, k.dpi, raw, k.type, k.w0, k.flag);
            ASSERT_EQ(c.rc, KXLIB_OK) << k.dpi;
            EXPECT_EQ(c.width, k.want_w)
                << "dpi " << k.dpi << " type " << k.type << " flag " << k.flag;
            EXPECT_EQ(c.lines, k.want_lines)
                << "dpi " << k.dpi << " type " << k.type << " flag " << k.flag;
        }
    }
}

TEST(ManageImg, MirrorsOnlyForOrientationZero) {
    test::UseIdentityTones();
    const Bytes raw = {1, 2, 3, 4, 5, 6};  // two lines of three
    const Converted plain = Convert(ORIENT_LINES_ONLY, 200, 200, raw, IMAGE_GREY_RED, 3, 0);
    const Converted turned = Convert(ORIENT_HALF_TURN, 200, 200, raw, IMAGE_GREY_RED, 3, 0);
    // The first scanned line is the top line: the last buffer row.
    EXPECT_EQ(plain.out, (Bytes{4, 5, 6, 1, 2, 3}));
    // A half turn reverses the line order and the pixels in each line, which for one-byte pixels
    // is the raw data read backwards.
    EXPECT_EQ(turned.out, (Bytes{6, 5, 4, 3, 2, 1}));
}

TEST(ManageImg, RefusesWhatItCannotConvert) {
    test::UseIdentityTones();
    // Enough for 16 grey lines or four colour records at width 300, so no case fails merely for
    // lack of data.
    const Bytes raw = RandomBytes(1200 * 4, 1);
    struct Case {
        const char* what;
        int orientation, dpi, type;
        int32_t w0;
        int want;
    };
    // The last two cases pair an unhandled type with a resolution or orientation that is refused
    // elsewhere. They expect success, so the type has to be judged before those other checks.
    const Case cases[] = {
        {"dpi 250 red", 1, 250, 0, 300, KX_ERR_NOT_SUPPORTED},
        {"dpi 250 green", 1, 250, 1, 300, KX_ERR_NOT_SUPPORTED},
        {"dpi 250 blue", 1, 250, 2, 300, KX_ERR_NOT_SUPPORTED},
        {"dpi 250 colour", 1, 250, 4, 300, KX_ERR_NOT_SUPPORTED},
        {"dpi 900", 0, 900, 0, 300, KX_ERR_NOT_SUPPORTED},
        {"orientation 2", 2, 200, 0, 300, KX_ERR_NOT_SUPPORTED},
        {"orientation -1", -1, 300, 4, 300, KX_ERR_NOT_SUPPORTED},
        {"line width 0", 1, 200, 0, 0, KX_ERR_NOT_SUPPORTED},
        {"type 3 is left alone", 1, 250, 3, 300, KXLIB_OK},
        {"type 5 is left alone", 2, 200, 5, 300, KXLIB_OK},
    };
    for (const Case& c : cases) {
        // ManageImg is called directly here, because Convert would stop at a failed plan and never
        // reach it. The output is four times the raw size, and its fill shows whether anything was
        // written.
        Bytes out(raw.size() * 4, 0x5A);
        // The value -7 cannot be a real line count, so finding it unchanged proves that the call
        // left the output parameter alone.
        int32_t width = c.w0, lines = -7;
        const int rc = ManageImg(c.orientation, SIDE_FRONT, 200, 200, c.dpi, int64_t(raw.size()),
                                 raw.data(), out.data(), out.size(), c.type, width, lines, 0);
        EXPECT_EQ(rc, c.want) << c.what;
        EXPECT_EQ(width, c.w0) << c.what;
        EXPECT_EQ(lines, -7) << c.what;
        EXPECT_EQ(out, Bytes(raw.size() * 4, 0x5A)) << c.what;
    }
}

TEST(ManageImg, RefusesAnOutputBufferSmallerThanItsPlan) {
    test::UseIdentityTones();
    struct Case {
        int dpi, type, flag, g;
        int32_t w0;
    };
    const Case cases[] = {{200, 0, 0, 200, 101}, {500, 0, 0, 300, 101}, {400, 4, 1, 300, 101},
                          {500, 4, 0, 300, 101}, {500, 4, 1, 300, 100}, {600, 4, 0, 300, 101}};
    for (const Case& k : cases) {
        // Twelve colour records, or 48 lines when the same bytes are read as grey.
        const Bytes raw = RandomBytes(size_t(k.w0) * 4 * 12, 3);
        ConversionPlan plan;
        ASSERT_EQ(PlanConversion(k.g, k.dpi, int64_t(raw.size()), k.type, k.w0, k.flag, plan), 1);
        const size_t final_bytes = ImageBytes(plan.final_width, plan.final_lines, k.type);
        // The plan may ask for more room than the finished image takes. A caller must therefore
        // allocate output_bytes and not a size worked out from the final width and lines.
        EXPECT_GE(plan.output_bytes, final_bytes);
        // One byte short is the tightest failing case; the refusal has to come before the first
        // write.
        Bytes out(plan.output_bytes - 1, 0x11);
        int32_t width = k.w0, lines = 0;
        EXPECT_EQ(ManageImg(1, SIDE_REAR, k.g, 0, k.dpi, int64_t(raw.size()), raw.data(),
                            out.data(), out.size(), k.type, width, lines, k.flag),
                  KX_ERR_MEMORY)
            << k.dpi;
        EXPECT_EQ(out, Bytes(plan.output_bytes - 1, 0x11)) << "nothing written";
        // A missing buffer of size 0 is reported with the same code as one that is too small.
        EXPECT_EQ(ManageImg(1, SIDE_REAR, k.g, 0, k.dpi, int64_t(raw.size()), raw.data(), nullptr,
                            0, k.type, width, lines, k.flag),
                  KX_ERR_MEMORY);
    }
}

// The grey tables apply to the lines before any interpolation, the colour
// tables to the final image; a non-linear table tells the two apart.
TEST(ManageImg, ToneTablesApplyAtTheirStage) {
    // Maps 0 to 0, 100 to 39 and 200 to 156. Because the curve is not straight, averaging before
    // it and averaging after it give different results.
    auto square = [](int v) { return v * v / 255; };
    AdjustRecord records[ADJ_COUNT] = {};
    for (int k = ADJ_FR; k <= ADJ_BB; ++k) records[k] = test::ExplicitRecord(square);
    // The tables are shared state that the later ManageImg calls read, so the test puts the
    // identity tables back at its end.
    BuildToneTables(records);

    const Bytes grey = {0, 200};  // one line of two pixels
    const Converted g = Convert(ORIENT_LINES_ONLY, 200, 400, grey, IMAGE_GREY_RED, 2, 0);
    ASSERT_EQ(g.rc, KXLIB_OK);
    // Table first gives (0 + 156) / 2 = 78; interpolating first would give the table value of 100,
    // which is 39.
    EXPECT_EQ(g.out[1], (square(0) + square(200)) / 2);

    // Each of R, G1 and B holds the pair 0, 200. G2 stays zero; with a single record the second
    // picture line repeats the first, so G2 does not show in the result.
    Bytes colour(8);  // one record of width 2: R, G1, B, G2
    colour[0] = 0, colour[1] = 200, colour[2] = 0, colour[3] = 200, colour[4] = 0, colour[5] = 200;
    const Converted c = Convert(ORIENT_LINES_ONLY, 200, 400, colour, IMAGE_COLOUR, 2, 0);
    ASSERT_EQ(c.rc, KXLIB_OK);
    // Bytes 3 to 5 are the interpolated second pixel. Here the average 100 is formed first and
    // then mapped to 39, the reverse of the grey order.
    for (int byte = 0; byte < 3; ++byte) EXPECT_EQ(c.out[3 + byte], square(100)) << byte;

    // At 300 the width stays as it is, so the table values appear directly with no blending.
    const Converted plain = Convert(ORIENT_LINES_ONLY, 300, 300, grey, IMAGE_GREY_BLUE, 2, 0);
    EXPECT_EQ(plain.out, (Bytes{uint8_t(square(0)), uint8_t(square(200))}));
    test::UseIdentityTones();
}

// The look-up and row kernels chosen at run time give the same image as the plain ones:
// every DPI, both orientations and vertical flags, grey and colour, over widths
// around the vector steps (odd ones among them), with non-linear tables.
TEST(ManageImg, VectorAndPlainKernelsGiveTheSameImage) {
    AdjustRecord records[ADJ_COUNT] = {};
    for (int k = ADJ_FR; k <= ADJ_BB; ++k) {
        // The offset gives each record its own curve, so a kernel that reads the wrong table
        // changes the image. The mask keeps the values within a byte by wrapping round.
        records[k] = test::ExplicitRecord([k](int v) { return (v * v / 255 + 37 * k) & 0xFF; });
    }
    BuildToneTables(records);
    const int32_t widths[] = {1, 3, 21, 63, 64, 65, 127, 129, 255, 301};
    struct Kind {
        int type, g;
    };
    const Kind kinds[] = {{IMAGE_GREY_RED, 200}, {IMAGE_GREY_GREEN, 300}, {IMAGE_COLOUR, 300}};
    for (int32_t w0 : widths) {
        for (const Kind& k : kinds) {
            const bool colour = k.type == IMAGE_COLOUR;
            // Five colour records, or 13 grey lines; 13 is odd and leaves a remainder after two
            // groups of six, so the row reductions meet an incomplete end.
            const Bytes raw = RandomBytes(size_t(w0) * (colour ? 4 * 5 : 13), uint32_t(w0));
            for (int dpi : {100, 200, 300, 400, 500, 600}) {
                for (int orientation : {ORIENT_HALF_TURN, ORIENT_LINES_ONLY}) {
                    for (int flag : {0, 1}) {
                        SCOPED_TRACE(testing::Message() << "w0 " << w0 << " type " << k.type
                                                        << " dpi " << dpi << " orientation "
                                                        << orientation << " flag " << flag);
                        // The kernel choice is not an argument of Convert but a setting that stays
                        // in force, so it must be set before each of the two runs.
                        imaging::testing::LimitLutKernels(LutKernels::kPortable);
                        imaging::testing::SetVectorRowsAllowed(false);
                        const Converted plain = Convert(orientation, k.g, dpi, raw, k.type, w0, flag);
                        imaging::testing::SetVectorLutAllowed(true);
                        imaging::testing::SetVectorRowsAllowed(true);
                        const Converted vector =
                            Convert(orientation, k.g, dpi, raw, k.type, w0, flag);
                        // The codes must agree but need not be success, so a combination that is
                        // refused has to be refused by both kernel sets.
                        ASSERT_EQ(plain.rc, vector.rc);
                        EXPECT_EQ(plain.width, vector.width);
                        EXPECT_EQ(plain.lines, vector.lines);
                        // Compares the whole planned buffer, including bytes outside the final
                        // image, so the kernels must also agree on what they leave there.
                        EXPECT_EQ(plain.out, vector.out);
                    }
                }
            }
        }
    }
    // Lifts the limits and restores the identity tables, so that tests running later do not
    // inherit this setup.
    imaging::testing::SetVectorLutAllowed(true);
    imaging::testing::SetVectorRowsAllowed(true);
    test::UseIdentityTones();
}

}  // namespace
}  // namespace kx72
