// One SANE frame: a document side as the frontend reads it, rows top-down.
#pragma once

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx72::sane {

struct Frame {
    int width = 0;                // pixels
    int height = 0;               // lines
    int channels = 1;             // 1 grey, 3 red-green-blue
    std::vector<uint8_t> pixels;  // height rows of width * channels bytes, top line first

    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * channels; }
    SANE_Parameters Parameters() const;
};

// Builds a frame from a side image as the library hands it out: `rows` lines of `width`
// pixels stored bottom line first, `bits_per_pixel` 8 or 24, in `bytes` bytes. Refuses
// (nullopt) sizes that do not describe exactly `bytes` bytes.
std::optional<Frame> FrameFromBottomUp(const uint8_t* image, std::size_t bytes, int width, int rows,
                                       int bits_per_pixel);

// Streams one frame to sane_read in pieces of any size.
class FrameReader {
  public:
    explicit FrameReader(const Frame* frame = nullptr) : frame_(frame) {}
    // Copies up to `max_length` bytes into `data`; false once every byte was read.
    bool Read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
    bool Finished() const { return frame_ == nullptr || position_ >= frame_->pixels.size(); }

  private:
    const Frame* frame_;
    std::size_t position_ = 0;
};

}  // namespace kx72::sane
