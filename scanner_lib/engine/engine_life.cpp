#include "engine_life.h"

#include "doc_queue.h"
#include "doc_thread.h"
#include "scan_loop.h"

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
