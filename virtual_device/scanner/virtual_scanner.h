// The virtual KX72 scanner: the device side of the four pipes.
//
// Thread-safe: every call takes the scanner's lock, so pipe connections, the
// control socket and tests may call from any thread.
//
// Documents come from the feed one at a time. A document arrives at the input
// (sensor bit 0) and stays there until it is scanned, ejected, or removed. A scan
// renders the asked sides into raw camera data; each image command then hands out
// the next chunk of a side (whole lines or records) and announces its length in the
// status reply. When both sides are out the document leaves the track, waits for
// the eject into a pocket, and the next document of the feed comes to the input.
//
// The fault of a document (FAULT key, or the FAULT control command) holds while
// that document is at the input or in the track:
//   nodoc       the input stays empty; reset, eject or REMOVE skip the document
//   jam         the scan command answers state 7; eject or reset clear the track
//   scanerror   the scan command answers state 4 (a device error other than a jam);
//               the document stops in the track until an eject or reset
//   state4/5    the first image command answers state 4 / 5 (data still comes)
//   micrerror   the codeline reply carries error byte 0x02
//   blankrear   the rear camera sends no line of the document (a side that comes back empty)
//   shortreply  status, inquiry and codeline replies come shorter than asked
//   overflow    the first image command of each side announces 0x7FFFFF00 bytes
//               and sends none
//   hang        once the asked sides are sent the scan never ends: state 2, no data
//               announced, the document in the track until an eject or reset
//   rearflag    the status keeps announcing rear data (flag bit 1) that never comes,
//               also when the scan did not ask for the rear: the document stays in the
//               track until an eject or reset
//   nowidth     status and image replies give 0 pixels per line
//   slow        every reply on PIPE01 comes `slow_ms` late (default 1000 ms)
//   deadpipe    PIPE01 never answers
//   unplug      the device disconnects when the document arrives (PLUG returns it)
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "virtual_device/core/feed.h"
#include "virtual_device/scanner/camera_render.h"
#include "virtual_device/scanner/render_cache.h"

namespace kx72::virt {

class EventLog;

// The faults a document (or the FAULT control command) can carry; see above.
enum class FeedFault {
    kNone,
    kNoDocument,
    kJam,
    kState4,
    kState5,
    kMicrError,
    kShortReply,
    kOverflow,
    kSlow,
    kDeadPipe,
    kUnplug,
    kBlankRear,
    kScanError,
    kHang,
    kRearFlag,
    kNoWidth,
    kStreak,  // a dirty camera pixel: a streak along every side, track included
};
// The fault of a name as the feed and the FAULT command write it ("nodoc", "jam", ...);
// nothing for a name that is none of them.
std::optional<FeedFault> FeedFaultNamed(const std::string& name);
// The name of a fault ("none" for kNone).
const char* FeedFaultName(FeedFault fault);

struct ScannerModel {
    bool plus =
        false;  // KX72 Plus: documents come through the feeder (FEEDER=0 in the feed: by hand)
    bool rear_camera = true;  // false: a model without rear camera
};

// Error bytes of the codeline reply (byte 6).
enum MicrError : uint8_t {
    kMicrOk = 0x00,
    kMicrNoDocument = 0x01,
    kMicrUnreadable = 0x02,
    kMicrWrongFont = 0x03,
    kMicrNoCodeline = 0x04,
};

class VirtualScanner {
  public:
    using Clock = std::chrono::steady_clock;

    VirtualScanner(ScannerModel model, Feed feed, EventLog* log = nullptr);
    ~VirtualScanner();

    // One OUT transfer on PIPE00 (any number of whole or split frames). Returns the
    // count accepted: all of it, or 0 when unplugged.
    uint32_t Write(const uint8_t* data, std::size_t length);

    // One IN transfer on pipe 1 (replies), 2 (front image) or 3 (rear image) of at
    // most `max` bytes. True with the bytes in `out` when the device answers now;
    // false when it has nothing yet: then `retry_at` is when to ask again
    // (Clock::time_point::max(): after the next Write).
    bool Read(int pipe, uint32_t max, std::vector<uint8_t>* out, Clock::time_point now,
              Clock::time_point* retry_at);

    // One control command; the reply line ("OK ..." / "ERR ..."), or empty when the
    // verb is unknown. Verbs: INSERT, REMOVE, FAULT name [ms], UNPLUG, PLUG, STATUS,
    // FRAMES (every received frame in hex), CLEARFRAMES.
    std::string Control(const std::string& verb, const std::string& args);

    // Replies queued on PIPE01 so far (a running count).
    uint64_t replies_queued() const;
    // The host gave up an IN request on PIPE01 (a cancelled transfer) that it made
    // when `queued_before` replies had been queued: the reply that request would have
    // taken goes with it, as into a request that completes late. Replies queued after
    // the request stay.
    void DiscardReply(uint64_t queued_before);

    // Puts `bytes` on image pipe 2 (front) or 3 (rear) as if a scan had produced
    // them (for measuring the host's download path).
    void QueueImageData(int pipe, std::vector<uint8_t> bytes);

    bool plugged() const;
    // Counts every unplug; a server drops its connections when it changes.
    uint64_t unplug_count() const;
    std::vector<std::vector<uint8_t>> frames() const;
    void ClearFrames();
    const ScannerModel& model() const { return model_; }

  private:
    // One side of the document in the track. Its raw data is rendered (or taken from
    // the kept sides) when the host first asks for it, so scans that are never fetched
    // cost nothing.
    struct Side {
        bool wanted = false;
        bool rendered = false;
        std::shared_ptr<const SidePicture> picture;
        CameraSetup setup;
        double width_mm = 0, height_mm = 0;  // this side's document on paper
        uint16_t pixels_per_line = 0;
        std::shared_ptr<const RawSide> raw;
        std::size_t offset = 0;
        bool announced = false;
        std::size_t size() const { return raw ? raw->data.size() : 0; }
        bool remaining() const { return wanted && (!rendered || offset < size()); }
    };
    // Image data waiting on an image pipe, taken in whatever sizes the host asks. A
    // chunk is a stretch of bytes held elsewhere (a rendered side), never a copy.
    struct ByteQueue {
        struct Chunk {
            std::shared_ptr<const std::vector<uint8_t>> bytes;
            std::size_t begin, end;
        };
        std::deque<Chunk> chunks;
        void Push(std::shared_ptr<const std::vector<uint8_t>> bytes, std::size_t begin,
                  std::size_t end);
        void Take(uint32_t max, std::vector<uint8_t>* out);
        bool empty() const { return chunks.empty(); }
        void clear() { chunks.clear(); }
    };
    struct Reply {
        std::vector<uint8_t> bytes;
        Clock::time_point ready_at;
        uint64_t sequence;
    };

    void HandleFrame(const std::vector<uint8_t>& frame);
    void HandleCommand(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& frame);
    void QueueReply(std::vector<uint8_t> bytes, bool shortenable = true);
    std::vector<uint8_t> StatusRecord(uint8_t echo, uint8_t state, uint32_t front_length,
                                      uint32_t rear_length);
    uint8_t Sensor() const;
    uint8_t TransferFlags() const;
    uint8_t TrackState() const;
    bool HeldInTrack() const;
    void Scan(const uint8_t* block);
    void Image(int side);
    void ReadCodeline(bool fast);
    void Eject();
    void Reset();
    void FinishDocument();
    void Advance();  // brings the next feed document to the input if none is there
    void Unplug();
    std::string StatusLine() const;

    ScannerModel model_;
    Feed feed_;
    EventLog* log_;
    mutable std::mutex mutex_;

    const FeedDocument* document_ = nullptr;  // at the input or in the track
    FeedFault fault_ = FeedFault::kNone;
    std::optional<FeedFault> next_fault_;  // FAULT command given while no document was there
    int slow_ms_ = 1000;
    bool auto_insert_ = true;
    bool in_track_ = false;
    uint8_t halted_ = 0;  // state of a document stopped in the track (7 jam, 4 error), else 0
    bool feeder_ = false;
    bool fast_eject_ = false;
    bool first_image_ = true;
    bool plugged_ = true;
    uint64_t unplugs_ = 0;
    int waiting_in_exit_ = 0;
    int pocket_choice_ = 0;
    int pockets_[2] = {0, 0};
    uint64_t scanned_ = 0;  // documents taken into the track by a scan command
    Side sides_[2];
    uint16_t last_width_ = 0;
    RenderCache renders_;

    uint8_t micr_font_ = 0, micr_spaces_ = 0, micr_setting_ = 0, micr_retries_ = 0;

    std::vector<uint8_t> partial_;  // bytes of a frame split across OUT transfers
    std::deque<Reply> replies_;
    uint64_t replies_queued_ = 0;
    ByteQueue image_queue_[2];
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace kx72::virt
