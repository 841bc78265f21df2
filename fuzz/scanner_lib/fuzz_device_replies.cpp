// Whatever the scanner answers: the status record, the inquiry, the codeline reply and
// the image chunks it announces and then sends, served by a backend that replays the
// fuzzed bytes on the IN pipes. The commands must keep every announced length inside
// the room they were given and never read past a reply.
//
// Input: byte 0 picks the codeline read (bit 0 font, bit 1 fast pattern, bits 2-3
// retries) and the image room (bits 4-7); the rest is the byte stream of the IN pipes.
// Each IN transfer takes a two-byte little-endian count and delivers that many bytes
// (cut to the request and to what is left); 0xFFFF fails the transfer as an unplugged
// device does; an empty stream times the transfer out.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/platform/usb_ids.h"
#include "scanner_lib/link/device_link.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "scanner_lib/link/transport_backend.h"
#include "tests/support/stub_backend.h"

namespace {

using kx72::link::TransferResult;

// Replays the fuzzed stream on every IN pipe, in the order the commands read.
class ReplayBackend : public kx72::test::StubBackend {
  public:
    ReplayBackend(const uint8_t* data, std::size_t size)
        : StubBackend("replay"), data_(data), size_(size) {}
    TransferResult Read(int, uint8_t* buffer, std::size_t length, int, std::size_t* count,
                        int* error) override {
        *count = 0;
        if (size_ - pos_ < 2) return TransferResult::kTimedOut;
        const std::size_t wanted = data_[pos_] | (std::size_t{data_[pos_ + 1]} << 8);
        pos_ += 2;
        if (wanted == 0xFFFF) {
            *error = ENODEV;
            return TransferResult::kFailed;
        }
        const std::size_t n = std::min({wanted, length, size_ - pos_});
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        *count = n;
        return TransferResult::kDone;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kx72;
    static const bool ready = [] {
        link::testing::SetWaits(20, 20);
        SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    link::testing::UseBackend(std::make_unique<ReplayBackend>(data + 1, size - 1));
    if (KXLIB_Open() == 1) {
        char status[kStatusBytes];
        CMD_GetStatus(status, sizeof status);
        char inquiry[kInquiryBytes];
        CMD_Inquiry(inquiry, sizeof inquiry);

        char codeline[64];
        const char* fast = (options & 2) != 0 ? "<<12<" : nullptr;
        CMD_ReadMicr((options & 1) != 0 ? 2 : 1, codeline, sizeof codeline, 1, (options >> 2) & 3,
                     fast);
        if (std::strlen(codeline) >= sizeof codeline) std::abort();

        const uint8_t block[kScanBlockBytes] = {};
        CMD_Scan(block, status, sizeof status);
        // Image chunks for both sides into a room smaller than most announcements.
        const uint32_t room = 256u << ((options >> 4) & 7);
        std::vector<uint8_t> image(room);
        for (int round = 0; round < 4; ++round) {
            for (int side = 0; side < 2; ++side) {
                uint32_t announced = 0;
                const int r = CMD_GetImage(side, image.data(), room, &announced);
                if (r == 1 && announced > room) std::abort();  // took more than the room
            }
        }
        KXLIB_Close();
    }
    link::testing::UseBackend(nullptr);
    return 0;
}
