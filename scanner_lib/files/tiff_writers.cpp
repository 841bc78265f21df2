// TIFF writers on libtiff: CCITT Group 4 after binarisation and JPEG-compressed.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "scanner_lib/files/bilevel_row.h"
#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/files/output_file.h"
#include "scanner_lib/files/tiff_support.h"
#include "scanner_lib/files/writer_support.h"

namespace kx72 {
namespace {

// What each kind opens and sets. A photometric of -1 means that picture kind is
// not written by that kind.
struct TiffKind {
    int kind;
    const char* openMode;  // "a" adds a page to an existing file, "w" makes a new one
    uint16_t compression;
    int colourPhotometric;
    int greyPhotometric;
};

// Bilevel pages state MinIsWhite: their 0 bits are white paper in every reader
// (a file without the tag is read either way round).
constexpr TiffKind kTiffKinds[] = {
    {3, "a", COMPRESSION_NONE, PHOTOMETRIC_RGB, PHOTOMETRIC_MINISBLACK},
    {4, "a", COMPRESSION_CCITTFAX4, -1, PHOTOMETRIC_MINISWHITE},
    {5, "w", COMPRESSION_CCITTFAX4, -1, PHOTOMETRIC_MINISWHITE},
    {6, "a", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, PHOTOMETRIC_MINISBLACK},
    {7, "w", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, PHOTOMETRIC_MINISBLACK},
    {8, "a", COMPRESSION_JPEG, PHOTOMETRIC_RGB, PHOTOMETRIC_MINISBLACK},
    {9, "w", COMPRESSION_JPEG, PHOTOMETRIC_RGB, PHOTOMETRIC_MINISBLACK},
};

constexpr int kDefaultThreshold = 150;
constexpr int kDefaultTiffJpegQuality = 50;

const TiffKind* FindKind(int kind) {
    for (const TiffKind& k : kTiffKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

bool SetCommonTags(TIFF* tif, uint32_t width, uint32_t h, uint16_t bits, uint16_t samples,
                   uint16_t compression) {
    return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) &&
           TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
}

bool SetResolution(TIFF* tif, int dpi) {
    return TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
           TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(dpi)) &&
           TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
}

// Sets the directory of one page; returns the bytes of one scanline it expects.
size_t SetPageTags(TIFF* tif, const TiffKind& kind, bool colour, int w, int h, int level, int dpi) {
    const uint16_t samples = colour ? 3 : 1;
    const int photometric = colour ? kind.colourPhotometric : kind.greyPhotometric;
    bool ok = true;
    size_t rowBytes = size_t(w) * samples;
    switch (kind.compression) {
        case COMPRESSION_CCITTFAX4: {
            const uint32_t w8 = (uint32_t(w) + 7) & ~7u;
            ok = SetCommonTags(tif, w8, h, 1, 1, kind.compression) &&
                 TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h)) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                 TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) && SetResolution(tif, dpi);
            rowBytes = w8 / 8;
            break;
        }
        case COMPRESSION_JPEG: {
            const int quality = (level < 10 || level > 100) ? kDefaultTiffJpegQuality : level;
            ok = SetCommonTags(tif, w, h, 8, samples, kind.compression) &&
                 TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                 TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t{32}) &&
                 TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
                 TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality) &&
                 TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE,
                              colour ? JPEGCOLORMODE_RGB : JPEGCOLORMODE_RAW) &&
                 SetResolution(tif, dpi);
            break;
        }
        default:  // uncompressed
            ok = SetCommonTags(tif, w, h, 8, samples, kind.compression) &&
                 TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                 TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
            break;
    }
    if (!ok || TIFFScanlineSize(tif) != static_cast<tmsize_t>(rowBytes)) return 0;
    return rowBytes;
}

// Writes the picture as one page of `tif`, top line first; 1 or 0.
int WritePage(TIFF* tif, const TiffKind& kind, bool colour, int w, int h, int level,
              const uint8_t* image, int dpi) {
    const size_t rowBytes = SetPageTags(tif, kind, colour, w, h, level, dpi);
    if (rowBytes == 0) return 0;
    const size_t inRow = size_t(w) * (colour ? 3 : 1);
    const int threshold = (level < 0 || level > 255) ? kDefaultThreshold : level;
    std::vector<uint8_t> line(rowBytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t* pixels = image + size_t(h - 1 - y) * inRow;
        if (kind.compression == COMPRESSION_CCITTFAX4) {
            BinariseRow(pixels, w, threshold, line.data(), rowBytes);
            // The next row comes in from memory while the codec works on this one.
            if (y + 1 < h)
                for (size_t at = 0; at < inRow; at += 64) __builtin_prefetch(pixels - inRow + at);
        } else
            std::memcpy(line.data(), pixels, rowBytes);  // the codec may alter its input
        if (TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) != 1) return 0;
    }
    return TIFFWriteDirectory(tif) ? 1 : 0;
}

}  // namespace

int SaveTiffKind(int kind, bool colour, const char* path, int w, int h, int level,
                 const uint8_t* image, int dpi) {
    const TiffKind* k = FindKind(kind);
    if (k == nullptr || !ValidImage(w, h, image)) return 0;
    if ((colour ? k->colourPhotometric : k->greyPhotometric) < 0) return 0;
    if (std::strcmp(k->openMode, "a") == 0) {
        // A page added in place: a failure leaves an existing file as libtiff left it.
        bool created = false;
        int written = 0;
        if (TiffHandle tif = OpenTiffDescriptor(OpenForUpdate(path, &created), path, k->openMode))
            written = WritePage(tif.get(), *k, colour, w, h, level, image, dpi);
        if (written == 0 && created) RemovePartialFile(path);
        return written;
    }
    StagedFile file;
    if (!file.Open(path)) return 0;
    int written = 0;
    if (TiffHandle tif = OpenTiffDescriptor(file.Duplicate(), path, k->openMode))
        written = WritePage(tif.get(), *k, colour, w, h, level, image, dpi);
    return written == 1 && file.Commit() ? 1 : 0;
}

int saveTiffG4(const char* path, int w, int h, int threshold, const uint8_t* image, int dpi) {
    WriterTrace trace("saveTiffG4");
    return SaveTiffKind(4, false, path, w, h, threshold, image, dpi);
}

int saveTiffJpeg(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
                 int photometric, int dpi) {
    WriterTrace trace("saveTiffJpeg");
    const int kind = (photometric >= 0 && photometric <= 3) ? photometric + 6 : 0;  // 0: none
    return SaveTiffKind(kind, IsColourImage(imageType), path, w, h, quality, image, dpi);
}

}  // namespace kx72
