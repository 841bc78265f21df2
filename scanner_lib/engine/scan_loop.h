// The scan loop: waits for a document, reads its codeline, scans it, downloads
// its raw sides and queues it. Runs on the thread of the scan export that called it.
#pragma once

#include <atomic>
#include <cstddef>

#include "scanner_lib/frame/params.h"

namespace kx72 {

// What a scan export asks of the scan loop.
struct ScanRequest {
    int mode = 0;     // stored in each document; bit 0 exchanges front and rear
    int font = 0;     // MICR font; 0: no codeline reading
    int timeout = 0;  // ms to wait for a document at the input; 0 means 8000
    int count = 1;    // documents to scan in this call
    int onlyraw = 0;  // 1: no document thread, the queue is not cleared
};

// Counters of the scan engine (0 at library load). The document counter, the id of
// the last document scanned in the process, is `document_counter` (params.h).
struct ScanCounters {
    std::atomic<int> sequence{0};   // seq of the last document of this scan call
    std::atomic<int> queued{0};     // documents queued by this scan call
    std::atomic<int> processed{0};  // documents finished by the document thread
};
extern ScanCounters scan_counters;

// The settings of the document being scanned, copied from GBL_params per document.
extern Params localparams;

inline constexpr int DEFAULT_FEEDER_TIMEOUT_MS = 8000;
// Pauses between exchanges with the device, as prescribed. The engine's own waits (the
// document thread starting, stopping, finishing a document) end on the change itself.
inline constexpr int FEEDER_POLL_MS = 50;
inline constexpr int DOWNLOAD_POLL_MS = 50;
inline constexpr int AFTER_PUT_PAUSE_MS = 25;
// The download gives up with -10 when no image data arrived for this long while the
// device still reports a running scan or announces data.
inline constexpr int DOWNLOAD_STALL_LIMIT_MS = 15000;
// Tests shorten the stall limit through engine_testing.h.

// Polls the device every 50 ms until a document waits at the input: 1; 0 when
// `timeout_ms` passed; else the status command's code.
int WaitingFeeder(int timeout_ms);

// The scan loop: the id of the last document queued, or a negative code.
int ThreadScan(const ScanRequest& request);

// kxScan's body: scans one document and waits until it is processed. `codeline`
// receives the codeline cut to *codeline_length bytes and *codeline_length its
// length; with a length of 0 nothing is written.
int ScanDocument(int mode, int font, int timeout, char* codeline, unsigned* codeline_length);
// kxScanRaw's body: scans one document already waiting and keeps its raw data.
int ScanDocumentRaw(int mode, int font, char* codeline, unsigned codeline_length);

}  // namespace kx72
