/*
 * Tests a folder by really creating a file in it and reserving space, and holds small helpers that
 * split, look up and print paths. The functions share no state.
 */
#include "tools/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kx72::cli {

int FolderRefuses(const std::string& folder, std::uintmax_t bytes) {
    std::string name = (folder.empty() ? std::string(".") : folder) + "/.kx72-probe-XXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the name.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int refused = 0;
    // posix_fallocate rejects a length of 0, so zero bytes tests only that a file can be created.
    if (bytes > 0)
        refused = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));  // an errno itself
    ::unlink(path.data());
    ::close(fd);
    return refused;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/a.jpg" gives "/", not an empty string; "out/a.jpg" gives "out".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // c is unsigned, so UTF-8 bytes from 0x80 up pass unchanged; 0x1b becomes \x1b,
                // four characters plus the NUL that fill escape.
                if (c < 0x20 || c == 0x7f) {
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace kx72::cli
