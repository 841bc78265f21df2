// The trace log session of the process (`GBL_log`) and its line writer.
// Every module writes through kxTrace/TraceStr/TraceInt/TraceInt2 (trace.h); this
// header is for the frame itself and for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace kx72 {

inline constexpr float kTraceVersion = 1.38f;  // printed in the session banner
inline constexpr int kVersionMajor = 137;      // the version line "KX72LIB.DLL V. 137 0"
inline constexpr int kVersionMinor = 0;
inline constexpr size_t kLogPathSize = 300;  // a path must fit with its NUL
inline constexpr size_t kTraceMessageSize = 512;
inline constexpr int kTraceBusyWaitMs = 1000;  // a line waits this long for the writer
// A new log file is private to its owner (less what the umask removes): lines may
// carry document data such as code lines.
inline constexpr unsigned kLogFileMode = 0600;

// Mode bits of the log. The default MODE 3 ends each line with a line feed and MODE 1
// lets the lines run together, so the line feed is the bit of value 2.
inline constexpr int LOG_MODE_LINEFEED = 2;  // end each line with a line feed
inline constexpr int LOG_MODE_TRUNCATE = 4;  // empty the file when opening

struct LogSession {
    char path[kLogPathSize] = {};
    FILE* file = nullptr;
    std::atomic<int> open{0};
    uint64_t size = 0;   // bytes of lines written (banners not counted)
    uint64_t limit = 0;  // size at which the file is rotated
    std::atomic<int> mode{0};
    std::atomic<int> mask{0};                  // level mask; 0: the threshold decides
    std::atomic_flag busy = ATOMIC_FLAG_INIT;  // a line is being written
    uint32_t last_tick = 0;
    std::atomic<int> level{0};  // threshold; 0 with mask 0: logging off
    float version = 0;
};

extern LogSession GBL_log;

// Opens the log anew (at load, by kxTraceSet, after a rotation). Level 0 only stores
// the level and version and returns 0. Returns 1 when open, -1/-2 when the file could
// not be emptied/appended, -3 when the path does not fit (the log stays closed).
// Only a regular file with a single name, or a character device, is written; a link
// at the path is never followed and nothing else (a FIFO) is waited on: the log then
// stays closed. A new file gets kLogFileMode.
int LogOpen(const char* path, int mode, int limit_mib, float version, int level);
// Writes the closing banner and closes the file when it is open.
void LogClose();
// Writes one line when the level is selected (see the writers in trace.h).
void LogLine(int level, const char* message);
// True when a line of this level would be written (lets callers skip composing).
bool LogSelects(int level);

// The effective level of the [LOG] settings: BINLEVEL as binary digits, or TRACELEVEL
// when BINLEVEL is exactly "NOBIN" or holds any character other than '0' and '1'.
int EffectiveLogLevel(int trace_level, const char* bin_level);
// Load step: reads section LOG of `ini_path`, opens the log when the level is not 0 and
// writes the version banner lines.
void LogStartFromIni(const char* ini_path);

}  // namespace kx72
