#include "convert.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "result_codes.h"
#include "tone_tables.h"
#include "trace.h"

namespace kx72 {
namespace {

// Writes "<name> IN" on construction and "<name> OUT" on destruction (level 7).
class StepTrace {
  public:
    StepTrace(const char* in_text, const char* out_text) : out_text_(out_text) {
        kxTrace(TL_STEP, in_text);
    }
    ~StepTrace() { kxTrace(TL_STEP, out_text_); }
    StepTrace(const StepTrace&) = delete;
    StepTrace& operator=(const StepTrace&) = delete;

  private:
    const char* out_text_;
};

inline uint8_t Avg2(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a + b) >> 1);
}
inline uint8_t Avg4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<uint8_t>((a + b + c + d) >> 2);
}

// ---- assembly ---------------------------------------------------------------

// Reverses the byte order of one grey row (dst[x] = src[w - 1 - x]).
void MirrorRow(uint8_t* dst, const uint8_t* src, size_t w) {
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        uint64_t v;
        std::memcpy(&v, src + w - x - 8, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dst + x, &v, 8);
    }
    for (; x < w; ++x) dst[x] = src[w - 1 - x];
}

// dst[2x] = dst[2x + 1] = src[x], mirrored when Mirror.
template <bool Mirror>
void DoubleRow(uint8_t* dst, const uint8_t* src, size_t w) {
    for (size_t x = 0; x < w; ++x) {
        const uint8_t v = Mirror ? src[w - 1 - x] : src[x];
        dst[2 * x] = v;
        dst[2 * x + 1] = v;
    }
}

// One RGB picture line from three colour segments of w pixels.
template <bool Mirror>
void InterleaveRow(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t w) {
    for (size_t x = 0; x < w; ++x) {
        const size_t s = Mirror ? w - 1 - x : x;
        dst[3 * x] = r[s];
        dst[3 * x + 1] = g[s];
        dst[3 * x + 2] = b[s];
    }
}

template <bool Mirror>
void AssembleColour(uint8_t* dst, const uint8_t* raw, size_t w, size_t records) {
    const size_t n = 2 * records;
    const size_t out_row = 3 * w;
    for (size_t j = 0; j < records; ++j) {
        const uint8_t* rec = raw + j * 4 * w;
        const uint8_t* red = rec;
        const uint8_t* green1 = rec + w;
        const uint8_t* blue = rec + 2 * w;
        const uint8_t* green2 = rec + 3 * w;
        // Picture line L goes to buffer row n - 1 - L.
        uint8_t* even = dst + (n - 1 - 2 * j) * out_row;
        uint8_t* odd = dst + (n - 2 - 2 * j) * out_row;
        InterleaveRow<Mirror>(even, red, green1, blue, w);
        if (j + 1 < records) {
            InterleaveRow<Mirror>(odd, rec + 4 * w, green2, blue, w);
        } else {
            std::memcpy(odd, even, out_row);
        }
    }
}

// ---- resampling -------------------------------------------------------------

template <int B>
void Reduce100(uint8_t* img, size_t w, size_t n) {
    const size_t ow = w / 2;
    const size_t rows = (n + 1) / 2;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = img + 2 * r * w * B;
        uint8_t* out = img + r * ow * B;
        for (size_t x = 0; x < ow; ++x) {
            for (int c = 0; c < B; ++c) out[x * B + c] = in[2 * x * B + c];
        }
    }
}

template <int B>
void Reduce500(uint8_t* img, size_t w, size_t n) {
    const size_t groups = w / 6;
    const size_t ow = groups * 5;
    const size_t rows = (n / 6) * 5;
    for (size_t ro = 0; ro < rows; ++ro) {
        const size_t ri = 6 * (ro / 5) + ro % 5 + 1;
        const uint8_t* in = img + ri * w * B;
        uint8_t* out = img + ro * ow * B;
        for (size_t g = 0; g < groups; ++g) {
            // Forward copy: every output byte lies at or before its input byte.
            for (int k = 0; k < 5 * B; ++k) out[g * 5 * B + k] = in[(g * 6 + 1) * B + k];
        }
    }
}

template <int B>
void ExpandX2(uint8_t* dst, const uint8_t* src, size_t w, size_t n) {
    if (w == 0) return;
    const size_t out_row = 2 * w * B;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* a = src + i * w * B;
        uint8_t* o0 = dst + 2 * i * out_row;
        uint8_t* o1 = o0 + out_row;
        for (size_t x = 0; x + 1 < w; ++x) {
            for (int c = 0; c < B; ++c) {
                const size_t k = x * B + c;
                o0[2 * x * B + c] = a[k];
                o0[(2 * x + 1) * B + c] = Avg2(a[k], a[k + B]);
            }
        }
        for (int c = 0; c < B; ++c) {
            const size_t k = (w - 1) * B + c;
            o0[2 * (w - 1) * B + c] = a[k];
            o0[(2 * w - 1) * B + c] = a[k];
        }
        if (i + 1 == n) {
            std::memcpy(o1, o0, out_row);
            continue;
        }
        const uint8_t* b = a + w * B;
        for (size_t x = 0; x + 1 < w; ++x) {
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
    }
}

// Horizontal expansions: after pixel x an interpolated pixel follows when
// Extra(x); rows are written at a stride of `stride` pixels and nothing of a
// row beyond its stride is written.
enum class Widen { k4of3, k5of3, k2 };

template <Widen Mode>
constexpr bool HasExtra(size_t x) {
    if constexpr (Mode == Widen::k4of3) return x % 3 == 0;
    if constexpr (Mode == Widen::k5of3) return x % 3 != 1;
    return true;
}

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
template <int B>
inline void AvgPixel(uint8_t* o, const uint8_t* p) {
    for (int c = 0; c < B; ++c) o[c] = Avg2(p[c], p[c + B]);
}

template <int B, Widen Mode>
void WidenRows(uint8_t* dst, const uint8_t* src, size_t w, size_t n) {
    const size_t stride = WidenedWidth<Mode>(w);
    // Groups of three input pixels whose neighbours all exist.
    const size_t safe_groups = w >= 1 ? (w - 1) / 3 : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + i * w * B;
        uint8_t* o = dst + i * stride * B;
        size_t pos = 0;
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
    }
}

// ---- conversion plan --------------------------------------------------------

constexpr bool IsConversionDpi(int dpi) {
    return dpi == 100 || dpi == 200 || dpi == 300 || dpi == 400 || dpi == 500 || dpi == 600;
}

// Raw line width from the device width w0 and the horizontal scan resolution
// (grey and colour alike).
int64_t RawWidth(int dpi, int64_t w0, int64_t g) {
    if (dpi == 400) return w0;
    return (w0 * g) / ((dpi == 100 || dpi == 200) ? 200 : 300);
}

// Largest image we accept: keeps every size product far inside 64 bits and the
// dimensions inside int32.
constexpr int64_t kMaxSide = 1 << 20;

}  // namespace

int PlanConversion(int scan_dpi_x, int dpi, int64_t raw_len, int image_type, int32_t device_width,
                   int real_vertical_dpi, ConversionPlan& plan) {
    plan = ConversionPlan{};
    if (!IsHandledImageType(image_type)) return KXLIB_OK;
    if (!IsConversionDpi(dpi)) return KX_ERR_NOT_SUPPORTED;
    const bool colour = image_type == IMAGE_COLOUR;
    const bool flag = real_vertical_dpi != 0;
    const int64_t w = RawWidth(dpi, device_width, scan_dpi_x);
    if (w <= 0 || w > kMaxSide || raw_len < 0) return KX_ERR_NOT_SUPPORTED;
    int64_t n = colour ? (raw_len / (4 * w)) * 2 : raw_len / w;
    if (n > kMaxSide) return KX_ERR_NOT_SUPPORTED;

    const int64_t bpp = colour ? 3 : 1;
    int64_t fw = w, fl = n, stage = w * n;  // stage: largest image written to the output
    int64_t work = 0;
    switch (dpi) {
        case 100:
            fw = w / 2;
            fl = n / 2;
            break;
        case 200:
        case 300:
            break;
        case 400:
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
                stage = 2 * w * n;
                fw = (2 * w / 6) * 5;
                fl = (n / 6) * 5;
            } else if (flag) {
                work = w * n;
                fw = (w * 5) / 3;
            } else {
                work = w * n;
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
    if (fw * fl > stage) stage = fw * fl;
    plan.raw_width = static_cast<int32_t>(w);
    plan.raw_lines = static_cast<int32_t>(n);
    plan.final_width = static_cast<int32_t>(fw);
    plan.final_lines = static_cast<int32_t>(fl);
    plan.output_bytes = static_cast<size_t>(stage * bpp);
    plan.work_bytes = static_cast<size_t>(work * bpp);
    return KXLIB_OK;
}

int ManageImg(int orientation, int side, int scan_dpi_x, int /*scan_dpi_y*/, int dpi,
              int64_t raw_len, const uint8_t* raw, uint8_t* out, size_t out_capacity,
              int image_type, int32_t& width, int32_t& lines, int real_vertical_dpi) {
    kxTrace(TL_STEP, "ManageImg IN");
    if (!IsHandledImageType(image_type)) return KXLIB_OK;
    ConversionPlan plan;
    int rc = PlanConversion(scan_dpi_x, dpi, raw_len, image_type, width, real_vertical_dpi, plan);
    if (rc != KXLIB_OK) return rc;
    if (orientation != ORIENT_HALF_TURN && orientation != ORIENT_LINES_ONLY) {
        return KX_ERR_NOT_SUPPORTED;
    }
    if (plan.output_bytes > 0 && (out == nullptr || out_capacity < plan.output_bytes)) {
        TraceInt2(TL_STEP, "ManageImg buffer too small", static_cast<int>(out_capacity >> 10),
                  static_cast<int>(plan.output_bytes >> 10));
        return KX_ERR_MEMORY;
    }
    if (plan.raw_lines > 0 && raw == nullptr) return KX_ERR_MEMORY;

    std::unique_ptr<uint8_t, decltype(&std::free)> work(nullptr, &std::free);
    if (plan.work_bytes > 0) {
        work.reset(static_cast<uint8_t*>(std::malloc(plan.work_bytes)));
        if (!work) return KX_ERR_MEMORY;
    }

    const int32_t w = plan.raw_width;
    const int32_t n = plan.raw_lines;
    const bool mirror = orientation == ORIENT_HALF_TURN;
    const bool flag = real_vertical_dpi != 0;

    if (image_type != IMAGE_COLOUR) {
        switch (dpi) {
            case 100:
            case 200:
            case 300:
                if (mirror) {
                    memcpySpecialRotate(out, raw, w, n);
                } else {
                    memcpySpecial(out, raw, w, n, true);
                }
                if (dpi == 100) memcpyReduce100(out, w, n);
                break;
            case 400:
                if (mirror) {
                    memcpySpecialRotate(work.get(), raw, w, n);
                } else {
                    memcpySpecial(work.get(), raw, w, n, true);
                }
                // The tables apply before the interpolation.
                ApplyToneTables(work.get(), w, n, image_type, side);
                if (flag) {
                    memcpyExpand300x400(out, work.get(), w, n);
                } else {
                    memcpyExpand400(out, work.get(), w, n);
                }
                break;
            default:  // 500, 600
                if (mirror) {
                    memcpySpecialRotate600(out, raw, w, n);
                } else {
                    memcpySpecial600(out, raw, w, n);
                }
                if (dpi == 500) memcpyReduce500(out, 2 * w, n);
                break;
        }
        if (dpi != 400) ApplyToneTables(out, plan.final_width, plan.final_lines, image_type, side);
    } else {
        const int32_t records = n / 2;
        uint8_t* assembled = plan.work_bytes > 0 ? work.get() : out;
        if (mirror) {
            memcpySpecialRotateColor(assembled, raw, w, records);
        } else {
            memcpySpecialColor(assembled, raw, w, records);
        }
        switch (dpi) {
            case 100:
                memcpyReduceColor100(out, w, n);
                break;
            case 400:
                if (flag) {
                    memcpyExpandColor300x800(out, assembled, w, n);
                } else {
                    memcpyExpandColorX2(out, assembled, w, n);
                }
                break;
            case 500:
                if (flag) {
                    memcpyExpandColor300x1000(out, assembled, w, n);
                } else {
                    memcpyExpandColorX2(out, assembled, w, n);
                    memcpyReduceColor500(out, 2 * w, 2 * n);
                }
                break;
            case 600:
                if (flag) {
                    memcpyExpandColor300x1200(out, assembled, w, n);
                } else {
                    memcpyExpandColorX2(out, assembled, w, n);
                }
                break;
            default:  // 200, 300: assembled in place
                break;
        }
        ApplyToneTables(out, plan.final_width, plan.final_lines, image_type, side);
    }
    width = plan.final_width;
    lines = plan.final_lines;
    kxTrace(TL_STEP, "ManageImg OUT");
    return KXLIB_OK;
}

// ---- named primitives ---------------------------------------------------------

void memcpySpecial(uint8_t* dst, const uint8_t* src, int32_t row_bytes, int32_t rows,
                   bool last_row_first) {
    StepTrace t("memcpySpecial IN", "memcpySpecial OUT");
    if (row_bytes <= 0 || rows <= 0) return;
    const size_t rb = static_cast<size_t>(row_bytes);
    if (!last_row_first) {
        std::memcpy(dst, src, rb * static_cast<size_t>(rows));
        return;
    }
    for (int32_t k = 0; k < rows; ++k) {
        std::memcpy(dst + k * rb, src + static_cast<size_t>(rows - 1 - k) * rb, rb);
    }
}

void memcpySpecialRotate(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpySpecialRotate IN", "memcpySpecialRotate OUT");
    if (width <= 0 || rows <= 0) return;
    const size_t w = static_cast<size_t>(width);
    for (int32_t k = 0; k < rows; ++k) {
        MirrorRow(dst + k * w, src + static_cast<size_t>(rows - 1 - k) * w, w);
    }
}

void memcpySpecial600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpySpecial600 IN", "memcpySpecial600 OUT");
    if (width <= 0 || rows <= 0) return;
    const size_t w = static_cast<size_t>(width);
    for (int32_t k = 0; k < rows; ++k) {
        DoubleRow<false>(dst + 2 * k * w, src + static_cast<size_t>(rows - 1 - k) * w, w);
    }
}

void memcpySpecialRotate600(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpySpecialRotate600 IN", "memcpySpecialRotate600 OUT");
    if (width <= 0 || rows <= 0) return;
    const size_t w = static_cast<size_t>(width);
    for (int32_t k = 0; k < rows; ++k) {
        DoubleRow<true>(dst + 2 * k * w, src + static_cast<size_t>(rows - 1 - k) * w, w);
    }
}

void memcpySpecialColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records) {
    StepTrace t("memcpySpecialColor IN", "memcpySpecialColor OUT");
    if (width <= 0 || records <= 0) return;
    AssembleColour<false>(dst, raw, static_cast<size_t>(width), static_cast<size_t>(records));
}

void memcpySpecialRotateColor(uint8_t* dst, const uint8_t* raw, int32_t width, int32_t records) {
    StepTrace t("memcpySpecialRotateColor IN", "memcpySpecialRotateColor OUT");
    if (width <= 0 || records <= 0) return;
    AssembleColour<true>(dst, raw, static_cast<size_t>(width), static_cast<size_t>(records));
}

void memcpyReduce100(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduce100 IN", "memcpyReduce100 OUT");
    if (width <= 0 || rows <= 0) return;
    Reduce100<1>(image, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyReduceColor100(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduceColor100 IN", "memcpyReduceColor100 OUT");
    if (width <= 0 || rows <= 0) return;
    Reduce100<3>(image, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyReduce500(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduce500 IN", "memcpyReduce500 OUT");
    if (width <= 0 || rows <= 0) return;
    Reduce500<1>(image, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyReduceColor500(uint8_t* image, int32_t width, int32_t rows) {
    StepTrace t("memcpyReduceColor500 IN", "memcpyReduceColor500 OUT");
    if (width <= 0 || rows <= 0) return;
    Reduce500<3>(image, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpand400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpand400 IN", "memcpyExpand400 OUT");
    if (width <= 0 || rows <= 0) return;
    ExpandX2<1>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpandColorX2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpandColorX2 IN", "memcpyExpandColorX2 OUT");
    if (width <= 0 || rows <= 0) return;
    ExpandX2<3>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpand300x400(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    // The device's log has always named this step "memcpyExpand400" on entry.
    StepTrace t("memcpyExpand400 IN", "memcpyExpand300x400 OUT");
    if (width <= 0 || rows <= 0) return;
    WidenRows<1, Widen::k4of3>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpandColor300x800(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpandColor300x800 IN", "memcpyExpandColor300x800 OUT");
    if (width <= 0 || rows <= 0) return;
    WidenRows<3, Widen::k4of3>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpandColor300x1000(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpandColor300x1000 IN", "memcpyExpandColor300x1000 OUT");
    if (width <= 0 || rows <= 0) return;
    WidenRows<3, Widen::k5of3>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

void memcpyExpandColor300x1200(uint8_t* dst, const uint8_t* src, int32_t width, int32_t rows) {
    StepTrace t("memcpyExpandColor300x1200 IN", "memcpyExpandColor300x1200 OUT");
    if (width <= 0 || rows <= 0) return;
    WidenRows<3, Widen::k2>(dst, src, static_cast<size_t>(width), static_cast<size_t>(rows));
}

}  // namespace kx72
