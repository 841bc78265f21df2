#include "scanner_lib/engine/doc_buffers.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace kx72 {
namespace {

// The mapping starts with one page that records its sizes; the data follow,
// page aligned.
std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

struct MapHeader {
    std::size_t requested;  // what RawBufferAlloc was asked for
    std::size_t mapped;     // the whole mapping, header page included
    std::size_t filled;     // bytes the current user wrote (RawBufferNoteFilled)
};

MapHeader* HeaderOf(const unsigned char* buffer) {
    return reinterpret_cast<MapHeader*>(const_cast<unsigned char*>(buffer) - PageSize());
}

std::size_t DataCapacity(const MapHeader* header) {
    return header->mapped - PageSize();
}

std::size_t RoundUpToPage(std::size_t bytes) {
    const std::size_t page = PageSize();
    return ((bytes + page - 1) / page) * page;
}

// Released buffers waiting for the next document. Made on first use and given back
// at library unload (DropKeptDocumentBuffers), so that no thread meets it destroyed
// at exit and a library loaded and unloaded again leaves nothing behind.
std::mutex kept_lock;
std::vector<unsigned char*>* kept_raw = nullptr;
std::vector<unsigned char*>& Kept() {
    if (kept_raw == nullptr) kept_raw = new std::vector<unsigned char*>();
    return *kept_raw;
}

void Unmap(unsigned char* buffer) {
    munmap(buffer - PageSize(), HeaderOf(buffer)->mapped);
}

// A kept buffer that holds `bytes`: the smallest such one (its filled pages are
// the likeliest to match a document of this size). nullptr when none; the kept
// buffers smaller than `bytes` are then unmapped.
unsigned char* TakeKept(std::size_t bytes) {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto& kept = Kept();
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (DataCapacity(HeaderOf(*it)) < bytes) continue;
        if (best == kept.end() || HeaderOf(*it)->mapped < HeaderOf(*best)->mapped) best = it;
    }
    if (best == kept.end()) {
        // None holds a document this size: the smaller ones go back, so that their
        // pages don't stay resident and the larger buffers take their places.
        for (auto it = kept.begin(); it != kept.end();) {
            if (DataCapacity(HeaderOf(*it)) < bytes) {
                Unmap(*it);
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
        return nullptr;
    }
    unsigned char* buffer = *best;
    kept.erase(best);
    return buffer;
}

}  // namespace

unsigned char* RawBufferAlloc(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > (static_cast<std::size_t>(-1) / 2)) return nullptr;
    if (unsigned char* reused = TakeKept(bytes)) {
        MapHeader* header = HeaderOf(reused);
        header->requested = bytes;
        header->filled = 0;
        return reused;
    }
    const std::size_t mapped = PageSize() + RoundUpToPage(bytes);
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* header = static_cast<MapHeader*>(base);
    header->requested = bytes;
    header->mapped = mapped;
    header->filled = 0;
    return static_cast<unsigned char*>(base) + PageSize();
}

void RawBufferNoteFilled(unsigned char* buffer, std::size_t bytes) {
    if (buffer == nullptr) return;
    MapHeader* header = HeaderOf(buffer);
    header->filled = std::max(header->filled, std::min(bytes, DataCapacity(header)));
}

void RawBufferFree(unsigned char* buffer) {
    if (buffer == nullptr) return;
    MapHeader* header = HeaderOf(buffer);
    // Every page past the filled ones goes back (madvise over pages never touched
    // costs next to nothing); they read as zero when next touched.
    const std::size_t keep = RoundUpToPage(header->filled);
    const std::size_t capacity = DataCapacity(header);
    if (keep < capacity && madvise(buffer + keep, capacity - keep, MADV_DONTNEED) != 0) {
        Unmap(buffer);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        auto& kept = Kept();
        if (kept.size() < kKeptRawBuffers) {
            kept.push_back(buffer);
            return;
        }
    }
    Unmap(buffer);
}

std::size_t RawBufferSize(const unsigned char* buffer) {
    if (buffer == nullptr) return 0;
    return HeaderOf(buffer)->requested;
}

namespace {

// A new image block is 1/8 larger than asked for.
constexpr std::size_t kImageHeadroomDivisor = 8;

std::mutex image_lock;
std::deque<unsigned char*>* kept_images = nullptr;  // as kept_raw
std::deque<unsigned char*>& KeptImages() {
    if (kept_images == nullptr) kept_images = new std::deque<unsigned char*>();
    return *kept_images;
}

}  // namespace

unsigned char* ImageBufferAlloc(std::size_t bytes) {
    std::vector<unsigned char*> too_small;
    {
        std::lock_guard<std::mutex> guard(image_lock);
        auto& kept = KeptImages();
        auto best = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            const std::size_t usable = malloc_usable_size(*it);
            if (usable < bytes || usable / 2 > bytes) continue;
            if (best == kept.end() || usable < malloc_usable_size(*best)) best = it;
        }
        if (best != kept.end()) {
            unsigned char* block = *best;
            kept.erase(best);
            return block;
        }
        // Blocks too small for this document go back: their pages would only add
        // to the resident memory while documents this size come.
        for (auto it = kept.begin(); it != kept.end();) {
            if (malloc_usable_size(*it) < bytes) {
                too_small.push_back(*it);
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (unsigned char* block : too_small) std::free(block);
    // Room for a somewhat longer next document, so that its block can be reused;
    // pages never written cost no resident memory.
    const std::size_t headroom = bytes / kImageHeadroomDivisor;
    if (bytes > SIZE_MAX - headroom) return nullptr;
    return static_cast<unsigned char*>(std::malloc(bytes + headroom));
}

void ImageBufferFree(unsigned char* buffer) {
    if (buffer == nullptr) return;
    unsigned char* oldest = nullptr;
    {
        std::lock_guard<std::mutex> guard(image_lock);
        auto& kept = KeptImages();
        kept.push_back(buffer);
        if (kept.size() > kImageBuffersKept) {
            oldest = kept.front();
            kept.pop_front();
        }
    }
    std::free(oldest);
}

void DropKeptDocumentBuffers() {
    std::vector<unsigned char*> raw;
    std::deque<unsigned char*> images;
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        if (kept_raw != nullptr) raw.swap(*kept_raw);
        delete kept_raw;
        kept_raw = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(image_lock);
        if (kept_images != nullptr) images.swap(*kept_images);
        delete kept_images;
        kept_images = nullptr;
    }
    for (unsigned char* buffer : raw) Unmap(buffer);
    for (unsigned char* buffer : images) std::free(buffer);
}

}  // namespace kx72
