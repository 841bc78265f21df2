// Reading what a PDF page needs from a JPEG file's header: size, precision,
// components and resolution. Bounded by the data: never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

struct JpegHeader {
    long width = 0;
    long height = 0;
    long precision = 0;   // bits per component
    int components = 0;   // 1 to 4
    int resolution = 72;  // dots per inch (JFIF X density in dots per inch or per
                          // centimetre; no density, density 0 or units 0 give 72)
};

// A forward-only byte source.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads exactly `length` bytes; false when fewer are left.
    virtual bool Read(uint8_t* out, size_t length) = 0;
    // Skips exactly `length` bytes; false when fewer are left.
    virtual bool Skip(size_t length) = 0;
};

class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool Read(uint8_t* out, size_t length) override;
    bool Skip(size_t length) override;

  private:
    const uint8_t* data_;
    size_t left_;
};

// Reads the marker segments up to the frame header (SOF0 to SOF3). The X
// density of an APP0 segment gives the resolution: as it is with units 1 (dots
// per inch), times 2.54 rounded with units 2 (dots per centimetre); units 0
// (pixel aspect ratio only) give 72 dpi like a density of 0.
// Returns 1, or:
//   -5  the data does not start with the start-of-image bytes 0xFF 0xD8;
//   -4  the header is cut short, a segment length is impossible, or the scan
//       data (SOS) or the end (EOI) comes before any frame header; a frame
//       header with a zero size, no components, or a precision no JPEG has
//       (anything but 8 and 12 bits, or 2 to 16 for lossless SOF3);
//   -9  more than four components (no PDF colour space for them), or a precision
//       other than 8 bits (a PDF DCT image has 8 bits per component).
int ReadJpegHeader(ByteSource& in, JpegHeader* header);

// The fewest bytes the coded data of a `width` x `height` JPEG image can take:
// every 8 x 8 block of the image area costs at least one bit in any Huffman-coded
// frame (SOF0 to SOF3; a baseline block takes at least two: its DC code and EOB).
uint64_t MinimumJpegDataBytes(long width, long height);

// True when libjpeg accepts the stream's headers up to its first scan (markers,
// tables, sampling factors, size limits) in the `size` bytes at `data`. Reads only
// the headers, decodes nothing. Thread-safe.
bool DecoderAcceptsJpegHeader(const uint8_t* data, size_t size);

}  // namespace kx72
