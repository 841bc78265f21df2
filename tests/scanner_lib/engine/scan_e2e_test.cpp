// The scan exports end to end on the builtin virtual scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "common/platform/usb_ids.h"
#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/link/transport.h"
#include "tests/scanner_lib/engine/trace_capture.h"
#include "tests/scanner_lib/engine/virtual_scan_fixture.h"

namespace kx72 {
namespace {

using test::TraceCapture;
using test::kDocWidthMm;
using test::kDocHeightMm;
using test::kFrontMark;
using test::kRearMark;
using test::FeedDoc;
using test::ReceivedCommands;
using test::ScannedSide;
using test::VirtualScan;

FeedDoc EmptyInput() {
    FeedDoc doc;
    doc.fault = "nodoc";
    return doc;
}

// Pixels a length in millimetres covers at `dpi`.
double Pixels(int mm, int dpi) {
    return mm * dpi / 25.4;
}

TEST_F(VirtualScan, EveryResolutionGivesThePaperSizeUprightAndUnmirrored) {
    struct Case {
        int dpi;
        int colours;
        int bits;
    };
    std::vector<Case> cases;
    for (int dpi : {100, 200, 300, 400, 500, 600}) {
        cases.push_back({dpi, 0, 8});
        cases.push_back({dpi, 185, 24});
    }
    StartDevice(std::vector<FeedDoc>(cases.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, COLOURS " + std::to_string(c.colours));
        ASSERT_EQ(kxSetParam(32, std::to_string(c.dpi).c_str()), 1);
        ASSERT_EQ(kxSetParam(36, std::to_string(c.colours).c_str()), 1);
        const int id = Scan();
        ASSERT_GT(id, 0);
        for (int side : {0x41, 0x42}) {
            const ScannedSide image = Image(id, side);
            EXPECT_EQ(image.bits, c.bits);
            // The crop keeps the paper: within a few pixels of its size (the edge
            // searches step by a few pixels and the width is cut to a multiple of 4).
            const double w = Pixels(kDocWidthMm, c.dpi), h = Pixels(kDocHeightMm, c.dpi);
            EXPECT_NEAR(image.width, w, std::max(8.0, 0.03 * w)) << side;
            EXPECT_NEAR(image.height, h, std::max(8.0, 0.03 * h)) << side;
            EXPECT_TRUE(image.MarkedAt(side == 0x41 ? kFrontMark : kRearMark)) << side;
        }
    }
}

TEST_F(VirtualScan, BothModelsWithAndWithoutFeederKeepTheSidesUpright) {
    struct Case {
        const char* model;
        const char* feeder;
    };
    const Case cases[] = {{"base", ""}, {"plus", "1"}, {"plus", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " feeder " + c.feeder);
        FeedDoc doc;
        doc.feeder = c.feeder;
        StartDevice({doc}, c.model);
        const int id = Scan();
        ASSERT_GT(id, 0);
        EXPECT_TRUE(Image(id, 0x41).MarkedAt(kFrontMark));
        EXPECT_TRUE(Image(id, 0x42).MarkedAt(kRearMark));
    }
}

TEST_F(VirtualScan, ModeBitZeroExchangesTheSides) {
    StartDevice({FeedDoc{}});
    const int id = Scan(1);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(Image(id, 0x41).MarkedAt(kRearMark));
    EXPECT_TRUE(Image(id, 0x42).MarkedAt(kFrontMark));
    // the front is written under the rear name pattern
    EXPECT_NE(FileName(id, 1).find("/R"), std::string::npos);
}

TEST_F(VirtualScan, GetBufferAnswersEachRequestType) {
    StartDevice({FeedDoc{}});
    const int id = Scan();
    ASSERT_GT(id, 0);
    const ScannedSide front = Image(id, 0x41);
    ASSERT_GT(front.width, 0);
    const int bytes = front.width * front.height;

    struct Case {
        const char* name;
        int docid;
        int type;
        int size_in;
        bool with_buffer;
        int result;
        int size_out;  // -1: not checked
    };
    const Case cases[] = {
        {"front image size", id, 0x44, 0, false, 1, bytes},
        {"image size ignores high bits", id, 0x144, 0, false, 1, bytes},
        {"front image", id, 0x41, bytes, true, 1, front.width},
        {"buffer too small", id, 0x41, bytes - 1, true, -22, -1},
        {"no buffer", id, 0x41, bytes, false, -22, -1},
        {"unknown request", id, 3, 0, true, -8, -1},
        {"unknown document", id + 100, 0x41, bytes, true, -21, -1},
    };
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    for (const Case& c : cases) {
        int bits = -1, height = -1, size = c.size_in;
        EXPECT_EQ(kxGetBuffer(c.docid, c.type, &bits, &height, &size,
                              c.with_buffer ? buffer.data() : nullptr),
                  c.result)
            << c.name;
        if (c.size_out >= 0) {
            EXPECT_EQ(size, c.size_out) << c.name;
        }
    }
    for (int side : {1, 2}) {
        const std::string name = FileName(id, side);
        char expected[64];
        std::snprintf(expected, sizeof expected, "/%c%05d.bmp", side == 1 ? 'F' : 'R', id);
        EXPECT_EQ(name, dir_ + expected);
        EXPECT_FALSE(FileBytes(name).empty());
    }
}

// A file name request fills the buffer only when the name and its NUL fit in the size
// given on entry. Each buffer is allocated at exactly that size, so a write past it is
// caught by the address sanitizer; a refused request leaves buffer and outputs alone.
TEST_F(VirtualScan, GetBufferFileNamesFitTheGivenSize) {
    StartDevice({FeedDoc{}});
    const int id = Scan();
    ASSERT_GT(id, 0);
    for (int side : {1, 2}) {
        const std::string name = FileName(id, side);
        ASSERT_GT(name.size(), 16u);
        const int length = static_cast<int>(name.size());
        struct Case {
            int size;
            bool with_buffer;
            int result;
        };
        const Case cases[] = {
            {length + 1, true, 1}, {length + 40, true, 1}, {length, true, -22}, {16, true, -22},
            {1, true, -22},        {0, true, -22},         {-1, true, -22},     {length + 1, false, -22},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("side " + std::to_string(side) + ", size " + std::to_string(c.size) +
                         (c.with_buffer ? "" : ", no buffer"));
            const std::size_t bytes = static_cast<std::size_t>(std::max(c.size, 1));
            std::unique_ptr<char[]> buffer(new char[bytes]);
            std::memset(buffer.get(), '#', bytes);
            int bits = -1, height = -1, size = c.size;
            EXPECT_EQ(kxGetBuffer(id, side, &bits, &height, &size,
                                  c.with_buffer ? buffer.get() : nullptr),
                      c.result);
            if (c.result == 1) {
                EXPECT_EQ(std::string(buffer.get()), name);
                EXPECT_EQ(size, length);
                EXPECT_EQ(bits, 0);
                EXPECT_EQ(height, 0);
            } else {
                EXPECT_EQ(std::string(buffer.get(), bytes), std::string(bytes, '#'));
                EXPECT_EQ(size, c.size);
                EXPECT_EQ(bits, -1);
                EXPECT_EQ(height, -1);
            }
        }
        // Without a size there is no room known: refused, nothing written.
        char room[512];
        std::memset(room, '#', sizeof room);
        EXPECT_EQ(kxGetBuffer(id, side, nullptr, nullptr, nullptr, room), -22);
        EXPECT_EQ(room[0], '#');
    }
}

TEST_F(VirtualScan, RawScanThenPostProcessWritesWhatScanWrites) {
    StartDevice({FeedDoc{}, FeedDoc{}});
    const int scanned = Scan();
    ASSERT_GT(scanned, 0);
    const std::string scan_front = FileBytes(FileName(scanned, 1));
    const std::string scan_rear = FileBytes(FileName(scanned, 2));

    char codeline[64];
    const int raw = kxScanRaw(0, 0, codeline, sizeof codeline);
    kxEject(0, 1, 0);
    ASSERT_EQ(raw, scanned + 1);
    EXPECT_EQ(FileName(raw, 1), "");  // not processed yet
    char front[512], rear[512];
    ASSERT_EQ(kxPostProcess(raw, 0, sizeof front, front, rear), 1);
    EXPECT_EQ(FileBytes(front), scan_front);
    EXPECT_EQ(FileBytes(rear), scan_rear);

    // A second run finds no raw data: same names, result 1, nothing written again.
    ASSERT_EQ(unlink(front), 0);
    char front2[512], rear2[512];
    EXPECT_EQ(kxPostProcess(raw, 0, sizeof front2, front2, rear2), 1);
    EXPECT_STREQ(front2, front);
    EXPECT_STREQ(rear2, rear);
    EXPECT_NE(access(front, F_OK), 0);
    EXPECT_EQ(kxPostProcess(raw + 7, 0, sizeof front2, front2, rear2), -10);
}

// A document scanned raw is processed with what it was scanned with, whatever the settings
// or the device say when kxPostProcess runs: the real vertical resolution setting and the
// model of the device that scanned it come from its queue record. Its files are those a
// plain scan wrote before the change.
TEST_F(VirtualScan, PostProcessUsesWhatTheDocumentWasScannedWith) {
    struct Case {
        const char* what;
        const char* model;
        const char* feeder;
        std::function<void()> change;  // between the raw scan and its processing
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"REALVERTICALDPI set", "base", "", [] { GBL_params.REALVERTICALDPI = 1; },
         [] { GBL_params.REALVERTICALDPI = 0; }},
        {"the Plus device now taken for the base model", "plus", "0",
         [] { SetProductIds(usb_ids::kScannerPlus, usb_ids::kScannerBase); },
         [] { SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeedDoc doc;
        doc.feeder = c.feeder;
        StartDevice({doc, doc}, c.model);
        // 400 dpi grey: 200 x 200 scan resolutions, 300 x 400 with REALVERTICALDPI.
        ASSERT_EQ(kxSetParam(KXLIB_PARAM_RESOLUTION, "400"), 1);
        const int scanned = Scan();
        ASSERT_GT(scanned, 0);
        const std::string scan_front = FileBytes(FileName(scanned, 1));
        const std::string scan_rear = FileBytes(FileName(scanned, 2));
        ASSERT_FALSE(scan_front.empty());

        char codeline[64];
        const int raw = kxScanRaw(0, 0, codeline, sizeof codeline);
        ASSERT_EQ(raw, scanned + 1);
        c.change();
        kxEject(0, 1, 0);  // opens the device again: the model is looked at anew
        char front[512], rear[512];
        const int processed = kxPostProcess(raw, 0, sizeof front, front, rear);
        c.undo();
        ASSERT_EQ(processed, 1);
        EXPECT_TRUE(FileBytes(front) == scan_front) << "the front differs from the scan's";
        EXPECT_TRUE(FileBytes(rear) == scan_rear) << "the rear differs from the scan's";
    }
}

// A document scanned raw keeps its own resolution through crop, rotation and file
// tags when the resolution setting changes before it is processed: the files are
// those a scan at its resolution writes, and a PDF page made from one has the
// document's size on paper.
TEST_F(VirtualScan, PostProcessUsesTheDocumentsResolutionNotTheCurrentOne) {
    StartDevice({FeedDoc{}, FeedDoc{}});
    ASSERT_EQ(kxSetParam(33, "7"), 1);  // uncompressed TIFF on both sides
    ASSERT_EQ(kxSetParam(34, "7"), 1);
    ASSERT_EQ(kxSetParam(32, "200"), 1);
    const int scanned = Scan();
    ASSERT_GT(scanned, 0);
    const std::string scan_front = FileBytes(FileName(scanned, 1));
    const std::string scan_rear = FileBytes(FileName(scanned, 2));
    ASSERT_FALSE(scan_front.empty());

    char codeline[64];
    const int raw = kxScanRaw(0, 0, codeline, sizeof codeline);
    kxEject(0, 1, 0);
    ASSERT_EQ(raw, scanned + 1);
    ASSERT_EQ(kxSetParam(32, "300"), 1);
    char front[512], rear[512];
    ASSERT_EQ(kxPostProcess(raw, 0, sizeof front, front, rear), 1);
    EXPECT_TRUE(FileBytes(front) == scan_front) << "the front differs from the 200 dpi scan";
    EXPECT_TRUE(FileBytes(rear) == scan_rear) << "the rear differs from the 200 dpi scan";

    TIFF* tif = TIFFOpen(front, "r");
    ASSERT_NE(tif, nullptr);
    float x_resolution = 0;
    uint32_t width = 0, length = 0;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_resolution);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFClose(tif);
    EXPECT_EQ(x_resolution, 200.0f);
    EXPECT_NEAR(width, Pixels(kDocWidthMm, 200), 8);

    // The page of a PDF made from the front: its size in points is the document's.
    ASSERT_EQ(kxMultiPageOpen(0, 0), 1);
    ASSERT_EQ(kxMultiPageAppend(front), 1);
    std::string pdf = dir_ + "/page.pdf";
    ASSERT_EQ(kxMultiPageClose(pdf.data()), 1);
    const std::string text = FileBytes(pdf);
    const std::size_t box = text.find("/MediaBox [ 0 0 ");
    ASSERT_NE(box, std::string::npos);
    int page_w = 0, page_h = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + box, "/MediaBox [ 0 0 %d %d ]", &page_w, &page_h), 2);
    const double points_per_mm = 72 / 25.4;
    EXPECT_NEAR(page_w, kDocWidthMm * points_per_mm, 4);
    EXPECT_NEAR(page_h, kDocHeightMm * points_per_mm, 4);
}

TEST_F(VirtualScan, CountersAndReleases) {
    StartDevice({FeedDoc{}, FeedDoc{}, FeedDoc{}});
    ASSERT_EQ(kxSetParam(16, "1000"), 1);
    const int first = Scan();
    EXPECT_EQ(first, 1001);
    const int second = Scan();
    EXPECT_EQ(second, 1002);
    EXPECT_EQ(FileName(first, 1), "") << "a second kxScan releases the first's documents";
    EXPECT_NE(FileName(second, 1), "");
    EXPECT_EQ(kxFree(second), 1);
    EXPECT_EQ(FileName(second, 1), "");
    EXPECT_EQ(kxFree(12345), 1);
}

// The codeline alone: no scan command, and a processed document without images.
TEST_F(VirtualScan, CodelineOnlyReadsTheCodelineWithoutImages) {
    StartDevice({FeedDoc{}}, "base", true, "[TRACK]\nCMC7ONLYREAD=1\n");
    link::testing::BuiltinScanner()->ClearFrames();
    std::string codeline;
    const int id = Scan(0, 1, &codeline);
    ASSERT_GT(id, 0);
    EXPECT_EQ(codeline, "<12345<");
    EXPECT_EQ(ReceivedCommands::Read().scans, 0);
    QU_Record doc;
    ASSERT_GE(QU_GetCounter(id, &doc), 0);
    EXPECT_EQ(doc.done, 1);
    EXPECT_EQ(doc.fwidth * doc.fheight, 0);
    int bits, height, size = 1 << 20;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    EXPECT_EQ(kxGetBuffer(id, 0x41, &bits, &height, &size, buffer.data()), -2);
}

// TIFF G4 asked with colour, on either side, is refused before the scan command; a
// model without rear camera scans the front only.
TEST_F(VirtualScan, RefusalsBeforeTheScanCommand) {
    TraceCapture trace(7);
    StartDevice({FeedDoc{}, FeedDoc{}});  // the host ejects each refused document
    ASSERT_EQ(kxSetParam(36, "185"), 1);
    struct Case {
        int param;  // 33 front, 34 rear format
        const char* line;
    };
    const Case cases[] = {{33, "localparams.Cameras[FRONTIMAGE]: TIFF with color!"},
                          {34, "localparams.Cameras[REARIMAGE]: TIFF with color!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        trace.Restart();
        link::testing::BuiltinScanner()->ClearFrames();
        ASSERT_EQ(kxSetParam(c.param, "4"), 1);
        EXPECT_EQ(Scan(), -24);
        EXPECT_TRUE(trace.Has(c.line));
        EXPECT_EQ(ReceivedCommands::Read().scans, 0);
        ASSERT_EQ(kxSetParam(c.param, "2"), 1);
    }
    StartDevice({FeedDoc{}}, "base", false);
    link::testing::BuiltinScanner()->ClearFrames();
    const int id = Scan();  // no rear camera: the front only
    ASSERT_GT(id, 0);
    EXPECT_TRUE(trace.Has("Disable REAR IMAGE "));
    EXPECT_EQ(ReceivedCommands::Read().images[1], 0);
    EXPECT_EQ(FileName(id, 2), "");
    EXPECT_EQ(Image(id, 0x42).width, 0);
    EXPECT_GT(Image(id, 0x41).width, 0);
}

// The gates of the scan exports, in order, with their refusal lines; past the gates
// without a device kxScan finds none (-1) and the queue calls answer for an unknown id.
TEST_F(VirtualScan, GatesOfTheScanExports) {
    struct Case {
        const char* name;
        int (*call)();
        const char* executable_gate;  // name in the refusal line, or none
        bool initted_gate;
        int passed;
    };
    const Case cases[] = {
        {"kxScan", [] { return kxScan(0, 0, 1, nullptr, nullptr); }, "kxScan", true, -1},
        {"kxScanRaw", [] { return kxScanRaw(0, 0, nullptr, 0); }, "kxScan", true, -1},
        {"kxPostProcess", [] { return kxPostProcess(77, 0, 0, nullptr, nullptr); }, nullptr, true,
         -10},
        {"kxFree", [] { return kxFree(77); }, nullptr, true, 1},
        {"kxGetBuffer", [] { return kxGetBuffer(77, 1, nullptr, nullptr, nullptr, nullptr); },
         nullptr, false, -21},
    };
    TraceCapture trace(3);
    for (const Case& c : cases) {
        for (int executable : {0, 1}) {
            for (int session : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + " executable " + std::to_string(executable) +
                             " initted " + std::to_string(session));
                trace.Restart();
                isCmdExecutable = executable;
                initted = session;
                const int result = c.call();
                if (c.executable_gate != nullptr && executable == 0) {
                    EXPECT_EQ(result, -99);
                    EXPECT_TRUE(trace.Has(std::string(c.executable_gate) +
                                          " not executable: check SetupApi.dll"));
                } else if (c.initted_gate && session == 0) {
                    EXPECT_EQ(result, -98);
                    EXPECT_TRUE(trace.Has("kx72Lib not initted: call kxInit"));
                } else {
                    EXPECT_EQ(result, c.passed);
                }
                // A refused or finished scan call gives the device back.
                EXPECT_EQ(isCmdExecutable, executable);
            }
        }
    }
    initted = 0;
}

// Each fault of the device gives its code and trace line and lets through the scan
// commands it should; where the download was refused or stalled the library resets the
// device itself. The next document then scans well (after an eject where a host would
// give one: a jammed track is cleared and an unread or empty input skipped that way).
TEST_F(VirtualScan, FaultsGiveTheirCodeAndLeaveTheLibraryUsable) {
    engine::testing::SetDownloadStallLimit(500);
    struct Case {
        const char* fault;
        int font;
        bool rear;          // the scan asks for the rear side
        int result;         // 0: the document scans
        bool eject;         // the host ejects after the scan
        int scans;          // scan commands the device received
        int resets;         // resets the library sent
        const char* trace;  // a line the scan writes (none: not checked)
    };
    const Case cases[] = {
        {"nodoc", 0, true, -18, true, 0, 0, "Timeout Expired!"},
        {"deadpipe", 0, true, -10, true, 0, 0, "WaitingFeeder.CMD_GetStatus ERR:"},
        {"micrerror", 1, true, -7, true, 0, 0, "ThreadScan.CMD_ReadMicr: "},
        {"jam", 0, true, -23, true, 1, 0, "ThreadScan.CMD_Scan: "},
        {"scanerror", 0, true, -10, true, 1, 0, "ThreadScan.CMD_Scan: "},
        {"state4", 0, true, 0, true, 1, 0, "CMD_GetImage Device Status Error"},
        {"state5", 0, true, 0, true, 1, 0, "CMD_GetImage Device Status Error"},
        // The front alone comes in one image command: its reply, state 4, is the last.
        {"state4", 0, false, -10, true, 1, 0, "NOT DEVICE_OK ThreadScan.CMD_GetStatus: "},
        {"shortreply", 0, true, 0, true, 1, 0, nullptr},
        {"overflow", 0, true, -22, false, 1, 1, "ThreadScan.CMD_GetImage FRONTIMAGE: "},
        {"hang", 0, true, -10, false, 1, 1, "ThreadScan.Download timeout: "},
        {"rearflag", 0, false, -10, false, 1, 1, "ThreadScan.Download timeout: "},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.rear ? "" : ", front only"));
        // A dead reply pipe would already break the end of the document before it, so
        // that fault is put on the document once it waits at the input.
        const bool at_input = std::string(c.fault) == "deadpipe";
        FeedDoc bad;
        bad.fault = at_input ? "none" : c.fault;
        StartDevice({FeedDoc{}, bad, FeedDoc{}});
        ASSERT_GT(Scan(), 0) << "first document";
        if (at_input) link::testing::BuiltinScanner()->Control("FAULT", c.fault);
        if (!c.rear) {
            ASSERT_EQ(kxSetParam(34, "0"), 1);
        }
        trace.Restart();
        link::testing::BuiltinScanner()->ClearFrames();
        link::testing::SetWaits(1500, 1500);  // a dead pipe answers within 1.5 s
        char codeline[128];
        unsigned length = sizeof codeline;
        const int result = kxScan(0, c.font, 1000, codeline, &length);
        link::testing::SetWaits(0, 0);
        if (c.result == 0) {
            EXPECT_GT(result, 0);
        } else {
            EXPECT_EQ(result, c.result);
        }
        const ReceivedCommands seen = ReceivedCommands::Read();
        EXPECT_EQ(seen.scans, c.scans);
        EXPECT_EQ(seen.resets, c.resets);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Has(c.trace)) << c.trace;
        }
        EXPECT_EQ(DocumentThreadState(), DOC_THREAD_STOPPED);
        if (c.eject) kxEject(0, 1, 0);
        EXPECT_GT(Scan(), 0) << "next document";
    }
}

// A device that disappears while a document is scanned (the next document at its input
// carries the unplug fault) fails that scan and the calls while it is away; once it is
// plugged in again the library finds it and scanning goes on. The first command after
// the device came back may still fail once on the handles of the old connection.
TEST_F(VirtualScan, UnpluggedDeviceFailsThenComesBack) {
    FeedDoc gone;
    gone.fault = "unplug";
    StartDevice({FeedDoc{}, gone, FeedDoc{}});
    link::testing::SetWaits(500, 500);
    EXPECT_LT(Scan(0, 0, nullptr, 1000), 0);
    EXPECT_EQ(Scan(0, 0, nullptr, 1000), -1);
    link::testing::SetWaits(0, 0);
    link::testing::BuiltinScanner()->Control("PLUG", "");
    int next = Scan();
    if (next <= 0) next = Scan();
    EXPECT_GT(next, 0) << "document after the device came back";
}

// kxStop and the gates from another thread while a scan waits for a document.
TEST_F(VirtualScan, OtherThreadsDuringAScan) {
    StartDevice({EmptyInput()});
    std::atomic<int> result{0};
    std::thread scanner([&] { result = Scan(0, 0, nullptr, 1500); });
    while (isCmdExecutable == 1 && result == 0) std::this_thread::yield();
    EXPECT_EQ(kxStop(), 1);
    EXPECT_EQ(kxScan(0, 0, 100, nullptr, nullptr), -99);
    EXPECT_EQ(kxSetParam(32, "200"), -99);
    // Neither a new session nor the end of this one while the scan runs.
    EXPECT_EQ(kxInit(0, (dir_ + "/kx72lib.ini").c_str()), -99);
    EXPECT_EQ(kxClose(), -99);
    EXPECT_EQ(kxSetParam(32, "200"), -99) << "the scan still owns the device";
    int bits, height, size;
    EXPECT_EQ(kxGetBuffer(1, 0x44, &bits, &height, &size, nullptr), -21);
    scanner.join();
    EXPECT_EQ(result, -18);
    EXPECT_EQ(kxSetParam(32, "200"), 1);
}

// Two scans started together: exactly one passes the gate, the other gets -99.
TEST_F(VirtualScan, TwoScansAtOnceOnlyOneRuns) {
    StartDevice({EmptyInput()});  // the scan that runs waits its timeout
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> go{false};
        int results[2] = {};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                while (!go) std::this_thread::yield();
                results[t] = kxScan(0, 0, 1000, nullptr, nullptr);
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ((results[0] == -99) + (results[1] == -99), 1) << results[0] << " " << results[1];
        EXPECT_EQ((results[0] == -18) + (results[1] == -18), 1) << results[0] << " " << results[1];
    }
}

}  // namespace
}  // namespace kx72
