// Any bytes a host writes on the virtual scanner's command pipe: the frame parser takes
// whole and split frames, answers what it understands and ignores the rest, and its
// reply and image pipes hand out only what was asked for.
//
// Input: a sequence of writes; each starts with one byte giving its length (the next
// that many bytes, cut to what is left) and is followed by reads of every IN pipe.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "virtual_device/core/feed.h"
#include "virtual_device/scanner/virtual_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kx72::virt::VirtualScanner;
    VirtualScanner scanner(kx72::virt::ScannerModel{}, kx72::virt::Feed{});
    std::size_t pos = 0;
    std::vector<uint8_t> out;
    for (int writes = 0; pos < size && writes < 64; ++writes) {
        const std::size_t n = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        scanner.Write(data + pos, n);
        pos += n;
        for (int pipe = 1; pipe <= 3; ++pipe) {
            // Bounded: a large image is not drained in full.
            for (int reads = 0; reads < 4; ++reads) {
                out.clear();
                VirtualScanner::Clock::time_point retry;
                const uint32_t max = pipe == 1 ? 512 : 65536;
                if (!scanner.Read(pipe, max, &out, VirtualScanner::Clock::now(), &retry)) break;
                if (out.size() > max) std::abort();
            }
        }
    }
    return 0;
}
