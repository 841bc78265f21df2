// The scan engine's part of the library's load and unload, and of kxReset and kxClose.
// Called by the load/unload actions and the session exports (api/).
#pragma once

namespace kx72 {

// Library load: the scan counters at 0 (the queue's slots start empty).
void QU_Init();
// kxReset and kxClose: drop every queued document (doc_queue.h). Returns 1.
int QU_Clear();
// Library unload: stop ThreadDocument (waiting at most 500 ms), clear the document queue
// and release its lock.
void EngineUnload();

}  // namespace kx72
