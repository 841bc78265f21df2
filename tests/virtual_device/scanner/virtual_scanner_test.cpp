// The virtual scanner's side of the protocol: replies, scans, codelines, faults.
#include "virtual_device/scanner/virtual_scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/temp_folder.h"
#include "tests/virtual_device/scanner/scanner_harness.h"
#include "virtual_device/scanner/camera_render.h"
#include "virtual_device/scanner/sample_documents.h"

namespace kx72::virt {
namespace {

using namespace test;

// Builds a feed of a single document: the first sample, an E13B cheque of 175 x 80 mm, with the
// given keys added or replaced. The keys go straight into the document without passing through
// Load, so callers write them in upper case as the lookups do. With loop on, the same document,
// fault included, comes back each time it has left the track, which is what "the next document"
// means in the tests using it.
Feed OneDocument(std::map<std::string, std::string> keys, bool loop = true) {
    std::vector<FeedDocument> docs = SampleFeed();
    FeedDocument d = docs[0];
    for (auto& [k, v] : keys) d.keys[k] = v;
    Feed feed;
    feed.Assign({d}, loop);
    return feed;
}

// The model is given as {Plus, rear camera}. In the reply, byte 1 has bit 0 for the front camera
// and bit 1 for the rear one, so 0x03 is both and 0x01 front only; byte 2 is 1 for the Plus model.
TEST(VirtualScanner, InquiryCarriesCameraFlagsAndModel) {
    struct Case {
        ScannerModel model;
        uint8_t cameras;
        uint8_t plus;
    } cases[] = {{{false, true}, 0x03, 0}, {{true, true}, 0x03, 1}, {{false, false}, 0x01, 0}};
    for (const Case& c : cases) {
        VirtualScanner s(c.model, Feed{});
        const Bytes reply = Command(s, kInquiryFrame, 64);
        ASSERT_EQ(reply.size(), 64u);
        EXPECT_EQ(reply[1], c.cameras);
        EXPECT_EQ(reply[2], c.plus);
    }
}

// Sets out the status bytes the later tests rely on: byte 1 is the scanner state, 0 when idle; bit
// 0 of byte 2 is set while a document waits at the input; byte 7 announces image data in bits 0
// (front) and 1 (rear).
TEST(VirtualScanner, StatusShowsTheDocumentAtTheInput) {
    VirtualScanner s({}, Feed{});
    const Bytes status = Command(s, kStatusFrame);
    ASSERT_EQ(status.size(), 16u);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(status[2] & 1, 1);
    EXPECT_EQ(status[7], 0);
}

TEST(VirtualScanner, FramesSplitAcrossTransfersAndJoinedInOneAreEachTakenWhole) {
    VirtualScanner s({}, Feed{});
    Bytes joined = MicrSettings(1, 0, 3);
    joined.insert(joined.end(), kStatusFrame.begin(), kStatusFrame.end());
    // The first settings frame is 8 bytes long, so a cut at 10 leaves one whole frame and the
    // first two bytes of the second. The scanner has to keep those two until the rest arrives.
    // MicrSettings makes four frames, and the status frame is the fifth.
    s.Write(joined.data(), 10);
    s.Write(joined.data() + 10, joined.size() - 10);
    const auto frames = s.frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[4], kStatusFrame);
    // Only the status frame is answered here: the read allows far more than 16 bytes, yet gets
    // just one status reply.
    EXPECT_EQ(Take(s, 1).size(), 16u);
}

TEST(VirtualScanner, ScanSendsWholeLinesChunkByChunkThenTakesTheNextDocument) {
    struct Case {
        uint8_t colours;
        uint8_t hcode, vcode;  // 1 = 200, 2 = 300, 4 = 600
        int hdpi, vdpi;
        bool colour;
    } cases[] = {{0, 1, 1, 200, 200, false},
                 {0, 2, 4, 300, 600, false},
                 {0xB9, 1, 3, 200, 400, true},
                 {0xB9, 2, 4, 300, 600, true}};
    for (const Case& c : cases) {
        // Packs both resolutions into one readable number: 300 x 600 gives 3000600.
        SCOPED_TRACE(c.hdpi * 10000 + c.vdpi);
        VirtualScanner s({}, Feed{});
        const Bytes started = Command(s, ScanFrame(c.colours, 3, c.hcode, c.vcode));
        ASSERT_EQ(started.size(), 16u);
        EXPECT_EQ(started[1], 2);
        EXPECT_EQ(started[7] & 3, 3);
        // The line width in pixels, low byte first. It covers the paper and the track margin on
        // both sides, with the fraction cut off: (175 + 2 * margin) * dpi / 25.4.
        const uint16_t width = started[5] | started[6] << 8;
        EXPECT_EQ(width, static_cast<int>((175 + 2 * kTrackMarginMm) * c.hdpi / 25.4));
        const Download d = DownloadAll(s);
        // A unit is the smallest piece the scanner sends. In grey it is one line of one byte per
        // pixel; in colour it is a record of 4 * width bytes that covers two picture lines.
        const std::size_t unit = c.colour ? 4u * width : width;
        const int picture_lines =
            static_cast<int>((80 + 2 * kTrackMarginMm) * (c.colour ? c.vdpi / 2 : c.vdpi) / 25.4);
        // In colour the picture has half the vertical dpi asked for, so 400 gives 200 lines per
        // inch. Two lines share a record and an odd last line still takes a whole one: 641 lines
        // would need 321 records.
        const std::size_t units = c.colour ? (picture_lines + 1) / 2 : picture_lines;
        for (int side = 0; side < 2; ++side) EXPECT_EQ(d.side[side].size(), unit * units);
        // The announced lengths, front at byte 8 and rear at byte 12, are whole multiples of the
        // unit, so no line is ever split between two chunks. Replies that announce nothing pass as
        // well, with a length of 0.
        for (const Bytes& r : d.replies) {
            EXPECT_EQ(Le32(r, 8) % unit, 0u);
            EXPECT_EQ(Le32(r, 12) % unit, 0u);
        }
        EXPECT_EQ(d.replies.back()[1], 0);  // a good end
        const Bytes after = Command(s, kStatusFrame);
        EXPECT_EQ(after[2] & 1, 1) << "the next document waits at the input";
        // No eject is sent: fetching all the data is enough for the next sample to move up to the
        // input.
        EXPECT_NE(s.Control("STATUS", "").find("document=cheque-cmc7"), std::string::npos);
    }
}

// The scan asks for both sides, but only the front bit is set in the reply. DownloadAll goes by
// these bits, so it never requests the rear side.
TEST(VirtualScanner, RearSideIsNotSentByAModelWithoutRearCamera) {
    VirtualScanner s({false, false}, Feed{});
    const Bytes started = Command(s, ScanFrame(0, 3, 1, 1));
    EXPECT_EQ(started[7] & 3, 1);
    const Download d = DownloadAll(s);
    EXPECT_FALSE(d.side[0].empty());
    EXPECT_TRUE(d.side[1].empty());
}

// Grey level of the raw line crossing the sample's triangle near its top-left corner, a
// few mm in from the document's left and right edges: the dark triangle shows which end
// the camera sent first.
bool RawLooksMirrored(const ScannerModel& model, const std::string& feeder, int side) {
    VirtualScanner s(model, OneDocument({{"FEEDER", feeder}}));
    // Only the side under test is scanned, in grey at 200 x 200 dpi, so one byte is one pixel and
    // line n starts at n * width.
    Command(s, ScanFrame(0, side == 0 ? 1 : 2, 1, 1));
    const Download d = DownloadAll(s);
    const int width = static_cast<int>((175 + 2 * kTrackMarginMm) * 200 / 25.4);
    const int line =
        static_cast<int>((kTrackMarginMm + 6) * 200 / 25.4);  // 6 mm below the top edge
    // The raw line begins in the track margin, so the margin is added before the 6 mm. At 200 dpi,
    // 6 mm is about 47 pixels past the paper's edge; near_right is the same distance from the
    // other end.
    const int near_left = static_cast<int>((kTrackMarginMm + 6) * 200 / 25.4);
    const int near_right = width - 1 - near_left;
    const uint8_t* row = d.side[side].data() + static_cast<std::size_t>(line) * width;
    // Exactly one end has to be dark. If both or neither were, the sampled points would have
    // missed the triangle, and the answer returned below would mean nothing.
    EXPECT_NE(row[near_left] < 128, row[near_right] < 128);
    // The triangle sits at the top left of the document, so a dark right end means the line was
    // sent right to left.
    return row[near_right] < 128;
}

// In each pair of rows one side is mirrored and the other is not. Feeding a Plus by hand swaps the
// two, while the base model is only tried through the feeder.
TEST(VirtualScanner, CamerasMirrorAsTheModelAndFeederDecide) {
    struct Case {
        bool plus;
        const char* feeder;
        int side;
        bool mirrored;
    } cases[] = {
        {false, "1", 0, true}, {false, "1", 1, false},  // base model: front mirrored, rear not
        {true, "1", 0, true},  {true, "1", 1, false},  // Plus through the feeder: as the base model
        {true, "0", 0, false}, {true, "0", 1, true},   // Plus by hand: the other way round
    };
    for (const Case& c : cases) {
        // The trace reads as Plus, feeder, side: "101" is a Plus fed by hand, rear side.
        SCOPED_TRACE(std::to_string(c.plus) + c.feeder + std::to_string(c.side));
        EXPECT_EQ(RawLooksMirrored({c.plus, true}, c.feeder, c.side), c.mirrored);
    }
}

// The feeder flag is bit 7 of reply byte 7, the byte that also announces image data, which is why
// other tests mask that byte with 3. The flag tells apart the two Plus setups that mirror
// differently; the base model leaves it 0 even through the feeder.
TEST(VirtualScanner, FeederBitOnlyForThePlusModelThroughTheFeeder) {
    struct Case {
        bool plus;
        const char* feeder;
        uint8_t bit;
    } cases[] = {{false, "1", 0}, {true, "1", 0x80}, {true, "0", 0}};
    for (const Case& c : cases) {
        VirtualScanner s({c.plus, true}, OneDocument({{"FEEDER", c.feeder}}));
        EXPECT_EQ(Command(s, ScanFrame(0, 1, 1, 1))[7] & 0x80, c.bit);
    }
}

// Font 1 fits the E13B sample and font 0 does not. With spaces set to 0 the codeline is the same
// text with its blanks taken out. A read that fails gives its error code in byte 6 and an empty
// text.
TEST(VirtualScanner, CodelineRepliesFollowFontSpacesAndErrors) {
    struct Case {
        const char* fault;
        uint8_t font, spaces;
        uint8_t error;
        std::string text;
    } cases[] = {
        {"none", 1, 1, kMicrOk, "<021000021< 123456789: 0042"},
        {"none", 1, 0, kMicrOk, "<021000021<123456789:0042"},
        {"none", 0, 1, kMicrWrongFont, ""},  // the sample is E13B, the reader set to CMC7
        {"micrerror", 1, 1, kMicrUnreadable, ""},
        {"nodoc", 1, 1, kMicrNoDocument, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        VirtualScanner s({}, OneDocument({{"FAULT", c.fault}}));
        Send(s, MicrSettings(c.font, c.spaces, 4));
        const Bytes reply = Command(s, kMicrReadFrame, 200);
        ASSERT_EQ(reply.size(), 200u);
        EXPECT_EQ(reply[4], 4) << "retries as set";
        EXPECT_EQ(reply[6], c.error);
        // The text starts at byte 7 and is read up to the first zero byte, so the reply has to
        // hold a terminator within its 200 bytes, also when the text is empty.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[7])), c.text);
    }
}

TEST(VirtualScanner, FastCodelineReadTakesFivePatternBytesBeyondItsCount) {
    VirtualScanner s({}, Feed{});
    Send(s, MicrSettings(1, 1, 0));
    // The count in this frame is 2, for the bytes 0x50 and 0x52, yet the five pattern bytes belong
    // to it too, which makes 13 bytes in all. A parser that trusted the count would leave "ABCDE"
    // in front of the status frame that follows.
    const Bytes fast = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x50, 0x52, 'A', 'B', 'C', 'D', 'E'};
    Bytes joined = fast;
    joined.insert(joined.end(), kStatusFrame.begin(), kStatusFrame.end());
    Send(s, joined);
    const Bytes reply = Take(s, 1, 200);
    ASSERT_EQ(reply.size(), 200u);
    EXPECT_EQ(reply[5], 1);
    EXPECT_EQ(reply[6], kMicrOk);
    EXPECT_EQ(s.frames().back(), kStatusFrame)
        << "the status frame after the pattern is its own frame";
    // The two replies stay apart: the first read got the codeline reply alone, and the status
    // reply is still waiting as a transfer of its own.
    EXPECT_EQ(Take(s, 1).size(), 16u);
}

// Each block sets one fault on the document and follows it through replies, data and recovery.
// Most use a looping feed of one document, so the fault returns with it. A clean status after an
// eject or reset is still possible for faults that act only once a scan starts.
TEST(VirtualScanner, FaultsGiveTheirRepliesAndClearWithTheDocument) {
    // jam / scanerror: the scan answers 7 / 4 and the document stops in the track; an
    // eject clears it and the next document comes.
    for (const auto& [fault, state] : {std::pair{"jam", 7}, std::pair{"scanerror", 4}}) {
        SCOPED_TRACE(fault);
        VirtualScanner s({}, OneDocument({{"FAULT", fault}}));
        EXPECT_EQ(Command(s, ScanFrame(0, 3, 1, 1))[1], state);
        // The state is not used up by the reply that first reported it; it stays until the eject.
        EXPECT_EQ(Command(s, kStatusFrame)[1], state);
        Send(s, kEjectFrame);
        const Bytes status = Command(s, kStatusFrame);
        EXPECT_EQ(status[1], 0);
        EXPECT_EQ(status[2] & 1, 1);
    }
    // hang and rearflag: the front comes whole, then the scan never ends (still running,
    // with nothing announced, or with rear data announced that never comes); a reset
    // clears the track and the next document comes to the input.
    for (const char* fault : {"hang", "rearflag"}) {
        SCOPED_TRACE(fault);
        VirtualScanner s({}, OneDocument({{"FAULT", fault}}));
        const Bytes started = Command(s, ScanFrame(0, 1, 1, 1));  // the front only
        EXPECT_EQ(started[1], 2);
        std::size_t front = 0;
        // DownloadAll is not used here because the state never leaves 2 and it would run through
        // all its rounds. This loop stops when the front bit clears, with 100 rounds as a guard,
        // and takes from pipe 2 as many bytes as each image reply announces at offset 8.
        for (int i = 0; i < 100 && (Command(s, kStatusFrame)[7] & 1) != 0; ++i) {
            front += Take(s, 2, Le32(Command(s, ImageFrame(0)), 8)).size();
        }
        EXPECT_GT(front, 0u);
        const uint8_t rear_flag = std::string(fault) == "rearflag" ? 0x02 : 0x00;
        // Asked three times to show that this is a lasting condition and not a passing state at
        // the end of the front data.
        for (int poll = 0; poll < 3; ++poll) {
            const Bytes status = Command(s, kStatusFrame);
            EXPECT_EQ(status[1], 2);
            // Only the front was ordered, so with rearflag the rear bit is set for a side nobody
            // asked for; the image command for it then announces 0 bytes.
            EXPECT_EQ(status[7] & 3, rear_flag);
            const Bytes rear = Command(s, ImageFrame(1));
            EXPECT_EQ(Le32(rear, 12), 0u);
            EXPECT_TRUE(Take(s, 3).empty());
        }
        EXPECT_EQ(Command(s, kResetFrame)[1], 0);
        const Bytes after = Command(s, kStatusFrame);
        EXPECT_EQ(after[1], 0);
        EXPECT_EQ(after[7] & 3, 0);
        EXPECT_EQ(after[2] & 1, 1) << "the next document waits at the input";
    }
    // nowidth: no reply gives the line width; the data still comes.
    {
        VirtualScanner s({}, OneDocument({{"FAULT", "nowidth"}}));
        const Bytes started = Command(s, ScanFrame(0, 3, 1, 1));
        EXPECT_EQ(started[5] | started[6] << 8, 0);
        // The download still works because it goes by the announced lengths and never by the
        // width.
        const Download d = DownloadAll(s);
        ASSERT_FALSE(d.replies.empty());
        for (const Bytes& r : d.replies) EXPECT_EQ(r[5] | r[6] << 8, 0);
        EXPECT_FALSE(d.side[0].empty());
        EXPECT_FALSE(d.side[1].empty());
    }
    // state4 / state5: only the first image command says so; the data still comes.
    for (const char* fault : {"state4", "state5"}) {
        VirtualScanner s({}, OneDocument({{"FAULT", fault}}));
        Command(s, ScanFrame(0, 1, 1, 1));
        const Download d = DownloadAll(s);
        // At least two replies are needed for the first and the last to be different ones. That
        // there is a second shows the first still announced data despite its state, since
        // DownloadAll stops at a state other than 2 with no side announced.
        ASSERT_GE(d.replies.size(), 2u);
        // The sixth character of the fault's name is the state expected: "state4" gives 4.
        EXPECT_EQ(d.replies[0][1], fault[5] - '0');
        EXPECT_EQ(d.replies.back()[1], 0);
        EXPECT_FALSE(d.side[0].empty());
    }
    // overflow: an announced length beyond any buffer, and no data behind it.
    {
        VirtualScanner s({}, OneDocument({{"FAULT", "overflow"}}));
        Command(s, ScanFrame(0, 1, 1, 1));
        const Bytes reply = Command(s, ImageFrame(0));
        // This is 2,147,483,392, still positive as a signed 32-bit number, so a host cannot catch
        // it by looking for a negative length.
        EXPECT_EQ(Le32(reply, 8), 0x7FFFFF00u);
        EXPECT_TRUE(Take(s, 2).empty());
    }
    // shortreply: status and inquiry replies come short.
    {
        VirtualScanner s({}, OneDocument({{"FAULT", "shortreply"}}));
        // Normal replies have 16 bytes for status and 64 for inquiry; with this fault both stop
        // after 8.
        EXPECT_EQ(Command(s, kStatusFrame).size(), 8u);
        EXPECT_EQ(Command(s, kInquiryFrame, 64).size(), 8u);
    }
    // nodoc: the input looks empty; a scan is a position error; reset skips it.
    {
        VirtualScanner s({}, OneDocument({{"FAULT", "nodoc"}}));
        EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 0);
        // State 7 is also the answer to a jam. What differs is the input bit, which is already
        // clear here before the scan.
        EXPECT_EQ(Command(s, ScanFrame(0, 1, 1, 1))[1], 7);
        Command(s, kResetFrame);
        EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 0)
            << "the only document of the loop has the fault again";
    }
    // deadpipe: replies never come; slow: they come later.
    {
        VirtualScanner s({}, OneDocument({{"FAULT", "deadpipe"}}));
        Send(s, kStatusFrame);
        EXPECT_TRUE(Take(s, 1).empty());
        VirtualScanner slow({}, OneDocument({{"FAULT", "slow"}}));
        Send(slow, kStatusFrame);
        Bytes out;
        VirtualScanner::Clock::time_point retry;
        const auto now = VirtualScanner::Clock::now();
        // Read does not wait. It returns false and stores in retry the time at which to ask again.
        // Passing that time as the current one in the second call makes the reply due without any
        // sleep in the test.
        EXPECT_FALSE(slow.Read(1, 16, &out, now, &retry));
        EXPECT_GT(retry, now);
        EXPECT_TRUE(slow.Read(1, 16, &out, retry, &retry));
    }
    // unplug: the device goes away when the document arrives; PLUG brings it back.
    {
        std::vector<FeedDocument> docs = SampleFeed();
        // Only the first sample has the fault, and it takes effect during construction, because
        // that document is at the input from the start.
        docs[0].keys["FAULT"] = "unplug";
        Feed feed;
        feed.Assign(docs, true);
        VirtualScanner s({}, std::move(feed));
        EXPECT_FALSE(s.plugged());
        // An unplugged scanner accepts no bytes at all, so Write reports 0.
        EXPECT_EQ(s.Write(kStatusFrame.data(), kStatusFrame.size()), 0u);
        EXPECT_EQ(s.Control("PLUG", ""), "OK plugged");
        EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 1);
    }
}

TEST(VirtualScanner, ControlCommands) {
    VirtualScanner s({}, Feed{});
    // rfind with position 0 can only match at the very start, so these lines test for a prefix and
    // leave the rest of the answer open.
    EXPECT_EQ(s.Control("REMOVE", "").rfind("OK removed", 0), 0u);
    EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 0);
    EXPECT_EQ(s.Control("INSERT", "").rfind("OK inserted", 0), 0u);
    EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 1);
    // A fault set by command acts on the document already at the input: the next scan answers 7,
    // as with a jam from the feed file.
    EXPECT_EQ(s.Control("FAULT", "jam"), "OK fault jam");
    EXPECT_EQ(Command(s, ScanFrame(0, 1, 1, 1))[1], 7);
    EXPECT_EQ(s.Control("FAULT", "bogus").rfind("ERR", 0), 0u);
    // An unknown command gives an empty answer, while a known command with bad arguments gives one
    // starting with ERR, so the two can be told apart.
    EXPECT_EQ(s.Control("NOSUCH", ""), "");
    // The time of FAULT is decimal milliseconds, 0 or more, and nothing follows it.
    struct FaultCase {
        const char* args;
        const char* answer;
    };
    // The order matters: "none" is the last command accepted and the refused ones follow it. Had
    // "jam -5" stored its fault before checking the time, the status afterwards would no longer
    // say fault=none. The time 99999999999 is all digits but is still refused for its size, not
    // cut down to something smaller.
    for (const FaultCase& c : std::initializer_list<FaultCase>{
             {"slow 50", "OK fault slow"},
             {"slow 0", "OK fault slow"},
             {"none", "OK fault none"},
             {"jam -5", "ERR bad time -5 (milliseconds: a whole number, 0 or more)"},
             {"slow +5", "ERR bad time +5 (milliseconds: a whole number, 0 or more)"},
             {"slow 0x10", "ERR bad time 0x10 (milliseconds: a whole number, 0 or more)"},
             {"slow 5ms", "ERR bad time 5ms (milliseconds: a whole number, 0 or more)"},
             {"slow 99999999999",
              "ERR bad time 99999999999 (milliseconds: a whole number, 0 or more)"},
             {"slow 5 6", "ERR usage: FAULT name [ms]"},
         })
        EXPECT_EQ(s.Control("FAULT", c.args), c.answer) << c.args;
    // A refused command changes nothing: the last fault accepted stands.
    EXPECT_NE(s.Control("STATUS", "").find("fault=none"), std::string::npos);
    // The log shows a frame as lower-case hex digits without separators; this is kStatusFrame,
    // sent several times above.
    EXPECT_NE(s.Control("FRAMES", "").find("14141b1402003f03"), std::string::npos);
}

TEST(VirtualScanner, LoopOffLeavesTheInputEmptyAfterTheLastDocument) {
    VirtualScanner s({}, OneDocument({}, false));
    Command(s, ScanFrame(0, 1, 1, 1));
    DownloadAll(s);
    Send(s, kEjectFrame);
    EXPECT_EQ(Command(s, kStatusFrame)[2] & 1, 0);
    // Exactly one document is counted as delivered, although both a finished scan and an eject
    // came by.
    EXPECT_NE(s.Control("STATUS", "").find("pockets=1,0"), std::string::npos);
}

}  // namespace
}  // namespace kx72::virt

namespace kx72::virt {
namespace {

using namespace test;

// A feed document with its own front picture (made with ImageMagick): left half
// red, right half blue. The base model's front camera sends it mirrored.
TEST(VirtualScanner, FeedPictureFilesAreWhatTheCameraSees) {
    const test::TempFolder folder("kx72-vs");
    const std::filesystem::path& dir = folder.path();
    const auto picture = dir / "front.tif";
    // The picture is 100 x 40 pixels for a paper of 100 x 40 mm, so one pixel stands for one
    // millimetre and the seam lies at 50 mm.
    const std::string cmd =
        "/usr/bin/convert -size 50x40 xc:red -size 50x40 xc:blue +append " + picture.string();
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick convert is not available";
    std::ofstream(dir / "feed.ini") << "[doc]\nFRONT=front.tif\nWIDTH_MM=100\nHEIGHT_MM=40\n";
    Feed feed;
    std::string error;
    ASSERT_TRUE(feed.Load(dir / "feed.ini", &error)) << error;
    VirtualScanner s({}, std::move(feed));
    const Bytes started = Command(s, ScanFrame(0xB9, 1, 1, 3));  // colour 200 x 400
    const std::size_t w = started[5] | started[6] << 8;
    ASSERT_EQ(w, static_cast<std::size_t>((100 + 2 * kTrackMarginMm) * 200 / 25.4));
    const Download d = DownloadAll(s);
    // Picture lines come at 200 per inch in colour, so 80 lines are 80 / 200 * 25.4 = 10.16 mm
    // from the top of the raw image, track margin included. The offset is in bytes: 40 records of
    // 4 * w.
    const std::size_t record = 4 * w * 40;  // 40 records = 80 picture lines = 10 mm down
    // Within a record a red line comes first, and a blue line starts 2 * w bytes in. Both pointers
    // therefore refer to the same record and can be indexed by pixel.
    const uint8_t* red = d.side[0].data() + record;
    const uint8_t* blue = red + 2 * w;
    // At 200 dpi, 80 pixels are about 10 mm. Counting from both ends keeps the two points far from
    // the seam in the middle, where the colours could blend.
    const std::size_t near_start = 80,
                      near_end = w - 1 - 80;  // 10 mm in from either edge of the line
    EXPECT_GT(blue[near_start], 200) << "the document's right (blue) half comes first";
    EXPECT_LT(red[near_start], 60);
    EXPECT_GT(red[near_end], 200);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx72::virt
