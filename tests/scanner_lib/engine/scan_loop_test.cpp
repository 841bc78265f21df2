// The scan loop and the document thread on the builtin virtual scanner, called as the
// scan exports call them: the document record of each path, the raw data kept, the
// codeline handed back, and what is left in the queue. The device's faults, the
// refusals before the scan command and the codeline-only scan are in scan_e2e_test.cpp.
#include "scanner_lib/engine/scan_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/frame/session.h"
#include "tests/scanner_lib/engine/virtual_scan_fixture.h"
#include "virtual_device/scanner/camera_render.h"
#include "virtual_device/scanner/side_picture.h"

namespace kx72 {
namespace {

using test::kDocWidthMm;
using test::kDocHeightMm;
using test::FeedDoc;
using test::ReceivedCommands;
using test::VirtualScan;

constexpr int kDpi = 300;  // grey 300 dpi: scanned at 300 x 300, one byte per pixel

// Pixels per line and lines the virtual scanner's cameras send for a document of that
// size at kDpi grey: the document on its track, with the track's margin on every side.
int SentLineWidth(int width_mm) {
    return virt::CameraLineWidth(width_mm, kDpi);
}
int SentLines(int height_mm) {
    return static_cast<int>((height_mm + 2 * virt::kTrackMarginMm) * kDpi / 25.4);
}

class ScanLoop : public VirtualScan {
  protected:
    // A session on a fresh virtual scanner fed with `docs`, scanning at kDpi grey,
    // both sides written as raw files without cut.
    void Start(const std::vector<FeedDoc>& docs) {
        StartDevice(docs);
        GBL_params.DPI = kDpi;
        GBL_params.COLOURS = 0;
        GBL_params.BRIGHTNESS = 100;  // the cameras' data as they see it
        GBL_params.CUT = 0;
        GBL_params.Cameras[FRONTIMAGE] = GBL_params.Cameras[REARIMAGE] = 1;
    }
    // Runs `call` with the device taken for it, as a scan export does around the loop.
    template <typename Call>
    static int OnDevice(Call call) {
        const int opened = KXLIB_Open();
        EXPECT_EQ(opened, 1) << "the device link";
        if (opened != 1) return opened;
        const int result = call();
        KXLIB_Close();
        return result;
    }
    // kxScan's body: one document, waiting for it at most 200 ms.
    static int ScanOne(int mode = 0, int font = 0, char* codeline = nullptr,
                       unsigned* length = nullptr) {
        return OnDevice([&] { return ScanDocument(mode, font, 200, codeline, length); });
    }
    static int ScanRaw(int font, char* codeline, unsigned length) {
        return OnDevice([&] { return ScanDocumentRaw(0, font, codeline, length); });
    }
};

TEST_F(ScanLoop, ScansProcessesAndSavesBothSides) {
    Start({FeedDoc{}});
    char codeline[128] = "old";
    unsigned length = sizeof codeline;
    document_counter = 1000;
    const int id = ScanOne(0, 1, codeline, &length);
    ASSERT_EQ(id, 1001);
    EXPECT_STREQ(codeline, "<12345<");
    EXPECT_EQ(length, 7u);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.done, 1);
    EXPECT_EQ(doc.result, 1);
    EXPECT_EQ(doc.seq, 1);
    const int line_width = SentLineWidth(kDocWidthMm);
    EXPECT_EQ(doc.linewidth, line_width);
    EXPECT_EQ(doc.frontraw, nullptr);  // released once processed
    EXPECT_EQ(doc.rearraw, nullptr);
    // Every line the cameras sent, each cut to whole groups of four pixels.
    EXPECT_EQ(doc.fwidth, line_width / 4 * 4);
    EXPECT_EQ(doc.rwidth, line_width / 4 * 4);
    EXPECT_EQ(doc.fheight, SentLines(kDocHeightMm));
    EXPECT_EQ(doc.rheight, SentLines(kDocHeightMm));
    EXPECT_EQ(std::string(doc.frontfile), dir_ + "/F01001.raw");
    EXPECT_EQ(std::string(doc.rearfile), dir_ + "/R01001.raw");
    EXPECT_EQ(access(doc.frontfile, R_OK), 0);
    EXPECT_EQ(access(doc.rearfile, R_OK), 0);
    EXPECT_EQ(DocumentThreadState(), DOC_THREAD_STOPPED);
}

// With mode bit 0 each side is written under the other side's name and slot.
TEST_F(ScanLoop, ModeBitZeroExchangesTheFiles) {
    Start({FeedDoc{}, FeedDoc{}});
    for (int mode : {0, 1}) {
        const int id = ScanOne(mode);
        ASSERT_GT(id, 0);
        QU_Record doc;
        ASSERT_GE(QU_GetCounter(id, &doc), 0);
        const std::string front_image(reinterpret_cast<const char*>(doc.frontimage),
                                      static_cast<std::size_t>(doc.fwidth) * doc.fheight);
        const std::string rear_image(reinterpret_cast<const char*>(doc.rearimage),
                                     static_cast<std::size_t>(doc.rwidth) * doc.rheight);
        ASSERT_NE(front_image, rear_image);
        EXPECT_EQ(FileBytes(doc.frontfile), mode == 0 ? front_image : rear_image) << mode;
        EXPECT_EQ(FileBytes(doc.rearfile), mode == 0 ? rear_image : front_image) << mode;
        EXPECT_NE(std::string(doc.frontfile).find("/F"), std::string::npos) << mode;
        EXPECT_NE(std::string(doc.rearfile).find("/R"), std::string::npos) << mode;
    }
}

TEST_F(ScanLoop, CodelineIsCutToTheCallersBuffer) {
    struct Case {
        unsigned length;
        const char* expected;
    };
    const Case cases[] = {{0, "untouched"}, {1, ""}, {4, "<12"}, {128, "<12345<"}};
    Start(std::vector<FeedDoc>(std::size(cases)));
    for (const Case& c : cases) {
        char codeline[128] = "untouched";
        unsigned length = c.length;
        ASSERT_GT(ScanOne(0, 1, codeline, &length), 0);
        EXPECT_STREQ(codeline, c.expected) << c.length;
        EXPECT_EQ(length, c.length == 0 ? 0u : std::strlen(c.expected)) << c.length;
    }
}

// A device that gives no line width: the document completes, without images or files.
TEST_F(ScanLoop, LineWidthZeroCompletesTheDocumentWithoutImages) {
    FeedDoc no_width;
    no_width.fault = "nowidth";
    Start({no_width});
    const int id = ScanOne();
    ASSERT_GT(id, 0);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.done, 1);
    EXPECT_EQ(doc.linewidth, 0);
    EXPECT_EQ(doc.fwidth, 0);
    EXPECT_EQ(doc.rwidth, 0);
    EXPECT_STREQ(doc.frontfile, "");
    EXPECT_STREQ(doc.rearfile, "");
}

// What the base model's front camera sends for the test's front picture on a document
// of that size, at kDpi grey with the brightness as is.
std::vector<uint8_t> FrontCameraData(const std::string& picture, int width_mm, int height_mm) {
    std::string error;
    const auto side = virt::LoadPictureFile(picture, width_mm, height_mm, &error);
    EXPECT_NE(side, nullptr) << error;
    if (side == nullptr) return {};
    virt::CameraSetup setup;
    setup.horizontal_dpi = setup.vertical_dpi = kDpi;
    setup.brightness = 128;
    setup.mirrored = true;
    return virt::RenderSide(*side, width_mm, height_mm, setup).data;
}

// Raw scans keep their documents, raw data as the camera sent it (a document large
// enough to come in several image commands per side); the next kxScan releases them.
TEST_F(ScanLoop, RawScanKeepsTheDocumentAndASecondScanReleasesIt) {
    FeedDoc large;
    large.width_mm = 100;
    large.height_mm = 50;
    Start({large, large, FeedDoc{}});
    link::testing::BuiltinScanner()->ClearFrames();
    char codeline[64];
    const int first = ScanRaw(1, codeline, sizeof codeline);
    ASSERT_GT(first, 0);
    EXPECT_GT(ReceivedCommands::Read().images[0], 1);
    EXPECT_STREQ(codeline, "<12345<");
    const int second = ScanRaw(0, codeline, sizeof codeline);
    ASSERT_EQ(second, first + 1);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(first, &doc), 0);
    EXPECT_EQ(doc.done, 0);
    const std::vector<uint8_t> sent = FrontCameraData(dir_ + "/front.tif", 100, 50);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(SentLineWidth(100)) * SentLines(50));
    ASSERT_EQ(static_cast<std::size_t>(doc.frontlen), sent.size());
    EXPECT_EQ(0, std::memcmp(doc.frontraw, sent.data(), sent.size()));

    const int third = ScanOne();
    ASSERT_EQ(third, second + 1);
    EXPECT_EQ(QU_GetCounter(first, &doc), -1);
    EXPECT_EQ(QU_GetCounter(second, &doc), -1);
}

TEST_F(ScanLoop, StopEndsAMultiDocumentCallAfterTheCurrentDocument) {
    Start(std::vector<FeedDoc>(5));
    link::testing::BuiltinScanner()->ClearFrames();
    SetEventCallback(0, [](int, int, const void*) { StopThreadScan = 1; });
    const int id = OnDevice([] { return ThreadScan(ScanRequest{0, 1, 200, 3, 1}); });
    SetEventCallback(0, nullptr);
    EXPECT_GT(id, 0);
    EXPECT_EQ(scan_counters.queued, 1);
    EXPECT_EQ(ReceivedCommands::Read().scans, 1);
    EXPECT_EQ(StopThreadScan, 0);
}

// Another thread releasing documents while the worker processes them: the worker's
// buffers stay valid (ASan and TSan watch) and every scan ends with its id or -16.
TEST_F(ScanLoop, ReleasesFromAnotherThreadDuringProcessing) {
    constexpr int kScans = 8;
    Start(std::vector<FeedDoc>(kScans));
    GBL_params.WAITINGDOCUMENTDONE = 300;
    std::atomic<bool> scanning{true};
    std::thread releaser([&] {
        for (int n = 0; scanning; ++n) {
            if (n % 2 == 0) {
                QU_Clear();
            } else {
                QU_DeleteCounter(document_counter);
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kScans; ++i) {
        const int result = ScanOne();
        EXPECT_TRUE(result == document_counter || result == -16) << result;
    }
    scanning = false;
    releaser.join();
}

}  // namespace
}  // namespace kx72
