/*
 * Keeps rendered sides under a byte limit, keyed by picture identity, size and camera setup, and
 * drops the least recently used; callers share the stored data instead of copying it.
 */
#include "virtual_device/scanner/render_cache.h"

#include <algorithm>

namespace kx72::virt {

std::shared_ptr<const RawSide> RenderCache::Side(const SidePicture& picture, double width_mm,
                                                 double height_mm, const CameraSetup& setup) {
    std::string identity = picture.Identity();
    ++uses_;
    if (!identity.empty()) {
        for (Entry& e : entries_) {
            if (e.picture == identity && e.width_mm == width_mm && e.height_mm == height_mm &&
                e.setup == setup) {
                e.last_use = uses_;
                return e.raw;
            }
        }
    }
    ++renders_;
    auto raw = std::make_shared<const RawSide>(RenderSide(picture, width_mm, height_mm, setup));
    // A picture without an identity can't be matched later. A side larger than the whole limit
    // would push out every other entry and then itself.
    if (identity.empty() || raw->data.size() > byte_limit_) return raw;
    kept_bytes_ += raw->data.size();
    entries_.push_back({std::move(identity), width_mm, height_mm, setup, raw, uses_});
    Trim();
    return raw;
}

void RenderCache::Trim() {
    while (kept_bytes_ > byte_limit_ && !entries_.empty()) {
        const auto oldest = std::min_element(
            entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
        // Subtracted before the erase, which invalidates the iterator. Callers still holding the
        // side keep it alive.
        kept_bytes_ -= oldest->raw->data.size();
        entries_.erase(oldest);
    }
}

}  // namespace kx72::virt
