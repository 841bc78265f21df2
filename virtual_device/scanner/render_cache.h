// Rendered sides kept for the next document that shows the same picture.
//
// A camera side depends only on the picture, the document's size on paper and the
// camera setup, so the virtual scanner draws each side once per resolution and
// setup and hands the same bytes out again. Pictures that cannot name themselves
// (SidePicture::Identity() empty) are drawn afresh every time. What a fault or an
// effect changes for one document only is applied to that document's copy, never to
// a kept side.
//
// Not thread-safe: the scanner calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "virtual_device/scanner/camera_render.h"

namespace kx72::virt {

class RenderCache {
  public:
    // Sides are dropped, least recently used first, once the kept bytes pass `byte_limit`.
    static constexpr std::size_t kDefaultByteLimit = 96u << 20;
    explicit RenderCache(std::size_t byte_limit = kDefaultByteLimit) : byte_limit_(byte_limit) {}

    // The side `picture` shows through `setup` on a document of that size: kept from
    // an earlier call when the picture names itself, else rendered now.
    std::shared_ptr<const RawSide> Side(const SidePicture& picture, double width_mm,
                                        double height_mm, const CameraSetup& setup);

    std::size_t kept_bytes() const { return kept_bytes_; }
    uint64_t renders() const { return renders_; }

  private:
    struct Entry {
        std::string picture;
        double width_mm, height_mm;
        CameraSetup setup;
        std::shared_ptr<const RawSide> raw;
        uint64_t last_use;
    };
    void Trim();

    std::size_t byte_limit_;
    std::size_t kept_bytes_ = 0;
    uint64_t uses_ = 0;
    uint64_t renders_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace kx72::virt
