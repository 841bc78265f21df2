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
     {0xfe36371fab609784ull, 0x0bff873de557522aull, 0xe6e2bca647e31296ull}},
    {"red light 300, darker", 1, 2, 2, 100, false, "",
     {0x50d049147cb3ba17ull, 0xfb7f616318afb3e4ull, 0x530a656d67b0de11ull}},
    {"green light 100", 2, 0, 0, 128, false, "",
     {0x7cd3b981b26ec547ull, 0x52864d5674170da1ull, 0x7449d3442f9c4b8eull}},
    {"blue light 200x400, brighter", 3, 1, 3, 200, false, "",
     {0x8442c70bb86acf38ull, 0x4370bcb07c9f4959ull, 0x81126bbbebdddbd5ull}},
    {"grey 300 by hand", 0, 2, 2, 128, true, "",
     {0x8a8f25927faa2a63ull, 0x75583b01e9dc4c25ull, 0xd00e475369c9e8e4ull}},
    {"colour 200", 0xB9, 1, 1, 128, false, "",
     {0x7b3f82578f70905cull, 0xd56db72060fcd4feull, 0x52715e50261e6d7aull}},
    {"colour 300, brighter", 0xB9, 2, 2, 160, false, "",
     {0x25524b0f440ab1a2ull, 0x4f702d453bc5a0a9ull, 0x61c6ca238986706full}},
    {"colour 200x400 by hand", 0xB9, 1, 3, 128, true, "",
     {0xd2378c785356f508ull, 0x331bec4bedb1bf72ull, 0xb30615023db1b40cull}},
    {"grey 200, first image state 4", 0, 1, 1, 128, false, "state4",
     {0x89fc4bdb77b1252aull, 0x803972821906c484ull, 0x7575e504d826e3d8ull}},
    {"grey 200, no rear", 0, 1, 1, 128, false, "blankrear",
     {0xe4e3b736d6cd4f76ull, 0x4f4721d02a579978ull, 0xd073cae3ffdc5f27ull}},
    {"colour 200, no width", 0xB9, 1, 1, 128, false, "nowidth",
     {0x9841e01b01f57ab1ull, 0x6be536420a91cd53ull, 0x4ebe04bba620b85full}},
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
