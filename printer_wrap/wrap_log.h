// The wrapper's two report channels: the step trace (always on, to the debug sink)
// and the error log (switched on and routed by environment variables read at every
// call). Both go through one line writer. Never fails its caller.
#pragma once

#include <string>

namespace kx72::wrap {

// Sink bits of the line writer.
enum LogSink : int { kSinkFile = 1, kSinkDebug = 2, kSinkStderr = 4, kSinkVariable = 8 };
// Layout 1 puts "Time: <local time> - " before the message and a line break after it;
// layout 2 writes the message alone.
enum LogLayout : int { kLayoutTimed = 1, kLayoutPlain = 2 };

inline constexpr std::size_t kLogLineSize = 4096;

// An error-log record (exports: code 4, module "kx72", file "kx72wrap").
void log_error(int code, const char* module, const char* file, int line, const char* text);
// A trace line "kx72wrap - <message>" to the debug sink; the message is cut to 255 characters.
void log_trace(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_write(const char* message, int sinks, int layout);
// True when `name` equals one of the ":"-separated items of `list` (case-sensitive).
bool log_mode_has(const char* list, const char* name);

// The line the LOG_VARIABLE sink holds.
std::string log_last_line();

// Expands %VAR%, $VAR and ${VAR}; references to unset variables stay as written.
std::string expand_environment(const std::string& text);

// The debug sink: syslog at debug level, or the file KX72WRAP_DEBUG_FILE names.
void debug_output(const char* line);

}  // namespace kx72::wrap
