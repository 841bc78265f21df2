/*
 * Filters messages against one process-wide level and writes the rest to standard error. The level
 * is 0 until SetDebugLevel stores another, so messages of level 1 and up are dropped before that.
 */
#include "sane_backend/debug_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kx72::sane {
namespace {
std::atomic<int> g_level{0};
}  // namespace

void SetDebugLevel(const char* level_text) {
    int level = 0;
    if (level_text != nullptr && *level_text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(level_text, &end, 10);
        // "3x" and "-1" leave 0; "300" becomes 255.
        if (*end == '\0' && value > 0) level = value > 255 ? 255 : static_cast<int>(value);
    }
    g_level.store(level);
}

bool DebugOn(int level) {
    return level <= g_level.load();
}

void Debug(int level, const char* format, ...) {
    if (!DebugOn(level)) return;
    char line[1024];
    int n = std::snprintf(line, sizeof line, "[kx72] ");
    va_list args;
    va_start(args, format);
    const int more =
        std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
    va_end(args);
    if (more > 0) n += more;
    // vsnprintf returns the uncut length, so n may exceed the buffer. Clamped to 1022, it points
    // at the terminator, which the line break replaces.
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    // One write per line, so that lines of several threads never mix.
    (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
}

}  // namespace kx72::sane
