// Files being written: the new content of a file goes to a staged file beside it
// and replaces the file only once complete, so a failure never leaves a
// half-written file, nor harms a file that was there before.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx72 {

// Permissions asked for a new output file (the umask removes more): readable by all,
// writable by its owner only.
inline constexpr unsigned kNewFileMode = 0644;
// A staged file untouched for this long belongs to a writer that died.
inline constexpr std::chrono::minutes kStaleStagedAge{30};
// How often one process looks through one folder for stale staged files.
inline constexpr std::chrono::minutes kStaleSweepInterval{10};

// The new content of one file. Open creates a staged file in the destination's
// folder (a fresh name, created exclusively and never through a link, mode
// kNewFileMode less the umask; an existing regular file's owner and permissions
// are carried over). Commit renames it onto the destination's name; until then
// the destination keeps what it had, or stays absent.
// The destination is taken as the name itself, whatever someone may have planted
// there: a link (dangling, or to a regular file) is replaced by the new file and
// what it pointed to is never touched; a character device (/dev/null) is written
// in place; anything else (a FIFO, a folder, a link to a device) is refused, so a
// write never waits for a reader.
// Opening also removes stale staged files left in that folder by a writer that
// was killed (see RemoveStaleStagedFiles), at most once per kStaleSweepInterval
// for a folder.
// One object per writer and thread; objects share nothing.
class StagedFile {
  public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Discards what was not committed.
    ~StagedFile();

    // Opens the file for `destination` (read and write). False when it can't be
    // created; nothing is then left behind.
    bool Open(const char* destination);
    // The open descriptor (-1 when none).
    int fd() const { return fd_; }
    // A new descriptor of the same file (close-on-exec), for a library that closes
    // what it is given; the caller owns it. -1 when none can be made.
    int Duplicate() const;
    // Closes the descriptor and puts the file in the destination's place. False
    // when closing or renaming fails; the staged file is then removed.
    bool Commit();
    // Closes the descriptor and removes the staged file; the destination stays
    // as it was.
    void Discard();

  private:
    int fd_ = -1;
    std::string staged_;       // the staged file; empty when writing in place
    std::string destination_;  // where Commit renames it to
};

// A file written through a buffer, every failure remembered, and put in place
// only when committed (see StagedFile).
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts the new content of `path` (see StagedFile::Open).
    bool Create(const char* path);
    // Appends bytes; after the first failure every later call fails too.
    bool Write(const void* data, size_t length);
    bool WriteText(const std::string& text) { return Write(text.data(), text.size()); }
    // Flushes, closes and puts the file in place; true only when every byte
    // reached the file. On failure the destination stays as it was.
    bool Commit();
    // Drops what was written; the destination stays as it was.
    void Discard();

    bool ok() const { return file_.fd() >= 0 && !failed_; }
    // Bytes accepted so far (the offset of the next byte in the file).
    uint64_t written() const { return written_; }

  private:
    bool Flush();

    StagedFile file_;
    bool failed_ = false;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;
};

// Removes a partly written file; anything but a regular file (a device, a FIFO,
// a link) is left alone.
void RemovePartialFile(const char* path);

// Opens `path` to be updated in place (read and write, from its start): an existing
// regular file with a single name, an existing character device, or a new regular
// file (kNewFileMode less the umask; `*created` is then true). Never follows a link
// at the name, never waits on a FIFO. Returns a close-on-exec descriptor the caller
// owns, or -1 when refused or failing (a file it created is then removed again).
int OpenForUpdate(const char* path, bool* created);

// Removes the staged files a killed writer left in `folder`: only names of the exact
// form ".<name>.<8 characters 0-9 a-z>.part", only regular files with a single name
// owned by this process's effective user, only when last modified at least
// kStaleStagedAge before `now` (seconds since the epoch; the clock by default). A
// live writer modifies its file all the time, so it never looks that old. Links are
// removed never, followed never.
void RemoveStaleStagedFiles(const char* folder, int64_t now);
void RemoveStaleStagedFiles(const char* folder);

// Little-endian field builders for the headers the library writes itself.
inline void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

}  // namespace kx72
