/*
 * Turns one side's raw scan lines into a grey or RGB image at a requested resolution.
 * PlanConversion works out the sizes first, and ManageImg checks the caller's buffer against that
 * plan before it touches a pixel. The data then passes an assembly step, which reverses the row
 * order and may mirror or double pixels, and for some resolutions a reduction in place or an
 * expansion out of a work buffer. Tone tables go on raw lines for grey and for colour up to 300
 * dpi, on expanded rows for interpolated colour. The memcpy functions run single steps without
 * tables.
 */
#include "scanner_lib/imaging/convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/imaging/lut_kernels.h"
#include "scanner_lib/imaging/row_kernels.h"
#include "scanner_lib/imaging/tone_tables.h"

namespace kx72 {
namespace {

// Writes "<name> IN" on construction and "<name> OUT" on destruction (level 7).
class StepTrace {
  public:
    // Only the pointer is kept, so `out_text` must outlive the object; the callers here pass
    // string literals.
    StepTrace(const char* in_text, const char* out_text) : out_text_(out_text) {
        TraceText(TL_STEP, in_text);
    }
    ~StepTrace() { TraceText(TL_STEP, out_text_); }
    // A copy would write a second OUT line for one IN line, so copying is ruled out.
    StepTrace(const StepTrace&) = delete;
    StepTrace& operator=(const StepTrace&) = delete;

  private:
    const char* out_text_;
};

// Adding as unsigned keeps the carry of two bytes, and halves round down: 10 and 15 give 25 >> 1 =
// 12.
inline uint8_t Avg2(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a + b) >> 1);
}
// One shift over the whole sum rounds once. Two nested Avg2 calls can differ: 0, 1, 1, 2 give 4 >>
// 2 = 1 here, but Avg2(0, 1) = 0 and Avg2(1, 2) = 1 would average to 0.
inline uint8_t Avg4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<uint8_t>((a + b + c + d) >> 2);
}

// Tables of a conversion; null when the side's tables change nothing.
struct Tones {
    const uint8_t* grey = nullptr;  // grey images
    const uint8_t* rgb[3] = {};     // colour images, all three or none
};

// Leaves all pointers null when the side's tables are the identity; the later steps test for that
// null to skip the lookup. Grey types other than IMAGE_GREY_GREEN and IMAGE_GREY_BLUE fall to the
// red table.
Tones TonesFor(const ToneTables& tables, int side, int image_type) {
    Tones t;
    if (tables.AreIdentity(side, image_type)) return t;
    if (image_type == IMAGE_COLOUR) {
        t.rgb[0] = tables.Table(side, TONE_RED);
        t.rgb[1] = tables.Table(side, TONE_GREEN);
        t.rgb[2] = tables.Table(side, TONE_BLUE);
    } else {
        t.grey = tables.Table(side, image_type == IMAGE_GREY_GREEN  ? TONE_GREEN
                                    : image_type == IMAGE_GREY_BLUE ? TONE_BLUE
                                                                    : TONE_RED);
    }
    return t;
}

// A row-sized buffer, had once per step (never inside a pixel loop).
using RowBuffer = std::unique_ptr<uint8_t, decltype(&std::free)>;
// malloc(0) may return null, so at least one byte is requested and null can only mean failure.
// ManageImg relies on this when work_bytes is 0, as at 200 dpi.
RowBuffer AllocateRows(size_t bytes) {
    return RowBuffer(static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1)), &std::free);
}

// ---- assembly ---------------------------------------------------------------
// Each writes the trace lines of its primitive. With a table (grey) or tables
// (colour) the raw values pass through them on the way: the tables are
// applied to the raw lines before they are placed. `scratch` holds one raw
// line (grey, used only with a table) or one record and a line (colour).

void AssembleGrey(uint8_t* dst, const uint8_t* raw, size_t w, size_t n, bool mirror, bool twice,
                  const uint8_t* table, uint8_t* scratch) {
    StepTrace t(twice ? (mirror ? "memcpySpecialRotate600 IN" : "memcpySpecial600 IN")
                      : (mirror ? "memcpySpecialRotate IN" : "memcpySpecial IN"),
                twice ? (mirror ? "memcpySpecialRotate600 OUT" : "memcpySpecial600 OUT")
                      : (mirror ? "memcpySpecialRotate OUT" : "memcpySpecial OUT"));
    const size_t out_row = twice ? 2 * w : w;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* src = raw + (n - 1 - k) * w;
        uint8_t* d = dst + k * out_row;
        // At single width the lookup and the placing are one pass straight into `d`. Doubling
        // takes two: the lookup fills `scratch`, then DoubleRow reads from there. `scratch` is
        // touched only on that path, so callers without a table may pass null.
        if (table != nullptr) {
            if (!twice) {
                if (mirror) {
                    LutGreyMirrored(d, src, w, table);
                } else {
                    LutGrey(d, src, w, table);
                }
                continue;
            }
            LutGrey(scratch, src, w, table);
            src = scratch;
        }
        if (twice) {
            DoubleRow(d, src, w, mirror);
        } else if (mirror) {
            MirrorRow(d, src, w);
        } else {
            std::memcpy(d, src, w);
        }
    }
}

// A raw segment staged in `scratch`, through its table when there is one.
inline void StageSegment(uint8_t* scratch, const uint8_t* segment, size_t w, const uint8_t* table) {
    if (table != nullptr) {
        LutGrey(scratch, segment, w, table);
    } else {
        std::memcpy(scratch, segment, w);
    }
}

void AssembleColour(uint8_t* dst, const uint8_t* raw, size_t w, size_t records, bool mirror,
                    const Tones& tones, uint8_t* scratch) {
    StepTrace t(mirror ? "memcpySpecialRotateColor IN" : "memcpySpecialColor IN",
                mirror ? "memcpySpecialRotateColor OUT" : "memcpySpecialColor OUT");
    const size_t n = 2 * records;
    const size_t out_row = 3 * w;
    // The record's segments and the next record's red are staged in `scratch`, looked
    // up in the tables if any: interleaving from four short rows in cache is faster
    // than from the record's rows spread through the raw image, even with the copy.
    uint8_t* red = scratch;
    // The fifth line of `scratch`, after the four segments of a record, which is why callers
    // allocate 5 * w bytes.
    uint8_t* next_red = scratch + 4 * w;
    uint8_t* g1 = scratch + w;
    uint8_t* b = scratch + 2 * w;
    uint8_t* g2 = scratch + 3 * w;
    for (size_t j = 0; j < records; ++j) {
        const uint8_t* rec = raw + j * 4 * w;
        const bool last = j + 1 == records;
        // Only record 0 stages its own red; each later record finds it already in `red` through
        // the swap at the end of the loop.
        if (j == 0) StageSegment(red, rec, w, tones.rgb[0]);
        StageSegment(g1, rec + w, w, tones.rgb[1]);
        StageSegment(b, rec + 2 * w, w, tones.rgb[2]);
        StageSegment(g2, rec + 3 * w, w, tones.rgb[1]);
        // For the last record, rec + 4 * w is the end of the raw data, so it must not be read.
        if (!last) StageSegment(next_red, rec + 4 * w, w, tones.rgb[0]);
        // Picture line L goes to buffer row n - 1 - L.
        uint8_t* even = dst + (n - 1 - 2 * j) * out_row;
        // With 2 records n is 4: record 0 fills buffer rows 3 and 2, record 1 fills rows 1 and 0.
        uint8_t* odd = dst + (n - 2 - 2 * j) * out_row;
        InterleaveRow(even, red, g1, b, w, mirror);
        if (!last) {
            InterleaveRow(odd, next_red, g2, b, w, mirror);
        } else {
            // No following red exists for the last record, so its second line repeats the first.
            std::memcpy(odd, even, out_row);
        }
        // Exchanges the pointers, not the bytes: the red looked up for the odd line becomes the
        // next record's own red and is not looked up twice.
        std::swap(red, next_red);
    }
}

// ---- resampling -------------------------------------------------------------

template <int B>
void Reduce100(uint8_t* img, size_t w, size_t n) {
    // An odd width loses its last pixel: w = 5 keeps pixels 0 and 2. Rows round up instead: n = 5
    // writes rows 0, 2 and 4, one more than the n / 2 = 2 lines that PlanConversion reports, still
    // inside the assembled image.
    const size_t ow = w / 2;
    const size_t rows = (n + 1) / 2;
    for (size_t r = 0; r < rows; ++r) {
        // Rows and pixels must run upwards. Input offset 2 * r * w is never below output offset r
        // * ow, so a write can't destroy input that is still needed.
        const uint8_t* in = img + 2 * r * w * B;
        uint8_t* out = img + r * ow * B;
        for (size_t x = 0; x < ow; ++x) {
            for (int c = 0; c < B; ++c) out[x * B + c] = in[2 * x * B + c];
        }
    }
}

template <int B>
void Reduce500(uint8_t* img, size_t w, size_t n) {
    // Incomplete groups of six at the right edge and at the end of the rows are dropped; fewer
    // than six pixels or rows leave nothing to copy.
    const size_t groups = w / 6;
    const size_t ow = groups * 5;
    const size_t rows = (n / 6) * 5;
    for (size_t ro = 0; ro < rows; ++ro) {
        // Skips the first row of each six: output rows 0 to 4 come from input rows 1 to 5, output
        // row 5 from 6 * 1 + 0 + 1 = 7. The highest input row is 6 * (n / 6) - 1, so it stays
        // below n.
        const size_t ri = 6 * (ro / 5) + ro % 5 + 1;
        const uint8_t* in = img + ri * w * B;
        uint8_t* out = img + ro * ow * B;
        for (size_t g = 0; g < groups; ++g) {
            // Forward copy: every output byte lies at or before its input byte.
            for (int k = 0; k < 5 * B; ++k) out[g * 5 * B + k] = in[(g * 6 + 1) * B + k];
        }
    }
}

// Colour rows are finished by the tables while they are still in cache.
inline void ToneRows(uint8_t* rows, size_t pixels, const Tones& tones) {
    // Testing red is enough, because TonesFor sets all three colour tables or none. Grey
    // expansions are handed an empty Tones, so this does nothing for them.
    if (tones.rgb[0] != nullptr) LutRgb(rows, pixels, tones.rgb[0], tones.rgb[1], tones.rgb[2]);
}

// Each input row gives two output rows: the first interpolates along the row, the second also
// averages with the row that follows. Input rows 10 20 and 30 40 give 10 15 20 20, then 20 25 30
// 30. `dst` must be separate from `src`, since both input rows are read while the output is
// written.
template <int B>
void ExpandX2(uint8_t* dst, const uint8_t* src, size_t w, size_t n, const Tones& tones) {
    // The last pixel is addressed as w - 1, which would wrap to a huge index for an unsigned 0.
    if (w == 0) return;
    const size_t out_row = 2 * w * B;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* a = src + i * w * B;
        // Null marks the last input row, which has no row to average with.
        const uint8_t* b = i + 1 < n ? a + w * B : nullptr;
        uint8_t* o0 = dst + 2 * i * out_row;
        uint8_t* o1 = o0 + out_row;
        // Colour rows go eight pixels at a time where the processor allows;
        // the rest, and the last pixel, here.
        const size_t start = B == 3 ? ExpandColourPairs(o0, o1, a, b, w) : 0;
        // Stops one pixel short, because a[k + B] at the last pixel would read from the next row
        // or past the image.
        for (size_t x = start; x + 1 < w; ++x) {
            for (int c = 0; c < B; ++c) {
                const size_t k = x * B + c;
                o0[2 * x * B + c] = a[k];
                o0[(2 * x + 1) * B + c] = Avg2(a[k], a[k + B]);
            }
        }
        // The last pixel has no right neighbour, so it fills both of its output positions
        // unchanged.
        for (int c = 0; c < B; ++c) {
            const size_t k = (w - 1) * B + c;
            o0[2 * (w - 1) * B + c] = a[k];
            o0[(2 * w - 1) * B + c] = a[k];
        }
        if (b == nullptr) {
            // Tone first, copy second: the duplicate row then carries the looked-up values too. In
            // the other order it would keep untoned ones.
            ToneRows(o0, 2 * w, tones);
            std::memcpy(o1, o0, out_row);
            continue;
        }
        for (size_t x = start; x + 1 < w; ++x) {
            for (int c = 0; c < B; ++c) {
                const size_t k = x * B + c;
                o1[2 * x * B + c] = Avg2(a[k], b[k]);
                o1[(2 * x + 1) * B + c] = Avg4(a[k], a[k + B], b[k], b[k + B]);
            }
        }
        for (int c = 0; c < B; ++c) {
            const size_t k = (w - 1) * B + c;
            o1[2 * (w - 1) * B + c] = Avg2(a[k], b[k]);
            o1[(2 * w - 1) * B + c] = Avg2(a[k], b[k]);
        }
        ToneRows(o0, 4 * w, tones);  // rows 2i and 2i + 1 are adjacent
    }
}

// Horizontal expansions: after pixel x an interpolated pixel follows when
// Extra(x); rows are written at a stride of `stride` pixels and nothing of a
// row beyond its stride is written.
enum class Widen { k4of3, k5of3, k2 };

// Decides where the added pixels fall. Of input pixels 0, 1 and 2, k4of3 adds one after 0 and
// k5of3 after 0 and 2, so three become four or five.
template <Widen Mode>
constexpr bool HasExtra(size_t x) {
    if constexpr (Mode == Widen::k4of3) return x % 3 == 0;
    if constexpr (Mode == Widen::k5of3) return x % 3 != 1;
    return true;
}

// Truncates, so a width that is no multiple of 3 may get fewer places than HasExtra asks for: w =
// 4 in k4of3 gives 16 / 3 = 5, while the pixels and extras number 6.
template <Widen Mode>
constexpr size_t WidenedWidth(size_t w) {
    if constexpr (Mode == Widen::k4of3) return (w * 4) / 3;
    if constexpr (Mode == Widen::k5of3) return (w * 5) / 3;
    return 2 * w;
}

template <int B>
inline void CopyPixel(uint8_t* o, const uint8_t* p) {
    for (int c = 0; c < B; ++c) o[c] = p[c];
}
// Reads the pixel to the right of `p` as well, so `p` must not be the last pixel of its row.
template <int B>
inline void AvgPixel(uint8_t* o, const uint8_t* p) {
    for (int c = 0; c < B; ++c) o[c] = Avg2(p[c], p[c + B]);
}

// Widens each row on its own, first in unrolled groups of three input pixels, then pixel by pixel
// at the end. The unrolled branches spell out the pattern of HasExtra, so a change to one has to
// be made in both.
template <int B, Widen Mode>
void WidenRows(uint8_t* dst, const uint8_t* src, size_t w, size_t n, const Tones& tones) {
    const size_t stride = WidenedWidth<Mode>(w);
    // Groups of three input pixels whose neighbours all exist.
    const size_t safe_groups = w >= 1 ? (w - 1) / 3 : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + i * w * B;
        uint8_t* o = dst + i * stride * B;
        size_t pos = 0;
        // One pixel is always left outside the groups as right neighbour of the last one: w = 7
        // gives two groups, w = 6 only one. No bound check is needed here, as whole groups never
        // exceed the truncated stride.
        for (size_t g = 0; g < safe_groups; ++g, p += 3 * B) {
            if constexpr (Mode == Widen::k4of3) {
                CopyPixel<B>(o + pos * B, p);
                AvgPixel<B>(o + (pos + 1) * B, p);
                CopyPixel<B>(o + (pos + 2) * B, p + B);
                CopyPixel<B>(o + (pos + 3) * B, p + 2 * B);
                pos += 4;
            } else if constexpr (Mode == Widen::k5of3) {
                CopyPixel<B>(o + pos * B, p);
                AvgPixel<B>(o + (pos + 1) * B, p);
                CopyPixel<B>(o + (pos + 2) * B, p + B);
                CopyPixel<B>(o + (pos + 3) * B, p + 2 * B);
                AvgPixel<B>(o + (pos + 4) * B, p + 2 * B);
                pos += 5;
            } else {
                for (int k = 0; k < 3; ++k) {
                    CopyPixel<B>(o + (pos + 2 * k) * B, p + k * B);
                    AvgPixel<B>(o + (pos + 2 * k + 1) * B, p + k * B);
                }
                pos += 6;
            }
        }
        // The last one to three pixels, with the bound on every write.
        for (size_t x = safe_groups * 3; x < w; ++x, p += B) {
            // `pos` counts on even when nothing is written. With w = 5 in k4of3 the stride is 6:
            // pixels 0 to 3 and their extras fill positions 0 to 5, and pixel 4 at position 6 is
            // dropped rather than written into the next row.
            if (pos < stride) CopyPixel<B>(o + pos * B, p);
            ++pos;
            if (HasExtra<Mode>(x)) {
                if (pos < stride) {
                    if (x + 1 < w) {
                        AvgPixel<B>(o + pos * B, p);
                    } else {
                        CopyPixel<B>(o + pos * B, p);
                    }
                }
                ++pos;
            }
        }
        ToneRows(dst + i * stride * B, stride, tones);
    }
}

// The colour expansions, traced under their names; the tables (if any) go on
// each finished row.
enum class ColourExpansion { kX2, k300x800, k300x1000, k300x1200 };

void ExpandColour(ColourExpansion expansion, uint8_t* dst, const uint8_t* src, int32_t width,
                  int32_t rows, const Tones& tones) {
    // A zero or negative size makes both counts 0 before the cast to size_t, where a negative
    // would turn huge. The expansion then does nothing, but its trace lines still appear.
    const bool usable = width > 0 && rows > 0;
    const size_t w = usable ? size_t(width) : 0;
    const size_t n = usable ? size_t(rows) : 0;
    switch (expansion) {
        case ColourExpansion::kX2: {
            StepTrace t("memcpyExpandColorX2 IN", "memcpyExpandColorX2 OUT");
            ExpandX2<3>(dst, src, w, n, tones);
            break;
        }
        case ColourExpansion::k300x800: {
            StepTrace t("memcpyExpandColor300x800 IN", "memcpyExpandColor300x800 OUT");
            WidenRows<3, Widen::k4of3>(dst, src, w, n, tones);
            break;
        }
        case ColourExpansion::k300x1000: {
            StepTrace t("memcpyExpandColor300x1000 IN", "memcpyExpandColor300x1000 OUT");
            WidenRows<3, Widen::k5of3>(dst, src, w, n, tones);
            break;
        }
        case ColourExpansion::k300x1200: {
            StepTrace t("memcpyExpandColor300x1200 IN", "memcpyExpandColor300x1200 OUT");
            WidenRows<3, Widen::k2>(dst, src, w, n, tones);
            break;
        }
    }
}

// ---- conversion plan --------------------------------------------------------

// Raw line width from the device width w0 and the horizontal scan resolution
// (grey and colour alike).
int64_t RawWidth(int dpi, int64_t w0, int64_t g) {
    // Multiplies before dividing, in 64 bits: 1000 pixels at g = 200 for 300 dpi give 200000 / 300
    // = 666. Dividing g by 300 first would give 0.
    if (dpi == 400) return w0;
    return (w0 * g) / ((dpi == 100 || dpi == 200) ? 200 : 300);
}

// Largest image we accept: keeps every size product far inside 64 bits and the
// dimensions inside int32.
constexpr int64_t kMaxSide = 1 << 20;

}  // namespace

int PlanConversion(int scan_dpi_x, int dpi, int64_t raw_len, int image_type, int32_t device_width,
                   int real_vertical_dpi, ConversionPlan& plan) {
    // Cleared before any check, so each early return leaves an empty plan. The image type is
    // checked before the DPI, so an unhandled type gives KX_OK whatever the DPI.
    plan = ConversionPlan{};
    if (!IsHandledImageType(image_type)) return KX_OK;
    if (!IsConversionDpi(dpi)) return KX_ERR_NOT_SUPPORTED;
    const bool colour = image_type == IMAGE_COLOUR;
    const bool flag = real_vertical_dpi != 0;
    const int64_t w = RawWidth(dpi, device_width, scan_dpi_x);
    // Has to come before the divisions by w below, which need w to be at least 1.
    if (w <= 0 || w > kMaxSide || raw_len < 0) return KX_ERR_NOT_SUPPORTED;
    // A partial line or record at the end is ignored: with w = 1000, 9000 colour bytes hold 9000 /
    // 4000 = 2 whole records, so n is 4.
    int64_t n = colour ? (raw_len / (4 * w)) * 2 : raw_len / w;
    if (n > kMaxSide) return KX_ERR_NOT_SUPPORTED;

    const int64_t bpp = BytesPerPixel(image_type);
    int64_t fw = w, fl = n, stage = w * n;  // stage: largest image written to the output
    int64_t work = 0;
    switch (dpi) {
        // `stage` stays at w * n, since the full image is assembled in the output before it is
        // halved there.
        case 100:
            fw = w / 2;
            fl = n / 2;
            break;
        case 200:
        case 300:
            break;
        case 400:
            // Interpolation can't run in place, so the assembled image needs a buffer of its own,
            // apart from the output.
            work = w * n;
            if (flag) {
                fw = (w * 4) / 3;
            } else {
                fw = 2 * w;
                fl = 2 * n;
            }
            break;
        case 500:
            if (!colour) {
                // Grey lines are doubled during assembly and then reduced in the output, so the
                // intermediate image sets the size. For w = 100, n = 60 that is 12000 bytes,
                // against a final 165 x 50 = 8250.
                stage = 2 * w * n;
                fw = (2 * w / 6) * 5;
                fl = (n / 6) * 5;
            } else if (flag) {
                work = w * n;
                fw = (w * 5) / 3;
            } else {
                work = w * n;
                // The image is doubled both ways before the reduction. For w = 100, n = 60 the
                // output must hold 24000 pixels, though only 165 x 100 remain.
                stage = 4 * w * n;
                fw = (2 * w / 6) * 5;
                fl = (2 * n / 6) * 5;
            }
            break;
        default:  // 600
            fw = 2 * w;
            if (colour) {
                work = w * n;
                if (!flag) fl = 2 * n;
            }
            break;
    }
    // Covers the cases whose final image is the largest: grey at 600 dpi with w = 100, n = 60
    // starts at 6000 and is raised to 12000.
    if (fw * fl > stage) stage = fw * fl;
    plan.raw_width = static_cast<int32_t>(w);
    plan.raw_lines = static_cast<int32_t>(n);
    plan.final_width = static_cast<int32_t>(fw);
    plan.final_lines = static_cast<int32_t>(fl);
    plan.output_bytes = static_cast<size_t>(stage * bpp);
    plan.work_bytes = static_cast<size_t>(work * bpp);
    return KX_OK;
}

int ManageImg(int orientation, int side, int scan_dpi_x, int scan_dpi_y, int dpi, int64_t raw_len,
              const uint8_t* raw, uint8_t* out, size_t out_capacity, int image_type, int32_t& width,
              int32_t& lines, int real_vertical_dpi) {
    // The added table argument selects the other overload.
    return ManageImg(orientation, side, scan_dpi_x, scan_dpi_y, dpi, raw_len, raw, out,
                     out_capacity, image_type, width, lines, real_vertical_dpi,
                     ProcessToneTables());
}

int ManageImg(int orientation, int side, int scan_dpi_x, int /*scan_dpi_y*/, int dpi,
              int64_t raw_len, const uint8_t* raw, uint8_t* out, size_t out_capacity,
              int image_type, int32_t& width, int32_t& lines, int real_vertical_dpi,
              const ToneTables& tone_tables) {
    TraceText(TL_STEP, "ManageImg IN");
    // Returns with `width` and `lines` untouched, as the failure returns below also do.
    if (!IsHandledImageType(image_type)) return KX_OK;
    ConversionPlan plan;
    int rc = PlanConversion(scan_dpi_x, dpi, raw_len, image_type, width, real_vertical_dpi, plan);
    if (rc != KX_OK) return rc;
    if (orientation != ORIENT_HALF_TURN && orientation != ORIENT_LINES_ONLY) {
        return KX_ERR_NOT_SUPPORTED;
    }
    // With no complete raw line the plan needs 0 bytes, so null buffers are accepted and the
    // conversion ends with 0 lines.
    if (plan.output_bytes > 0 && (out == nullptr || out_capacity < plan.output_bytes)) {
        TraceInt2(TL_STEP, "ManageImg buffer too small", static_cast<int>(out_capacity >> 10),
                  static_cast<int>(plan.output_bytes >> 10));
        return KX_ERR_MEMORY;
    }
    if (plan.raw_lines > 0 && raw == nullptr) return KX_ERR_MEMORY;

    const size_t w = static_cast<size_t>(plan.raw_width);
    const size_t n = static_cast<size_t>(plan.raw_lines);
    const bool mirror = orientation == ORIENT_HALF_TURN;
    const bool flag = real_vertical_dpi != 0;
    const bool colour = image_type == IMAGE_COLOUR;
    const Tones tones = TonesFor(tone_tables, side, image_type);
    RowBuffer work = AllocateRows(plan.work_bytes);
    RowBuffer scratch = AllocateRows(5 * w);
    if (!work || !scratch) return KX_ERR_MEMORY;

    if (!colour) {
        // The grey tables go on the raw lines (for 100 and 500 dpi, where the
        // text applies them last, the result is the same: the reductions only
        // pick pixels).
        const bool twice = dpi == 500 || dpi == 600;
        // Only 400 dpi interpolates grey; the other resolutions assemble directly in the output,
        // and a reduction follows there in place.
        uint8_t* assembled = dpi == 400 ? work.get() : out;
        AssembleGrey(assembled, raw, w, n, mirror, twice, tones.grey, scratch.get());
        if (dpi == 100) memcpyReduce100(out, plan.raw_width, plan.raw_lines);
        if (dpi == 500) memcpyReduce500(out, 2 * plan.raw_width, plan.raw_lines);
        if (dpi == 400 && flag) {
            memcpyExpand300x400(out, assembled, plan.raw_width, plan.raw_lines);
        } else if (dpi == 400) {
            memcpyExpand400(out, assembled, plan.raw_width, plan.raw_lines);
        }
    } else if (dpi <= 300) {
        // Assembled in place; the tables go on the raw records (the 100 dpi
        // reduction only picks pixels).
        AssembleColour(out, raw, w, n / 2, mirror, tones, scratch.get());
        if (dpi == 100) memcpyReduceColor100(out, plan.raw_width, plan.raw_lines);
    } else {
        // Interpolated colour: the tables go on the finished rows.
        uint8_t* assembled = work.get();
        // Empty tables here, because ExpandColour applies them later; passing `tones` to both
        // would look each value up twice. The order matters as well: averaging looked-up values is
        // not the same as looking up an average.
        AssembleColour(assembled, raw, w, n / 2, mirror, Tones{}, scratch.get());
        // Without the flag, 400, 500 and 600 dpi all double both ways, and 500 is then cut to 5/6.
        // With it only the width grows, by 4/3, 5/3 or 2, and the line count stays.
        const ColourExpansion expansion = !flag        ? ColourExpansion::kX2
                                          : dpi == 400 ? ColourExpansion::k300x800
                                          : dpi == 500 ? ColourExpansion::k300x1000
                                                       : ColourExpansion::k300x1200;
        ExpandColour(expansion, out, assembled, plan.raw_width, plan.raw_lines, tones);
        if (dpi == 500 && !flag) {
            memcpyReduceColor500(out, 2 * plan.raw_width, 2 * plan.raw_lines);
        }
    }
    // `width` held the device width until now. A caller that reuses the variable for another
    // conversion must set it again first.
    width = plan.final_width;
    lines = plan.final_lines;
    TraceText(TL_STEP, "ManageImg OUT");
    return KX_OK;
}

// ---- named primitives ---------------------------------------------------------

void memcpySpecial(uint8_t* dst, const uint8_t* src, int32_t row_bytes, int32_t rows,
                   bool last_row_first) {
    if (row_bytes <= 0 || rows <= 0) {
        StepTrace t("memcpySpecial IN", "memcpySpecial OUT");
        return;
    }
    if (!last_row_first) {
        StepTrace t("memcpySpecial IN", "memcpySpecial OUT");
        // Rows in their own order are one contiguous block, so a single copy does; the two areas
        // must not overlap.
        std::memcpy(dst, src, static_cast<size_t>(row_bytes) * static_cast<size_t>(rows));
        return;
    }
    AssembleGrey(dst, src, static_cast<size_t>(row_bytes), static_cast<size_t>(rows), false, false,
                 nullptr, nullptr);
}

namespace {
// Guards the casts to size_t in the callers, where a negative size would become a huge count.
bool Usable(int32_t a, int32_t b) {
    return a > 0 && b > 0;
}
}  // namespace

void memcpySpecialRotate(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    if (!Usable(width, rows)) return;
    AssembleGrey(dst, src, size_t(width), size_t(rows), true, false, nullptr, nullptr);
}

void memcpySpecial600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    if (!Usable(width, rows)) return;
    AssembleGrey(dst, src, size_t(width), size_t(rows), false, true, nullptr, nullptr);
}

void memcpySpecialRotate600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    if (!Usable(width, rows)) return;
    AssembleGrey(dst, src, size_t(width), size_t(rows), true, true, nullptr, nullptr);
}

namespace {
void AssembleColourRecords(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records,
                           bool mirror) {
    if (!Usable(width, records)) return;
    const RowBuffer scratch = AllocateRows(5 * size_t(width));
    // On failure `dst` is left as it was, and only the trace tells of it, since the function
    // returns nothing.
    if (!scratch) {
        TraceText(TL_ERROR, "memcpySpecialColor: no memory for one record");
        return;
    }
    AssembleColour(dst, raw, size_t(width), size_t(records), mirror, Tones{}, scratch.get());
}
}  // namespace

void memcpySpecialColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records) {
    AssembleColourRecords(dst, raw, width, records, false);
}

void memcpySpecialRotateColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records) {
    AssembleColourRecords(dst, raw, width, records, true);
}

void memcpyReduce100(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduce100 IN", "memcpyReduce100 OUT");
    // The trace lines are written even when the size is unusable and the image stays as it is.
    if (Usable(width, rows)) Reduce100<1>(image, size_t(width), size_t(rows));
}

void memcpyReduceColor100(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduceColor100 IN", "memcpyReduceColor100 OUT");
    if (Usable(width, rows)) Reduce100<3>(image, size_t(width), size_t(rows));
}

void memcpyReduce500(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduce500 IN", "memcpyReduce500 OUT");
    if (Usable(width, rows)) Reduce500<1>(image, size_t(width), size_t(rows));
}

void memcpyReduceColor500(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduceColor500 IN", "memcpyReduceColor500 OUT");
    if (Usable(width, rows)) Reduce500<3>(image, size_t(width), size_t(rows));
}

void memcpyExpand400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpand400 IN", "memcpyExpand400 OUT");
    if (Usable(width, rows)) ExpandX2<1>(dst, src, size_t(width), size_t(rows), Tones{});
}

void memcpyExpandColorX2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    // No size check or trace here: ExpandColour does both for the colour expansions.
    ExpandColour(ColourExpansion::kX2, dst, src, width, rows, Tones{});
}

void memcpyExpand300x400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    // The device's log has always named this step "memcpyExpand400" on entry.
    StepTrace t("memcpyExpand400 IN", "memcpyExpand300x400 OUT");
    if (Usable(width, rows)) {
        WidenRows<1, Widen::k4of3>(dst, src, size_t(width), size_t(rows), Tones{});
    }
}

void memcpyExpandColor300x800(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    ExpandColour(ColourExpansion::k300x800, dst, src, width, rows, Tones{});
}

void memcpyExpandColor300x1000(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    ExpandColour(ColourExpansion::k300x1000, dst, src, width, rows, Tones{});
}

void memcpyExpandColor300x1200(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    ExpandColour(ColourExpansion::k300x1200, dst, src, width, rows, Tones{});
}

}  // namespace kx72
