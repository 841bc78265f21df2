// The document thread: turns the raw sides of queued documents into finished
// images and files. During kxScan it runs as a worker beside the scan loop; for
// kxPostProcess the same procedure runs on the caller's thread for one document.
#pragma once

#include <cstddef>

#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/imaging/tone_tables.h"

namespace kx72 {

inline constexpr int DOCUMENT_THREAD_WAIT_MS = 500;

// States of the worker's state word.
enum DocThreadState : int {
    DOC_THREAD_STOPPED = 0,  // no worker, or stop requested
    DOC_THREAD_RUNNING = 1,
    DOC_THREAD_ENDED = 2,
};

// Starts the worker and waits at most `wait_ms` for it to report running: 1, or -1
// when it could not be created or did not report in time.
int StartDocumentThread(int wait_ms);
// Asks the worker to end once no document waits, and waits at most `wait_ms`: 1 when
// it was not running or ended in time; -1 on timeout (it ends later by itself).
int StopDocumentThread(int wait_ms);
// Library unload, after the stop: joins an ended worker, or lets one that is still
// finishing its document run out on its own.
void ReleaseDocumentThread();
// The current state word.
int DocumentThreadState();

// The procedure itself: with `single_counter` it processes that document only, on the
// calling thread; without it runs as the worker until stopped. Always 1.
int ThreadDocument(const int* single_counter);

// Byte size of a 24-bit image buffer for `raw_bytes` of raw data with line width
// `line_width` at `dpi`, from scan resolutions `resx` x `resy`; 0 when the line width
// or a resolution leaves nothing to size. Traced for colour sides; the buffer itself
// is sized from the conversion plan (PlanConversion), which knows every stage.
std::size_t fGetMallocSize(int raw_bytes, int line_width, int dpi, int resx, int resy);

// Processes the sides of one document copied out of the queue (fills its images, file
// names and sizes) through `tones`, with the resolutions and model the record says it was
// scanned with. Used by ThreadDocument; exposed for tests.
void ProcessDocument(QU_Record* record, const ToneTables& tones);

}  // namespace kx72
