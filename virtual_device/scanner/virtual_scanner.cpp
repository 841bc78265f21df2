/*
 * Models the scanner as a state machine that takes command bytes and is read back through one
 * reply queue and two image queues. Write() cuts the byte stream into frames and carries each out
 * at once, queueing its replies; Read() hands out what is queued. A document moves from the input
 * (Advance) into the track (Scan), gives its image in chunks (Image) and ends in a pocket or the
 * exit (FinishDocument, Eject), while its fault bends the answers on the way. Entry points such as
 * Write(), Read() and Control() take mutex_, and the helpers they call expect it to be held.
 */
#include "virtual_device/scanner/virtual_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/platform/scanner_protocol.h"
#include "virtual_device/core/device_service.h"
#include "virtual_device/scanner/sample_documents.h"

namespace kx72::virt {
namespace {

using namespace scanner_protocol;

constexpr uint8_t kFrameHead[3] = {kHead1, kHead2, kHead3};
constexpr std::size_t kStatusBytes = 16;
constexpr std::size_t kInquiryBytes = 64;
constexpr std::size_t kCodelineBytes = 200;
constexpr std::size_t kShortReplyBytes = 8;
constexpr std::size_t kMaxPartial = 64 * 1024;
// Recording stops at this count: the first frames are kept, not the latest.
constexpr std::size_t kMaxFramesKept = 4096;
constexpr std::size_t kMaxRepliesKept = 8;
constexpr std::size_t kImageChunkBytes = 512 * 1024;
constexpr uint32_t kOverflowLength = 0x7FFFFF00u;

enum State : uint8_t { kIdle = 0, kRunning = 2, kDeviceError = 4, kJam = 7 };

// Resolution codes of the scan parameter block.
int ResolutionFromCode(uint8_t code) {
    // The index is the code, and the order is not ascending: code 4 is 600 and code 5 is 500. A
    // code past the table gives 100.
    static constexpr int kDpi[] = {100, 200, 300, 400, 600, 500, 800, 1000, 1200};
    return code < std::size(kDpi) ? kDpi[code] : 100;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void VirtualScanner::ByteQueue::Push(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                     std::size_t begin, std::size_t end) {
    // The queue shares the buffer and stores a range, without a copy. Empty ranges are left out,
    // so each chunk gives Take() at least one byte and its loop ends.
    if (begin < end) chunks.push_back({std::move(bytes), begin, end});
}

void VirtualScanner::ByteQueue::Take(uint32_t max, std::vector<uint8_t>* out) {
    out->clear();
    // One read can span chunks and can stop inside one. With chunks of 300 and 500 bytes and max
    // 400 it takes 300 and 100, leaving 400 for the next read.
    while (!chunks.empty() && out->size() < max) {
        Chunk& front = chunks.front();
        const std::size_t n = std::min<std::size_t>(max - out->size(), front.end - front.begin);
        const uint8_t* from = front.bytes->data() + front.begin;
        out->insert(out->end(), from, from + n);
        front.begin += n;
        if (front.begin == front.end) chunks.pop_front();
    }
}

namespace {

struct FaultName {
    FeedFault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {FeedFault::kNone, "none"},
    {FeedFault::kNoDocument, "nodoc"},
    {FeedFault::kJam, "jam"},
    {FeedFault::kState4, "state4"},
    {FeedFault::kState5, "state5"},
    {FeedFault::kMicrError, "micrerror"},
    {FeedFault::kShortReply, "shortreply"},
    {FeedFault::kOverflow, "overflow"},
    {FeedFault::kSlow, "slow"},
    {FeedFault::kDeadPipe, "deadpipe"},
    {FeedFault::kUnplug, "unplug"},
    {FeedFault::kBlankRear, "blankrear"},
    {FeedFault::kScanError, "scanerror"},
    {FeedFault::kHang, "hang"},
    {FeedFault::kRearFlag, "rearflag"},
    {FeedFault::kNoWidth, "nowidth"},
    {FeedFault::kStreak, "streak"},
};

// Where the dirty camera pixel of the streak fault sits along the line.
constexpr double kStreakAtMm = 60.0;

// Decimal digits only, within an int: no sign, no spaces, no other base.
bool ParseMilliseconds(const std::string& text, int* ms) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *ms);
    // from_chars already refuses spaces and '+', but takes a minus sign for an int, hence the test
    // for one. `stop == end` refuses trailing text such as "12x".
    return !text.empty() && text[0] != '-' && error == std::errc() && stop == end;
}

}  // namespace

// An unknown name gives nullopt instead of kNone, so FAULT can report it while Advance() treats it
// as no fault.
std::optional<FeedFault> FeedFaultNamed(const std::string& name) {
    for (const FaultName& entry : kFaultNames) {
        if (name == entry.name) return entry.fault;
    }
    return std::nullopt;
}

const char* FeedFaultName(FeedFault fault) {
    for (const FaultName& entry : kFaultNames) {
        if (entry.fault == fault) return entry.name;
    }
    return "none";
}

VirtualScanner::VirtualScanner(ScannerModel model, Feed feed, EventLog* log)
    : model_(model), feed_(std::move(feed)), log_(log) {
    if (feed_.empty()) feed_.Assign(SampleFeed(), true);
    std::lock_guard lock(mutex_);
    Advance();
}

VirtualScanner::~VirtualScanner() = default;

bool VirtualScanner::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

uint64_t VirtualScanner::replies_queued() const {
    std::lock_guard lock(mutex_);
    return replies_queued_;
}

void VirtualScanner::DiscardReply(uint64_t queued_before) {
    std::lock_guard lock(mutex_);
    // `queued_before` is the count taken when a request came: at 5, replies 0 to 4 had been
    // queued, so a front reply numbered 4 goes and one numbered 5 stays.
    if (!replies_.empty() && replies_.front().sequence < queued_before) replies_.pop_front();
}

void VirtualScanner::QueueImageData(int pipe, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (pipe != 2 && pipe != 3) return;
    const std::size_t n = bytes.size();
    image_queue_[pipe - 2].Push(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), 0,
                                n);
}

uint64_t VirtualScanner::unplug_count() const {
    std::lock_guard lock(mutex_);
    return unplugs_;
}

std::vector<std::vector<uint8_t>> VirtualScanner::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void VirtualScanner::ClearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

uint32_t VirtualScanner::Write(const uint8_t* data, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (!plugged_) return 0;
    partial_.insert(partial_.end(), data, data + length);
    std::size_t pos = 0;
    while (pos < partial_.size()) {
        const std::size_t left = partial_.size() - pos;
        // Three head bytes and the class are needed to tell what a frame is. What is left stays in
        // partial_ for the next call, so a frame may arrive over several transfers.
        if (left < 4) break;
        if (std::memcmp(&partial_[pos], kFrameHead, 3) != 0) {
            if (log_)
                log_->Line("scanner: skipping byte " + Hex({partial_[pos]}) + " outside a frame");
            ++pos;
            continue;
        }
        std::size_t size = 0;
        const uint8_t frame_class = partial_[pos + 3];
        if (frame_class == kClassEject) {
            size = 5;
        } else if (frame_class == kClassCommand) {
            if (left < 6) break;
            // The count is two bytes, low byte first: 0F 00 means 15 payload bytes and a frame of
            // 21. When just the first six bytes of a command with a payload have arrived, the
            // length test below waits, so the operation code is known before the frame is cut.
            const std::size_t payload = partial_[pos + 4] | partial_[pos + 5] << 8;
            size = 6 + payload;
            // The fast codeline read carries five pattern bytes beyond its count.
            if (payload >= 1 && left > 6 && partial_[pos + 6] == kOpMicrFastRead) size += 5;
        } else {
            if (log_) log_->Line("scanner: unknown frame class " + Hex({frame_class}));
            pos += 3;
            continue;
        }
        if (left < size) break;
        // The frame is copied out, as its handling can unplug the device and clear partial_.
        HandleFrame(
            std::vector<uint8_t>(partial_.begin() + static_cast<std::ptrdiff_t>(pos),
                                 partial_.begin() + static_cast<std::ptrdiff_t>(pos + size)));
        pos += size;
        if (!plugged_) break;
    }
    // A frame may unplug the device, which drops every pending byte (partial_ included).
    if (!plugged_) return static_cast<uint32_t>(length);
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (partial_.size() > kMaxPartial) partial_.clear();
    return static_cast<uint32_t>(length);
}

bool VirtualScanner::Read(int pipe, uint32_t max, std::vector<uint8_t>* out, Clock::time_point now,
                          Clock::time_point* retry_at) {
    std::lock_guard lock(mutex_);
    *retry_at = Clock::time_point::max();
    out->clear();
    if (!plugged_ || pipe < 1 || pipe > 3 || max == 0) return false;
    if (pipe == 1) {
        if (replies_.empty()) return false;
        Reply& reply = replies_.front();
        if (reply.ready_at > now) {
            *retry_at = reply.ready_at;
            return false;
        }
        // A reply is one transfer: what does not fit in `max` is dropped with it.
        const std::size_t n = std::min<std::size_t>(max, reply.bytes.size());
        out->assign(reply.bytes.begin(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        replies_.pop_front();
        return true;
    }
    // Pipe 2 carries the front and pipe 3 the rear. The data stays readable after
    // FinishDocument(), which the last chunk depends on.
    ByteQueue& queue = image_queue_[pipe - 2];
    if (queue.empty()) return false;
    queue.Take(max, out);
    return true;
}

void VirtualScanner::HandleFrame(const std::vector<uint8_t>& frame) {
    if (frames_.size() < kMaxFramesKept) frames_.push_back(frame);
    if (log_) log_->Line("scanner: received " + Hex(frame));
    if (frame[3] == kClassEject) {
        if (frame[4] == kEjectByte) Eject();
        return;
    }
    HandleCommand(std::vector<uint8_t>(frame.begin() + 6, frame.end()), frame);
}

void VirtualScanner::HandleCommand(const std::vector<uint8_t>& payload,
                                   const std::vector<uint8_t>&) {
    if (payload.empty()) return;
    // A short command reads as if padded with zeros, so an argument left out takes the zero
    // setting.
    const auto arg = [&](std::size_t i) -> uint8_t { return i < payload.size() ? payload[i] : 0; };
    switch (payload[0]) {
        case kOpDevice:
            switch (arg(1)) {
                case kDeviceScan:
                    // A scan needs its 13-byte parameter block, which Scan() reads up to index 12.
                    // The same code without a full block means reset.
                    if (payload.size() >= 15) {
                        Scan(payload.data() + 2);
                    } else {
                        Reset();
                    }
                    return;
                case kDeviceStatus:
                    QueueReply(StatusRecord(kDeviceStatus, TrackState(), 0, 0));
                    return;
                case kDeviceInquiry: {
                    std::vector<uint8_t> r(kInquiryBytes, 0);
                    r[0] = kDeviceInquiry;
                    r[1] = static_cast<uint8_t>(0x01 | (model_.rear_camera ? 0x02 : 0x00));
                    r[2] = model_.plus ? 1 : 0;
                    r[3] = model_.plus ? 1 : 0;  // feeder fitted
                    const std::string name = model_.plus ? "KX72 PLUS" : "KX72";
                    std::memcpy(&r[8], name.data(), name.size());
                    std::memcpy(&r[24], "V1.38", 5);
                    std::memcpy(&r[32], "VIRTUAL-000072", 14);
                    QueueReply(std::move(r));
                    return;
                }
                case kDeviceImage:
                    Image(arg(2) == 2 ? 1 : 0);
                    return;
                default:
                    break;
            }
            break;
        case kOpPocket:
            pocket_choice_ = arg(1) == 1 ? 1 : 0;
            return;
        case kOpMicrFont:
            micr_font_ = arg(1);
            return;
        case kOpMicrSpaces:
            micr_spaces_ = arg(1);
            return;
        case kOpMicrSetting:
            micr_setting_ = arg(1);
            return;
        case kOpMicrRetries:
            micr_retries_ = std::min<uint8_t>(arg(1), 9);
            return;
        case kOpMicrRead:
            ReadCodeline(false);
            return;
        case kOpMicrFastRead:
            ReadCodeline(true);
            return;
        default:
            break;
    }
    if (log_) log_->Line("scanner: unknown command " + Hex(payload));
}

void VirtualScanner::QueueReply(std::vector<uint8_t> bytes, bool shortenable) {
    // A dead pipe loses the reply before it is numbered, so replies_queued() does not count it.
    if (fault_ == FeedFault::kDeadPipe) return;
    if (shortenable && fault_ == FeedFault::kShortReply && bytes.size() > kShortReplyBytes)
        bytes.resize(kShortReplyBytes);
    const auto now = Clock::now();
    const auto ready = fault_ == FeedFault::kSlow ? now + std::chrono::milliseconds(slow_ms_) : now;
    if (replies_.size() >= kMaxRepliesKept) replies_.pop_front();  // nobody fetched it
    replies_.push_back({std::move(bytes), ready, replies_queued_++});
}

uint8_t VirtualScanner::Sensor() const {
    // Bit 0 is a document at the input, bit 1 one in the track; document_ is set in both cases, so
    // in_track_ tells them apart. The nodoc fault hides the document here and thereby from Scan()
    // and ReadCodeline(), which both ask this method.
    const bool at_input = document_ && !in_track_ && fault_ != FeedFault::kNoDocument;
    return static_cast<uint8_t>((at_input ? 0x01 : 0x00) | (in_track_ ? 0x02 : 0x00));
}

uint8_t VirtualScanner::TransferFlags() const {
    // Bits 0 and 1 say that front and rear data is left, bit 7 that the feeder took the document:
    // 0x83 is a fed document with both sides outstanding. Under the rearflag fault bit 1 stays set
    // while the document is in the track, with or without rear data.
    uint8_t flags = 0;
    if (in_track_ && sides_[0].remaining()) flags |= 0x01;
    if (in_track_ && (sides_[1].remaining() || fault_ == FeedFault::kRearFlag)) flags |= 0x02;
    if (in_track_ && feeder_) flags |= 0x80;
    return flags;
}

uint8_t VirtualScanner::TrackState() const {
    if (!in_track_) return kIdle;
    return halted_ != 0 ? halted_ : uint8_t{kRunning};
}

// A document whose sides are all sent stays in the track under these faults.
bool VirtualScanner::HeldInTrack() const {
    return fault_ == FeedFault::kHang || fault_ == FeedFault::kRearFlag;
}

std::vector<uint8_t> VirtualScanner::StatusRecord(uint8_t echo, uint8_t state,
                                                  uint32_t front_length, uint32_t rear_length) {
    // Bytes 3 and 4 stay zero. The width takes bytes 5 and 6, low byte first: 1400 pixels are 78
    // 05. The two lengths follow at 8 and 12.
    std::vector<uint8_t> r(kStatusBytes, 0);
    r[0] = echo;
    r[1] = state;
    r[2] = Sensor();
    const uint16_t width = fault_ == FeedFault::kNoWidth ? 0 : last_width_;
    r[5] = static_cast<uint8_t>(width);
    r[6] = static_cast<uint8_t>(width >> 8);
    r[7] = TransferFlags();
    PutLe32(&r[8], front_length);
    PutLe32(&r[12], rear_length);
    return r;
}

void VirtualScanner::Scan(const uint8_t* block) {
    if (in_track_ || !(Sensor() & 0x01)) {
        if (log_) log_->Line("scanner: scan without a document at the input");
        QueueReply(StatusRecord(kDeviceScan, kJam, 0, 0), false);
        return;
    }
    // Set before the records below are built, as Sensor() and TransferFlags() read it.
    in_track_ = true;
    ++scanned_;
    first_image_ = true;
    feeder_ = model_.plus && document_->Get("FEEDER", "1") != "0";
    fast_eject_ = (block[2] & 0x20) != 0;
    if (fault_ == FeedFault::kJam || fault_ == FeedFault::kScanError) {
        // The document stays in the track and Image() announces no bytes until Eject() or Reset()
        // clears it.
        halted_ = fault_ == FeedFault::kJam ? kJam : kDeviceError;
        QueueReply(StatusRecord(kDeviceScan, halted_, 0, 0), false);
        return;
    }
    CameraSetup setup;
    setup.colour = block[1] == 0xB9;
    setup.light = block[1];
    setup.brightness = block[10];
    setup.horizontal_dpi = ResolutionFromCode(block[11]);
    setup.vertical_dpi = ResolutionFromCode(block[12]);
    setup.skew_deg = std::clamp(document_->GetNumber("SKEW", 0), -kMaxSkewDeg, kMaxSkewDeg);
    const double width = document_->GetNumber("WIDTH_MM", 175);
    const double height = document_->GetNumber("HEIGHT_MM", 80);
    // A rear of its own size (REAR_WIDTH_MM, REAR_HEIGHT_MM); both cameras' lines reach
    // across the wider of the two outlines.
    const double sizes[2][2] = {{width, height},
                                {document_->GetNumber("REAR_WIDTH_MM", width),
                                 document_->GetNumber("REAR_HEIGHT_MM", height)}};
    for (const auto& size : sizes) {
        double across = 0, along = 0;
        TurnedExtent(size[0], size[1], setup.skew_deg, &across, &along);
        setup.line_mm = std::max(setup.line_mm, across);
    }
    // At 200 dpi the streak falls on pixel 60 * 200 / 25.4 = 472.
    if (fault_ == FeedFault::kStreak)
        setup.streak_pixel = static_cast<int>(kStreakAtMm * setup.horizontal_dpi / 25.4);
    // Front camera mirrors unless a Plus model takes the document by hand; the
    // rear camera faces the other way.
    const bool front_mirrored = !(model_.plus && !feeder_);
    // Bit 0 asks for the front and bit 1 for the rear. On a model without a rear camera, or under
    // the blankrear fault, a request for the rear is passed over without an error.
    const bool wanted[2] = {(block[2] & 0x01) != 0, (block[2] & 0x02) != 0 && model_.rear_camera &&
                                                        fault_ != FeedFault::kBlankRear};
    for (int side = 0; side < 2; ++side) {
        Side& s = sides_[side];
        // Cleared even when the side is not wanted, so nothing of the last document remains in it.
        s = Side{};
        if (!wanted[side]) continue;
        const std::string key = side == 0 ? "FRONT" : "REAR";
        if (!document_->ImagePath(key).empty()) {
            std::string error;
            s.picture =
                LoadPictureFile(document_->ImagePath(key), sizes[side][0], sizes[side][1], &error);
            if (!s.picture && log_) log_->Line("scanner: " + error);
        }
        // The picture comes from the first source that works: the document's own file, the sample
        // its keys name, then a built-in sample, so that Image() has one to render. A file that
        // cannot be read is logged and passed over.
        if (!s.picture) s.picture = SamplePicture(*document_, side);
        if (!s.picture)
            s.picture = SamplePicture(SampleFeed()[static_cast<std::size_t>(side)], side);
        // Nothing is drawn yet: the side just keeps what Image() needs to render it on the first
        // request.
        s.wanted = true;
        s.width_mm = sizes[side][0];
        s.height_mm = sizes[side][1];
        s.setup = setup;
        s.setup.mirrored = side == 0 ? front_mirrored : !front_mirrored;
        s.pixels_per_line = CameraLineWidth(setup.line_mm, setup.horizontal_dpi);
        last_width_ = s.pixels_per_line;
    }
    if (log_)
        log_->Line("scanner: scanning " + document_->name + " at " +
                   std::to_string(setup.horizontal_dpi) + "x" + std::to_string(setup.vertical_dpi) +
                   (setup.colour ? " colour" : " grey"));
    const bool data = sides_[0].remaining() || sides_[1].remaining() || HeldInTrack();
    // With no side wanted the document normally passes through at once. The reply is queued first,
    // because FinishDocument() clears the track state and can bring in the next document with its
    // own fault.
    QueueReply(StatusRecord(kDeviceScan, data ? kRunning : kIdle, 0, 0), false);
    if (!data) FinishDocument();
}

void VirtualScanner::Image(int side) {
    uint32_t announced = 0;
    Side& s = sides_[side];
    if (in_track_ && !halted_ && s.remaining()) {
        if (fault_ == FeedFault::kOverflow && !s.announced) {
            announced = kOverflowLength;
            s.rendered = true;  // nothing of it is ever sent
            s.offset = 0;
        } else {
            if (!s.rendered) {
                s.raw = renders_.Side(*s.picture, s.width_mm, s.height_mm, s.setup);
                s.rendered = true;
            }
            const std::size_t unit = std::max<uint32_t>(1, s.raw->unit_bytes);
            // A chunk holds whole units: with units of 3400 bytes, 524288 / 3400 is 154, so up to
            // 523600 bytes go out. A unit larger than the chunk size is sent alone.
            const std::size_t chunk = std::max(unit, kImageChunkBytes / unit * unit);
            const std::size_t n = std::min(chunk, s.size() - s.offset);
            // This shared pointer points at the data but keeps the whole RawSide alive, so the
            // queued bytes outlast a side that is reset or dropped from the cache.
            image_queue_[side].Push({s.raw, &s.raw->data}, s.offset, s.offset + n);
            s.offset += n;
            announced = static_cast<uint32_t>(n);
        }
        s.announced = true;
        last_width_ = s.pixels_per_line;
    }
    uint8_t state = TrackState();
    const bool more = sides_[0].remaining() || sides_[1].remaining() || HeldInTrack();
    // The record that goes with the last chunk already says idle, which tells the host that
    // nothing more follows.
    if (in_track_ && !halted_ && !more) state = kIdle;
    // These two faults change the state in the first image reply after a scan; the announced data
    // is queued as usual.
    if (first_image_ && in_track_ && (fault_ == FeedFault::kState4 || fault_ == FeedFault::kState5))
        state = fault_ == FeedFault::kState4 ? 4 : 5;
    first_image_ = false;
    // The record is taken before the document leaves, so it still shows the flags of this transfer.
    std::vector<uint8_t> record =
        StatusRecord(kDeviceImage, state, side == 0 ? announced : 0, side == 1 ? announced : 0);
    if (in_track_ && !halted_ && !more) {
        FinishDocument();
        // Read again now that the document has left: the sensor byte shows the next one at the
        // input, if there is one, and the flags drop to zero. State, width and lengths stay as
        // taken.
        record[2] = Sensor();
        record[7] = TransferFlags();
    }
    QueueReply(std::move(record), false);
}

void VirtualScanner::FinishDocument() {
    if (log_ && document_) log_->Line("scanner: document " + document_->name + " done");
    in_track_ = false;
    document_ = nullptr;
    fault_ = FeedFault::kNone;
    // A fast eject sends the document to pocket 0 without regard to the pocket choice; otherwise
    // it waits in the exit until Eject().
    if (fast_eject_) {
        ++pockets_[0];
    } else {
        ++waiting_in_exit_;
    }
    Advance();
}

void VirtualScanner::ReadCodeline(bool fast) {
    std::vector<uint8_t> r(kCodelineBytes, 0);
    r[0] = 'C';
    r[1] = 'L';
    r[2] = micr_font_;
    r[3] = micr_spaces_;
    r[4] = micr_retries_;
    r[5] = fast ? 1 : 0;
    uint8_t error = kMicrOk;
    std::string text;
    if (!(Sensor() & 0x01)) {
        error = kMicrNoDocument;
    } else if (fault_ == FeedFault::kMicrError) {
        error = kMicrUnreadable;
    } else {
        text = document_->Get("CODELINE");
        // A document without MICRFONT matches either switch. An E13B document with the switch at
        // 0, or another font with it at 1, is a wrong font.
        const std::string font = document_->Get("MICRFONT");
        // Font switch 1 selects E13B, 0 CMC7.
        if (!font.empty() && (font == "E13B") != (micr_font_ == 1)) {
            error = kMicrWrongFont;
        } else if (text.empty()) {
            error = kMicrNoCodeline;
        }
    }
    r[6] = error;
    if (error == kMicrOk) {
        if (!micr_spaces_) text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        const std::size_t n = std::min(text.size(), kCodelineBytes - 7);
        std::memcpy(&r[7], text.data(), n);
        // Under the shortreply fault the zero padding is cut to one byte: 25 characters give 7 +
        // 25 + 1 = 33 bytes.
        if (fault_ == FeedFault::kShortReply) r.resize(std::min(kCodelineBytes, 7 + n + 1));
    }
    QueueReply(std::move(r), false);
}

// Each call moves one document at most; the track comes before the exit and the exit before the
// input.
void VirtualScanner::Eject() {
    if (in_track_) {
        // A jammed or half-transferred document is cleared out of the track.
        in_track_ = false;
        halted_ = 0;
        sides_[0] = sides_[1] = Side{};
        // Image data already queued is dropped too, or the reads for the next document would begin
        // with it.
        image_queue_[0].clear();
        image_queue_[1].clear();
        document_ = nullptr;
        fault_ = FeedFault::kNone;
        ++pockets_[pocket_choice_];
    } else if (waiting_in_exit_ > 0) {
        --waiting_in_exit_;
        ++pockets_[pocket_choice_];
    } else if (document_) {
        // Nothing scanned: the document at the input goes straight through.
        document_ = nullptr;
        fault_ = FeedFault::kNone;
        ++pockets_[pocket_choice_];
    }
    Advance();
}

void VirtualScanner::Reset() {
    replies_.clear();
    image_queue_[0].clear();
    image_queue_[1].clear();
    // A visible document waiting at the input stays there. One hidden by the nodoc fault is taken
    // away, since the input would otherwise still look empty after the reset.
    if (in_track_ || (document_ && fault_ == FeedFault::kNoDocument)) {
        if (in_track_) ++pockets_[0];
        in_track_ = false;
        halted_ = 0;
        sides_[0] = sides_[1] = Side{};
        document_ = nullptr;
        fault_ = FeedFault::kNone;
        Advance();
    }
    QueueReply(StatusRecord(kDeviceScan, kIdle, 0, 0), false);
}

void VirtualScanner::Advance() {
    // document_ is also set while a document is in the track, so the next one comes up after that
    // one has left.
    while (!document_ && auto_insert_ && plugged_) {
        document_ = feed_.Next();
        if (!document_) return;
        // A name the scanner does not know carries no fault.
        fault_ = next_fault_ ? *next_fault_
                             : FeedFaultNamed(document_->Fault()).value_or(FeedFault::kNone);
        // A fault that FAULT stored while no document was present replaces this document's own,
        // once.
        next_fault_.reset();
        if (log_)
            log_->Line("scanner: document " + document_->name + " at the input, fault " +
                       FeedFaultName(fault_));
        if (fault_ == FeedFault::kUnplug) {
            // The document that triggers the unplug is used up, so plugging in again goes on with
            // the one after it.
            document_ = nullptr;
            fault_ = FeedFault::kNone;
            Unplug();
        }
    }
}

void VirtualScanner::Unplug() {
    if (!plugged_) return;
    plugged_ = false;
    // Counted as well as flagged, so the service notices an unplug even when a plug follows before
    // it looks.
    ++unplugs_;
    replies_.clear();
    image_queue_[0].clear();
    image_queue_[1].clear();
    partial_.clear();
    // document_ is not cleared here, so a document that was in the track counts as being at the
    // input again.
    in_track_ = false;
    halted_ = 0;
    if (log_) log_->Line("scanner: unplugged");
}

std::string VirtualScanner::StatusLine() const {
    std::ostringstream out;
    out << "OK state=" << int(TrackState()) << " sensor=" << int(Sensor())
        << " document=" << (document_ ? document_->name : "-") << " fault=" << FeedFaultName(fault_)
        << " plugged=" << plugged_ << " model=" << (model_.plus ? "plus" : "base")
        << " rear=" << model_.rear_camera << " exit=" << waiting_in_exit_
        << " pockets=" << pockets_[0] << "," << pockets_[1] << " frames=" << frames_.size()
        << " scanned=" << scanned_;
    return out.str();
}

std::string VirtualScanner::Control(const std::string& verb, const std::string& args) {
    std::lock_guard lock(mutex_);
    if (log_) log_->Line("scanner: control " + verb + (args.empty() ? "" : " " + args));
    if (verb == "INSERT") {
        auto_insert_ = true;
        Advance();
        return document_ ? "OK inserted " + document_->name : "OK input empty";
    }
    if (verb == "REMOVE") {
        auto_insert_ = false;
        if (!document_ || in_track_) return "ERR no document at the input";
        const std::string name = document_->name;
        document_ = nullptr;
        fault_ = FeedFault::kNone;
        return "OK removed " + name;
    }
    if (verb == "FAULT") {
        std::istringstream in(args);
        std::string name, time, extra;
        in >> name >> time >> extra;
        const std::optional<FeedFault> fault = FeedFaultNamed(name);
        if (!fault) return "ERR unknown fault " + name;
        if (!extra.empty()) return "ERR usage: FAULT name [ms]";
        int ms = 0;
        if (!time.empty() && !ParseMilliseconds(time, &ms))
            return "ERR bad time " + time + " (milliseconds: a whole number, 0 or more)";
        // Without a time, or with 0, the delay set before stays.
        if (ms > 0) slow_ms_ = ms;
        // Unplugging acts at once. Other faults go to the document present, or wait in next_fault_
        // for the next one.
        if (*fault == FeedFault::kUnplug) {
            Unplug();
        } else if (document_) {
            fault_ = *fault;
            if (*fault == FeedFault::kDeadPipe) replies_.clear();
        } else {
            next_fault_ = *fault;
        }
        return "OK fault " + name;
    }
    if (verb == "UNPLUG") {
        Unplug();
        return "OK unplugged";
    }
    if (verb == "PLUG") {
        plugged_ = true;
        Advance();
        return "OK plugged";
    }
    if (verb == "STATUS") return StatusLine();
    if (verb == "FRAMES") {
        std::string out = "OK";
        for (const auto& f : frames_) out += " " + Hex(f);
        return out;
    }
    if (verb == "CLEARFRAMES") {
        frames_.clear();
        return "OK";
    }
    return {};
}

}  // namespace kx72::virt
