// The writers whose bytes are the library's own: raw, bitmaps, uncompressed TIFF.
#include "scanner_lib/files/image_writers.h"

#include <cstring>
#include <limits>
#include <vector>

#include "scanner_lib/files/output_file.h"
#include "scanner_lib/files/writer_support.h"

namespace kx72 {
namespace {

// Header fields are 32 bits wide: refuse images whose sizes would not fit.
bool FitsHeader(uint64_t bytes) {
    // The 2048 bytes of margin cover the largest head written here, 1078 bytes for the 8-bit
    // bitmap, so the callers can add their head size and cast to 32 bits without wrapping.
    return bytes <= std::numeric_limits<uint32_t>::max() - 2048;
}

// A metre is about 39.37 inches, so 300 dpi gives 300 * 3937 / 100 = 11811. The product is taken
// in 64 bits because an int would overflow above about 545000 dpi; the division truncates.
uint32_t PixelsPerMetre(int dpi) {
    return static_cast<uint32_t>(int64_t{dpi} * 3937 / 100);
}

// The bitmap file and information headers for h stored rows of `rowBytes` each; false,
// writing nothing, when the sizes would not fit. The file and image sizes count the rows
// as stored, padding included: readers such as ImageMagick refuse a bitmap whose stated
// file size is not its length.
bool PutBitmapHeaders(std::vector<uint8_t>& out, uint32_t dataOffset, int w, int h,
                      int bitsPerPixel, size_t rowBytes, int dpi) {
    const uint64_t imageBytes = uint64_t{rowBytes} * uint64_t(h);
    if (!FitsHeader(imageBytes)) return false;
    const auto imageSize = static_cast<uint32_t>(imageBytes);
    out.push_back('B');
    out.push_back('M');
    PutLe32(out, imageSize + dataOffset);
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe32(out, dataOffset);
    PutLe32(out, 40);
    PutLe32(out, static_cast<uint32_t>(w));
    PutLe32(out, static_cast<uint32_t>(h));  // positive: rows bottom-up
    PutLe16(out, 1);
    PutLe16(out, static_cast<uint32_t>(bitsPerPixel));
    PutLe32(out, 0);
    PutLe32(out, imageSize);
    PutLe32(out, PixelsPerMetre(dpi));
    PutLe32(out, PixelsPerMetre(dpi));
    PutLe32(out, 0);
    PutLe32(out, 0);
    return true;
}

// Bitmap rows must fill whole 4-byte units: 5 becomes 8, and 8 stays 8.
size_t RoundUpTo4(size_t bytes) {
    return (bytes + 3) & ~size_t{3};
}

// Packs grey pixels two per byte, first pixel in the high nibble, each nibble the
// high four bits of the grey value. `pixels` is the number of pixels packed.
void PackNibbles(const uint8_t* grey, int pixels, uint8_t* out) {
    // Grey values 0xAB and 0xCD pack into 0xAC. With an odd count the last pixel gets a byte of
    // its own whose low nibble is 0, so out needs (pixels + 1) / 2 bytes.
    int x = 0;
    for (; x + 1 < pixels; x += 2) *out++ = (grey[x] & 0xF0) | (grey[x + 1] >> 4);
    if (x < pixels) *out = grey[x] & 0xF0;
}

enum class TiffLayout { Grey8, Grey4, Rgb24 };

// The fixed 230-byte head of the library's own uncompressed TIFF: header,
// 16 directory entries, resolutions, then the strip at offset 230.
std::vector<uint8_t> OwnTiffHead(TiffLayout layout, uint32_t width, uint32_t h, uint32_t stripBytes,
                                 int dpi) {
    // These offsets follow from the write order below: 8 header bytes, a 2-byte count and 16
    // entries of 12 bytes reach 202; two zero words reach 210, where the X resolution starts; each
    // resolution takes 8 bytes, and one last word ends the head at 230. Adding or removing an
    // entry moves all three.
    constexpr uint32_t kStripOffset = 230, kXResOffset = 210, kYResOffset = 218;
    const bool rgb = layout == TiffLayout::Rgb24;
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // TIFF wants directory entries in ascending tag order. A resolution is a fraction of 8 bytes,
    // too big for the 4-byte value field, so its entry holds an offset instead.
    const Entry entries[] = {
        {254, 4, 0},                                      // NewSubfileType
        {256, 3, width},                                  // ImageWidth
        {257, 3, h},                                      // ImageLength
        {258, 3, layout == TiffLayout::Grey4 ? 4u : 8u},  // BitsPerSample
        {259, 3, 1},                                      // Compression: none
        {262, 3, rgb ? 2u : 1u},                          // Photometric: RGB / MinIsBlack
        {266, 3, 1},                                      // FillOrder
        {270, 2, 0},                                      // ImageDescription: one zero byte
        {273, 4, kStripOffset},                           // StripOffsets
        {277, 3, rgb ? 3u : 1u},                          // SamplesPerPixel
        {278, 4, h},                                      // RowsPerStrip
        {279, 4, stripBytes},                             // StripByteCounts
        {282, 5, kXResOffset},                            // XResolution
        {283, 5, kYResOffset},                            // YResolution
        {292, 4, 0},                                      // T4Options
        {296, 3, 2},                                      // ResolutionUnit: inch
    };
    std::vector<uint8_t> head;
    head.reserve(kStripOffset);
    head.push_back('I');
    head.push_back('I');
    PutLe16(head, 42);
    PutLe32(head, 8);
    PutLe16(head, 16);
    for (const Entry& e : entries) {
        PutLe16(head, e.tag);
        PutLe16(head, e.type);
        PutLe32(head, 1);
        PutLe32(head, e.value);  // SHORT values sit in the low bytes (little-endian)
    }
    PutLe32(head, 0);  // no next directory
    PutLe32(head, 0);
    // Each resolution is a numerator and a denominator, here dpi over 1.
    PutLe32(head, static_cast<uint32_t>(dpi));
    PutLe32(head, 1);
    PutLe32(head, static_cast<uint32_t>(dpi));
    PutLe32(head, 1);
    PutLe32(head, kStripOffset);
    return head;
}

int WriteOwnTiff(TiffLayout layout, const char* path, int w, int h, const uint8_t* image, int dpi) {
    if (!ValidImage(w, h, image)) return 0;
    // Grey4 drops the last column of an odd width, so 5 becomes 4; a width of 1 becomes 0 and is
    // refused below.
    const int width = layout == TiffLayout::Grey4 ? (w & ~1) : w;
    // ImageWidth and ImageLength are SHORT fields.
    if (width < 1 || width > 0xFFFF || h > 0xFFFF) return 0;
    // The step between source rows uses the full w, not the rounded width, so a dropped column
    // does not shift the rows that follow.
    const size_t inRow = layout == TiffLayout::Rgb24 ? size_t(w) * 3 : size_t(w);
    const size_t outRow = layout == TiffLayout::Grey4 ? size_t(width) / 2 : inRow;
    // Sides within 65535 can still give a strip beyond 32 bits, as 65535 x 65535 in RGB does,
    // hence the 64-bit product and the check before any file is created.
    const uint64_t stripBytes = uint64_t{outRow} * uint64_t(h);
    if (!FitsHeader(stripBytes)) return 0;

    OutputFile file;
    if (!file.Create(path)) return 0;
    // The temporary head lives until the end of this statement, so its data stays valid during the
    // write; 230 must equal its size.
    file.Write(OwnTiffHead(layout, width, h, static_cast<uint32_t>(stripBytes), dpi).data(), 230);
    std::vector<uint8_t> packed(layout == TiffLayout::Grey4 ? outRow : 0);
    for (int row = h - 1; row >= 0 && file.ok(); --row) {  // picture top line first
        const uint8_t* pixels = image + size_t(row) * inRow;
        if (layout == TiffLayout::Grey4) {
            PackNibbles(pixels, width, packed.data());
            pixels = packed.data();
        }
        file.Write(pixels, outRow);
    }
    return file.Commit() ? 1 : 0;
}

}  // namespace

int saveRaw(const char* path, int w, int h, bool colour, const uint8_t* image) {
    if (!ValidImage(w, h, image)) return 0;
    OutputFile file;
    if (!file.Create(path)) return 0;
    // Widening each factor first keeps the product out of int arithmetic. No 32-bit size check is
    // needed, as raw output has no header.
    file.Write(image, size_t(w) * size_t(h) * (colour ? 3 : 1));
    return file.Commit() ? 1 : 0;
}

int saveBitmap(const char* path, int w, int h, const uint8_t* image, int dpi) {
    WriterTrace trace("saveBitmap");
    if (!ValidImage(w, h, image)) return 0;
    const size_t rowBytes = RoundUpTo4(size_t(w));
    std::vector<uint8_t> head;
    if (!PutBitmapHeaders(head, 1078, w, h, 8, rowBytes, dpi)) return 0;
    for (uint32_t i = 0; i < 256; ++i) PutLe32(head, i * 0x010101u);  // (i, i, i, 0)

    OutputFile file;
    if (!file.Create(path)) return 0;
    file.Write(head.data(), head.size());
    std::vector<uint8_t> row(rowBytes, 0);
    for (int y = 0; y < h && file.ok(); ++y) {  // bottom line first
        std::memcpy(row.data(), image + size_t(y) * size_t(w), size_t(w));
        file.Write(row.data(), row.size());
    }
    return file.Commit() ? 1 : 0;
}

int saveBitmap16(const char* path, int w, int h, const uint8_t* image, int dpi) {
    WriterTrace trace("saveBitmap16");
    if (!ValidImage(w, h, image)) return 0;
    const size_t rowBytes = RoundUpTo4((size_t(w) + 1) / 2);
    std::vector<uint8_t> head;
    if (!PutBitmapHeaders(head, 118, w, h, 4, rowBytes, dpi)) return 0;
    for (uint32_t i = 0; i < 16; ++i) PutLe32(head, 15 * i * 0x010101u);  // lightest is 225

    OutputFile file;
    if (!file.Create(path)) return 0;
    file.Write(head.data(), head.size());
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < h && file.ok(); ++y) {
        std::fill(row.begin(), row.end(), 0);
        PackNibbles(image + size_t(y) * size_t(w), w, row.data());
        file.Write(row.data(), row.size());
    }
    return file.Commit() ? 1 : 0;
}

int saveColorBitmap(const char* path, int w, int h, const uint8_t* image, int dpi) {
    WriterTrace trace("saveColorBitmap");
    if (!ValidImage(w, h, image)) return 0;
    const size_t rgbBytes = size_t(w) * 3;
    const size_t rowBytes = RoundUpTo4(rgbBytes);
    std::vector<uint8_t> head;
    if (!PutBitmapHeaders(head, 54, w, h, 24, rowBytes, dpi)) return 0;

    OutputFile file;
    if (!file.Create(path)) return 0;
    file.Write(head.data(), head.size());
    std::vector<uint8_t> row(rowBytes, 0);
    for (int y = 0; y < h && file.ok(); ++y) {
        const uint8_t* rgb = image + size_t(y) * rgbBytes;
        for (size_t x = 0; x < rgbBytes; x += 3) {  // stored blue, green, red
            row[x] = rgb[x + 2];
            row[x + 1] = rgb[x + 1];
            row[x + 2] = rgb[x];
        }
        file.Write(row.data(), row.size());
    }
    return file.Commit() ? 1 : 0;
}

int saveTiff8(const char* path, int w, int h, const uint8_t* image, int dpi) {
    return WriteOwnTiff(TiffLayout::Grey8, path, w, h, image, dpi);
}
// Needs w of at least 2, since WriteOwnTiff rounds the width down to even for this layout.
int saveTiff16(const char* path, int w, int h, const uint8_t* image, int dpi) {
    return WriteOwnTiff(TiffLayout::Grey4, path, w, h, image, dpi);
}
int saveColorTiff(const char* path, int w, int h, const uint8_t* image, int dpi) {
    return WriteOwnTiff(TiffLayout::Rgb24, path, w, h, image, dpi);
}

}  // namespace kx72
