// The scan loop and the document thread against a scripted scanner: results and
// codes of each path, the bounds of the download, and what is left in the queue.
#include "scanner_lib/engine/scan_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/engine/engine_testing.h"
#include "scanner_lib/frame/session.h"
#include "tests/scanner_lib/engine/scripted_scanner.h"
#include "tests/scanner_lib/engine/trace_capture.h"

namespace kx72 {
namespace {

class ScanLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        GBL_params = Params{};
        GBL_params.DPI = 300;
        GBL_params.COLOURS = 0;
        GBL_params.Cameras[FRONTIMAGE] = 1;  // raw files
        GBL_params.Cameras[REARIMAGE] = 1;
        GBL_params.WAITINGDOCUMENTDONE = 5000;
        std::snprintf(GBL_params.FORMATNAME[0], 80, "F%%05d");
        std::snprintf(GBL_params.FORMATNAME[1], 80, "R%%05d");
        dir_ = "/tmp/kx72_engine_loop_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        std::snprintf(GBL_params.DIRECTORY, sizeof GBL_params.DIRECTORY, "%s", dir_.c_str());
        engine::testing::UseScannerPort(&device_);
        engine::testing::SetDownloadStallLimit(300);
    }
    void TearDown() override {
        engine::testing::SetDownloadStallLimit(0);
        engine::testing::UseScannerPort(nullptr);
        QU_Clear();
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    int Scan(int mode = 0, int font = 0, char* codeline = nullptr, unsigned* length = nullptr) {
        return ScanDocument(mode, font, 200, codeline, length);
    }

    ScriptedScanner device_;
    std::string dir_;
};

TEST_F(ScanLoop, ScansProcessesAndSavesBothSides) {
    char codeline[128] = "old";
    unsigned length = sizeof codeline;
    document_counter = 1000;
    const int id = Scan(0, 1, codeline, &length);
    ASSERT_EQ(id, 1001);
    EXPECT_STREQ(codeline, "<12345<");
    EXPECT_EQ(length, 7u);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.done, 1);
    EXPECT_EQ(doc.result, 1);
    EXPECT_EQ(doc.seq, 1);
    EXPECT_EQ(doc.linewidth, device_.line_width);
    EXPECT_EQ(doc.frontraw, nullptr);  // released once processed
    EXPECT_EQ(doc.fwidth, device_.line_width);
    EXPECT_EQ(doc.fheight, device_.lines);
    EXPECT_EQ(doc.rheight, device_.lines);
    EXPECT_EQ(std::string(doc.frontfile), dir_ + "/F01001.raw");
    EXPECT_EQ(std::string(doc.rearfile), dir_ + "/R01001.raw");
    EXPECT_EQ(access(doc.frontfile, R_OK), 0);
    EXPECT_EQ(DocumentThreadState(), DOC_THREAD_STOPPED);
}

std::string FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With mode bit 0 each side is written under the other side's name and slot.
TEST_F(ScanLoop, ModeBitZeroExchangesTheFiles) {
    for (int mode : {0, 1}) {
        device_.documents = 1;
        const int id = Scan(mode);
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

// Each way a scan can fail: its code, what the device saw, and that the next scan works.
TEST_F(ScanLoop, FailuresGiveTheirCodeAndLeaveTheLoopUsable) {
    struct Case {
        const char* name;
        void (*arrange)(ScriptedScanner&);
        int expected;
        int scans;       // scan commands the failure let through
        int recoveries;  // device brought back to idle
        const char* trace;
    };
    static const Case cases[] = {
        {"no document", [](ScriptedScanner& d) { d.documents = 0; }, -18, 0, 0, "Timeout Expired!"},
        {"status fails", [](ScriptedScanner& d) { d.status_error = -109; }, -10, 0, 0,
         "WaitingFeeder.CMD_GetStatus ERR:"},
        {"codeline not read", [](ScriptedScanner& d) { d.micr_result = -7; }, -7, 0, 0,
         "ThreadScan.CMD_ReadMicr: "},
        {"jam", [](ScriptedScanner& d) { d.state_after_scan = 7; }, -23, 1, 0,
         "ThreadScan.CMD_Scan: "},
        {"state 4 after scan", [](ScriptedScanner& d) { d.state_after_scan = 4; }, -10, 1, 0,
         "ThreadScan.CMD_Scan: "},
        {"bad end state", [](ScriptedScanner& d) { d.state_at_end = 4; }, -10, 1, 0,
         "NOT DEVICE_OK ThreadScan.CMD_GetStatus: "},
        {"chunk beyond the buffer", [](ScriptedScanner& d) { d.oversize_chunk = true; }, -22, 1, 1,
         "ThreadScan.CMD_GetImage FRONTIMAGE: "},
        {"busy without data", [](ScriptedScanner& d) { d.busy_forever = true; }, -10, 1, 1,
         "ThreadScan.Download timeout: "},
        {"data for a side not asked for",
         [](ScriptedScanner& d) {
             d.rear_data_forever = true;
             GBL_params.Cameras[REARIMAGE] = 0;
         },
         -10, 1, 1, "ThreadScan.Download timeout: "},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.Restart();
        device_ = ScriptedScanner{};
        device_.documents = 2;
        GBL_params.Cameras[REARIMAGE] = 1;
        c.arrange(device_);
        EXPECT_EQ(Scan(0, 1), c.expected);
        EXPECT_EQ(device_.scans, c.scans);
        EXPECT_EQ(device_.recoveries, c.recoveries);
        EXPECT_TRUE(trace.Has(c.trace));
        EXPECT_EQ(DocumentThreadState(), DOC_THREAD_STOPPED);

        device_.documents = 1;
        device_.status_error = 0;
        device_.micr_result = 1;
        device_.state_after_scan = 2;
        device_.state_at_end = 0;
        device_.oversize_chunk = device_.busy_forever = device_.rear_data_forever = false;
        GBL_params.Cameras[REARIMAGE] = 1;
        EXPECT_GT(Scan(0, 1), 0) << "next scan";
    }
}

TEST_F(ScanLoop, TiffG4WithColourIsRefusedBeforeTheScanCommand) {
    for (int side : {FRONTIMAGE, REARIMAGE}) {
        TraceCapture trace;
        GBL_params.Cameras[FRONTIMAGE] = GBL_params.Cameras[REARIMAGE] = 1;
        GBL_params.Cameras[side] = 4;
        GBL_params.COLOURS = 185;
        device_.scans = 0;
        device_.documents = 1;
        EXPECT_EQ(Scan(), -24);
        EXPECT_EQ(device_.scans, 0);
        EXPECT_TRUE(trace.Has(side == FRONTIMAGE
                                  ? "localparams.Cameras[FRONTIMAGE]: TIFF with color!"
                                  : "localparams.Cameras[REARIMAGE]: TIFF with color!"));
    }
}

TEST_F(ScanLoop, MissingRearCameraScansTheFrontOnly) {
    TraceCapture trace;
    device_.cameras[1] = false;
    const int id = Scan();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(trace.Has("Disable REAR IMAGE "));
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_GT(doc.fwidth, 0);
    EXPECT_EQ(doc.rearlen, 0);
    EXPECT_EQ(doc.rwidth, 0);
    EXPECT_STREQ(doc.rearfile, "");
}

TEST_F(ScanLoop, CodelineOnlyQueuesADocumentWithoutImages) {
    GBL_params.Cmc7OnlyRead = 1;
    char codeline[32];
    unsigned length = sizeof codeline;
    const int id = Scan(0, 1, codeline, &length);
    ASSERT_GT(id, 0);
    EXPECT_EQ(device_.scans, 0);
    EXPECT_STREQ(codeline, "<12345<");
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.fwidth * doc.fheight, 0);
    EXPECT_EQ(doc.done, 1);
}

TEST_F(ScanLoop, CodelineIsCutToTheCallersBuffer) {
    struct Case {
        unsigned length;
        const char* expected;
    };
    const Case cases[] = {{0, "untouched"}, {1, ""}, {4, "<12"}, {128, "<12345<"}};
    for (const Case& c : cases) {
        char codeline[128] = "untouched";
        unsigned length = c.length;
        device_.documents = 1;
        ASSERT_GT(Scan(0, 1, codeline, &length), 0);
        EXPECT_STREQ(codeline, c.expected) << c.length;
        EXPECT_EQ(length, c.length == 0 ? 0u : std::strlen(c.expected)) << c.length;
    }
}

TEST_F(ScanLoop, LineWidthZeroCompletesTheDocumentWithoutImages) {
    device_.line_width = 0;
    const int id = Scan();
    ASSERT_GT(id, 0);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.done, 1);
    EXPECT_EQ(doc.fwidth, 0);
    EXPECT_STREQ(doc.frontfile, "");
}

TEST_F(ScanLoop, RawScanKeepsTheDocumentAndASecondScanReleasesIt) {
    char codeline[64];
    const int first = ScanDocumentRaw(0, 1, codeline, sizeof codeline);
    ASSERT_GT(first, 0);
    EXPECT_STREQ(codeline, "<12345<");
    device_.documents = 1;
    const int second = ScanDocumentRaw(0, 0, codeline, sizeof codeline);
    ASSERT_EQ(second, first + 1);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(first, &doc), 0);
    EXPECT_EQ(doc.done, 0);
    EXPECT_EQ(static_cast<std::size_t>(doc.frontlen), device_.SentData(0).size());
    EXPECT_EQ(0, std::memcmp(doc.frontraw, device_.SentData(0).data(), doc.frontlen));

    device_.documents = 1;
    const int third = Scan();
    ASSERT_EQ(third, second + 1);
    EXPECT_EQ(QU_GetCounter(first, &doc), -1);
    EXPECT_EQ(QU_GetCounter(second, &doc), -1);
}

TEST_F(ScanLoop, StopEndsAMultiDocumentCallAfterTheCurrentDocument) {
    device_.documents = 5;
    SetEventCallback(0, [](int, int, const void*) { StopThreadScan = 1; });
    const int id = ThreadScan(ScanRequest{0, 1, 200, 3, 1});
    SetEventCallback(0, nullptr);
    EXPECT_GT(id, 0);
    EXPECT_EQ(scan_counters.queued, 1);
    EXPECT_EQ(StopThreadScan, 0);
}

// Another thread releasing documents while the worker processes them: the worker's
// buffers stay valid (ASan and TSan watch) and every scan ends with its id or -16.
TEST_F(ScanLoop, ReleasesFromAnotherThreadDuringProcessing) {
    GBL_params.WAITINGDOCUMENTDONE = 300;
    device_.lines = 400;  // long enough for the releases to meet the processing
    device_.chunk = 1 << 16;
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
    for (int i = 0; i < 8; ++i) {
        device_.documents = 1;
        const int result = Scan();
        EXPECT_TRUE(result == document_counter || result == -16) << result;
    }
    scanning = false;
    releaser.join();
}

TEST(MallocSize, SizesTheColourBufferFromTheRequestedResolution) {
    struct Case {
        int raw, line, dpi, resx, resy;
        std::size_t expected;
    };
    const Case cases[] = {
        {2000000, 1000, 300, 300, 600, 1008u * 1008u * 3u},
        {2000000, 1000, 100, 300, 600, 672u * 672u * 3u},  // computed as 200
        {2000000, 1000, 200, 300, 600, 672u * 672u * 3u},
        {2000000, 1000, 500, 300, 600, 2008u * 2008u * 3u},  // computed as 600
        {2000000, 0, 300, 300, 600, 0},
        {2000000, 1000, 300, 0, 600, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fGetMallocSize(c.raw, c.line, c.dpi, c.resx, c.resy), c.expected)
            << c.dpi << " " << c.line;
    }
}

}  // namespace
}  // namespace kx72
