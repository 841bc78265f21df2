// Buffers of a scanned document.
//
// Raw buffers are sized for the largest document the device can send (tens of
// megabytes in colour), but a real document fills only part of them. They are
// mapped straight from the system, so pages that the download never writes are
// never touched and cost no resident memory, whatever the heap did before.
//
// Image buffers (the processed sides) come from the C heap: the image steps may
// replace them with buffers of their own made with std::malloc.
#pragma once

#include <cstddef>

namespace kx72 {

// A zero-filled buffer of `bytes` bytes whose pages stay untouched until written;
// nullptr when the system refuses (or `bytes` is 0).
unsigned char* RawBufferAlloc(std::size_t bytes);
// Releases a buffer of RawBufferAlloc; nullptr is ignored.
void RawBufferFree(unsigned char* buffer);
// The size RawBufferAlloc was asked for; 0 for nullptr.
std::size_t RawBufferSize(const unsigned char* buffer);

// Image buffers: std::malloc / std::free.
unsigned char* ImageBufferAlloc(std::size_t bytes);
void ImageBufferFree(unsigned char* buffer);

}  // namespace kx72
