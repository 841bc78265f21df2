// Opening files that someone else may have prepared: inputs are read only when they
// are regular files of bounded size, opened so that a FIFO never blocks; logs are
// appended to without following a link at their name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kx72::fileio {

// The largest settings or feed file read (1 MiB): far beyond any real one, small
// enough that a wrong name (a device, a huge file) costs nothing.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

enum class ReadStatus {
    kRead,        // `text` holds the whole file
    kMissing,     // no file of that name
    kNotRegular,  // a device, FIFO, socket or folder: not read
    kTooLarge,    // more than the limit: not read
    kFailed,      // could not be opened or read (permissions, I/O error)
};

// Reads the whole of `path` into `text` when it is a regular file of at most `limit`
// bytes (a link to one is followed). The file is opened without blocking, so a
// FIFO is refused at once. `text` is left empty unless the result is kRead.
// Thread-safe (shares nothing).
ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string* text);

// A short English reason for a status other than kRead ("is not a regular file").
const char* Describe(ReadStatus status);

// Options of OpenForAppend.
enum AppendOption : unsigned {
    kEmpty = 1,        // empty the file once it is known to be safe to write
    kAllowDevice = 2,  // a character device (such as /dev/null) is accepted as it is
};

// Opens `path` for writing at its end, creating it with `mode` (the umask applies)
// when missing. Never follows a link at the last component of the name, never
// blocks on a FIFO, and accepts only a regular file with a single name (a hard link
// planted beside someone else's file is refused) or, with kAllowDevice, a character
// device. Returns a close-on-exec descriptor in blocking mode, or -1 with errno set
// (ELOOP for a link, EMLINK for a file with several names, EINVAL for another kind of
// file). Thread-safe.
int OpenForAppend(const char* path, mode_t mode, unsigned options = 0);

}  // namespace kx72::fileio
