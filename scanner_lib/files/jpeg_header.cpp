#include "scanner_lib/files/jpeg_header.h"

#include <csetjmp>
#include <cstring>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "scanner_lib/frame/result_codes.h"

namespace kx72 {

bool MemorySource::Read(uint8_t* out, size_t length) {
    if (length > left_) return false;
    std::memcpy(out, data_, length);
    data_ += length;
    left_ -= length;
    return true;
}

bool MemorySource::Skip(size_t length) {
    if (length > left_) return false;
    data_ += length;
    left_ -= length;
    return true;
}

namespace {

constexpr uint8_t kSof0 = 0xC0, kSof3 = 0xC3, kApp0 = 0xE0, kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA,
                  kTem = 0x01, kRst0 = 0xD0, kRst7 = 0xD7;
constexpr int kDefaultResolution = 72;

unsigned Be16(const uint8_t* bytes) {
    return unsigned(bytes[0]) << 8 | bytes[1];
}

// JFIF density units: 0 gives only the pixel aspect ratio (no resolution), 1
// dots per inch, 2 dots per centimetre. An aspect ratio read as dots per inch
// would make a page 72 times too large (cjpeg writes 1:1 by default), so it
// counts as no resolution (0, the caller's 72). Unknown units stay as read.
int DensityInDpi(uint8_t units, unsigned density) {
    if (units == 0) return 0;
    if (units == 2) return static_cast<int>((density * 254 + 50) / 100);  // nearest dpi
    return static_cast<int>(density);
}

// Finds the next marker code, passing over fill bytes 0xFF and stray bytes
// between segments. False at the end of the data.
bool NextMarker(ByteSource& in, uint8_t* marker) {
    uint8_t byte = 0;
    for (;;) {
        do {
            if (!in.Read(&byte, 1)) return false;
        } while (byte != 0xFF);
        do {
            if (!in.Read(&byte, 1)) return false;
        } while (byte == 0xFF);
        if (byte != 0x00) {  // 0xFF 0x00 is a stuffed data byte, not a marker
            *marker = byte;
            return true;
        }
    }
}

}  // namespace

int ReadJpegHeader(ByteSource& in, JpegHeader* header) {
    uint8_t soi[2];
    if (!in.Read(soi, 2) || soi[0] != 0xFF || soi[1] != kSoi) return KX_ERR_FILE_OPEN;
    int resolution = 0;
    uint8_t marker = 0;
    while (NextMarker(in, &marker)) {
        if (marker == kSoi || marker == kTem || (marker >= kRst0 && marker <= kRst7))
            continue;                                 // markers without a segment
        if (marker == kSos || marker == kEoi) break;  // image data before any frame header
        uint8_t lengthBytes[2];
        if (!in.Read(lengthBytes, 2)) break;
        const unsigned length = Be16(lengthBytes);
        if (length < 2) break;
        size_t payload = length - 2;
        if (marker >= kSof0 && marker <= kSof3) {
            uint8_t frame[6];  // precision, height, width, components
            if (payload < sizeof frame || !in.Read(frame, sizeof frame)) break;
            header->precision = frame[0];
            const bool lossless = marker == kSof3;
            const bool possible =
                lossless ? frame[0] >= 2 && frame[0] <= 16 : frame[0] == 8 || frame[0] == 12;
            if (!possible) return KX_ERR_FILE_READ;
            header->height = Be16(frame + 1);
            header->width = Be16(frame + 3);
            header->components = frame[5];
            header->resolution = resolution > 0 ? resolution : kDefaultResolution;
            if (header->components > 4) return KX_ERR_UNSUPPORTED_COMPRESSION;
            if (header->components == 0 || header->width == 0 || header->height == 0) break;
            if (header->precision != 8) return KX_ERR_UNSUPPORTED_COMPRESSION;
            return KX_OK;
        }
        if (marker == kApp0 && payload >= 10) {
            // identifier (5 bytes), version (2), units (1), X density (2)
            uint8_t jfif[10];
            if (!in.Read(jfif, sizeof jfif)) break;
            resolution = DensityInDpi(jfif[7], Be16(jfif + 8));
            payload -= sizeof jfif;
        }
        if (!in.Skip(payload)) break;
    }
    return KX_ERR_FILE_READ;
}

uint64_t MinimumJpegDataBytes(long width, long height) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t blocks = (uint64_t(width) + 7) / 8 * ((uint64_t(height) + 7) / 8);
    return (blocks + 7) / 8;
}

namespace {

struct HeaderCheckErrors {
    jpeg_error_mgr standard;  // first member: libjpeg sees only this part
    jmp_buf escape;
};

extern "C" void HeaderCheckErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<HeaderCheckErrors*>(cinfo->err)->escape, 1);
}

extern "C" void HeaderCheckQuiet(j_common_ptr, int) {}

}  // namespace

// A C-style frame: only trivially destructible objects live across the setjmp.
bool DecoderAcceptsJpegHeader(const uint8_t* data, size_t size) {
    jpeg_decompress_struct cinfo;
    HeaderCheckErrors errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = HeaderCheckErrorExit;
    errors.standard.emit_message = HeaderCheckQuiet;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    const bool accepted = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    jpeg_destroy_decompress(&cinfo);
    return accepted;
}

}  // namespace kx72
