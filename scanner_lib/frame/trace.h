// The library's trace writers. Every module traces through these four; a
// composed message is cut to 511 characters. Thread-safe: whole lines are
// serialised by the log's busy flag.
#pragma once

#include <cstdint>

namespace kx72 {

// Trace levels used across the library.
enum TraceLevel : int {
    TL_ERROR = 1,      // errors, refusals, version banner lines
    TL_CALL = 2,       // export entry/argument/exit lines
    TL_SESSION = 3,    // session-level refusals, thread start/end
    TL_QUEUE = 6,      // document queue operations
    TL_STEP = 7,       // scan and image-processing steps
    TL_USB = 8,        // USB transport
    TL_SEMAPHORE = 9,  // protocol lock
    TL_ROTATION = 10,  // rotation details
    TL_RAWIO = 12,     // raw read and write wrappers
};

// Each writer composes one message ("%s", "%s%s", "%s%d", "%s %d %d"), cut to 511
// characters, and writes it as one line when its level is selected. Null texts are
// written as empty. Safe from any thread.
void TraceText(int level, const char* text);  // what kxTrace does, without its result
void TraceStr(int level, const char* text, const char* text2);
void TraceInt(int level, const char* text, int value);
void TraceInt2(int level, const char* text, int value1, int value2);

}  // namespace kx72
