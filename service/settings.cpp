/*
 * Turns the ini file into a Settings value and keeps the bearer token on disk. Loading does not
 * stop at a bad value: the readers add a line to `problems` and leave the default from Settings'
 * own initialisers in place. ConfigFolder supplies the token's default path, which TOKEN_FILE may
 * replace. LoadOrCreateToken takes only a path, so the settings have to be loaded first if that
 * key is to count. It returns the stored token when the file passes its checks, and otherwise
 * writes a fresh one beside it and renames that into place.
 */
#include "service/settings.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "common/profile/profile.h"

namespace kx72::service {
namespace {

constexpr std::size_t kTokenBytes = 32;

// High half first and always two digits a byte (15 gives "0f"), so 32 bytes make the 64 characters
// that IsToken demands.
std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Accepts exactly the form Hex writes; upper-case digits are refused.
bool IsToken(const std::string& text) {
    return text.size() == 2 * kTokenBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Creates every missing folder of `path` with mode 0700.
bool MakePrivateFolders(const std::string& path) {
    // Each '/' after the first character, and the end, closes a prefix: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the empty name before a leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        // An existing folder counts as success and keeps the mode it has.
        if (::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// A missing key gives `fallback` silently; a bad one gives it with a line in `problems`.
long Number(const profile::IniFile& ini, const char* key, long fallback, long low, long high,
            std::vector<std::string>* problems) {
    const auto text = ini.Find("SERVICE", key);
    if (!text) return fallback;
    char* end = nullptr;
    const std::string value(*text);
    const long number = std::strtol(value.c_str(), &end, 10);
    // strtol stops at once on an empty value, with *end on the terminator, so emptiness needs its
    // own test. "12x" stops on the 'x'. A number too long for a long comes back as the nearest
    // limit of long and fails the range test.
    if (value.empty() || *end != '\0' || number < low || number > high) {
        problems->push_back(std::string(key) + "=" + value + " is not a number from " +
                            std::to_string(low) + " to " + std::to_string(high) + "; keeping " +
                            std::to_string(fallback));
        return fallback;
    }
    return number;
}

}  // namespace

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, as it would depend on the working directory.
    if (xdg && *xdg == '/') return std::string(xdg) + "/kx72";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/kx72";
}

Settings LoadSettings(const std::string& path, std::vector<std::string>* problems) {
    Settings s;
    s.token_file = ConfigFolder() + "/service-token";
    const profile::IniFile ini = profile::IniFile::Load(path);
    // The cast cannot cut anything off: the result is within 1 to 65535 or the default.
    s.port = static_cast<unsigned short>(Number(ini, "PORT", s.port, 1, 65535, problems));
    std::istringstream origins(std::string(ini.GetString("SERVICE", "ORIGINS", "")));
    for (std::string origin; origins >> origin;) {
        if (origin.back() == ',') origin.pop_back();
        // An origin is scheme://host[:port] and nothing more; "*" or "null" would let
        // any page in.
        const bool web = origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0;
        if (!web || origin.find('/', origin.find("//") + 2) != std::string::npos ||
            origin.find('*') != std::string::npos) {
            problems->push_back("ORIGINS: " + origin +
                                " is not an origin (scheme://host[:port]); ignored");
            continue;
        }
        s.origins.push_back(origin);
    }
    s.library_ini = ini.GetString("SERVICE", "LIBRARY_INI", "");
    s.max_documents = Number(ini, "MAX_DOCUMENTS", s.max_documents, 1, 100000, problems);
    // The key counts units of 2^20 bytes while the field counts bytes: the default goes in as 256
    // and is shifted back afterwards.
    s.max_image_bytes = static_cast<std::size_t>(Number(
                            ini, "MAX_IMAGE_MB", s.max_image_bytes >> 20, 1, 65536, problems))
                        << 20;
    s.keep_minutes = Number(ini, "KEEP_MINUTES", s.keep_minutes, 1, 24 * 60, problems);
    s.requests_per_second = Number(ini, "RATE", s.requests_per_second, 1, 100000, problems);
    s.request_burst = Number(ini, "BURST", s.request_burst, 1, 100000, problems);
    s.max_connections = Number(ini, "MAX_CONNECTIONS", s.max_connections, 1, 4096, problems);
    s.event_queue = Number(ini, "EVENT_QUEUE", s.event_queue, 1, 4096, problems);
    s.attach_seconds = Number(ini, "ATTACH_SECONDS", s.attach_seconds, 1, 3600, problems);
    const std::string token = ini.GetString("SERVICE", "TOKEN_FILE", "");
    if (!token.empty()) {
        if (token[0] == '/')
            s.token_file = token;
        else
            problems->push_back("TOKEN_FILE=" + token + " is not an absolute path; ignored");
    }
    // Filled apart from the defaults `s` already holds, and freed by kxcChecksFree on every way
    // out, a throw included.
    std::shared_ptr<kxcChecks> limits(kxcChecksNew(), kxcChecksFree);
    if (!limits) throw std::bad_alloc();
    char error[256] = {};
    const int r = kxcChecksLoad(limits.get(), path.c_str(), nullptr, error, sizeof error);
    if (r != KXC_OK && r != KXC_ERR_FILE)  // a missing file gives the defaults
        problems->push_back(std::string(error) + "; the image checks keep their default limits");
    s.check_limits = std::move(limits);
    return s;
}

std::string LoadOrCreateToken(const std::string& path, std::string* error) {
    // O_NOFOLLOW makes a link at the last part of the path fail. O_NONBLOCK keeps the open of a
    // FIFO from waiting for a writer; S_ISREG then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        // Room for 64 digits, a line end and the terminator that `sizeof text - 1` leaves
        // untouched.
        char text[2 * kTokenBytes + 2] = {};
        // Asked of the open descriptor, so the checks and the read concern the same file even if
        // the path changes meanwhile. Mode 0640 leaves 040 under the mask and is refused.
        const bool private_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                                  info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
        const ssize_t n = private_file ? ::read(fd, text, sizeof text - 1) : -1;
        ::close(fd);
        std::string token(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
        if (private_file && IsToken(token)) return token;
    }
    // Missing, unreadable, readable by others or not a token: a new one replaces it.
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(path.substr(0, slash))) {
        *error = "cannot create the folder of " + path + ": " + std::strerror(errno);
        return "";
    }
    unsigned char bytes[kTokenBytes];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        *error = std::string("no random bytes for a token: ") + std::strerror(errno);
        return "";
    }
    const std::string token = Hex(bytes, sizeof bytes);
    // In the same folder as the target, so the rename stays within one file system. The unlink
    // clears a leftover, on which O_EXCL would fail.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int out =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string line = token + "\n";
    // fchmod sets the mode whatever the umask took away, and fsync puts the data on disk before
    // the rename gives it the real name.
    const bool written =
        out >= 0 && ::fchmod(out, 0600) == 0 &&
        ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(out) == 0;
    if (out >= 0) ::close(out);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write the token file " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return "";
    }
    return token;
}

}  // namespace kx72::service
