/*
 * Keeps the encoded front and rear images in a map keyed by scan and document number, with a
 * running byte total beside it. One mutex guards both: the public methods take it, while the two
 * private helpers expect it to be held already. Images are handed out as shared pointers, so a
 * reader can go on using one after its entry is erased. The limits are tested only when room is
 * asked for, not when an entry is stored.
 */
#include "service/image_store.h"

namespace kx72::service {

void ImageStore::Erase(std::map<std::pair<int, int>, Entry>::iterator it) {
    bytes_ -= it->second.size();
    entries_.erase(it);
}

void ImageStore::DropAged(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (now - it->second.stored > keep_) Erase(it);
        it = next;
    }
}

bool ImageStore::HasRoom(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    DropAged(now);
    // The next document's size is not known yet, so the total may end above max_bytes_ after the
    // Put that follows.
    return entries_.size() < max_documents_ && bytes_ < max_bytes_;
}

void ImageStore::Put(int scan, int document, ImageFormat format, std::string front,
                     std::string rear, Clock::time_point now) {
    auto share = [](std::string&& bytes) {
        return bytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(bytes));
    };
    Entry entry{format, share(std::move(front)), share(std::move(rear)), now};
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(scan, document);
    // The old entry goes first because emplace leaves an existing key untouched, and bytes_ must
    // lose the old size.
    if (auto old = entries_.find(key); old != entries_.end()) Erase(old);
    bytes_ += entry.size();
    entries_.emplace(key, std::move(entry));
}

ImageStore::Bytes ImageStore::Get(int scan, int document, const std::string& side,
                                  ImageFormat format) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({scan, document});
    if (it == entries_.end() || it->second.format != format) return nullptr;
    return side == "front" ? it->second.front : side == "rear" ? it->second.rear : nullptr;
}

std::size_t ImageStore::Release(int scan, int document) {
    std::lock_guard lock(mutex_);
    std::size_t released = 0;
    // Keys sort by scan, then document, so (7, 0) lands on scan 7's first document and the loop
    // stops at the next scan.
    for (auto it = entries_.lower_bound({scan, document > 0 ? document : 0});
         it != entries_.end() && it->first.first == scan &&
         (document <= 0 || it->first.second == document);) {
        auto next = std::next(it);
        Erase(it);
        ++released;
        it = next;
    }
    return released;
}

std::size_t ImageStore::documents() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ImageStore::bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace kx72::service
