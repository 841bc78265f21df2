// The devices this service owns: the scanner session (opened on first use and again
// after the device went away) and the printer side, each driven on its own worker
// thread; and the scans, one at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "common/platform/job_thread.h"
#include "service/image_store.h"
#include "service/scan.h"
#include "service/settings.h"

namespace kx72::service {

// An answer of the API: HTTP status and JSON body.
struct Answer {
    int status = 200;
    nlohmann::ordered_json body;
};
using Reply = std::function<void(Answer)>;

class Devices {
  public:
    Devices(const Settings& settings, ImageStore& store);
    ~Devices();  // cancels a running scan and closes the session

    // Each answers through `reply`, called on a worker thread.
    void ListDevices(Reply reply);
    void ScannerStatus(Reply reply);
    void Printer(const std::string& call, const nlohmann::ordered_json& body, Reply reply);

    // A new scan (201), or 409 while another one is active. Answers at once.
    Answer StartScan(const nlohmann::ordered_json& body);
    std::shared_ptr<Scan> FindScan(int id);
    // Starts feeding once the scan's events client is there; false when the scan no
    // longer waits for one.
    bool Attach(const std::shared_ptr<Scan>& scan);
    // Cancels the active scan and waits until the scanner's worker is idle; no event
    // is announced after it returns.
    void Shutdown();
    // The active scan (running or waiting), if any.
    std::shared_ptr<Scan> ActiveScan();

  private:
    int OpenSession();  // on the scanner worker
    void CloseSession();

    const Settings& settings_;
    ImageStore& store_;
    bool session_open_ = false;  // scanner worker only
    std::mutex mutex_;
    std::map<int, std::shared_ptr<Scan>> scans_;  // the latest ones
    int next_scan_ = 1;
    // The printer has a thread of its own, so that a printer call never waits behind a scan.
    platform::JobThread printer_worker_;
    platform::JobThread scanner_worker_;  // declared last: stopped first
};

}  // namespace kx72::service
