/*
 * Load zeroes the scan counters; unload stops the document thread first, then releases it, and
 * clears the queue last.
 */
#include "scanner_lib/engine/engine_life.h"

#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/engine/scan_loop.h"

namespace kx72 {

void QU_Init() {
    scan_counters.sequence = 0;
    scan_counters.queued = 0;
    scan_counters.processed = 0;
}

void EngineUnload() {
    StopDocumentThread(DOCUMENT_THREAD_WAIT_MS);
    ReleaseDocumentThread();
    QU_Clear();
}

}  // namespace kx72
