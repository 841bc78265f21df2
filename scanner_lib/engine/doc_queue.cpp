/*
 * Keeps scanned documents in a fixed slot array under one mutex, each slot pointing to its own
 * heap copy of a record. QU_Put stamps every filling with a new generation, the lookups hand that
 * number out with a shallow copy, and QU_Mod compares it before writing back. Deleting a claimed
 * document only hides it: the slot stays occupied until QU_Mod brings the worker's buffers back
 * and empties it. The slot helpers expect the caller to hold the lock, except Lookup, which takes
 * it itself.
 */
#include "scanner_lib/engine/doc_queue.h"

#include <cstring>
#include <mutex>
#include <new>

#include "scanner_lib/engine/doc_buffers.h"
#include "scanner_lib/engine/engine_events.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

struct Slot {
    QU_Record* record = nullptr;  // nullptr: empty
    uint64_t generation = 0;      // which filling of the slot the record is
    bool claimed = false;         // the document thread works on it
    bool released = false;        // released while claimed: gone for everybody else
};

std::mutex queue_lock;
Slot slots[QU_SLOTS];
// Guarded by queue_lock. It is raised before use, so stored documents start at 1 and a record with
// the default generation 0 matches none.
uint64_t last_generation = 0;

// Needs a filled slot that nobody is working on, since the buffers are freed at once. Resetting
// the whole slot also clears its generation and both flags.
void ReleaseRecord(Slot& slot) {
    QU_ReleaseBuffers(slot.record);
    delete slot.record;
    slot = Slot{};
}

// Empties a slot, or marks it released while the worker holds its buffers.
void ReleaseSlot(Slot& slot) {
    if (slot.claimed) {
        slot.released = true;
    } else {
        ReleaseRecord(slot);
    }
}

// A released slot still has its record but counts as absent for lookups, while QU_Put sees the
// pointer and does not reuse it.
bool Visible(const Slot& slot) {
    return slot.record != nullptr && !slot.released;
}

template <typename Match>
int FindLowest(Match match) {
    for (int pos = 0; pos < QU_SLOTS; ++pos) {
        if (Visible(slots[pos]) && match(*slots[pos].record)) return pos;
    }
    return -1;
}

// Copies out the lowest visible match; with `claim` it skips documents already
// claimed and claims the one it finds.
template <typename Match>
int Lookup(Match match, QU_Record* out, bool claim) {
    std::lock_guard<std::mutex> guard(queue_lock);
    for (int pos = 0; pos < QU_SLOTS; ++pos) {
        Slot& slot = slots[pos];
        if (!Visible(slot) || !match(*slot.record)) continue;
        if (claim && slot.claimed) continue;
        *out = *slot.record;
        out->generation = slot.generation;
        if (claim) slot.claimed = true;
        return pos;
    }
    return -1;
}

}  // namespace

void QU_ReleaseBuffers(QU_Record* record) {
    if (record == nullptr) return;
    RawBufferFree(record->rearraw);
    RawBufferFree(record->frontraw);
    ImageBufferFree(record->rearimage);
    ImageBufferFree(record->frontimage);
    // Clearing the pointers makes a second call on the same record harmless, but other copies
    // still hold the old addresses.
    record->rearraw = record->frontraw = record->rearimage = record->frontimage = nullptr;
}

int QU_Clear() {
    kxTrace(TL_QUEUE, "QU_Clear");
    std::lock_guard<std::mutex> guard(queue_lock);
    for (Slot& slot : slots) {
        if (slot.record != nullptr && !slot.released) ReleaseSlot(slot);
    }
    return 1;
}

int QU_Put(const QU_Record* record) {
    kxTrace(TL_QUEUE, "QU_Put");
    int pos = -1;
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        for (int p = 0; p < QU_SLOTS; ++p) {
            if (slots[p].record == nullptr) {
                pos = p;
                break;
            }
        }
        if (pos >= 0) {
            // This copies the buffer pointers, not the buffers, so on success the caller's record
            // and the stored one share them.
            auto* copy = new (std::nothrow) QU_Record(*record);
            if (copy == nullptr) {
                pos = -1;
            } else {
                copy->generation = ++last_generation;
                slots[pos] = Slot{copy, copy->generation, false, false};
            }
        }
    }
    if (pos < 0) {
        kxTrace(TL_QUEUE, "QU_Put ERR");
        return 0;
    }
    // The lock is already left here, so a woken worker can take it at once and find the document.
    NotifyEngineChange();
    TraceInt(TL_QUEUE, "QU_Put OK pos:  ", pos);
    // Reads the caller's record, because another thread may already have deleted the stored copy.
    TraceInt(TL_QUEUE, "QU_Put counter: ", record->counter);
    return 1;
}

namespace {

int GetBySeq(int seq, QU_Record* record, bool claim) {
    TraceInt(TL_QUEUE, "QU_Get: ", seq);
    const int pos = Lookup([seq](const QU_Record& r) { return r.seq == seq; }, record, claim);
    if (pos < 0) {
        kxTrace(TL_QUEUE, "QU_Get ERR");
        return -1;
    }
    TraceInt(TL_QUEUE, "QU_Get OK pos:  ", pos);
    TraceInt(TL_QUEUE, "QU_Get counter: ", record->counter);
    return pos;
}

int GetByCounter(int counter, QU_Record* record, bool claim) {
    TraceInt(TL_QUEUE, "QU_GetCounter: ", counter);
    const int pos =
        Lookup([counter](const QU_Record& r) { return r.counter == counter; }, record, claim);
    if (pos < 0) {
        kxTrace(TL_QUEUE, "QU_GetCounter ERR");
        return -1;
    }
    TraceInt(TL_QUEUE, "QU_GetCounter OK: ", pos);
    return pos;
}

}  // namespace

int QU_Get(int seq, QU_Record* record) {
    return GetBySeq(seq, record, false);
}
int QU_GetForWork(int seq, QU_Record* record) {
    return GetBySeq(seq, record, true);
}
int QU_GetCounter(int counter, QU_Record* record) {
    return GetByCounter(counter, record, false);
}
int QU_GetCounterForWork(int counter, QU_Record* record) {
    return GetByCounter(counter, record, true);
}

int QU_DeleteCounter(int counter) {
    TraceInt(TL_QUEUE, "QU_DeleteCounter: ", counter);
    int pos;
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        pos = FindLowest([counter](const QU_Record& r) { return r.counter == counter; });
        if (pos >= 0) ReleaseSlot(slots[pos]);
    }
    if (pos < 0) {
        kxTrace(TL_QUEUE, "QU_DeleteCounter ERR");
        return 0;
    }
    TraceInt(TL_QUEUE, "QU_DeleteCounter OK: ", pos);
    return 1;
}

int QU_Mod(int pos, const QU_Record* record) {
    // A local copy lets the failure paths free the buffers without changing the caller's record,
    // whose pointers are then stale.
    QU_Record handed = *record;  // its buffers belong to the queue from here on
    if (pos < 0 || pos >= QU_SLOTS) {
        QU_ReleaseBuffers(&handed);
        return 0;
    }
    TraceInt(TL_QUEUE, "QU_Mod: ", pos);
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        Slot& slot = slots[pos];
        // A slot emptied and refilled since the lookup has a higher generation: a record taken at
        // 7 is refused once the slot holds 8.
        if (slot.record != nullptr && slot.generation == record->generation) {
            if (slot.released) {
                // Released while the worker held it: the processed record goes too.
                delete slot.record;
                slot = Slot{};
            } else {
                *slot.record = handed;
                // Ends the claim, so later releases take effect at once.
                slot.claimed = false;
                stored = true;
            }
        }
    }
    if (!stored) {
        QU_ReleaseBuffers(&handed);
        kxTrace(TL_QUEUE, "QU_Mod ERR");
        return 0;
    }
    NotifyEngineChange();
    kxTrace(TL_QUEUE, "QU_Mod OK");
    return 1;
}

int QU_CopyImage(int counter, uint64_t generation, bool front, void* out, std::size_t bytes) {
    std::lock_guard<std::mutex> guard(queue_lock);
    for (const Slot& slot : slots) {
        if (!Visible(slot) || slot.generation != generation || slot.record->counter != counter) {
            continue;
        }
        const unsigned char* image = front ? slot.record->frontimage : slot.record->rearimage;
        if (image == nullptr) return 0;
        // The size is not compared with the image, so `bytes` must stay within it.
        std::memcpy(out, image, bytes);
        return 1;
    }
    return 0;
}

}  // namespace kx72
