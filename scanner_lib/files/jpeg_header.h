// Reading what a PDF page needs from a JPEG file's header: size, precision,
// components and resolution. Bounded by the data: never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kx72 {

struct JpegHeader {
    long width = 0;
    long height = 0;
    long precision = 0;   // bits per component
    int components = 0;   // 1 to 4
    int resolution = 72;  // dots per inch (JFIF X density; 0 counts as 72)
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

// Reads a file of known size through stdio.
class FileSource final : public ByteSource {
  public:
    FileSource(FILE* file, uint64_t size) : file_(file), left_(size) {}
    bool Read(uint8_t* out, size_t length) override;
    bool Skip(size_t length) override;

  private:
    FILE* file_;
    uint64_t left_;
};

// Reads the marker segments up to the frame header (SOF0 to SOF3). The X
// density of an APP0 segment gives the resolution whatever its units byte says.
// Returns 1, or:
//   -5  the data does not start with the start-of-image bytes 0xFF 0xD8;
//   -4  the header is cut short, a segment length is impossible, or the scan
//       data (SOS) or the end (EOI) comes before any frame header; a frame
//       header with a zero size or no components;
//   -9  more than four components (no PDF colour space for them).
int ReadJpegHeader(ByteSource& in, JpegHeader* header);

}  // namespace kx72
