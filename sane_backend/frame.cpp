/*
 * Turns the library's bottom-up side images into top-down frames and hands their bytes out piece
 * by piece. FrameFromBottomUp copies the pixels, so the source buffer may be freed afterwards,
 * while FrameReader just points at its frame, which must outlive it.
 */
#include "sane_backend/frame.h"

#include <algorithm>
#include <cstring>

namespace kx72::sane {

SANE_Parameters Frame::Parameters() const {
    SANE_Parameters p{};
    p.format = channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.bytes_per_line = static_cast<SANE_Int>(RowBytes());
    p.pixels_per_line = width;
    p.lines = height;
    p.depth = 8;
    return p;
}

std::optional<Frame> FrameFromBottomUp(const uint8_t* image, std::size_t bytes, int width, int rows,
                                       int bits_per_pixel) {
    if (image == nullptr || width <= 0 || rows <= 0) return std::nullopt;
    if (bits_per_pixel != 8 && bits_per_pixel != 24) return std::nullopt;
    Frame frame;
    frame.width = width;
    frame.height = rows;
    frame.channels = bits_per_pixel / 8;
    const std::size_t row_bytes = frame.RowBytes();
    // width and rows are positive ints, so the product fits in 64 bits.
    if (row_bytes * static_cast<std::size_t>(rows) != bytes) return std::nullopt;
    frame.pixels.resize(bytes);
    for (int r = 0; r < rows; ++r) {
        // With 3 rows, target row 0 comes from source row 2 and row 2 from source row 0.
        const uint8_t* source = image + static_cast<std::size_t>(rows - 1 - r) * row_bytes;
        std::memcpy(frame.pixels.data() + static_cast<std::size_t>(r) * row_bytes, source,
                    row_bytes);
    }
    return frame;
}

bool FrameReader::Read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    *length = 0;
    if (Finished()) return false;
    // No room is not the end of the data: the call succeeds with a length of 0.
    if (max_length <= 0) return true;
    // The last piece may be shorter than `max_length`; the next call then returns false.
    const std::size_t n =
        std::min(frame_->pixels.size() - position_, static_cast<std::size_t>(max_length));
    std::memcpy(data, frame_->pixels.data() + position_, n);
    position_ += n;
    *length = static_cast<SANE_Int>(n);
    return true;
}

}  // namespace kx72::sane
