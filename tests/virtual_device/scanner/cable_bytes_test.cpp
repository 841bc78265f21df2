// What the virtual scanner sends on its pipes for every sample document, held
// against a table of checksums taken from the straightforward per-pixel renderer
// (every pixel sampled afresh for every document). Any change in how sides are
// rendered, kept or handed out must leave every byte on the cable as it was: the
// image data of both cameras and the status replies of the image commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/virtual_device/scanner/scanner_harness.h"
#include "virtual_device/scanner/sample_documents.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72::virt {
namespace {

using namespace test;

// FNV-1a, 64 bits, over the length and bytes of each part in turn.
class Checksum {
  public:
    void Add(const Bytes& bytes) {
        const uint64_t n = bytes.size();
        for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(n >> (8 * i)));
        for (uint8_t b : bytes) Byte(b);
    }
    uint64_t value() const { return value_; }

  private:
    void Byte(uint8_t b) { value_ = (value_ ^ b) * 0x100000001b3ull; }
    uint64_t value_ = 0xcbf29ce484222325ull;
};

Bytes ScanWith(uint8_t colours, uint8_t hcode, uint8_t vcode, uint8_t brightness) {
    Bytes frame = ScanFrame(colours, 3, hcode, vcode);
    frame[8 + 10] = brightness;
    return frame;
}

// The sample feed, each document taken by hand on a Plus model when `by_hand`, with
// `fault` on every document.
Feed SampleFeedWith(bool by_hand, const char* fault) {
    std::vector<FeedDocument> documents = SampleFeed();
    for (FeedDocument& d : documents) {
        if (by_hand) d.keys["FEEDER"] = "0";
        if (*fault) d.keys["FAULT"] = fault;
    }
    Feed feed;
    feed.Assign(std::move(documents), true);
    return feed;
}

struct CableCase {
    const char* name;
    uint8_t colours;       // 0 white light, 1-3 red, green, blue light, 0xB9 colour
    uint8_t hcode, vcode;  // 0 = 100, 1 = 200, 2 = 300, 3 = 400 dpi
    uint8_t brightness;
    bool plus_by_hand;  // a Plus model taking documents by hand: the cameras mirror the other way
    const char* fault;
    uint64_t documents[3];  // checksum of each sample document's transfer, in feed order
};

// clang-format off
const CableCase kCases[] = {
    {"grey 200", 0, 1, 1, 128, false, "",
     {0xabaf061ea83acc88ull, 0xbe1764cedee49eaeull, 0x5591bfdeed9d657eull}},
    {"red light 300, darker", 1, 2, 2, 100, false, "",
     {0x310869b089978d3full, 0xa736bfa636985b1cull, 0xa2f6db84f0487311ull}},
    {"green light 100", 2, 0, 0, 128, false, "",
     {0xf62bab3b369caa2bull, 0x48794d7f1fd980b9ull, 0x6252a957bd4a314eull}},
    {"blue light 200x400, brighter", 3, 1, 3, 200, false, "",
     {0x4deb4bada1231a58ull, 0xde3c6a2bad19e3adull, 0x681699d747317241ull}},
    {"grey 300 by hand", 0, 2, 2, 128, true, "",
     {0x40f060c59b3b92b3ull, 0x48d7140fd040e455ull, 0xad925a9ba9d9a424ull}},
    {"colour 200", 0xB9, 1, 1, 128, false, "",
     {0x4c76412875975d60ull, 0x22211bb9085fef36ull, 0xcd2336448df1a89aull}},
    {"colour 300, brighter", 0xB9, 2, 2, 160, false, "",
     {0x650190705afd89c2ull, 0xe52a2c92a244fae1ull, 0xcafe86ee7bb80acbull}},
    {"colour 200x400 by hand", 0xB9, 1, 3, 128, true, "",
     {0x6c55a460e30605b8ull, 0x6f549bf519fc8c92ull, 0xf605a4a1e20968d8ull}},
    {"grey 200, first image state 4", 0, 1, 1, 128, false, "state4",
     {0xabb91384fe2adb66ull, 0x13bb84def68a2430ull, 0xee8a67b2fb612f20ull}},
    {"grey 200, no rear", 0, 1, 1, 128, false, "blankrear",
     {0xc443aa2275c17532ull, 0xd59f5e87ef2f6b58ull, 0x853b8586563fe50bull}},
    {"colour 200, no width", 0xB9, 1, 1, 128, false, "nowidth",
     {0x67b18ec2215c152dull, 0x5fa1dc673411a63full, 0x23da5dc79f4ec06full}},
};
// clang-format on

TEST(VirtualScannerCable, EverySampleSendsTheBytesOfTheReferenceRenderer) {
    for (const CableCase& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualScanner scanner({c.plus_by_hand, true}, SampleFeedWith(c.plus_by_hand, c.fault));
        // Twice round the feed: the second round meets every side a second time.
        for (int round = 0; round < 2; ++round) {
            for (int document = 0; document < 3; ++document) {
                SCOPED_TRACE("round " + std::to_string(round) + ", document " +
                             std::to_string(document));
                Checksum sum;
                sum.Add(Command(scanner, ScanWith(c.colours, c.hcode, c.vcode, c.brightness)));
                const Download d = DownloadAll(scanner);
                sum.Add(d.side[0]);
                sum.Add(d.side[1]);
                for (const Bytes& reply : d.replies) sum.Add(reply);
                EXPECT_EQ(sum.value(), c.documents[document]) << std::hex << sum.value();
                Command(scanner, kEjectFrame);
            }
        }
    }
}

}  // namespace
}  // namespace kx72::virt
