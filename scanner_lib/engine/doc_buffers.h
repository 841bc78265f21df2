// Buffers of a scanned document.
//
// Raw buffers are sized for the largest document the device can send (tens of
// megabytes in colour), but a real document fills only part of them. They are
// mapped straight from the system, so pages that the download never writes are
// never touched and cost no resident memory, whatever the heap did before.
//
// A released raw buffer is kept for the next document (a few of them, shared by
// every thread): the pages the last document filled stay in place, so the next
// download writes into memory it already has instead of faulting in and zeroing
// fresh pages; every page beyond them goes back to the system at release, so
// resident memory follows the real documents.
//
// Image buffers (the processed sides) come from the C heap: the image steps may
// replace them with buffers of their own made with std::malloc, and free them
// with std::free. Released ones are kept for the next documents the same way,
// as they are (plain heap blocks), so the pages the last document wrote are
// written again instead of being faulted in anew.
#pragma once

#include <cstddef>

namespace kx72 {

// A buffer of `bytes` bytes whose pages beyond those a previous document filled
// (see RawBufferNoteFilled) are untouched and read as zero; the filled ones hold
// that document's bytes. nullptr when the system refuses (or `bytes` is 0).
// Thread-safe.
unsigned char* RawBufferAlloc(std::size_t bytes);
// Records that the first `bytes` bytes of `buffer` hold data (its pages are
// kept when the buffer is released); the largest value given counts, cut to the
// buffer's size. Call it from the thread that writes the buffer.
void RawBufferNoteFilled(unsigned char* buffer, std::size_t bytes);
// Releases a buffer of RawBufferAlloc; nullptr is ignored. The pages beyond the
// filled part go back to the system; the buffer itself is kept for reuse while
// fewer than kKeptRawBuffers are kept, else unmapped. Thread-safe.
void RawBufferFree(unsigned char* buffer);
// The size RawBufferAlloc was asked for; 0 for nullptr.
std::size_t RawBufferSize(const unsigned char* buffer);
// Released raw buffers kept for reuse: both sides of the document being
// processed and of the one being downloaded.
inline constexpr std::size_t kKeptRawBuffers = 4;

// A heap block of at least `bytes` bytes (contents unspecified): a kept one of
// at most twice that size when there is one, else a new one from std::malloc
// with some room to spare (kept blocks too small for it are then freed).
// nullptr when the heap has none. Thread-safe.
unsigned char* ImageBufferAlloc(std::size_t bytes);
// Releases a block of ImageBufferAlloc or std::malloc; nullptr is ignored. The
// kImageBuffersKept most recently released are kept (the oldest goes back to
// the heap). Thread-safe.
void ImageBufferFree(unsigned char* buffer);
// Both sides of the last two documents.
inline constexpr std::size_t kImageBuffersKept = 4;

// Gives every kept raw and image buffer back to the system (library unload).
// Thread-safe.
void DropKeptDocumentBuffers();

}  // namespace kx72
