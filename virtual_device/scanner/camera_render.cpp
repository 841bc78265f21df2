/*
 * Works backwards from the camera: for each pixel to be sent it finds the spot on the track in
 * millimetres, turns that spot back onto the upright document and asks the picture for its colour
 * there. RenderSide first derives the outline, line width and line count from the setup, then
 * fills either grey lines or four-line colour records through one shared pixel lookup. Margins,
 * skew, mirroring and the streak are settled in that lookup and its position table, so both
 * formats treat them alike.
 */
#include "virtual_device/scanner/camera_render.h"

#include <algorithm>
#include <cmath>

namespace kx72::virt {
namespace {

uint8_t Grey(const Rgb& c, int light) {
    switch (light) {
        case 1:
            return c.r;
        case 2:
            return c.g;
        case 3:
            return c.b;
        default:
            // The weights add up to 256, so the shift by 8 keeps the full range: white gives 255 *
            // 256 >> 8 = 255.
            return static_cast<uint8_t>((c.r * 77 + c.g * 150 + c.b * 29) >> 8);
    }
}

uint8_t Gain(uint8_t v, int brightness) {
    // Capped because a brightness above 128 can exceed a byte: 200 at brightness 192 gives 300,
    // stored as 255.
    return static_cast<uint8_t>(std::min(255, v * brightness / 128));
}

}  // namespace

void TurnedExtent(double width_mm, double height_mm, double skew_deg, double* across_mm,
                  double* along_mm) {
    // The sign is dropped because a turn either way covers the same outline: 200 x 80 mm at 3 or
    // -3 degrees is about 203.9 mm across.
    const double turn = std::fabs(skew_deg) * 3.14159265358979323846 / 180;
    *across_mm = width_mm * std::cos(turn) + height_mm * std::sin(turn);
    *along_mm = width_mm * std::sin(turn) + height_mm * std::cos(turn);
}

uint16_t CameraLineWidth(double width_mm, int horizontal_dpi) {
    return static_cast<uint16_t>(std::min(width_mm + 2 * kTrackMarginMm, kMaxLineMm) *
                                 horizontal_dpi / 25.4);
}

RawSide RenderSide(const SidePicture& picture, double width_mm, double height_mm,
                   const CameraSetup& setup) {
    double across_mm = width_mm, along_mm = height_mm;
    TurnedExtent(width_mm, height_mm, setup.skew_deg, &across_mm, &along_mm);
    const double length_mm = std::min(along_mm + 2 * kTrackMarginMm, kMaxLengthMm);
    // Picture lines: grey at the vertical resolution, colour at half of it.
    const int picture_dpi = setup.colour ? setup.vertical_dpi / 2 : setup.vertical_dpi;
    const int width =
        CameraLineWidth(setup.line_mm > 0 ? setup.line_mm : across_mm, setup.horizontal_dpi);
    const int lines = std::max(1, static_cast<int>(length_mm * picture_dpi / 25.4));
    const int brightness = setup.brightness > 0 ? setup.brightness : 128;
    const double turn = setup.skew_deg * 3.14159265358979323846 / 180;
    const double cosine = std::cos(turn), sine = std::sin(turn);

    // Millimetre position of every camera pixel from the outline's left, in the order the
    // camera sends them.
    std::vector<double> x_mm(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        // Mirroring only changes which column a sent pixel looks at; positions stay in document
        // millimetres, so the lookup below needs no mirrored case.
        const int column = setup.mirrored ? width - 1 - i : i;
        x_mm[static_cast<std::size_t>(i)] =
            (column + 0.5) * 25.4 / setup.horizontal_dpi - kTrackMarginMm;
    }
    auto pixel = [&](int line, int i) {
        double x = x_mm[static_cast<std::size_t>(i)];
        double y = (line + 0.5) * 25.4 / picture_dpi - kTrackMarginMm;
        if (turn != 0) {
            // From the outline's centre, turned back onto the upright document.
            const double dx = x - across_mm / 2, dy = y - along_mm / 2;
            x = cosine * dx + sine * dy + width_mm / 2;
            y = -sine * dx + cosine * dy + height_mm / 2;
        }
        // Tested before the track colour so that the streak also crosses the margins. The index
        // counts in sending order, so it names the same sensor pixel whether or not the line is
        // mirrored.
        if (i == setup.streak_pixel)
            return Rgb{setup.streak_level, setup.streak_level, setup.streak_level};
        if (x < 0 || y < 0 || x >= width_mm || y >= height_mm) return kTrackColour;
        return picture.At(x, y);
    };

    RawSide raw;
    raw.pixels_per_line = static_cast<uint16_t>(width);
    const auto w = static_cast<std::size_t>(width);
    if (!setup.colour) {
        raw.unit_bytes = static_cast<uint32_t>(w);
        raw.data.resize(w * static_cast<std::size_t>(lines));
        for (int line = 0; line < lines; ++line) {
            uint8_t* out = raw.data.data() + w * static_cast<std::size_t>(line);
            for (int i = 0; i < width; ++i)
                out[i] = Gain(Grey(pixel(line, i), setup.light), brightness);
        }
        return raw;
    }
    const int records = (lines + 1) / 2;
    raw.unit_bytes = static_cast<uint32_t>(4 * w);
    raw.data.resize(4 * w * static_cast<std::size_t>(records));
    for (int j = 0; j < records; ++j) {
        uint8_t* red = raw.data.data() + 4 * w * static_cast<std::size_t>(j);
        uint8_t* green1 = red + w;
        uint8_t* blue = green1 + w;
        uint8_t* green2 = blue + w;
        const int second = std::min(2 * j + 1, lines - 1);
        for (int i = 0; i < width; ++i) {
            const Rgb first = pixel(2 * j, i);
            red[i] = Gain(first.r, brightness);
            green1[i] = Gain(first.g, brightness);
            blue[i] = Gain(first.b, brightness);
            green2[i] = Gain(pixel(second, i).g, brightness);
        }
    }
    return raw;
}

}  // namespace kx72::virt
