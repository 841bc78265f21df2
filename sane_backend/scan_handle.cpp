#include "sane_backend/scan_handle.h"

#include <kx72lib.h>

namespace kx72::sane {

void ScanHandle::DropFrames() {
    frames_.clear();
    next_frame_ = 0;
    reader_ = FrameReader();
}

SANE_Status ScanHandle::Start() {
    // A cancel since the last start ends the document: its other side is not delivered.
    if (cancel_requested_.exchange(false)) DropFrames();
    if (next_frame_ < frames_.size()) {
        // Duplex: the back of the document already scanned.
        reader_ = FrameReader(&frames_[next_frame_++]);
        return SANE_STATUS_GOOD;
    }
    DropFrames();
    const ScanSettings settings = options_.Settings();
    if (settings.empty_area) return SANE_STATUS_INVAL;
    std::unique_lock<std::mutex> lock(*device_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return SANE_STATUS_DEVICE_BUSY;
    ScannedDocument document;
    const SANE_Status status = scanner_(settings, &document);
    lock.unlock();
    if (status != SANE_STATUS_GOOD) return status;
    options_.SetCodeline(document.codeline);
    options_.SetImageChecks(document.image_checks);
    // Cancelled meanwhile: the document is dropped, and reads say so until the next start.
    if (cancel_requested_.load()) return SANE_STATUS_CANCELLED;
    frames_ = std::move(document.frames);
    if (frames_.empty()) return SANE_STATUS_IO_ERROR;
    reader_ = FrameReader(&frames_[next_frame_++]);
    return SANE_STATUS_GOOD;
}

SANE_Status ScanHandle::Read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    if (length == nullptr) return SANE_STATUS_INVAL;
    *length = 0;
    if (max_length < 0) return SANE_STATUS_INVAL;
    if (cancel_requested_.load()) {
        DropFrames();
        return SANE_STATUS_CANCELLED;
    }
    if (next_frame_ == 0) return SANE_STATUS_INVAL;  // no sane_start before
    if (data == nullptr && max_length > 0) return SANE_STATUS_INVAL;
    return reader_.Read(data, max_length, length) ? SANE_STATUS_GOOD : SANE_STATUS_EOF;
}

SANE_Status ScanHandle::GetParameters(SANE_Parameters* params) const {
    if (params == nullptr) return SANE_STATUS_INVAL;
    if (next_frame_ > 0 && !reader_.Finished()) {
        *params = frames_[next_frame_ - 1].Parameters();
    } else if (next_frame_ < frames_.size()) {
        *params = frames_[next_frame_].Parameters();  // the back, before its sane_start
    } else {
        *params = options_.Estimate();
    }
    return SANE_STATUS_GOOD;
}

void ScanHandle::Cancel() {
    cancel_requested_.store(true);
    // Ends a running scan before its next document; harmless when none runs.
    kxStop();
}

}  // namespace kx72::sane
