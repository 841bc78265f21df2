// The document queue: slots, lookups, releases and the worker's claims; the raw and
// image buffers of its documents and their sizes.
#include "scanner_lib/engine/doc_queue.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "scanner_lib/engine/doc_buffers.h"
#include "scanner_lib/engine/doc_thread.h"
#include "tests/scanner_lib/engine/trace_capture.h"

namespace kx72 {
namespace {

using test::TraceCapture;

class DocQueue : public ::testing::Test {
  protected:
    void SetUp() override { QU_Clear(); }
    void TearDown() override { QU_Clear(); }

    static QU_Record Doc(int seq, int counter, bool with_buffers = false) {
        QU_Record r;
        r.seq = seq;
        r.counter = counter;
        if (with_buffers) {
            r.frontraw = RawBufferAlloc(4096);
            r.rearraw = RawBufferAlloc(4096);
            r.frontimage = ImageBufferAlloc(64);
            r.rearimage = ImageBufferAlloc(64);
        }
        return r;
    }
    static int Put(int seq, int counter, bool with_buffers = false) {
        QU_Record r = Doc(seq, counter, with_buffers);
        return QU_Put(&r);
    }
    static int SlotOf(int counter) {
        QU_Record r;
        return QU_GetCounter(counter, &r);
    }
};

TEST_F(DocQueue, HoldsFiftyDocumentsAndRefusesTheNext) {
    TraceCapture trace;
    for (int i = 1; i <= QU_SLOTS; ++i) ASSERT_EQ(Put(i, 100 + i, true), 1) << i;
    QU_Record extra = Doc(51, 151);
    EXPECT_EQ(QU_Put(&extra), 0);
    EXPECT_TRUE(trace.Has("QU_Put ERR"));
    EXPECT_EQ(SlotOf(151), -1);
    EXPECT_EQ(SlotOf(150), 49);
}

TEST_F(DocQueue, ReleasedSlotIsFilledAgainFirst) {
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(Put(i, i, true), 1);
    ASSERT_EQ(QU_DeleteCounter(1), 1);
    ASSERT_EQ(Put(4, 4), 1);
    EXPECT_EQ(SlotOf(4), 0);
    EXPECT_EQ(SlotOf(2), 1);
}

TEST_F(DocQueue, LookupsFindTheLowestSlotAndCopyTheRecord) {
    ASSERT_EQ(Put(7, 70), 1);
    ASSERT_EQ(Put(8, 80), 1);
    ASSERT_EQ(Put(7, 71), 1);  // same seq again, as after two raw scans
    QU_Record r;
    EXPECT_EQ(QU_Get(7, &r), 0);
    EXPECT_EQ(r.counter, 70);
    EXPECT_EQ(QU_GetCounter(71, &r), 2);
    EXPECT_EQ(r.seq, 7);
    EXPECT_EQ(QU_Get(9, &r), -1);
    EXPECT_EQ(QU_GetCounter(99, &r), -1);
}

TEST_F(DocQueue, TracesEachOperation) {
    struct Case {
        const char* name;
        int (*run)();
        int expected;
        const char* lines[3];
    };
    static const Case cases[] = {
        {"put", [] { return Put(1, 10); }, 1, {"QU_Put OK pos:  ", "QU_Put counter: ", "QU_Put"}},
        {"get",
         [] {
             QU_Record r;
             return QU_Get(1, &r);
         },
         0,
         {"QU_Get: ", "QU_Get OK pos:  ", "QU_Get counter: "}},
        {"get missing",
         [] {
             QU_Record r;
             return QU_Get(5, &r);
         },
         -1,
         {"QU_Get: ", "QU_Get ERR", ""}},
        {"get counter",
         [] {
             QU_Record r;
             return QU_GetCounter(10, &r);
         },
         0,
         {"QU_GetCounter: ", "QU_GetCounter OK: ", ""}},
        {"get counter missing",
         [] {
             QU_Record r;
             return QU_GetCounter(5, &r);
         },
         -1,
         {"QU_GetCounter ERR", "", ""}},
        {"mod",
         [] {
             QU_Record r;
             QU_GetCounter(10, &r);
             return QU_Mod(0, &r);
         },
         1,
         {"QU_Mod: ", "QU_Mod OK", ""}},
        {"mod empty slot",
         [] {
             QU_Record r;
             return QU_Mod(3, &r);
         },
         0,
         {"QU_Mod: ", "QU_Mod ERR", ""}},
        {"delete",
         [] { return QU_DeleteCounter(10); },
         1,
         {"QU_DeleteCounter: ", "QU_DeleteCounter OK: ", ""}},
        {"delete missing",
         [] { return QU_DeleteCounter(10); },
         0,
         {"QU_DeleteCounter ERR", "", ""}},
        {"clear", [] { return QU_Clear(); }, 1, {"QU_Clear", "", ""}},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        trace.Restart();
        EXPECT_EQ(c.run(), c.expected) << c.name;
        for (const char* line : c.lines) {
            if (*line) {
                EXPECT_TRUE(trace.Has(line)) << c.name << ": " << line;
            }
        }
    }
}

TEST_F(DocQueue, ModOutsideTheTableWritesNoTrace) {
    TraceCapture trace;
    for (int pos : {-1, QU_SLOTS}) {
        trace.Restart();
        QU_Record r = Doc(1, 1, true);  // its buffers are handed over and released
        EXPECT_EQ(QU_Mod(pos, &r), 0);
        EXPECT_FALSE(trace.Has("QU_Mod")) << pos;
    }
}

TEST_F(DocQueue, ModWritesBackTheProcessedRecord) {
    ASSERT_EQ(Put(1, 5, true), 1);
    QU_Record r;
    const int pos = QU_GetForWork(1, &r);
    ASSERT_EQ(pos, 0);
    RawBufferFree(r.frontraw);
    RawBufferFree(r.rearraw);
    r.frontraw = r.rearraw = nullptr;
    r.done = 1;
    r.fwidth = 12;
    std::strcpy(r.frontfile, "F00005.bmp");
    ASSERT_EQ(QU_Mod(pos, &r), 1);
    QU_Record back;
    ASSERT_EQ(QU_GetCounter(5, &back), 0);
    EXPECT_EQ(back.done, 1);
    EXPECT_EQ(back.fwidth, 12);
    EXPECT_STREQ(back.frontfile, "F00005.bmp");
    EXPECT_EQ(back.frontraw, nullptr);
    EXPECT_EQ(back.frontimage, r.frontimage);
    // written back, the document can be claimed again (a second post-processing)
    EXPECT_EQ(QU_GetCounterForWork(5, &back), 0);
    EXPECT_EQ(QU_Mod(0, &back), 1);
}

// A release of a document the worker holds waits for the worker's write-back; the
// worker's buffers stay valid (ASan would report a use after free) and the write-back
// neither lands in the slot's next document nor leaks.
TEST_F(DocQueue, ReleaseOfClaimedDocumentIsDeferredUntilWriteBack) {
    struct Case {
        const char* name;
        void (*release)();
    };
    static const Case cases[] = {
        {"delete", [] { QU_DeleteCounter(1); }},
        {"clear", [] { QU_Clear(); }},
    };
    for (const Case& c : cases) {
        QU_Clear();
        ASSERT_EQ(Put(1, 1, true), 1);
        QU_Record work;
        ASSERT_EQ(QU_GetForWork(1, &work), 0);
        c.release();
        QU_Record seen;
        EXPECT_EQ(QU_GetCounter(1, &seen), -1) << c.name;
        // the slot is not handed to a new document while the worker holds it
        ASSERT_EQ(Put(1, 2), 1);
        EXPECT_EQ(SlotOf(2), 1) << c.name;
        std::memset(work.frontimage, 0x5A, 64);
        work.frontraw[4095] = 1;
        RawBufferFree(work.frontraw);
        RawBufferFree(work.rearraw);
        work.frontraw = work.rearraw = nullptr;
        work.done = 1;
        EXPECT_EQ(QU_Mod(0, &work), 0) << c.name;
        ASSERT_EQ(Put(3, 3), 1);
        EXPECT_EQ(SlotOf(3), 0) << c.name << ": the slot is free after the write-back";
    }
}

TEST_F(DocQueue, ModNeverOverwritesAnotherDocument) {
    ASSERT_EQ(Put(1, 1), 1);
    QU_Record stale;
    ASSERT_EQ(QU_Get(1, &stale), 0);
    ASSERT_EQ(QU_DeleteCounter(1), 1);
    ASSERT_EQ(Put(2, 2), 1);  // refills slot 0
    stale.done = 1;
    EXPECT_EQ(QU_Mod(0, &stale), 0);
    QU_Record now;
    ASSERT_EQ(QU_GetCounter(2, &now), 0);
    EXPECT_EQ(now.done, 0);
    EXPECT_EQ(now.seq, 2);
}

TEST_F(DocQueue, ClaimedDocumentIsNotClaimedTwice) {
    ASSERT_EQ(Put(1, 1), 1);
    QU_Record a, b;
    ASSERT_EQ(QU_GetForWork(1, &a), 0);
    EXPECT_EQ(QU_GetForWork(1, &b), -1);
    EXPECT_EQ(QU_GetCounterForWork(1, &b), -1);
    EXPECT_EQ(QU_GetCounter(1, &b), 0);  // still visible to the plain lookups
    ASSERT_EQ(QU_Mod(0, &a), 1);
    EXPECT_EQ(QU_GetForWork(1, &b), 0);
    QU_Mod(0, &b);
}

TEST(RawBuffer, UntouchedPagesCostNoResidentMemory) {
    auto resident_pages = [] {
        long size = 0, resident = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        EXPECT_EQ(std::fscanf(f, "%ld %ld", &size, &resident), 2);
        std::fclose(f);
        return resident;
    };
    const std::size_t big = std::size_t{64} << 20;
    const long page = sysconf(_SC_PAGESIZE);
    const long before = resident_pages();
    unsigned char* buffer = RawBufferAlloc(big);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(RawBufferSize(buffer), big);
    std::memset(buffer, 1, std::size_t{1} << 20);  // the part a document fills
    buffer[big - 1] = 2;
    const long grown = (resident_pages() - before) * page;
    EXPECT_LT(grown, 8L << 20);
    EXPECT_GE(grown, 1L << 20);
    RawBufferFree(buffer);
}

// A released buffer serves the next document: the pages the last one filled are
// kept (no fresh faults), every page past them goes back to the system and reads
// as zero again.
TEST(RawBuffer, ReuseKeepsOnlyTheFilledPages) {
    DropKeptDocumentBuffers();
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t big = std::size_t{32} << 20, filled = (std::size_t{1} << 20) + 5;
    unsigned char* first = RawBufferAlloc(big);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, filled);
    RawBufferNoteFilled(first, filled);
    std::memset(first + (std::size_t{8} << 20), 2, std::size_t{4} << 20);  // not noted
    RawBufferFree(first);

    unsigned char* second = RawBufferAlloc(big - 1);
    ASSERT_EQ(second, first);
    EXPECT_EQ(RawBufferSize(second), big - 1);
    // The unnoted pages were given back: none of the 4 MiB is resident (looked at
    // before any read, which would map the zero page).
    unsigned char residency[64];
    ASSERT_EQ(mincore(second + (std::size_t{8} << 20), 64 * std::size_t(page), residency), 0);
    for (unsigned char r : residency) EXPECT_EQ(r & 1, 0);
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second[filled - 1], 1);
    // The rest of the last filled page keeps what it had; every later page is new.
    const std::size_t kept_end = (filled + page - 1) / page * page;
    for (std::size_t at : {kept_end, std::size_t{8} << 20, (std::size_t{12} << 20) - 1, big - 2})
        EXPECT_EQ(second[at], 0) << "at " << at;
    RawBufferFree(second);
    DropKeptDocumentBuffers();
}

TEST(RawBuffer, KeepsAFewReleasedBuffersAndOnlyLargeEnoughOnes) {
    DropKeptDocumentBuffers();
    const std::size_t size = std::size_t{1} << 20;
    // Each buffer is marked by its first byte, which a kept buffer keeps and a
    // fresh mapping reads as zero.
    auto release_marked = [&](std::size_t count) {
        std::vector<unsigned char*> buffers;
        for (std::size_t i = 0; i < count; ++i) {
            buffers.push_back(RawBufferAlloc(size));
            ASSERT_NE(buffers.back(), nullptr);
            buffers.back()[0] = static_cast<unsigned char>(i + 1);
            RawBufferNoteFilled(buffers.back(), 1);
        }
        for (unsigned char* b : buffers) RawBufferFree(b);
    };
    auto take_and_count_reused = [&](std::size_t count) {
        std::vector<unsigned char*> taken;
        std::size_t reused = 0;
        for (std::size_t i = 0; i < count; ++i) {
            taken.push_back(RawBufferAlloc(size));
            EXPECT_NE(taken.back(), nullptr);
            if (taken.back() != nullptr) reused += taken.back()[0] != 0 ? 1 : 0;
        }
        for (unsigned char* b : taken) RawBufferFree(b);  // unmarked: kept, but read as zero
        return reused;
    };
    release_marked(kKeptRawBuffers + 2);
    EXPECT_EQ(take_and_count_reused(kKeptRawBuffers + 2), kKeptRawBuffers);
    // A larger document finds none that holds it; the smaller kept ones go back.
    release_marked(kKeptRawBuffers);
    unsigned char* larger = RawBufferAlloc(2 * size);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger[0], 0);
    EXPECT_EQ(take_and_count_reused(kKeptRawBuffers), 0u);
    RawBufferFree(larger);
    DropKeptDocumentBuffers();
}

// Released image buffers serve the next documents when they fit: one at most
// twice the size asked for; they stay plain heap blocks (std::free takes them).
TEST(ImageBuffer, ReleasedBlocksServeTheNextDocuments) {
    DropKeptDocumentBuffers();
    const std::size_t size = std::size_t{1} << 20;
    unsigned char* first = ImageBufferAlloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 7, size);
    ImageBufferFree(first);
    unsigned char* small = ImageBufferAlloc(size / 4);  // the kept block is too large for it
    EXPECT_NE(small, first);
    // A new block has room for a somewhat longer next document.
    unsigned char* again = ImageBufferAlloc(size + size / 16);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[size - 1], 7);  // as the last document left it: no fresh pages
    std::free(again);  // an image step may replace and free it itself
    // Only the most recently released are kept.
    std::vector<unsigned char*> blocks;
    for (std::size_t i = 0; i < kImageBuffersKept + 2; ++i) blocks.push_back(ImageBufferAlloc(size));
    for (unsigned char* b : blocks) ImageBufferFree(b);
    std::size_t reused = 0;
    std::vector<unsigned char*> later;
    for (std::size_t i = 0; i < kImageBuffersKept + 2; ++i) {
        later.push_back(ImageBufferAlloc(size));
        for (std::size_t k = 2; k < blocks.size(); ++k) reused += later.back() == blocks[k] ? 1 : 0;
    }
    EXPECT_EQ(reused, kImageBuffersKept);
    for (unsigned char* b : later) ImageBufferFree(b);
    ImageBufferFree(small);
    DropKeptDocumentBuffers();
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
