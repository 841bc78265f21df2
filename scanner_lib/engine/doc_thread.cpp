#include "scanner_lib/engine/doc_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/platform/signal_blocked_thread.h"
#include "scanner_lib/engine/doc_buffers.h"
#include "scanner_lib/engine/engine_clock.h"
#include "scanner_lib/engine/engine_events.h"
#include "scanner_lib/engine/scan_loop.h"
#include "scanner_lib/files/image_files.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/imaging/convert.h"
#include "scanner_lib/imaging/crop.h"
#include "scanner_lib/imaging/rotate.h"
#include "scanner_lib/imaging/tone_tables.h"
#include "scanner_lib/link/scanner_commands.h"

namespace kx72 {
namespace {

// The idle worker looks at the queue again after this long at the latest; a document
// queued or a stop asked for ends the wait at once.
constexpr int kIdlePollMs = 20;

std::atomic<int> thread_state{DOC_THREAD_STOPPED};

// The worker thread object. Only the scan call's thread and the unload step start
// and stop it; the mutex keeps two of them from racing on the object itself. It is
// never destroyed: a worker still finishing a document at process exit is left to it.
// It lives in the library's own storage, not on the heap, so that unloading the
// library (which joins or detaches the worker first) leaves nothing behind.
std::mutex worker_lock;
alignas(std::thread) unsigned char worker_storage[sizeof(std::thread)];
std::thread& worker = *new (worker_storage) std::thread;

// The nearest thing to "time-critical" for a thread of an ordinary process: the
// lowest nice value the process may take. Carries on silently where it may not.
void RaiseWorkerPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, -20);
}

void WorkerMain() {
    RaiseWorkerPriority();
    ThreadDocument(nullptr);
}

// The texts and fields of one side of a document.
struct SideJob {
    const char* malloc_text;
    const char* malloc_done_text;
    const char* manage_text;
    const char* manage_done_text;
    const char* save_done_text;
    const char* edge_names[4];  // x_end, x_start, cut_end, cut_start
    int tone_side;              // 1 front, 0 rear (tone tables, ManageImg)
    int rotate_side;            // 0 front, 1 rear (RotateImage)
    unsigned char* raw;
    int raw_length;
    int orientation;
};

// Bytes of the image buffer of one side: what the conversion plan says the
// conversion writes. A line width of 0, a resolution the conversion does not make
// or an image type it does not handle leave nothing to convert: 0, no image.
// Colour sides keep the trace lines of the 24-bit sizing (fGetMallocSize).
std::size_t SideBufferBytes(const QU_Record& record, int raw_length, int real_vertical) {
    if (record.linewidth <= 0) return 0;
    if (IsColourImage(record.imagetype)) {
        fGetMallocSize(raw_length, record.linewidth, record.dpi, record.resx, record.resy);
    }
    ConversionPlan plan;
    if (PlanConversion(record.resx, record.dpi, raw_length, record.imagetype, record.linewidth,
                       real_vertical, plan) != KX_OK) {
        return 0;
    }
    return plan.output_bytes;
}

// Runs the side procedure; fills `image`, `width` and `height` when the side gets an
// image and saves it into `file` with `naming_side`. Returns false when the file could
// not be written.
bool ProcessSide(const SideJob& job, const QU_Record& record, const ToneTables& tones,
                 int naming_side, char* file, std::size_t file_size, unsigned char** image,
                 int* width, int* height) {
    TraceText(TL_STEP, job.malloc_text);
    const int real_vertical = record.realvertical;
    const std::size_t bytes = SideBufferBytes(record, job.raw_length, real_vertical);
    unsigned char* buffer = bytes > 0 ? ImageBufferAlloc(bytes) : nullptr;
    TraceText(TL_STEP, job.malloc_done_text);
    if (buffer == nullptr) return true;

    TraceText(TL_STEP, job.manage_text);
    int32_t w = record.linewidth;
    int32_t h = 0;
    if (ManageImg(job.orientation, job.tone_side, record.resx, record.resy, record.dpi,
                  job.raw_length, job.raw, buffer, bytes, record.imagetype, w, h, real_vertical,
                  tones) != 1 ||
        w <= 0 || h <= 0) {
        ImageBufferFree(buffer);
        return true;
    }

    // Names, formats, cut and rotation come from the current settings; every step that
    // depends on the resolution or the model takes the document's own (its record), which
    // may differ from the current one when the document was scanned raw and the settings
    // or the device changed since.
    Params settings = GBL_params;
    settings.DPI = record.dpi;

    // Edge results; each side starts from the whole image (the rear's left edge too).
    const int cut = settings.CUT;
    int32_t x_start = 0, x_end = w, cut_start = 0, cut_end = 0;
    const bool front = job.rotate_side == 0;
    auto find_x = [&](int direction) {
        return FindX2(direction, record.imagetype, buffer, h, w, settings.CUTTHRESHOLD,
                      settings.CUTSTEPY, settings.DPI, settings.CUTCOLORCOMPONENT);
    };
    if (cut & 1) (front ? x_end : x_start) = find_x(front ? 0 : 1);
    if (cut & 2) (front ? x_start : x_end) = find_x(front ? 1 : 0);
    if (cut & 4) {
        cut_start = FindY2(record.imagetype, buffer, h, w, settings.CUTTHRESHOLD,
                           settings.CUTSTEPY, settings.DPI, settings.CUTCOLORCOMPONENT);
    }
    if (cut & 8) {
        cut_end = FindY1(record.imagetype, buffer, h, w, settings.CUTTHRESHOLD,
                         settings.CUTSTEPY, settings.DPI, settings.CUTCOLORCOMPONENT);
    }
    TraceInt(TL_STEP, job.edge_names[0], x_end);
    TraceInt(TL_STEP, job.edge_names[1], x_start);
    TraceInt(TL_STEP, job.edge_names[2], cut_end);
    TraceInt(TL_STEP, job.edge_names[3], cut_start);

    if ((cut & 15) != 0 || w % 4 != 0) {
        // CropXY keeps at least one row and hands back the rows it really dropped.
        CropXY(record.imagetype, buffer, w, h, cut_start, x_start, x_end, cut_end);
        h -= cut_start + cut_end;
    }
    RotateImage(job.rotate_side, settings, record.imagetype, w, h, settings.DPI, buffer);
    FixWidth(buffer, w, h, record.imagetype);
    TraceText(TL_STEP, job.manage_done_text);

    const int saved = SaveImageFile(file, file_size, settings, record.counter, naming_side,
                                    record.imagetype, w, h, buffer);
    TraceText(TL_STEP, job.save_done_text);
    *image = buffer;
    *width = w;
    *height = h;
    return saved >= 0;
}

}  // namespace

std::size_t fGetMallocSize(int raw_bytes, int line_width, int dpi, int resx, int resy) {
    TraceText(TL_STEP, "fGetMallocSize start...");
    if (line_width <= 0 || resx <= 0 || resy / 2 <= 0 || raw_bytes <= 0) return 0;
    int64_t d = dpi;
    if (d == 100) d = 200;
    if (d == 500) d = 600;
    const int64_t lines = (int64_t{raw_bytes} / line_width) / 2;
    int64_t h = d * lines / (resy / 2);
    h = h + 8 - (h % 8);
    int64_t w = int64_t{line_width} * d / resx;
    w = w + 8 - (w % 8);
    const int64_t size = h * w * 3;
    char text[64];
    std::snprintf(text, sizeof text, "fGetMallocSize :%d MB", static_cast<int>(size / 1048576));
    TraceText(TL_STEP, text);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

void ProcessDocument(QU_Record* record, const ToneTables& tones) {
    const bool plus_model = record->plusmodel;
    const bool feeder = (record->flags & kFlagFeeder) != 0;
    if (plus_model) {
        TraceText(TL_SESSION,
                feeder ? "Working on Kx72Plus with ADF" : "Working on Kx72Plus, no ADF");
    } else {
        TraceText(TL_SESSION, "Working on Kx72");
    }
    const int front_orientation = plus_model && !feeder ? 1 : 0;
    const bool exchanged = (record->mode & 1) != 0;

    if (record->frontraw != nullptr) {
        const SideJob job{"malloc FRONT...",
                          "malloc FRONT DONE...",
                          "ManageImg FRONT ...",
                          "ManageImg FRONT done",
                          "SaveFormat FRONT done",
                          {"Fx2:", "Fx1:", "Fy1:", "Fy2:"},
                          SIDE_FRONT,
                          0,
                          record->frontraw,
                          record->frontlen,
                          front_orientation};
        char* file = exchanged ? record->rearfile : record->frontfile;
        if (!ProcessSide(job, *record, tones, exchanged ? 1 : 0, file, sizeof record->frontfile,
                         &record->frontimage, &record->fwidth, &record->fheight)) {
            record->result = -3;
        }
    }
    if (record->rearraw != nullptr) {
        const SideJob job{"malloc REAR...",
                          "malloc REAR DONE...",
                          "ManageImg REAR ...",
                          "ManageImg REAR done",
                          "SaveFormat REAR done",
                          {"Rx2:", "Rx1:", "Ry1:", "Ry2:"},
                          SIDE_REAR,
                          1,
                          record->rearraw,
                          record->rearlen,
                          1 - front_orientation};
        char* file = exchanged ? record->frontfile : record->rearfile;
        if (!ProcessSide(job, *record, tones, exchanged ? 0 : 1, file, sizeof record->rearfile,
                         &record->rearimage, &record->rwidth, &record->rheight)) {
            record->result = -3;
        }
    }
}

int ThreadDocument(const int* single_counter) {
    const bool as_worker = single_counter == nullptr;
    if (as_worker) {
        thread_state = DOC_THREAD_RUNNING;
        NotifyEngineChange();
    }
    TraceText(TL_SESSION, "Start ThreadDocument");
    if (!as_worker) TraceInt(TL_SESSION, "ThreadDocument for single counter:", *single_counter);

    // Each run builds its own tone tables from the settings: a kxPostProcess run beside
    // the worker never touches the tables the worker is applying.
    const ToneTables tones(GBL_params.adjust);
    const int64_t cpu_start_us = as_worker ? ThreadCpuMicros() : 0;

    // Documents already queued are finished first: the state word is looked at only
    // when no document waits.
    for (bool go = !as_worker || thread_state == DOC_THREAD_RUNNING; go;) {
        QU_Record record;
        const uint64_t seen = EngineChangeCount();
        const int pos = as_worker ? QU_GetForWork(scan_counters.processed + 1, &record)
                                  : QU_GetCounterForWork(*single_counter, &record);
        if (pos < 0) {
            if (!as_worker) break;
            if (thread_state == DOC_THREAD_RUNNING) {
                WaitEngineChange(seen, EngineClock::now() + std::chrono::milliseconds(kIdlePollMs));
            }
            go = thread_state == DOC_THREAD_RUNNING;
            continue;
        }
        record.result = 1;
        const auto start = EngineClock::now();
        ProcessDocument(&record, tones);
        AddProcessTime(
            std::chrono::duration_cast<std::chrono::microseconds>(EngineClock::now() - start)
                .count());
        record.done = 1;
        RawBufferFree(record.rearraw);
        RawBufferFree(record.frontraw);
        record.rearraw = record.frontraw = nullptr;
        QU_Mod(pos, &record);
        if (!as_worker) break;
        ++scan_counters.processed;
    }
    if (as_worker) {
        AddWorkerCpuTime(ThreadCpuMicros() - cpu_start_us);  // before the stop sees the end
        thread_state = DOC_THREAD_ENDED;
        NotifyEngineChange();
    }
    TraceText(TL_SESSION, "End ThreadDocument");
    return 1;
}

int StartDocumentThread(int wait_ms) {
    std::lock_guard<std::mutex> guard(worker_lock);
    // A worker that outlived its stop is finishing its last document: let it end first.
    if (worker.joinable()) worker.join();
    thread_state = DOC_THREAD_STOPPED;
    try {
        worker = platform::StartSignalBlockedThread(WorkerMain);
    } catch (const std::system_error&) {
        return -1;
    }
    return WaitForEngineState([] { return thread_state == DOC_THREAD_RUNNING; }, wait_ms) ? 1 : -1;
}

int StopDocumentThread(int wait_ms) {
    std::lock_guard<std::mutex> guard(worker_lock);
    const int was = thread_state.exchange(DOC_THREAD_STOPPED);
    if (was != DOC_THREAD_RUNNING) {
        if (was == DOC_THREAD_ENDED && worker.joinable()) worker.join();
        return 1;
    }
    NotifyEngineChange();  // an idle worker looks at the state word at once
    const bool ended = WaitForEngineState([] { return thread_state == DOC_THREAD_ENDED; }, wait_ms);
    thread_state = DOC_THREAD_STOPPED;
    if (!ended) return -1;
    if (worker.joinable()) worker.join();
    return 1;
}

int DocumentThreadState() {
    return thread_state;
}

void ReleaseDocumentThread() {
    std::lock_guard<std::mutex> guard(worker_lock);
    // The buffers kept for the next documents go with the library.
    DropKeptDocumentBuffers();
    if (!worker.joinable()) return;
    if (thread_state == DOC_THREAD_ENDED) {
        worker.join();
    } else {
        worker.detach();
    }
}

}  // namespace kx72
