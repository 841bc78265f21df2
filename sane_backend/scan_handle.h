// One open KX72: its options and the frames of the document being delivered.
//
// sane_cancel may come from another thread or a signal handler while sane_start or
// sane_read runs: it only raises a flag and asks the library to stop (kxStop); the
// frames are dropped by the next call on the application's thread. Every other call
// takes the handle's own lock, so a frontend that breaks the one-call-at-a-time rule
// gets a refusal, never a torn state.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "sane_backend/device_scan.h"
#include "sane_backend/frame.h"
#include "sane_backend/options.h"

namespace kx72::sane {

// Scans one document; replaced in tests.
using DocumentScanner = std::function<SANE_Status(const ScanSettings&, ScannedDocument*)>;

class ScanHandle {
  public:
    ScanHandle(std::mutex* device_lock, DocumentScanner scanner)
        : device_lock_(device_lock), scanner_(std::move(scanner)) {}

    const SANE_Option_Descriptor* Descriptor(SANE_Int index) const {
        return options_.Descriptor(index);
    }
    // sane_control_option: values may be read at any time, set only between scans
    // (SANE_STATUS_DEVICE_BUSY while a document is being delivered).
    SANE_Status ControlOption(SANE_Int index, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
    SANE_Status GetParameters(SANE_Parameters* params);
    // sane_set_io_mode and sane_get_select_fd: SANE_STATUS_INVAL outside a scan.
    SANE_Status SetIoMode(SANE_Bool non_blocking);
    SANE_Status GetSelectFd(SANE_Int* fd);
    // Safe from any thread and from a signal handler.
    void Cancel();

  private:
    void DropFrames();
    // A document is being delivered: sane_start runs, or frames of the last one are
    // still to be read, and no cancel came since. Caller holds state_.
    bool Scanning() const;

    std::mutex state_;  // everything below but cancel_requested_
    Options options_;
    std::mutex* device_lock_;
    DocumentScanner scanner_;
    bool starting_ = false;  // sane_start is scanning (with state_ released)
    std::vector<Frame> frames_;
    std::size_t next_frame_ = 0;  // frames_[next_frame_ - 1] is the current one
    FrameReader reader_;
    std::atomic<bool> cancel_requested_{false};
};

}  // namespace kx72::sane
