// Image files of a document feed: JPEG through libjpeg, TIFF through libtiff.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <tiffio.h>

#include "virtual_device/scanner/side_picture.h"

namespace kx72::virt {

// The pixels must be stored row by row from the top, width * height of them, with at least one in
// each direction; At indexes them without a further check. The millimetre size is what the picture
// is stretched over, whatever its own resolution.
RasterPicture::RasterPicture(int width, int height, std::vector<Rgb> pixels, double width_mm,
                             double height_mm)
    : width_(width),
      height_(height),
      pixels_(std::move(pixels)),
      width_mm_(width_mm),
      height_mm_(height_mm) {}

// Picks the one pixel under the point, without blending. With 1000 pixels over 200 mm, 50 mm reads
// column 250; 200 mm would give column 1000 and is clamped to 999.
Rgb RasterPicture::At(double x_mm, double y_mm) const {
    const int x = std::clamp(static_cast<int>(x_mm / width_mm_ * width_), 0, width_ - 1);
    const int y = std::clamp(static_cast<int>(y_mm / height_mm_ * height_), 0, height_ - 1);
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

namespace {

// The libjpeg part has to stay the first member: JpegErrorExit receives a pointer to it and casts
// that back to the whole struct to reach the jump target.
struct JpegError {
    jpeg_error_mgr base;
    jmp_buf escape;
};

// libjpeg does not expect this handler to return, and its default one ends the process. Jumping
// back into DecodeJpeg turns a broken file into an ordinary failure.
void JpegErrorExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

// Limits a picture to what a feed sensibly holds (keeps a hostile file from
// asking for gigabytes).
constexpr long kMaxPixels = 64L * 1024 * 1024;

enum class Decoded { kOk, kUnreadable, kTooLarge };

// libjpeg leaves through longjmp on a fatal error, so this frame holds only objects
// without destructors: the row buffer comes from libjpeg's own pool, which
// jpeg_destroy_decompress releases on every way out. `pixels` belongs to the caller.
Decoded DecodeJpeg(std::FILE* file, int* width, int* height, std::vector<Rgb>* pixels) {
    jpeg_decompress_struct info{};
    JpegError err{};
    // Installed before the decompressor is created, since creating it can already report an error.
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegErrorExit;
    // Zero on the first pass; a fatal error in a later libjpeg call comes back here with 1. The
    // jump is valid only while this function is still running.
    if (setjmp(err.escape)) {
        jpeg_destroy_decompress(&info);
        return Decoded::kUnreadable;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Refused before decoding starts: a progressive file's whole coefficient buffer is
    // allocated when decompression starts, sized by the header alone.
    if (static_cast<long>(info.image_width) * info.image_height > kMaxPixels ||
        info.num_components > 4) {
        jpeg_destroy_decompress(&info);
        return Decoded::kTooLarge;
    }
    // The copy loop reads three bytes per pixel. This must come after the header is read, which
    // sets a default colour space, and before decompression starts, which fixes the conversion.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (static_cast<long>(info.output_width) * info.output_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return Decoded::kTooLarge;
    }
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    pixels->resize(static_cast<std::size_t>(*width) * *height);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * 3, 1);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on.
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, row, 1);
        for (int x = 0; x < *width; ++x)
            (*pixels)[static_cast<std::size_t>(y) * *width + x] = {row[0][x * 3], row[0][x * 3 + 1],
                                                                   row[0][x * 3 + 2]};
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Decoded::kOk;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadJpeg(const std::filesystem::path& path, int* width, int* height, std::vector<Rgb>* pixels,
              std::string* error) {
    // The file is owned here rather than in DecodeJpeg, so an error jump, which lands inside
    // DecodeJpeg, never skips this destructor.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot open " + path.string();
        return false;
    }
    switch (DecodeJpeg(file.get(), width, height, pixels)) {
        case Decoded::kOk:
            return true;
        case Decoded::kTooLarge:
            *error = "picture too large: " + path.string();
            return false;
        case Decoded::kUnreadable:
            break;
    }
    *error = "not a readable JPEG file: " + path.string();
    return false;
}

bool ReadTiff(const std::filesystem::path& path, int* width, int* height, std::vector<Rgb>* pixels,
              std::string* error) {
    // This setting holds for the whole process, not just for this file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        *error = "not a readable TIFF file: " + path.string();
        return false;
    }
    // A missing size tag leaves its zero in place and is refused below, before the raster is
    // allocated.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || static_cast<long>(w) * h > kMaxPixels) {
        TIFFClose(tif);
        *error = "bad TIFF size: " + path.string();
        return false;
    }
    std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
    // Top-left order puts the top row first, as RasterPicture::At expects; libtiff's plain RGBA
    // read starts at the bottom row.
    const bool ok =
        TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    if (!ok) {
        *error = "cannot decode TIFF file: " + path.string();
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    pixels->resize(raster.size());
    // Each raster word packs red, green, blue and alpha; alpha is dropped.
    for (std::size_t i = 0; i < raster.size(); ++i)
        (*pixels)[i] = {static_cast<uint8_t>(TIFFGetR(raster[i])),
                        static_cast<uint8_t>(TIFFGetG(raster[i])),
                        static_cast<uint8_t>(TIFFGetB(raster[i]))};
    return true;
}

}  // namespace

// Chooses the decoder by the file's first bytes, so the extension does not matter. On failure the
// result is null and *error holds the reason, set either here or by the reader that failed.
std::unique_ptr<SidePicture> LoadPictureFile(const std::filesystem::path& path, double width_mm,
                                             double height_mm, std::string* error) {
    unsigned char magic[4] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        const std::size_t got = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
        if (got < 2) magic[0] = 0;
    } else {
        *error = "cannot open " + path.string();
        return nullptr;
    }
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    bool ok = false;
    // JPEG files begin with FF D8; TIFF files with II or MM, depending on their byte order.
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        ok = ReadJpeg(path, &width, &height, &pixels, error);
    } else if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M')) {
        ok = ReadTiff(path, &width, &height, &pixels, error);
    } else {
        *error = "neither JPEG nor TIFF: " + path.string();
    }
    if (!ok) return nullptr;
    return std::make_unique<RasterPicture>(width, height, std::move(pixels), width_mm, height_mm);
}

}  // namespace kx72::virt
