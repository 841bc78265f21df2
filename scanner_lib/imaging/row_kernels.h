// Row copy kernels behind the line assembly and the turns (internal to the
// imaging module). Source and destination never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

// dst[x] = src[w - 1 - x].
void MirrorRow(uint8_t* dst, const uint8_t* src, size_t w);

// dst[2x] = dst[2x + 1] = src[x], or src[w - 1 - x] when `mirror`.
void DoubleRow(uint8_t* dst, const uint8_t* src, size_t w, bool mirror);

// RGB pixels from three single-colour rows: dst[3x + c] = plane_c[x], or
// plane_c[w - 1 - x] when `mirror`.
void InterleaveRow(uint8_t* dst, const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t w,
                   bool mirror);

// dst pixel k = src pixel (pixels - 1 - k), three bytes per pixel.
void ReversePixels3(uint8_t* dst, const uint8_t* src, size_t pixels);

// Tests force the plain kernels through imaging_testing.h.

}  // namespace kx72

namespace kx72 {

// Quarter turn of a w x n sub-image: source rows `src_stride` bytes apart,
// `readable` pixels readable from the start of each source row (>= w); the
// result is w rows of n pixels, `dst_stride` bytes apart. Clockwise: source
// (i, j) goes to (w - 1 - j, i); otherwise to (j, n - 1 - i).
void TurnTile(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, size_t w,
              size_t n, size_t readable, int bytes_per_pixel, bool clockwise);

}  // namespace kx72

namespace kx72 {

// The doubling of two colour rows for pixels 0 .. k - 1 (k returned, at most
// w - 1, 0 without vectors): o0 gets pixel 2x = a(x) and 2x + 1 = avg2(a(x),
// a(x + 1)); when b (the next row) is given, o1 gets avg2(a(x), b(x)) and
// avg4(a(x), a(x + 1), b(x), b(x + 1)). Averages truncate; 3-byte pixels.
size_t ExpandColourPairs(uint8_t* o0, uint8_t* o1, const uint8_t* a, const uint8_t* b, size_t w);

}  // namespace kx72
