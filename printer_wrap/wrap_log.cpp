#include "printer_wrap/wrap_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/fileio/safe_file.h"

namespace kx72::wrap {
namespace {

constexpr std::size_t kTraceMessageMax = 255;
constexpr std::size_t kFileNameMax = 127;
constexpr long long kDefaultSizeLimit = 2097152;
constexpr long long kMegabyte = 1048576;

std::mutex last_line_mutex;
char last_line[kLogLineSize];

const char* env(const char* name) {
    return std::getenv(name);
}

long long size_limit();

// Appends `text` to the file `path` with one write: never follows a link at the last
// component, never waits on a FIFO, and writes only to a regular file with a single
// name (a new one is private to its owner) that belongs to this user. With `rotate`, a
// file grown past the size limit is first moved to "<path>.old". False when the file
// at `path` belongs to someone else (in a shared folder such as /tmp another user may
// have made it first): it is left untouched.
bool append_to_own_file(const char* path, const char* text, std::size_t size, bool rotate) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = kx72::fileio::OpenForAppend(path, 0600);
        if (fd < 0) return true;  // a link, a FIFO, no access: the line is dropped
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
            ::close(fd);
            return false;
        }
        if (rotate && attempt == 0 && info.st_size > size_limit()) {
            ::close(fd);
            const std::string old_name = std::string(path) + ".old";
            ::unlink(old_name.c_str());
            ::rename(path, old_name.c_str());
            continue;
        }
        [[maybe_unused]] const ssize_t n = ::write(fd, text, size);
        ::close(fd);
        return true;
    }
    return true;
}

// "<name>-<uid>" (before the extension): the log's name when someone else's file holds
// the usual one.
std::string private_log_name(const std::string& name) {
    const std::string tag = "-" + std::to_string(::geteuid());
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return name.substr(0, dot) + tag + name.substr(dot);
    return name + tag;
}

std::string default_log_file() {
    const char* tmp = env("TMPDIR");
    return std::string((tmp != nullptr && *tmp != '\0') ? tmp : "/tmp") + "/kx72wrap.log";
}

long long size_limit() {
    const char* text = env("WLOGSIZE");
    if (text == nullptr) return kDefaultSizeLimit;
    // A value that is not a number counts as 0 (the leading digits are taken).
    const long long megabytes = std::strtoll(text, nullptr, 10);
    if (megabytes > (1LL << 40)) return 1LL << 60;
    if (megabytes < -(1LL << 40)) return -(1LL << 60);
    return megabytes * kMegabyte;
}

void write_file_sink(const char* line, std::size_t size) {
    const char* configured = env("WLOGFILE");
    std::string name = configured != nullptr ? expand_environment(configured) : default_log_file();
    if (name.size() > kFileNameMax) name.resize(kFileNameMax);
    if (name == "stdout") {
        std::fwrite(line, 1, size, stdout);
        std::fflush(stdout);
        return;
    }
    if (!append_to_own_file(name.c_str(), line, size, true))
        append_to_own_file(private_log_name(name).c_str(), line, size, true);
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

}  // namespace

std::string expand_environment(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        std::size_t name_begin = 0, name_end = 0, ref_end = 0;
        if (c == '%') {
            const auto close = text.find('%', at + 1);
            if (close != std::string::npos && close > at + 1) {
                name_begin = at + 1, name_end = close, ref_end = close + 1;
            }
        } else if (c == '$' && at + 1 < text.size() && text[at + 1] == '{') {
            const auto close = text.find('}', at + 2);
            if (close != std::string::npos && close > at + 2) {
                name_begin = at + 2, name_end = close, ref_end = close + 1;
            }
        } else if (c == '$') {
            std::size_t end = at + 1;
            while (end < text.size() && is_name_char(text[end])) ++end;
            if (end > at + 1) name_begin = at + 1, name_end = end, ref_end = end;
        }
        if (ref_end != 0) {
            const std::string name = text.substr(name_begin, name_end - name_begin);
            if (const char* value = env(name.c_str()); value != nullptr) {
                out += value;
                at = ref_end;
                continue;
            }
            // Unset: the reference stays as written (for %VAR%, go on after its first '%'
            // so that the closing '%' may open the next reference).
            if (c == '%') {
                out += c;
                ++at;
                continue;
            }
            out.append(text, at, ref_end - at);
            at = ref_end;
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

bool log_mode_has(const char* list, const char* name) {
    if (list == nullptr || name == nullptr || *list == '\0' || *name == '\0') return false;
    const std::size_t name_size = std::strlen(name);
    const char* item = list;
    for (;;) {
        const char* end = std::strchr(item, ':');
        const std::size_t size =
            end != nullptr ? static_cast<std::size_t>(end - item) : std::strlen(item);
        if (size == name_size && std::memcmp(item, name, size) == 0) return true;
        if (end == nullptr) return false;
        item = end + 1;
    }
}

void debug_output(const char* line) {
    const char* file = env("KX72WRAP_DEBUG_FILE");
    if (file != nullptr && *file != '\0') {
        std::string text(line);
        if (text.empty() || text.back() != '\n') text += '\n';
        append_to_own_file(file, text.data(), text.size(), false);
        return;
    }
    ::syslog(LOG_USER | LOG_DEBUG, "%s", line);
}

void log_write(const char* message, int sinks, int layout) {
    char line[kLogLineSize];
    if (layout == kLayoutTimed) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        char when[64] = "";
        // The fixed 24-character form followed by its line break, as asctime writes it.
        if (::localtime_r(&now, &local) != nullptr)
            std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
        std::snprintf(line, sizeof line, "Time: %s - %s\n", when, message);
    } else {
        std::snprintf(line, sizeof line, "%s", message);
    }
    const std::size_t size = std::strlen(line);
    if (sinks & kSinkFile) write_file_sink(line, size);
    if (sinks & kSinkVariable) {
        std::lock_guard lock(last_line_mutex);
        std::memcpy(last_line, line, size + 1);
    }
    if (sinks & kSinkStderr) {
        std::fwrite(line, 1, size, stderr);
        std::fflush(stderr);
    }
    if (sinks & kSinkDebug) debug_output(line);
}

std::string log_last_line() {
    std::lock_guard lock(last_line_mutex);
    return last_line;
}

void log_error(int code, const char* module, const char* file, int line, const char* text) {
    const char* switch_value = env("WLOGERR");
    if (switch_value == nullptr || std::strcmp(switch_value, "on") != 0) return;
    char message[kLogLineSize];
    int layout;
    if (text != nullptr) {
        std::snprintf(message, sizeof message, "ERRLOG - %s", text);
        layout = kLayoutPlain;
    } else {
        std::snprintf(message, sizeof message, "ERRLOG - module:%s code:0x%x file:%s line:%d",
                      module ? module : "", static_cast<unsigned>(code), file ? file : "", line);
        layout = kLayoutTimed;
    }
    const char* mode = env("WLOGMODE");
    if (mode == nullptr) return;
    int sinks = 0;
    if (log_mode_has(mode, "LOG_FILE") || log_mode_has(mode, "LOG_FILE_CAN")) sinks |= kSinkFile;
    if (log_mode_has(mode, "LOG_SYSMSG") || log_mode_has(mode, "LOG_SYSMSG_CAN"))
        sinks |= kSinkStderr;
    if (log_mode_has(mode, "LOG_ERRORD") || log_mode_has(mode, "LOG_ERRORD_CAN"))
        sinks |= kSinkDebug;
    if (log_mode_has(mode, "LOG_VARIABLE") || log_mode_has(mode, "LOG_VARIABLE_CAN"))
        sinks |= kSinkVariable;
    if (sinks != 0) log_write(message, sinks, layout);
}

void log_trace(const char* /*file*/, int /*line*/, const char* format, ...) {
    char message[kTraceMessageMax + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char line[kTraceMessageMax + 16];
    std::snprintf(line, sizeof line, "kx72wrap - %s", message);
    log_write(line, kSinkDebug, kLayoutPlain);
}

}  // namespace kx72::wrap
