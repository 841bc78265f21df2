// The trace log: one file per process, whole lines serialised by the busy flag.
#include "scanner_lib/frame/trace_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/fileio/safe_file.h"
#include "common/platform/ticks.h"
#include "common/profile/profile.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {

LogSession GBL_log;

namespace {

struct DateTime {
    char date[40];  // MM/DD/YY (room for any int the compiler can imagine)
    char time[40];  // HH:MM:SS
};

DateTime Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    DateTime dt{};
    std::snprintf(dt.date, sizeof dt.date, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100);
    std::snprintf(dt.time, sizeof dt.time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return dt;
}

// Takes the busy flag as one test-and-set step, waiting at most `wait_ms`.
bool AcquireWriter(int wait_ms) {
    if (!GBL_log.busy.test_and_set(std::memory_order_acquire)) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (GBL_log.busy.test_and_set(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void ReleaseWriter() {
    GBL_log.busy.clear(std::memory_order_release);
}

void WriteStartBanner() {
    DateTime dt = Now();
    std::fprintf(GBL_log.file, "\n***************** Starting Session: Version: %4.2f ",
                 static_cast<double>(GBL_log.version));
    std::fprintf(GBL_log.file, "%s  ", dt.date);
    std::fprintf(GBL_log.file, "%s ", dt.time);
    std::fprintf(GBL_log.file, "*****************\n");
    std::fflush(GBL_log.file);
}

// Closing banner, then the file is closed. Caller holds the writer or is alone.
void CloseLocked() {
    if (GBL_log.file == nullptr) {
        GBL_log.open = 0;
        return;
    }
    DateTime dt = Now();
    std::fprintf(GBL_log.file, "*****************  Closing Session: ");
    std::fprintf(GBL_log.file, "%s  ", dt.date);
    std::fprintf(GBL_log.file, "%s ", dt.time);
    std::fprintf(GBL_log.file, "*****************\n");
    std::fclose(GBL_log.file);
    GBL_log.file = nullptr;
    GBL_log.open = 0;
}

int OpenLocked(const char* path, int mode, int limit_mib, float version, int level) {
    GBL_log.level = level;
    GBL_log.version = version;
    if (level == 0) return 0;

    // A file still open from an earlier session is let go without a banner.
    if (GBL_log.file != nullptr) std::fclose(GBL_log.file);
    GBL_log.file = nullptr;
    GBL_log.open = 0;
    GBL_log.size = 0;
    GBL_log.mask = 0;
    GBL_log.limit = static_cast<uint64_t>(limit_mib < 0 ? 0 : limit_mib) * 1048576u;
    GBL_log.mode = mode;
    GBL_log.last_tick = platform::TickMs();
    if (path == nullptr || std::strlen(path) >= kLogPathSize) {
        GBL_log.path[0] = '\0';
        return -3;
    }
    std::memcpy(GBL_log.path, path, std::strlen(path) + 1);

    // The log may sit in a folder others can write to: a link or a second name planted
    // at the path is refused (the log stays closed) rather than followed.
    const bool empty = mode & LOG_MODE_TRUNCATE;
    const unsigned options = fileio::kAllowDevice | (empty ? unsigned(fileio::kEmpty) : 0u);
    const int fd = fileio::OpenForAppend(GBL_log.path, kLogFileMode, options);
    struct stat st {};
    if (fd >= 0 && !empty && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        GBL_log.size = static_cast<uint64_t>(st.st_size);
    GBL_log.file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (GBL_log.file == nullptr) {
        if (fd >= 0) ::close(fd);
        GBL_log.size = 0;
        return empty ? -1 : -2;
    }
    GBL_log.open = 1;
    WriteStartBanner();
    return 1;
}

// The file reached its limit: keep it as "<path>.bak" and start an empty one.
void RotateLocked() {
    char path[kLogPathSize];
    std::memcpy(path, GBL_log.path, sizeof path);
    const int mode = GBL_log.mode;
    const int mask = GBL_log.mask;
    const int limit_mib = static_cast<int>(GBL_log.limit / 1048576u);
    CloseLocked();
    char backup[kLogPathSize + 8];
    std::snprintf(backup, sizeof backup, "%s.bak", path);
    // Both act on the names themselves: a link at either is moved or removed, never followed.
    std::remove(backup);
    std::rename(path, backup);  // failures leave the file to be emptied in place
    OpenLocked(path, mode | LOG_MODE_TRUNCATE, limit_mib, GBL_log.version, GBL_log.level);
    GBL_log.mode = mode;
    GBL_log.mask = mask;  // the selection does not change because the file was rotated
}

}  // namespace

bool LogSelects(int level) {
    const int mask = GBL_log.mask.load(std::memory_order_relaxed);
    if (mask != 0)
        return (static_cast<unsigned>(mask) >> (static_cast<unsigned>(level - 1) % 32u)) & 1u;
    const int threshold = GBL_log.level.load(std::memory_order_relaxed);
    return threshold != 0 && level <= threshold;
}

void LogLine(int level, const char* message) {
    if (!LogSelects(level)) return;
    if (!AcquireWriter(kTraceBusyWaitMs)) return;  // the writer is stuck: drop the line
    if (!GBL_log.open || GBL_log.file == nullptr) {
        ReleaseWriter();
        return;
    }
    DateTime dt = Now();
    const uint32_t tick = platform::TickMs();
    const uint32_t elapsed = tick - GBL_log.last_tick;
    GBL_log.last_tick = tick;
    const bool linefeed = GBL_log.mode & LOG_MODE_LINEFEED;
    const int written =
        std::fprintf(GBL_log.file, "%s-%s,%08u,%d,,%x,%s%s", dt.date, dt.time, elapsed, level,
                     static_cast<unsigned>(gettid()), message ? message : "", linefeed ? "\n" : "");
    std::fflush(GBL_log.file);
    if (written > 0) GBL_log.size += static_cast<uint64_t>(written);
    if (GBL_log.size >= GBL_log.limit && GBL_log.level != 0) RotateLocked();
    ReleaseWriter();
}

int LogOpen(const char* path, int mode, int limit_mib, float version, int level) {
    // Other threads may be writing: reopen under the writer's flag. If the flag stays
    // taken past its bound the reopening goes ahead, as a line would be dropped.
    const bool held = AcquireWriter(kTraceBusyWaitMs);
    const int result = OpenLocked(path, mode, limit_mib, version, level);
    if (held) ReleaseWriter();
    return result;
}

void LogClose() {
    const bool held = AcquireWriter(kTraceBusyWaitMs);
    if (GBL_log.open) CloseLocked();
    if (held) ReleaseWriter();
}

int EffectiveLogLevel(int trace_level, const char* bin_level) {
    if (bin_level == nullptr || std::strcmp(bin_level, "NOBIN") == 0) return trace_level;
    uint32_t value = 0;
    for (const char* c = bin_level; *c; ++c) {
        if (*c != '0' && *c != '1') return trace_level;
        value = (value << 1) | static_cast<uint32_t>(*c == '1');
    }
    return static_cast<int>(value);
}

void LogStartFromIni(const char* ini_path) {
    auto ini = profile::IniFile::Load(ini_path ? ini_path : "");
    char bin_level[256];
    char file_name[256];
    const int trace_level = ini.GetInt("LOG", "TRACELEVEL", 0);
    ini.GetString("LOG", "BINLEVEL", "NOBIN", bin_level, sizeof bin_level);
    const int mega_max = ini.GetInt("LOG", "MEGAMAXSIZE", 2);
    ini.GetString("LOG", "FILENAME", "kx72lib.log", file_name, sizeof file_name);
    const int mode = ini.GetInt("LOG", "MODE", 3);

    const int level = EffectiveLogLevel(trace_level, bin_level);
    if (level == 0) return;
    LogOpen(file_name, mode, mega_max, kTraceVersion, level);
    if (mode == 3) GBL_log.mask = level;
    TraceInt2(TL_ERROR, "KX72LIB.DLL V.", kVersionMajor, kVersionMinor);
    TraceStr(TL_ERROR, "Using configuration: ", ini_path ? ini_path : "");
}

// --- the writers ---

namespace {
void ComposeAndWrite(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ComposeAndWrite(int level, const char* format, ...) {
    TraceStopRequest();  // a kxStop made since the last line comes first
    if (!LogSelects(level)) return;
    char message[kTraceMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    LogLine(level, message);
}
}  // namespace

void TraceText(int level, const char* text) {
    ComposeAndWrite(level, "%s", text ? text : "");
}

void TraceStr(int level, const char* text, const char* text2) {
    ComposeAndWrite(level, "%s%s", text ? text : "", text2 ? text2 : "");
}

void TraceInt(int level, const char* text, int value) {
    ComposeAndWrite(level, "%s%d", text ? text : "", value);
}

void TraceInt2(int level, const char* text, int value1, int value2) {
    ComposeAndWrite(level, "%s %d %d", text ? text : "", value1, value2);
}

}  // namespace kx72

extern "C" {

int kxTrace(int level, const char* text) {
    kx72::TraceText(level, text);
    return 1;
}

int kxTraceSet(int mode, int level, int size_limit_mib, const char* path) {
    using namespace kx72;
    LogOpen(path, mode, size_limit_mib, kTraceVersion, level);
    if (mode == 3) GBL_log.mask = level;
    TraceInt2(TL_ERROR, "KX72LIB.DLL V.", kVersionMajor, kVersionMinor);
    TraceStr(TL_ERROR, "Using configuration: ", GBL_file_ini);
    TraceStr(TL_ERROR, "File: ", path ? path : "");
    return 1;
}

}  // extern "C"
