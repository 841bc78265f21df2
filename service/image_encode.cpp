/*
 * Turns one raw side image into JPEG or PNG bytes held in a string. EncodeImage first checks that
 * the pixel count matches the stated size, then hands the image to libjpeg or libpng; both
 * encoders rely on that check when they step through rows by pointer. Rows go in top first through
 * RowFromTop, so neither encoder copies or flips the image. Errors in either library jump back
 * into the encoder, which frees its state and returns an empty string.
 */
#include "service/image_encode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace kx72::service {
namespace {

// The sizes are tested for being positive before the casts, since a negative int would become a
// huge size_t. A 4 x 2 RGB image needs exactly 4 * 2 * 3 = 24 bytes.
bool Consistent(const RawImage& image) {
    return image.width > 0 && image.height > 0 && (image.bits == 8 || image.bits == 24) &&
           image.pixels.size() == static_cast<std::size_t>(image.width) *
                                      static_cast<std::size_t>(image.height) *
                                      static_cast<std::size_t>(image.bits / 8);
}

// Row `y` counted from the top: the library's buffer holds the bottom row first.
const char* RowFromTop(const RawImage& image, std::size_t y) {
    // With height 3, width 4 and 24 bits the stride is 12, so row 0 starts at (3 - 1 - 0) * 12 =
    // 24, the last row stored. `y` must be below the height, or the subtraction wraps.
    const std::size_t stride = static_cast<std::size_t>(image.width) * (image.bits / 8);
    return image.pixels.data() + (static_cast<std::size_t>(image.height) - 1 - y) * stride;
}

// `manager` must stay the first member: the error callback gets a pointer to it and casts that
// back to the whole struct to reach `escape`.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

std::string EncodeJpeg(const RawImage& image, int quality) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    // libjpeg's default handler ends the process; this one jumps to the setjmp below, so a bad
    // image costs only its own result.
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegError*>(common->err)->escape, 1);
    };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(error.escape)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    // With `out` null the library allocates the buffer itself, and the caller has to release it
    // with free().
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.bits / 8;
    info.in_color_space = image.bits == 24 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            reinterpret_cast<JSAMPROW>(const_cast<char*>(RowFromTop(image, info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Size and buffer are final only after jpeg_finish_compress, and the bytes are copied before
    // the buffer is freed.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

std::string EncodePng(const RawImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    std::string bytes;
    // A missing info struct and a later libpng error share this cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 image.bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Speed over size: images are served to a page on the same machine.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(RowFromTop(image, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

}  // namespace

std::string EncodeImage(const RawImage& image, ImageFormat format, int jpeg_quality) {
    if (!Consistent(image)) return {};
    return format == ImageFormat::kJpeg ? EncodeJpeg(image, jpeg_quality) : EncodePng(image);
}

const char* MediaType(ImageFormat format) {
    return format == ImageFormat::kJpeg ? "image/jpeg" : "image/png";
}

const char* Extension(ImageFormat format) {
    return format == ImageFormat::kJpeg ? "jpg" : "png";
}

}  // namespace kx72::service
