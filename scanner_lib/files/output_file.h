// A file being written: buffered, every failure remembered, and removed again
// unless the writer commits it, so no half-written file is ever left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx72 {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file; a file that was not committed is removed.
    ~OutputFile();

    // Creates or truncates `path` (read and write, all permissions the umask allows).
    bool Create(const char* path);
    // Appends bytes; after the first failure every later call fails too.
    bool Write(const void* data, size_t length);
    bool WriteText(const std::string& text) { return Write(text.data(), text.size()); }
    // Flushes and closes; true only when every byte reached the file.
    // On failure the file is removed.
    bool Commit();

    bool ok() const { return fd_ >= 0 && !failed_; }
    // Bytes accepted so far (the offset of the next byte in the file).
    uint64_t written() const { return written_; }

  private:
    bool Flush();
    void Discard();

    int fd_ = -1;
    bool regular_ = false;  // only regular files are removed (never a device or FIFO)
    bool failed_ = false;
    uint64_t written_ = 0;
    std::string path_;
    std::vector<uint8_t> buffer_;
};

// Removes a partly written file; anything but a regular file (a device, a FIFO,
// a link) is left alone.
void RemovePartialFile(const char* path);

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
