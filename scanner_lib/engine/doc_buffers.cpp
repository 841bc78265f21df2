#include "doc_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace kx72 {
namespace {

// The mapping starts with one page that records its own length; the data follow,
// page aligned.
std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

struct MapHeader {
    std::size_t requested;
    std::size_t mapped;
};

}  // namespace

unsigned char* RawBufferAlloc(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    const std::size_t page = PageSize();
    if (bytes > (static_cast<std::size_t>(-1) / 2)) return nullptr;
    const std::size_t mapped = page + ((bytes + page - 1) / page) * page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* header = static_cast<MapHeader*>(base);
    header->requested = bytes;
    header->mapped = mapped;
    return static_cast<unsigned char*>(base) + page;
}

void RawBufferFree(unsigned char* buffer) {
    if (buffer == nullptr) return;
    unsigned char* base = buffer - PageSize();
    munmap(base, reinterpret_cast<MapHeader*>(base)->mapped);
}

std::size_t RawBufferSize(const unsigned char* buffer) {
    if (buffer == nullptr) return 0;
    return reinterpret_cast<const MapHeader*>(buffer - PageSize())->requested;
}

unsigned char* ImageBufferAlloc(std::size_t bytes) {
    return static_cast<unsigned char*>(std::malloc(bytes));
}

void ImageBufferFree(unsigned char* buffer) {
    std::free(buffer);
}

}  // namespace kx72
