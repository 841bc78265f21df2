// One open KX72: its options and the frames of the document being delivered.
//
// sane_cancel may come from another thread or a signal handler while sane_start or
// sane_read runs: it only raises a flag and asks the library to stop (kxStop); the
// frames are dropped by the next call on the application's thread.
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

    Options& options() { return options_; }
    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
    SANE_Status GetParameters(SANE_Parameters* params) const;
    // Safe from any thread and from a signal handler.
    void Cancel();

  private:
    void DropFrames();

    Options options_;
    std::mutex* device_lock_;
    DocumentScanner scanner_;
    std::vector<Frame> frames_;
    std::size_t next_frame_ = 0;  // frames_[next_frame_ - 1] is the current one
    FrameReader reader_;
    std::atomic<bool> cancel_requested_{false};
};

}  // namespace kx72::sane
