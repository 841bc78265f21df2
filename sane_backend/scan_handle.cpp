/*
 * Runs one scan at a time and hands its frames to the frontend side by side. Start fills the frame
 * list through the scanner callback, Read drains the current frame, and a further Start moves to
 * the next side or, when none is left, scans a new document. The state lock guards all of this
 * except the cancel flag, which Cancel raises without locking and only Start clears.
 */
#include "sane_backend/scan_handle.h"

#include <kx72lib.h>

#include <new>

namespace kx72::sane {

// Caller holds state_. The reader is reset along with the list because it was built on a pointer
// into frames_.
void ScanHandle::DropFrames() {
    frames_.clear();
    next_frame_ = 0;
    reader_ = FrameReader();
}

bool ScanHandle::Scanning() const {
    if (starting_) return true;
    if (cancel_requested_.load() || next_frame_ == 0) return false;
    // Between the two sides of a duplex document this stays true: with 2 frames and next_frame_ at
    // 1, a finished reader still leaves the back to deliver.
    return next_frame_ < frames_.size() || !reader_.Finished();
}

SANE_Status ScanHandle::ControlOption(SANE_Int index, SANE_Action action, void* value,
                                      SANE_Int* info) {
    std::lock_guard<std::mutex> state(state_);
    if (action != SANE_ACTION_GET_VALUE && Scanning()) {
        if (info) *info = 0;
        return SANE_STATUS_DEVICE_BUSY;
    }
    return options_.Control(index, action, value, info);
}

SANE_Status ScanHandle::Start() {
    std::unique_lock<std::mutex> state(state_);
    if (starting_) return SANE_STATUS_DEVICE_BUSY;
    // A cancel since the last start ends the document: its other side is not delivered.
    if (cancel_requested_.exchange(false)) DropFrames();
    // With two frames, the first start leaves next_frame_ at 1, the second takes frames_[1] and
    // leaves 2, and the third scans anew.
    if (next_frame_ < frames_.size()) {
        // Duplex: the back of the document already scanned.
        reader_ = FrameReader(&frames_[next_frame_++]);
        return SANE_STATUS_GOOD;
    }
    DropFrames();
    const ScanSettings settings = options_.Settings();
    if (settings.empty_area) return SANE_STATUS_INVAL;
    // Tried, not waited for, since state_ is still held here and waiting would block the handle's
    // other calls.
    std::unique_lock<std::mutex> device(*device_lock_, std::try_to_lock);
    if (!device.owns_lock()) return SANE_STATUS_DEVICE_BUSY;
    // Set before state_ is released, so that calls arriving during the scan see it and are refused
    // or answered without frames.
    starting_ = true;
    state.unlock();
    ScannedDocument document;
    SANE_Status status;
    // An exception must not escape: starting_ would stay true and each later start would report
    // busy.
    try {
        status = scanner_(settings, &document);
    } catch (const std::bad_alloc&) {
        status = SANE_STATUS_NO_MEM;
    } catch (...) {
        status = SANE_STATUS_IO_ERROR;
    }
    device.unlock();
    state.lock();
    starting_ = false;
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
    std::lock_guard<std::mutex> state(state_);
    if (starting_) return SANE_STATUS_DEVICE_BUSY;
    // The flag stays set, so repeated reads give the same answer until the next start.
    if (cancel_requested_.load()) {
        DropFrames();
        return SANE_STATUS_CANCELLED;
    }
    if (next_frame_ == 0) return SANE_STATUS_INVAL;  // no sane_start before
    if (data == nullptr && max_length > 0) return SANE_STATUS_INVAL;
    // EOF ends the current side only.
    return reader_.Read(data, max_length, length) ? SANE_STATUS_GOOD : SANE_STATUS_EOF;
}

SANE_Status ScanHandle::GetParameters(SANE_Parameters* params) {
    if (params == nullptr) return SANE_STATUS_INVAL;
    std::lock_guard<std::mutex> state(state_);
    if (next_frame_ > 0 && !reader_.Finished()) {
        *params = frames_[next_frame_ - 1].Parameters();
    } else if (next_frame_ < frames_.size()) {
        *params = frames_[next_frame_].Parameters();  // the back, before its sane_start
    } else {
        *params = options_.Estimate();
    }
    return SANE_STATUS_GOOD;
}

SANE_Status ScanHandle::SetIoMode(SANE_Bool) {
    std::lock_guard<std::mutex> state(state_);
    // Frames are in memory once sane_start returns: a read never blocks either way.
    return Scanning() ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

SANE_Status ScanHandle::GetSelectFd(SANE_Int* fd) {
    std::lock_guard<std::mutex> state(state_);
    if (fd == nullptr || !Scanning()) return SANE_STATUS_INVAL;
    return SANE_STATUS_UNSUPPORTED;
}

void ScanHandle::Cancel() {
    cancel_requested_.store(true);
    // Ends a running scan before its next document; harmless when none runs.
    kxStop();
}

}  // namespace kx72::sane
