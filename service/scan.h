// Scans of the service: what a client asks for, the state of one scan, and the loop
// that feeds documents one by one into the client's event queue.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "include/kx72/kx72checks.h"
#include "include/kx72/kx72lib.h"
#include "service/event_queue.h"
#include "service/image_encode.h"

namespace kx72::service {

class ImageStore;

struct ScanRequest {
    int count = 1;           // documents to scan
    bool batch = false;      // until the input is empty (count ignored)
    std::vector<int> fonts;  // codeline fonts to try in turn ({0}: none)
    bool front = true, rear = true;
    ImageFormat format = ImageFormat::kJpeg;
    int quality = 80;     // JPEG quality
    int dpi = 0;          // 0: the settings' resolution
    int colours = -1;     // a kxColour; -1: the settings'
    int timeout_ms = 0;   // wait for a document; 0: the library's
    bool checks = false;  // judge each document's images (a failure goes to pocket 0)
};

inline constexpr int kMaxScanCount = 10000;

// The body of POST /v1/scans; nothing (and `error` set) when a member is unknown or
// out of range.
std::optional<ScanRequest> ParseScanRequest(const nlohmann::ordered_json& body, std::string* error);

class Scan {
  public:
    enum class State { kWaiting, kRunning, kFinished, kExpired };
    using Clock = std::chrono::steady_clock;

    Scan(int id, ScanRequest request, std::size_t queue, Clock::duration attach_limit)
        : id_(id),
          request_(std::move(request)),
          events_(queue),
          deadline_(Clock::now() + attach_limit) {}

    int id() const { return id_; }
    const ScanRequest& request() const { return request_; }
    EventQueue& events() { return events_; }

    // Active: running, or waiting for its client within the attach limit.
    bool Active(Clock::time_point now = Clock::now());
    // The events client arrived: true once per scan, while it waits.
    bool Attach();
    void Cancel() {
        cancel_ = true;
        events_.Wake();
    }
    bool cancelled() const { return cancel_; }
    void Finish(nlohmann::ordered_json summary);
    nlohmann::ordered_json Describe();
    void Counted(bool problem) {
        ++documents_;
        if (problem) ++failed_;
    }

  private:
    const int id_;
    const ScanRequest request_;
    EventQueue events_;
    const Clock::time_point deadline_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    State state_ = State::kWaiting;
    std::atomic<int> documents_{0}, failed_{0};
    nlohmann::ordered_json summary_;
};

// What a scan takes from the service's settings.
struct ScanSetup {
    int session = KXLIB_OK;  // kxInit's result: anything else ends the scan as "no scanner"
    const kxcChecks* check_limits = nullptr;  // the image checks' limits
    int settings_dpi = 300;  // the library settings' resolution, for a request without one
};

// Runs `scan` to its end on the calling thread (the scanner's worker), once the scanner
// session was opened (`setup.session`): sets the scan's parameters, feeds documents
// while the client listens, stores their images and queues one event per document, then
// the summary (at once when the session did not open). Returns the library code that
// ended it (0 when it ran its course).
int RunScan(Scan& scan, ImageStore& store, const ScanSetup& setup);

// Codes after which the device is gone and the session must be opened anew.
bool DeviceLost(int code);

std::string DescribeCode(int code);

}  // namespace kx72::service
