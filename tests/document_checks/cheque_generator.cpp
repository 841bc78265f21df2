/*
 * Draws cheques upright in millimetres, then finds each scan pixel's colour by mapping it back
 * onto the paper. MakeCheque paints two Face pictures, the top document and the one under it,
 * sizes the image from the rotated corners, and asks Paper whether the top sheet covers a pixel
 * before reading its colour through Tone. Blur, noise and the streak then follow in that order.
 * Random choices come from seeded streams, so the order of draws is part of the result: a draw
 * added, dropped or moved changes the pictures for a given seed.
 */
#include "tests/document_checks/cheque_generator.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kx72::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    uint8_t r, g, b;
};

// The track's colour never passes through Tone, so dark and light change the documents and leave
// their surroundings alone.
constexpr Rgb kTrack{18, 18, 22};

struct Design {
    Rgb paper, ink, accent;
};

constexpr std::array<Design, kDesigns> kDesignColours = {{
    {{236, 242, 252}, {40, 60, 140}, {180, 40, 50}},
    {{238, 250, 232}, {30, 100, 50}, {40, 40, 170}},
    {{250, 244, 226}, {110, 60, 30}, {20, 120, 120}},
    {{246, 246, 246}, {30, 30, 30}, {90, 90, 160}},
}};

// A small deterministic generator (the same images on every machine).
class Random {
  public:
    explicit Random(unsigned seed) : state_(seed * 2654435761u + 12345u) {}
    unsigned Next() {
        // A xorshift step, which depends on the state being 32 bits wide and unsigned, so that the
        // shifted-out bits are dropped.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Steps through 10000 even values from lo up to, but not including, hi.
    double Uniform(double lo, double hi) { return lo + (hi - lo) * (Next() % 10000) / 10000.0; }

  private:
    unsigned state_;
};

// The printed side of one cheque, upright, at the scan's resolution.
class Face {
  public:
    // The members are initialised in the order they are declared, and w_, h_ and pixels_ need
    // px_per_mm_ and d_ before them. A 175 mm width at 200 dpi is 1377.95 pixels, rounded to 1378.
    Face(int design, double width_mm, double height_mm, int dpi, double ink, unsigned seed)
        : d_(kDesignColours[static_cast<std::size_t>(design % kDesigns)]),
          px_per_mm_(dpi / 25.4),
          w_(static_cast<int>(width_mm * px_per_mm_ + 0.5)),
          h_(static_cast<int>(height_mm * px_per_mm_ + 0.5)),
          pixels_(static_cast<std::size_t>(w_) * h_, d_.paper),
          ink_(ink),
          random_(seed) {
        // Backgrounds come first because they overwrite pixels outright and would wipe out any
        // print already there.
        if (design % kDesigns == 1) Guilloche();
        if (design % kDesigns == 3) Bands();
        // Positions are taken from the right and bottom edges or as shares of the size, so the
        // layout follows documents of other sizes.
        const double W = width_mm, H = height_mm;
        Disc(14, 14, 5.5, d_.accent);
        Words(24, 7, W * 0.45, 4.0, d_.ink);    // bank name
        Words(24, 13, W * 0.35, 2.2, d_.ink);   // branch address
        Words(W - 60, 8, W - 12, 2.5, d_.ink);  // date
        Box(W - 50, 16, W - 10, 26, 0.3, d_.ink);
        Words(W - 46, 19, W - 16, 4.0, d_.ink);  // amount
        Rule(20, W * 0.7, H * 0.45, 0.25, d_.ink);
        Words(22, H * 0.45 - 5, W * 0.5, 3.5, d_.ink);  // payee
        Rule(12, W - 55, H * 0.6, 0.25, d_.ink);
        Words(14, H * 0.6 - 5, W * 0.6, 3.0, d_.ink);  // amount in words
        Signature(W - 55, H * 0.62, W - 12, H - 16);
        Codeline(15, H - 10, W * 0.72);
    }
    int width() const { return w_; }
    int height() const { return h_; }
    const Rgb& At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * w_ + x]; }

  private:
    // Clips to the face, so callers may draw past its edges. The start is cut down to a whole
    // pixel and the end rounded: the 0.25 mm rule at 36 mm on an 80 mm face at 200 dpi spans 282.5
    // to 284.4 and fills rows 282 and 283.
    void Fill(double u0, double v0, double u1, double v1, Rgb c) {
        const int x0 = std::max(0, static_cast<int>(u0 * px_per_mm_));
        const int x1 = std::min(w_, static_cast<int>(u1 * px_per_mm_ + 0.5));
        const int y0 = std::max(0, static_cast<int>(v0 * px_per_mm_));
        const int y1 = std::min(h_, static_cast<int>(v1 * px_per_mm_ + 0.5));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) pixels_[static_cast<std::size_t>(y) * w_ + x] = c;
    }
    // Uniform stays below 1, so an ink of 1 prints every stroke and 0 prints none. A number is
    // drawn either way, and backgrounds do not ask, so a blank side keeps its pattern.
    bool Printed() { return random_.Uniform(0, 1) < ink_; }
    void Rule(double u0, double u1, double v, double thick, Rgb c) {
        if (Printed()) Fill(u0, v - thick / 2, u1, v + thick / 2, c);
    }
    void Box(double u0, double v0, double u1, double v1, double t, Rgb c) {
        Rule(u0, u1, v0, t, c);
        Rule(u0, u1, v1, t, c);
        if (Printed()) Fill(u0 - t / 2, v0, u0 + t / 2, v1, c);
        if (Printed()) Fill(u1 - t / 2, v0, u1 + t / 2, v1, c);
    }
    // Lines of text as strokes: words of letters, each letter one to three bars.
    void Words(double u0, double v0, double u1, double size, Rgb c) {
        double u = u0;
        // Words of 2 to 8 letters. The position moves on even when a letter is not printed, so
        // missing ink leaves a gap instead of pulling the text together; a letter begun just
        // before u1 may run a little past it.
        while (u < u1) {
            const int letters = 2 + static_cast<int>(random_.Next() % 7);
            for (int i = 0; i < letters && u < u1; ++i) {
                const double letter = size * 0.6;
                if (Printed()) {
                    const double bar = std::max(0.25, size * 0.12);
                    Fill(u, v0, u + bar, v0 + size, c);
                    if (random_.Next() % 2) Fill(u, v0, u + letter * 0.8, v0 + bar, c);
                    if (random_.Next() % 2)
                        Fill(u + letter * 0.8 - bar, v0, u + letter * 0.8, v0 + size, c);
                    if (random_.Next() % 3 == 0)
                        Fill(u, v0 + size - bar, u + letter * 0.8, v0 + size, c);
                }
                u += letter;
            }
            u += size * 0.6;
        }
    }
    void Disc(double cu, double cv, double r, Rgb c) {
        if (!Printed()) return;
        // Half-pixel steps with strips one pixel high overlap, so no row of the disc is left out.
        // The max keeps rounding at the rim from giving sqrt a negative number.
        for (double v = cv - r; v < cv + r; v += 0.5 / px_per_mm_) {
            const double half = std::sqrt(std::max(0.0, r * r - (v - cv) * (v - cv)));
            Fill(cu - half, v, cu + half, v + 1 / px_per_mm_, c);
        }
    }
    // Printed or left out as a whole by a single draw, unlike text, which loses letters one by
    // one. The random phase gives each seed its own curve, within 0.4 of the box's height from its
    // middle.
    void Signature(double u0, double v0, double u1, double v1) {
        if (!Printed()) return;
        const double phase = random_.Uniform(0, 6);
        for (double u = u0; u < u1; u += 0.2) {
            const double v =
                (v0 + v1) / 2 + (v1 - v0) / 2.5 * std::sin(u * 0.7 + phase) * std::cos(u * 0.23);
            Fill(u, v, u + 0.5, v + 0.5, d_.ink);
        }
    }
    void Codeline(double u0, double v0, double u1) {
        const Rgb black{20, 20, 30};
        // The same three-bar shape every 3.2 mm: it puts ink where a codeline lies but gives no
        // characters to read.
        for (double u = u0; u < u1; u += 3.2) {
            if (!Printed()) continue;
            Fill(u, v0, u + 0.6, v0 + 3, black);
            Fill(u + 1.6, v0 + 1, u + 2.3, v0 + 3, black);
            Fill(u, v0 + 2.4, u + 2.3, v0 + 3, black);
        }
    }
    void Guilloche() {
        const Rgb line{static_cast<uint8_t>(d_.paper.r - 28), static_cast<uint8_t>(d_.paper.g - 22),
                       static_cast<uint8_t>(d_.paper.b - 30)};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double u = x / px_per_mm_, v = y / px_per_mm_;
                // The sine is near zero every 3.5 mm across (pi / 0.9), and the 0.12 threshold
                // makes each line about 0.27 mm wide. The inner sine makes the lines wave down the
                // page.
                if (std::fabs(std::sin((u + 6 * std::sin(v * 0.3)) * 0.9)) < 0.12)
                    pixels_[static_cast<std::size_t>(y) * w_ + x] = line;
            }
    }
    void Bands() {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                // The level runs from 0 to 16, so the grey moves softly between 230 and 246, with
                // blue 4 higher.
                const double level =
                    8 * (1 + std::sin(x / px_per_mm_ * 0.2 + y / px_per_mm_ * 0.1));
                const auto v = static_cast<uint8_t>(246 - level);
                pixels_[static_cast<std::size_t>(y) * w_ + x] = {
                    v, v, static_cast<uint8_t>(v + 4 > 255 ? 255 : v + 4)};
            }
    }

    Design d_;
    double px_per_mm_;
    int w_, h_;
    std::vector<Rgb> pixels_;
    double ink_;
    Random random_;
};

// Whether the point (u, v) of an upright W x H document is paper (not lost to a fold or
// a tear).
bool Paper(const ChequeDefects& d, double W, double H, double u, double v) {
    if (u < 0 || v < 0 || u >= W || v >= H) return false;
    if (d.fold_corner >= 0) {
        // Distances are measured from the folded corner, s along the width and t along the height,
        // so one test serves all four corners. The lost part is the triangle where the shares of
        // the two legs add to less than 1: with legs of 14 and 9 mm, a point 5 mm and 3 mm from
        // the corner gives 0.36 + 0.33 and is gone.
        const double s = d.fold_corner == 0 || d.fold_corner == 3 ? u : W - u;
        const double t = d.fold_corner <= 1 ? v : H - v;
        if (s / d.fold_along_mm + t / d.fold_across_mm < 1) return false;
    }
    if (d.tear_edge >= 0 && d.tear_depth_mm > 0) {
        const bool horizontal = d.tear_edge == 0 || d.tear_edge == 2;
        const double s = horizontal ? u - d.tear_at * W : v - d.tear_at * H;
        const double t = d.tear_edge == 0   ? v
                         : d.tear_edge == 1 ? W - u
                         : d.tear_edge == 2 ? H - v
                                            : u;
        // The bite is half an ellipse: s runs along the edge from the tear's middle and t inwards
        // from the edge. With a depth of 9 mm, a point 5 mm in at the middle gives 0 + 0.31 and is
        // lost.
        const double a = s / (d.tear_width_mm / 2), b = t / d.tear_depth_mm;
        if (a * a + b * b < 1) return false;
    }
    return true;
}

Rgb Tone(Rgb c, const ChequeDefects& d) {
    auto one = [&](uint8_t v) {
        // Dark is applied first, then light shrinks the distance to white. A level of 200 becomes
        // 70 at dark 0.35, or 244 at light 0.2; with both at 1 it is unchanged.
        double x = v * d.dark;
        x = 255 - (255 - x) * d.light;
        return static_cast<uint8_t>(std::clamp(x, 0.0, 255.0));
    };
    return {one(c.r), one(c.g), one(c.b)};
}

}  // namespace

ChequeImage MakeCheque(const ChequeRecipe& recipe) {
    const ChequeDefects& d = recipe.defects;
    Random random(recipe.seed * 7 + 3);
    const double W = recipe.width_mm, H = recipe.height_mm;
    const Face top(recipe.design, W, H, recipe.dpi, d.ink, recipe.seed);
    const Face under((recipe.design + 1) % kDesigns, W, H, recipe.dpi, d.ink, recipe.seed + 99);
    const double px_per_mm = recipe.dpi / 25.4;
    const double th = d.skew_deg * kPi / 180, cs = std::cos(th), sn = std::sin(th);
    // The documents' corners in the world (mm), centre of the top document at the origin.
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    // Turns a sheet's four corners about the origin, shifts them by (ox, oy) and widens the bounds
    // to hold them. As y points down, a positive skew turns the sheet clockwise in the picture.
    auto extend = [&](double ox, double oy) {
        for (double u : {-W / 2, W / 2})
            for (double v : {-H / 2, H / 2}) {
                const double x = ox + cs * u - sn * v, y = oy + sn * u + cs * v;
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
    };
    extend(0, 0);
    // The shift is given along the top document's own edges, so it is turned with the skew before
    // it is used in world coordinates.
    const double ux = cs * d.piggyback_dx_mm - sn * d.piggyback_dy_mm;
    const double uy = sn * d.piggyback_dx_mm + cs * d.piggyback_dy_mm;
    if (d.piggyback) extend(ux, uy);
    // The cut keeps a little track around the document, as the scanner's cut does.
    if (!recipe.exact_cut) {
        // Each side gets its own margin, so the document is not centred in the image. An exact cut
        // skips these four draws, which also moves the noise that follows in the same stream.
        min_x -= random.Uniform(0.3, 1.5), max_x += random.Uniform(0.3, 1.5);
        min_y -= random.Uniform(0.3, 1.5), max_y += random.Uniform(0.3, 1.5);
    }

    ChequeImage image;
    image.dpi = recipe.dpi;
    image.channels = recipe.colour ? 3 : 1;
    image.width = static_cast<int>((max_x - min_x) * px_per_mm);
    image.height = static_cast<int>((max_y - min_y) * px_per_mm);
    // The world's origin is the top document's centre, so its pixel position is just the distance
    // from the cut's left and top edges.
    image.doc_centre_x = -min_x * px_per_mm;
    image.doc_centre_y = -min_y * px_per_mm;
    std::vector<Rgb> rgb(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const double wy = min_y + (y + 0.5) / px_per_mm;
        for (int x = 0; x < image.width; ++x) {
            const double wx = min_x + (x + 0.5) / px_per_mm;
            // The inverse rotation, taken at the pixel's centre, then moved so that (0, 0) is the
            // document's top-left corner. Going from image to paper gives every pixel a colour,
            // with no holes from the turn.
            const double u = cs * wx + sn * wy + W / 2, v = -sn * wx + cs * wy + H / 2;
            Rgb c = kTrack;
            if (Paper(d, W, H, u, v)) {
                // The face's size is rounded and may lose a part pixel: 100 mm at 200 dpi is
                // 787.4, kept as 787, so a point at 99.99 mm would index column 787. The min holds
                // it at 786.
                c = Tone(top.At(std::min(top.width() - 1, static_cast<int>(u * px_per_mm)),
                                std::min(top.height() - 1, static_cast<int>(v * px_per_mm))),
                         d);
            } else if (d.piggyback) {
                // Reached wherever the top sheet is absent, so the lower sheet also shows through
                // the top one's fold or tear. It has neither of its own, only the size limits.
                const double u2 = u - d.piggyback_dx_mm, v2 = v - d.piggyback_dy_mm;
                if (u2 >= 0 && v2 >= 0 && u2 < W && v2 < H)
                    c = Tone(
                        under.At(std::min(under.width() - 1, static_cast<int>(u2 * px_per_mm)),
                                 std::min(under.height() - 1, static_cast<int>(v2 * px_per_mm))),
                        d);
            }
            rgb[static_cast<std::size_t>(y) * image.width + x] = c;
        }
    }
    if (d.blur > 1) {
        std::vector<Rgb> out(rgb.size());
        auto pass = [&](bool horizontal) {
            const int r = d.blur;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) {
                    int sr = 0, sg = 0, sb = 0, n = 0;
                    // The window holds exactly r pixels: -3 to 2 for a width of 6, -2 to 2 for 5.
                    // Near the border only the pixels inside are counted, so the average does not
                    // darken there; k = 0 is always inside, which keeps n above zero.
                    for (int k = -(r / 2); k < r - r / 2; ++k) {
                        const int xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                        if (xx < 0 || yy < 0 || xx >= image.width || yy >= image.height) continue;
                        const Rgb& p = rgb[static_cast<std::size_t>(yy) * image.width + xx];
                        sr += p.r, sg += p.g, sb += p.b, ++n;
                    }
                    out[static_cast<std::size_t>(y) * image.width + x] = {
                        static_cast<uint8_t>(sr / n), static_cast<uint8_t>(sg / n),
                        static_cast<uint8_t>(sb / n)};
                }
            // Results go to a second buffer so that no average reads pixels already blurred, and
            // the swap feeds the first pass to the second. A horizontal and a vertical pass
            // together make a square blur.
            rgb.swap(out);
        };
        pass(true);
        pass(false);
    }
    image.pixels.resize(rgb.size() * image.channels);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // Sensor noise of a couple of levels.
        const int noise = static_cast<int>(random.Next() % 5) - 2;
        auto level = [noise](int v) { return static_cast<uint8_t>(std::clamp(v + noise, 0, 255)); };
        const Rgb& c = rgb[i];
        if (recipe.colour) {
            image.pixels[3 * i] = level(c.r);
            image.pixels[3 * i + 1] = level(c.g);
            image.pixels[3 * i + 2] = level(c.b);
        } else {
            // The weights add up to 256, so the shift by 8 divides them out and white stays at
            // 255.
            image.pixels[i] = level((c.r * 77 + c.g * 150 + c.b * 29) >> 8);
        }
    }
    // Drawn last so that the column keeps exactly one level, untouched by noise or blur, over
    // document and track alike.
    if (d.streak_column >= 0)
        for (int y = 0; y < image.height; ++y)
            for (int x = d.streak_column; x < d.streak_column + d.streak_width && x < image.width;
                 ++x)
                for (int k = 0; k < image.channels; ++k)
                    image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels +
                                 k] = static_cast<uint8_t>(d.streak_level);
    return image;
}

bool WriteTiff(const ChequeImage& image, const char* path) {
    TIFF* tiff = TIFFOpen(path, "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 image.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    bool ok = true;
    for (int y = 0; y < image.height && ok; ++y)
        ok = TIFFWriteScanline(tiff,
                               const_cast<uint8_t*>(image.pixels.data()) +
                                   static_cast<std::size_t>(y) * image.width * image.channels,
                               y, 0) == 1;
    TIFFClose(tiff);
    return ok;
}

}  // namespace kx72::test
