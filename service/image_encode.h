// Side images of the scanner library (8-bit grey or 24-bit RGB lines, top first) as
// JPEG or PNG bytes in memory.
#pragma once

#include <string>

namespace kx72::service {

enum class ImageFormat { kJpeg, kPng };

struct RawImage {
    int width = 0, height = 0, bits = 8;  // bits: 8 grey, 24 RGB
    std::string pixels;                   // width * height * bits / 8 bytes, bottom row
                                          // first, as the scanner library hands them over
};

// Empty on failure (a size that does not match its pixels).
std::string EncodeImage(const RawImage& image, ImageFormat format, int jpeg_quality);

const char* MediaType(ImageFormat format);
const char* Extension(ImageFormat format);

}  // namespace kx72::service
