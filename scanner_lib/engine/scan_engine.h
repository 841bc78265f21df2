// What the rest of the library needs from the scan engine: the session calls
// (kxClose, kxReset, kxSetParam code 16) and the library's load and unload steps.
// The scan exports themselves (kxScan, kxScanRaw, kxPostProcess, kxGetBuffer,
// kxFree) live in the engine.
#pragma once

#include "doc_queue.h"  // QU_Clear, for kxClose and kxReset

namespace kx72 {

// Sets the id of the last document scanned (kxSetParam code 16): the next document
// gets value + 1. Not while a scan runs (kxSetParam is refused then).
void SetDocumentCounter(int value);
// The id of the last document scanned in this process, 0 before the first.
int DocumentCounter();

// Library load: the scan counters start at 0 (the queue starts empty by itself).
void EngineLoad();
// Library unload: stops the document thread (waiting at most 500 ms) and releases
// every document still held.
void EngineUnload();

}  // namespace kx72
