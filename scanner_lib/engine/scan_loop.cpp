/*
 * Scans documents one after another and queues their raw sides. ThreadScan is the loop: for each
 * document it waits at the feeder, reads the codeline if a font is given, and lets ScanOneDocument
 * run the scan, download the sides and queue the record. Raw buffers belong to this code until
 * QU_Put returns 1. ScanDocument scans one document with the worker running and waits until its
 * record is marked done, while ScanDocumentRaw runs the same loop without the worker. The
 * counters, localparams and StopThreadScan are shared state, so the loop is not meant to run twice
 * at once.
 */
#include "scanner_lib/engine/scan_loop.h"

#include <algorithm>
#include <cstring>

#include "scanner_lib/engine/doc_buffers.h"
#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/engine/doc_thread.h"
#include "scanner_lib/engine/engine_clock.h"
#include "scanner_lib/engine/engine_events.h"
#include "scanner_lib/engine/engine_testing.h"
#include "scanner_lib/engine/scan_device.h"
#include "scanner_lib/frame/image_vocabulary.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"

namespace kx72 {

// ThreadScan sets these to 0 at each start, unlike document_counter, which runs on from one scan
// call to the next.
ScanCounters scan_counters;
// The settings of the current document. Switching off an absent camera changes this copy only and
// leaves GBL_params as the caller set it.
Params localparams;

namespace {

// Read again on each pass of the download, so a new value also applies to a document already under
// way.
std::atomic<int> download_stall_limit_ms{DOWNLOAD_STALL_LIMIT_MS};

constexpr int kMaxColoursForTiffG4 = 4;  // COLOURS from this value on refuse TIFF G4

// Copies `text` into a caller's buffer of `length` bytes, cut with the last byte NUL.
// Returns the length of what was copied; nothing is written for a length of 0.
unsigned CopyCut(char* out, unsigned length, const char* text) {
    // A length of 0 has to leave here: it is unsigned, so length - 1 would wrap to a huge value
    // and the copy would run past the buffer. With a length of 8 and a text of 12 characters, 7
    // characters and the NUL are written and 7 is returned.
    if (out == nullptr || length == 0) return 0;
    const std::size_t n = std::min<std::size_t>(std::strlen(text), length - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<unsigned>(n);
}

// Run before the scan, so a call that fails leaves an empty codeline in the caller's buffer and
// not the one of an earlier document.
void ClearCodeline(char* codeline, unsigned length) {
    if (codeline != nullptr && length > 0) std::memset(codeline, 0, length);
}

// One side of the document being downloaded.
struct SideDownload {
    int side;           // 0 front, 1 rear
    int flag;           // status flag announcing its data
    const char* label;  // in the failure trace
    bool captured;      // the scan asked for this side
    // Stays null until the device first announces data for this side, and so to the end when none
    // comes.
    unsigned char* raw = nullptr;
    // Bytes received so far, which is also the offset where the next chunk is written.
    std::size_t length = 0;
};

// The download of one document's raw sides. Ends with 1, or a negative code after
// which the caller drops the raw buffers.
int DownloadSides(DeviceStatus& status, QU_Record& record, SideDownload* sides,
                  std::size_t capacity) {
    // Moved forward by each chunk that brings bytes, so the limit below bounds a stall and not the
    // length of the whole download.
    auto last_progress = EngineClock::now();
    // The data flags keep the loop going after the device has left the scanning state, so the
    // chunks still announced are fetched too.
    while (status.state() == DS_SCANNING ||
           (status.flags() & (kFlagFrontData | kFlagRearData)) != 0) {
        // A status command is needed only when no data is announced; otherwise the last reply
        // already says which side to fetch.
        if ((status.flags() & (kFlagFrontData | kFlagRearData)) == 0) {
            int rc;
            {
                TransferTimer timer;
                rc = GetDeviceStatus(&status);
            }
            if (rc != 1) {
                TraceInt(TL_CALL, "ThreadScan.CMD_GetStatus: ", status.state());
                return KX_ERR_GENERIC;
            }
        }
        for (int s = 0; s < 2; ++s) {
            SideDownload& side = sides[s];
            // The flags are tested per side because the front's image command has replaced the
            // status: the rear is judged by that newer reply.
            if (!side.captured || (status.flags() & side.flag) == 0) continue;
            if (side.raw == nullptr) {
                side.raw = RawBufferAlloc(capacity);
                side.length = 0;
                if (side.raw == nullptr) {
                    TraceInt(TL_CALL, side.label, KX_ERR_MEMORY);
                    CMD_Reset();  // the reset empties the track: the next scan starts clean
                    return KX_ERR_MEMORY;
                }
            }
            uint32_t received = 0;
            int rc;
            {
                TransferTimer timer;
                // Only the room left is offered, so a chunk can't overrun the buffer. With a
                // capacity of 1000 and 900 bytes held, a chunk of 150 is refused with nothing
                // written.
                rc = GetImageChunk(side.side, side.raw + side.length, capacity - side.length,
                                   &received, &status);
            }
            // The first nonzero width is kept for the document; later replies don't change it.
            if (record.linewidth == 0) record.linewidth = status.LineWidth();
            if (rc != 1) {
                TraceInt(TL_CALL, side.label, rc);
                // A chunk larger than the room left: the document is refused and the
                // device brought back to idle, so the next scan starts clean.
                if (rc == KX_ERR_MEMORY) CMD_Reset();
                return rc;
            }
            // The clamp keeps length within capacity, so the subtraction that gives the remaining
            // room can't wrap.
            side.length += std::min<std::size_t>(received, capacity - side.length);
            RawBufferNoteFilled(side.raw, side.length);
            // An empty chunk is no progress: a device that answers successfully but sends nothing
            // still runs into the limit.
            if (received > 0) last_progress = EngineClock::now();
            // Collected over the whole download: once a reply has shown the flag, later replies
            // without it don't clear it.
            if ((status.flags() & kFlagFeeder) != 0) record.flags |= kFlagFeeder;
        }
        // Bounded: a device that stays busy or keeps announcing data for a side that was
        // not asked for, without sending anything, ends the document.
        if (MsSince(last_progress) > download_stall_limit_ms.load()) {
            TraceInt(TL_ERROR, "ThreadScan.Download timeout: ", status.state());
            CMD_Reset();
            return KX_ERR_GENERIC;
        }
        EnginePause(DOWNLOAD_POLL_MS);
        TraceInt(TL_CALL, "ThreadScan.CMD_GetStatus STATUS: ", status.state());
        TraceInt(TL_CALL, "ThreadScan.CMD_GetStatus FLAGS : ", status.flags());
    }
    return 1;
}

// Scans and queues one document; the result of this step of the loop: the document id
// when queued, or a negative code.
int ScanOneDocument(const ScanRequest& request, QU_Record& record, bool* codeline_only) {
    // Taken anew for each document, so a setting can't change halfway through the checks and the
    // record filled from it.
    std::memcpy(&localparams, &GBL_params, sizeof(Params));

    // The codeline was already read by ThreadScan, so the record is queued without raw sides and
    // no scan command is sent. The flag set here also ends the caller's loop after this document,
    // whatever count was requested.
    if (localparams.Cmc7OnlyRead == 1 && request.font == 1) {
        *codeline_only = true;
        TraceInt(TL_CALL, "localparams.Cmc7OnlyRead: ", 1);
        TraceInt(TL_CALL, "font: ", 1);
        TraceText(TL_CALL, record.codeline);
        record.seq = ++scan_counters.sequence;
        record.counter = ++document_counter;
        record.mode = request.mode;
        if (QU_Put(&record) != 1) {
            TraceText(TL_CALL, "Queue Full!!! (1)");
            return KX_ERR_MEMORY;
        }
        // Counted only once the queue has accepted the record, since this number decides when
        // ThreadScan has scanned enough.
        ++scan_counters.queued;
        EnginePause(AFTER_PUT_PAUSE_MS);
        return record.counter;
    }

    static const char* const kDisableText[2] = {"Disable FRONT IMAGE ", "Disable REAR IMAGE "};
    static const char* const kTiffColourText[2] = {
        "localparams.Cameras[FRONTIMAGE]: TIFF with color!",
        "localparams.Cameras[REARIMAGE]: TIFF with color!"};
    // Absent cameras are switched off before the format check below, so TIFF G4 chosen for a
    // camera that isn't there doesn't refuse the document.
    for (int side : {FRONTIMAGE, REARIMAGE}) {
        const bool camera = side == FRONTIMAGE ? FrontCameraPresent() : RearCameraPresent();
        if (localparams.Cameras[side] != 0 && !camera) {
            TraceInt(TL_ERROR, kDisableText[side], 0);
            localparams.Cameras[side] = 0;
        }
    }
    for (int side : {FRONTIMAGE, REARIMAGE}) {
        // Checked before the scan command goes out, so a refused combination uses no document id.
        // COLOURS 3 passes, 4 is refused.
        if (localparams.Cameras[side] == FMT_TIFF_G4 &&
            localparams.COLOURS >= kMaxColoursForTiffG4) {
            TraceInt(TL_ERROR, kTiffColourText[side], FMT_TIFF_G4);
            return KX_ERR_BAD_CONFIGURATION;
        }
    }

    const ScanSetup setup = PrepareScan(localparams, GBL_params);
    TraceText(TL_STEP, "Starting Scanning ...");
    // The trace prints 20 entries whatever the block's size; those past its end show as 0. The
    // array must stay at least as large as the block.
    uint8_t shown[20] = {};
    std::memcpy(shown, setup.block, sizeof setup.block);
    for (int i = 0; i < 20; ++i) TraceInt2(TL_STEP, "<<<PARAMS>>>", i, shown[i]);

    DeviceStatus status;
    int rc;
    {
        TransferTimer timer;
        rc = StartScan(setup, &status);
    }
    TraceText(TL_STEP, "Scan done");
    if (rc != 1) {
        TraceInt(TL_CALL, "ThreadScan.CMD_Scan: ", rc);
        return KX_ERR_GENERIC;
    }
    // Relies on the order of the state values: those up to DS_SCANNING go on to the download, and
    // higher ones refuse the document. A position fault keeps its own code so the caller can tell
    // it apart.
    if (status.state() > DS_SCANNING) {
        TraceInt(TL_CALL, "ThreadScan.CMD_Scan: ", status.state());
        return status.state() == DS_POSITION ? KX_ERR_DOC_POSITION : KX_ERR_GENERIC;
    }

    // Numbers are given once the device has accepted the scan and are not taken back. If the last
    // id was 7 and this download fails, 8 is used up and the next document gets 9.
    record.seq = ++scan_counters.sequence;
    record.counter = ++document_counter;
    // Must be cleared before the download, which only adds bits to it.
    record.flags = 0;
    // The scan conditions travel in the record because the document is processed later, when the
    // settings may already be different.
    record.dpi = localparams.DPI;
    record.resx = setup.resx;
    record.resy = setup.resy;
    record.imagetype = ImageTypeFor(localparams.COLOURS);
    record.realvertical = setup.real_vertical_dpi;
    record.plusmodel = PlusFlag() != 0;
    TraceText(TL_STEP, "Download datas ...");

    // Built after the camera check, so a side switched off there counts as not captured and its
    // data is never requested.
    SideDownload sides[2] = {
        {0, kFlagFrontData,
         "ThreadScan.CMD_GetImage FRONTIMAGE: ", localparams.Cameras[FRONTIMAGE] != 0},
        {1, kFlagRearData,
         "ThreadScan.CMD_GetImage REARIMAGE: ", localparams.Cameras[REARIMAGE] != 0},
    };
    rc = DownloadSides(status, record, sides, setup.raw_capacity);
    // Needed on each way out between the start of the download and a successful QU_Put, or the raw
    // buffers would leak. Either pointer may still be null.
    auto drop_raw = [&] {
        RawBufferFree(sides[0].raw);
        RawBufferFree(sides[1].raw);
    };
    if (rc != 1) {
        drop_raw();
        return rc;
    }
    TraceText(TL_STEP, "Download datas done");
    // The download also ends with success when the device falls into some other state with no data
    // pending. Such a document may be incomplete, so its sides are dropped and not queued.
    if (status.state() != DS_IDLE && status.state() != DS_DONE) {
        TraceInt(TL_CALL, "NOT DEVICE_OK ThreadScan.CMD_GetStatus: ", status.state());
        drop_raw();
        return KX_ERR_GENERIC;
    }

    record.frontraw = sides[0].raw;
    record.frontlen = static_cast<int>(sides[0].length);
    record.rearraw = sides[1].raw;
    record.rearlen = static_cast<int>(sides[1].length);
    record.mode = request.mode;
    // Ownership changes here: on success the raw buffers go with the queued record and must not be
    // freed by this function; on failure they are still its own.
    if (QU_Put(&record) != 1) {
        TraceText(TL_CALL, "Queue Full!!! (2)");
        drop_raw();
        return KX_ERR_MEMORY;
    }
    ++scan_counters.queued;
    EnginePause(AFTER_PUT_PAUSE_MS);
    return record.counter;
}

}  // namespace

namespace engine::testing {
void SetDownloadStallLimit(int ms) {
    download_stall_limit_ms = ms > 0 ? ms : DOWNLOAD_STALL_LIMIT_MS;
}
}  // namespace engine::testing

// Polls the status until a document can be scanned: 1 when it can, 0 on timeout, or the status
// command's negative code. The time is checked after each reading, so the status is read at least
// once and the wait can exceed the timeout by a pause and a command.
int WaitingFeeder(int timeout_ms) {
    TraceInt(TL_SESSION, "WaitingFeeder ...", timeout_ms);
    const auto start = EngineClock::now();
    for (;;) {
        DeviceStatus status;
        int rc;
        {
            TransferTimer timer;
            rc = GetDeviceStatus(&status);
        }
        if (rc != 1) {
            TraceInt(TL_ERROR, "WaitingFeeder.CMD_GetStatus ERR:", rc);
            TraceInt(TL_SESSION, "End WaitingFeeder", rc);
            return rc;
        }
        // Both conditions are needed: a sheet seen while the device is still busy with the
        // previous one is not ready to scan.
        if (status.state() == DS_IDLE && status.DocumentWaiting()) {
            TraceInt(TL_ERROR, "WaitingFeeder.CMD_GetStatus ERR:", 1);
            return 1;
        }
        if (status.state() < DS_DONE) {
            TraceInt(TL_ERROR, "WaitingFeeder.CMD_GetStatus STATUS:", status.state());
        }
        if (MsSince(start) > timeout_ms) {
            TraceText(TL_SESSION, "Timeout Expired!");
            TraceInt(TL_SESSION, "End WaitingFeeder", 0);
            return 0;
        }
        EnginePause(FEEDER_POLL_MS);
    }
}

// Returns the id of the last document queued, a negative code, or 0 when the count asks for no
// document.
int ThreadScan(const ScanRequest& request_in) {
    TraceText(TL_SESSION, "Start ThreadScan");
    ScanRequest request = request_in;
    // The queue is cleared before the worker starts, so it doesn't pick up documents of an earlier
    // call. A raw scan has no use for the worker and leaves the queue's contents alone.
    if (request.onlyraw == 0) {
        QU_Clear();
        StartDocumentThread(DOCUMENT_THREAD_WAIT_MS);
    }
    scan_counters.sequence = 0;
    scan_counters.queued = 0;
    scan_counters.processed = 0;
    TraceInt(TL_CALL, "mode: ", request.mode);
    TraceInt(TL_CALL, "font: ", request.font);
    TraceInt(TL_CALL, "timeout: ", request.timeout);
    TraceInt(TL_CALL, "onlyraw: ", request.onlyraw);
    // Drops a stop request left over from before this scan.
    StopThreadScan = 0;

    int result = 0;
    for (bool first = true;; first = false) {
        if (scan_counters.queued >= request.count) break;
        // Honoured from the second pass on, so one document is attempted even if the request
        // arrives at once. The result stays the id of the last document queued.
        if (!first && StopThreadScan != 0) {
            TraceInt(TL_SESSION, "Terminate ThreadScan StopThreadScan: ", StopThreadScan);
            StopThreadScan = 0;
            break;
        }
        // Changes the local copy of the request, so the default holds for the remaining documents
        // as well.
        if (request.timeout == 0) {
            request.timeout = DEFAULT_FEEDER_TIMEOUT_MS;
            TraceInt(TL_CALL, "SET DEFAULT timeout TO: ", DEFAULT_FEEDER_TIMEOUT_MS);
        }
        QU_Record record;
        const int waited = WaitingFeeder(request.timeout);
        if (waited != 1) {
            // An error replaces the id of earlier documents, which stay queued. With a count of 5
            // and three sheets in the feeder, the fourth wait expires and KX_ERR_FEEDER_EMPTY is
            // returned although three were scanned.
            result = waited == 0 ? KX_ERR_FEEDER_EMPTY : KX_ERR_GENERIC;
            break;
        }
        // The codeline is read before the scan command and kept in the record that ScanOneDocument
        // queues. If the read fails, the loop ends with no id used and nothing queued for this
        // sheet.
        if (request.font != 0) {
            TraceText(TL_STEP, "Starting MICR Scanning ...");
            const auto micr_start = EngineClock::now();
            int rc;
            {
                TransferTimer timer;
                rc = CMD_ReadMicr(request.font, record.codeline, sizeof record.codeline,
                                  GBL_params.SPACES, GBL_params.RETRY, GBL_params.FASTHEIGH);
            }
            TraceInt(TL_STEP, "MICR Scan done in ", static_cast<int>(MsSince(micr_start)));
            if (rc != 1) {
                TraceInt(TL_CALL, "ThreadScan.CMD_ReadMicr: ", rc);
                result = KX_ERR_DECODE;
                break;
            }
            RaiseCodelineEvent(request.font, record.codeline);
        }
        bool codeline_only = false;
        result = ScanOneDocument(request, record, &codeline_only);
        if (result < 0 || codeline_only) break;
    }
    TraceInt(TL_SESSION, "End ThreadScan: ", result);
    return result;
}

// On entry codeline_length holds the size of the buffer; on success it receives the number of
// characters copied, without the NUL. When it is null the length counts as 0 and no codeline is
// written.
int ScanDocument(int mode, int font, int timeout, char* codeline, unsigned* codeline_length) {
    const ScanRequest request{mode, font, timeout, 1, 0};
    TraceInt(TL_SESSION, "ScanDocument start:", timeout);
    const unsigned length = codeline_length != nullptr ? *codeline_length : 0;
    ClearCodeline(codeline, length);

    int result = ThreadScan(request);
    QU_Record document;
    if (result > 0) {
        // The document thread's QU_Mod of the document ends the wait.
        const int id = result;
        // Each look refreshes the local copy of the record, so after a successful wait it holds
        // the finished state that the lines below read. The done mark is tested only if the id was
        // found.
        if (WaitForEngineState(
                [&] { return QU_GetCounter(id, &document) >= 0 && document.done == 1; },
                GBL_params.WAITINGDOCUMENTDONE)) {
            const unsigned copied = CopyCut(codeline, length, document.codeline);
            if (codeline_length != nullptr && length > 0) *codeline_length = copied;
        } else {
            TraceInt(TL_ERROR, "ScanDocument Timeout Waiting:", result);
            result = KX_ERR_TIMEOUT;
        }
    }
    // Reached after failures and timeouts too, because ThreadScan starts the worker before it
    // knows whether a document will come.
    StopDocumentThread(DOCUMENT_THREAD_WAIT_MS);
    if (result > 0) {
        // A scan that worked can still fail in processing. For id 12 a record result of 1 returns
        // 12; any other value is returned in place of the id.
        result = document.result == 1 ? result : document.result;
    }
    TraceInt(TL_SESSION, "ScanDocument end:", result);
    return result;
}

int ScanDocumentRaw(int mode, int font, char* codeline, unsigned codeline_length) {
    // The timeout is 1 and not 0, because ThreadScan turns 0 into the default wait. In effect the
    // document must already be in the feeder when the call is made.
    const ScanRequest request{mode, font, 1, 1, 1};
    TraceText(TL_SESSION, "ScanDocumentRaw start");
    ClearCodeline(codeline, codeline_length);
    const int result = ThreadScan(request);
    QU_Record document;
    // No wait for the done mark here: no worker was started, and the codeline was complete before
    // the record was queued.
    if (result > 0 && QU_GetCounter(result, &document) >= 0) {
        CopyCut(codeline, codeline_length, document.codeline);
    }
    TraceInt(TL_SESSION, "ScanDocumentRaw end:", result);
    return result;
}

}  // namespace kx72
