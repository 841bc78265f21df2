// The document queue: a fixed table of 50 slots holding the scanned documents,
// guarded by one lock. The scan loop puts documents, the document thread takes
// them out by position and writes them back, the scan exports find them by id.
//
// Ownership: the queue owns each stored record and its four buffers (raw buffers
// from RawBufferAlloc, image buffers from the C heap). Copies handed out by the
// lookups share those buffers; the caller neither frees them nor keeps them after
// the record is released. A record given to QU_Put or QU_Mod hands its buffers
// to the queue (on failure QU_Mod releases them; QU_Put leaves them with the caller).
//
// Work claims: the document thread takes a document with QU_GetForWork or
// QU_GetCounterForWork. While the claim lasts the worker owns the document's
// buffers; a release of that document (QU_DeleteCounter, QU_Clear) is deferred
// until the worker's QU_Mod, which then discards the processed record and empties
// the slot. QU_Mod accepts a record only for the document it was taken from (the
// slot's generation), so it never overwrites another document.
//
// Every operation is atomic with respect to the others and callable from any
// thread; traces are written after the lock is left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx72 {

inline constexpr int QU_SLOTS = 50;

struct QU_Record {
    int seq = 0;        // position within the scan call that produced it, from 1
    int counter = 0;    // document id, unique in the process
    int done = 0;       // 1 once processed
    int result = 0;     // processing result: 1, or -3 when a file could not be written
    int mode = 0;       // mode argument of the scan call; bit 0 exchanges front and rear
    uint8_t flags = 0;  // bit 7: the document came through the automatic feeder
    int linewidth = 0;  // raw line width from the device status at the first transfer
    int frontlen = 0;   // bytes of raw front data received
    int rearlen = 0;    // bytes of raw rear data received
    int dpi = 0;        // requested resolution
    int resx = 0;       // horizontal scan resolution
    int resy = 0;       // vertical scan resolution
    int imagetype = 0;  // 0, 1, 2: 8-bit under one light colour; 4: 24-bit colour
    // What the document was scanned with, beside dpi, resx, resy and imagetype above: its
    // processing reads these, never the settings or the device of the moment.
    int realvertical = 0;    // the REALVERTICALDPI setting
    bool plusmodel = false;  // scanned on the Plus model
    int fwidth = 0;     // processed front width in pixels, 0 until processed
    int rwidth = 0;
    int fheight = 0;  // processed front height in lines
    int rheight = 0;
    unsigned char* frontraw = nullptr;  // raw front data as received
    unsigned char* frontimage = nullptr;
    unsigned char* rearraw = nullptr;
    unsigned char* rearimage = nullptr;
    char frontfile[512] = {};  // path of the front file, empty if none
    char rearfile[512] = {};
    char codeline[128] = {};  // codeline read by the MICR reader, empty if none
    // Set by the queue: which filling of its slot this copy came from.
    uint64_t generation = 0;
};

// Releases every stored document (deferred for documents being worked on). 1.
int QU_Clear();
// Stores a copy of `record` in the lowest empty slot: 1, or 0 when the queue is full
// or the copy cannot be allocated (the record's buffers then stay with the caller).
int QU_Put(const QU_Record* record);
// Copies out the record in the lowest slot with this `seq`: its slot index, or -1.
int QU_Get(int seq, QU_Record* record);
// Copies out the record in the lowest slot with this `counter`: its slot index, or -1.
int QU_GetCounter(int counter, QU_Record* record);
// Releases the document in the lowest slot with this `counter`: 1, or 0 when none.
int QU_DeleteCounter(int counter);
// Writes `record` back into slot `pos`: 1, or 0 when `pos` is outside the table, the
// slot is empty, holds another document, or its document was released meanwhile.
int QU_Mod(int pos, const QU_Record* record);

// As QU_Get and QU_GetCounter, and claims the document for the worker. A document
// already claimed is not found.
int QU_GetForWork(int seq, QU_Record* record);
int QU_GetCounterForWork(int counter, QU_Record* record);

// Copies the first `bytes` bytes of the front (or rear) image of the stored document
// `counter` of that `generation` into `out`, under the lock, so that no release can
// free the image during the copy: 1, or 0 when that document or its image is gone.
int QU_CopyImage(int counter, uint64_t generation, bool front, void* out, std::size_t bytes);

// Releases the four buffers of a record that the queue does not hold.
void QU_ReleaseBuffers(QU_Record* record);

}  // namespace kx72
