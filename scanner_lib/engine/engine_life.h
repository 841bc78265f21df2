// Steps of the document queue and the document thread that the session runs at load,
// unload, kxReset and kxClose. The scan engine defines them.
#pragma once

namespace kx72 {

// Library load: an empty document queue with its lock, the scan counters at 0.
void QU_Init();
// kxReset and kxClose: drop every queued document. Returns 1.
int QU_Clear();
// Library unload: stop ThreadDocument (waiting at most 500 ms), clear the document queue
// and release its lock.
void EngineUnload();

}  // namespace kx72
