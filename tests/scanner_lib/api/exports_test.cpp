// The session exports over the real link, transport and commands, with a scripted
// device behind the backend: gate checks, what the device sees for each call, the
// results and trace lines, argument checks and the kxInit sequence.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/platform/machine_lock.h"
#include "common/platform/scanner_protocol.h"
#include "common/platform/usb_ids.h"
#include "scanner_lib/api/kx72lib.h"
#include "scanner_lib/engine/doc_queue.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace_log.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "tests/scanner_lib/frame/test_files.h"
#include "tests/scanner_lib/link/scripted_backend.h"

namespace kx72::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The name of one write on the command pipe, from its opcodes: "reset", "status",
// "inquiry", "scan", "image front", "pocket 1", "eject", a codeline command's name, or
// "<n> bytes" for anything that is not a command frame.
std::string CommandName(const Bytes& w) {
    using namespace scanner_protocol;
    // The fallback for whatever does not parse as a known frame, and the normal name for raw data:
    // the 8-byte buffer of the kxPipeIO row comes out as "8 bytes".
    const std::string raw = std::to_string(w.size()) + " bytes";
    if (w.size() < 5 || w[0] != kHead1 || w[1] != kHead2 || w[2] != kHead3) return raw;
    // An eject frame is exactly five bytes and has no length field, so it has to be told apart
    // before the seven-byte minimum of the command frames is applied.
    if (w[3] == kClassEject) return w.size() == 5 && w[4] == kEjectByte ? "eject" : raw;
    if (w[3] != kClassCommand || w.size() < 7) return raw;
    // The length field is little-endian: 0x02 0x00 gives 2, and 0x00 0x01 gives 256.
    const std::size_t count = w[4] | w[5] << 8;
    const uint8_t op = w[6];
    // Reads the byte i places after the opcode, so arg(0) would be the opcode itself. Past the end
    // it gives -1, which no byte can equal, so a short frame is never read out of bounds.
    const auto arg = [&](std::size_t i) { return 6 + i < w.size() ? int{w[6 + i]} : -1; };
    if (op == kOpDevice) {
        switch (arg(1)) {
            case kDeviceStatus:
                return "status";
            case kDeviceInquiry:
                return "inquiry";
            case kDeviceScan:
                // Scan and reset share this opcode and differ in length alone: two opcode bytes
                // plus the scan block make a scan, and any other length is reported as a reset.
                return count == 2 + kScanBlockBytes ? "scan" : "reset";
            case kDeviceImage:
                return arg(2) == 1 ? "image front" : "image rear";
            default:
                return raw;
        }
    }
    if (op == kOpPocket) return "pocket " + std::to_string(arg(1));
    if (op == kOpMicrFont || op == kOpMicrSpaces || op == kOpMicrSetting || op == kOpMicrRetries)
        return "codeline settings";
    if (op == kOpMicrRead || op == kOpMicrFastRead) return "codeline read";
    return raw;
}

// The scripted device, keeping in order what it saw as the exports see the device:
// "load", "open" (its first handle), the command name of each write, "read PIPE0n
// <length>" and "close" (its last handle). Searches and refused openings stay out of
// the transcript (a search repeats for every pipe); they are counted in the record.
class TranscriptBackend : public ScriptedBackend {
  public:
    // Kept outside the backend because the backend is handed over to the transport. The fixture
    // can still read the record after the device has been replaced, and a late close has somewhere
    // to go.
    struct Record {
        ScriptedBackend::Log log;
        std::vector<std::string> transcript;
        std::vector<std::string> opened_paths;  // interface paths of the "open" events
        int refused_opens = 0;
    };

    // These switches are plain fields that a test sets between NewDevice and Install, or on the
    // device in place. load_fails has to be set before Install, since that is when Load runs.
    bool load_fails = false;
    bool refuse_open = false;
    bool silent = false;  // no reply on PIPE01 unless one is queued
    // Affects just the two image pipes, 2 and 3. A value other than kDone makes their reads fail,
    // while replies on pipe 1 carry on as usual.
    link::TransferResult image_result = link::TransferResult::kDone;
    std::function<void()> at_open;  // called at each "open", before the device is used

    // Hands the base the log inside the same record, so one Forget resets both the counters and
    // the transcript. It uses the parameter because seen_ is not yet set while the base is
    // constructed.
    explicit TranscriptBackend(Record* seen) : ScriptedBackend(&seen->log), seen_(seen) {}

    bool Load(int* error) override {
        seen_->transcript.push_back("load");
        if (!load_fails) return true;
        *error = ENOENT;
        return false;
    }
    int OpenDevice(const std::string& path, int* error) override {
        // A refusal leaves open_ alone and adds no event, as no handle comes into being. The
        // separate counter lets ExpectUntouched notice the attempt all the same.
        if (refuse_open) {
            ++seen_->refused_opens;
            *error = EACCES;
            return link::kInvalidHandle;
        }
        // Opening a session may take several handles, for the device and for its pipes. Counting
        // them lets the transcript show a single "open" for the first and a single "close" for the
        // last.
        if (open_ == 0) {
            seen_->opened_paths.push_back(path);
            Opened();
        }
        ++open_;
        return ScriptedBackend::OpenDevice(path, error);
    }
    int OpenPipe(const std::string& pipe_path, int pipe, int* error) override {
        if (open_ == 0) Opened();
        ++open_;
        return ScriptedBackend::OpenPipe(pipe_path, pipe, error);
    }
    void Close(int handle) override {
        ScriptedBackend::Close(handle);
        if (--open_ == 0) seen_->transcript.push_back("close");
    }
    link::TransferResult Write(int handle, const uint8_t* bytes, std::size_t length, int timeout,
                               std::size_t* count, int* error) override {
        // Recorded before the outcome is known, so a write that is scripted to fail still shows up
        // in the transcript.
        seen_->transcript.push_back(CommandName(Bytes(bytes, bytes + length)));
        return ScriptedBackend::Write(handle, bytes, length, timeout, count, error);
    }
    link::TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int timeout,
                              std::size_t* count, int* error) override {
        const int pipe = PipeOf(handle);
        seen_->transcript.push_back("read PIPE0" + std::to_string(pipe) + " " +
                                    std::to_string(length));
        // Fills in an idle status only when nothing is queued. A test that queues its own reply,
        // such as a busy one, therefore has it delivered first, and silent leaves the queue empty
        // so the read finds no answer.
        if (pipe == 1 && replies.empty() && !silent) replies.push_back(StatusReply(DS_IDLE));
        // Fails image reads here, without calling the base, and reports zero bytes. The read is
        // already in the transcript, so the attempt stays visible.
        if (pipe >= 2 && image_result != link::TransferResult::kDone) {
            *count = 0;
            *error = EIO;
            return image_result;
        }
        return ScriptedBackend::Read(handle, buffer, length, timeout, count, error);
    }

  private:
    void Opened() {
        seen_->transcript.push_back("open");
        // Runs after the event is noted and before the handle is created, so the hook sees the
        // library's state at the moment of opening.
        if (at_open) at_open();
    }

    Record* seen_;
    int open_ = 0;  // handles open now
};

using Transcript = std::vector<std::string>;

// The interface of a base-model KX72 at `port`, and one of product `id`.
std::string InterfaceAt(uint8_t port, uint16_t id = usb_ids::kScannerBase) {
    return link::MakeUsbInterfacePath(usb_ids::kVendor, id, link::UsbLocation{1, {port}, 0});
}

// True when the device lock of `path` is free: nobody holds the device for a call.
bool DeviceFree(const std::string& path) {
    // The name is built from the interface path, so each device has its own lock: a hold on port 1
    // leaves port 2 free. The probe also counts a hold by this same process as taken, which the
    // tests on a second session depend on.
    platform::MachineLock probe(platform::DeviceLockName("KX72LIBSEMAUSB", path));
    if (!probe.lock(0)) return false;
    // Given back at once, so that asking the question does not itself leave the device held for
    // the next call.
    probe.unlock();
    return true;
}

constexpr int kQueuedDocument = 4242;  // id of the document each test starts with

bool DocumentQueued() {
    QU_Record record;
    // A result of zero or more means the document was found. The record is only there to receive
    // it and its contents are ignored.
    return QU_GetCounter(kQueuedDocument, &record) >= 0;
}

// The exports work on process-wide state: flags, parameters, queue, trace log and transport. This
// fixture brings these to a known start, with both gates open, one document queued, an idle device
// and a fresh log, and takes the device and log down again so the next test does not inherit them.
class ExportsBase : public ::testing::Test {
  protected:
    void SetUp() override {
        link::testing::SetWaits(200, 200);
        Install();
        // Both gates are opened here by hand, without kxInit, so a test can use an export directly
        // and close one gate by setting its flag to 0.
        isCmdExecutable = 1;
        initted = 1;
        StopThreadScan = 0;
        // Clears the slots that kxSetEvent accepts, as a callback left by an earlier test would
        // still be called.
        for (int type : {0, 5, 6, 7, 8}) SetEventCallback(type, nullptr);
        QueueDocument();
        log_ = dir_.File("exports.log");
        kxTraceSet(2, 3, 2, log_.c_str());  // line feeds, levels 1 to 3
        // Comes last, so that lines written while tracing is switched on are counted as old and
        // Lines starts empty for the test body.
        skip_ = ReadTraceLines(log_).size();
    }
    void TearDown() override {
        TraceStopRequest();  // a kxStop's lines stay in this test's log
        LogClose();
        GBL_log.mask = 0;
        GBL_log.level = 0;
        QU_Clear();
        // The records are members and outlive TearDown, so a device that still closes handles when
        // it is dropped writes into valid memory.
        link::testing::UseBackend(nullptr);
        // kxInit can replace the product ids with those of a settings file, so they are put back
        // for the tests that follow.
        SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus);
        SetKeepOpen(false);
        link::testing::SetWaits(0, 0);
    }
    // A fresh device in place of the last one, with an empty record: by default a base
    // model on bus 1, port 1 that answers every reply read with an idle status.
    TranscriptBackend& Install() {
        Install(NewDevice());
        return *device_;
    }
    // Puts `device` (from NewDevice) in place; its Load runs now, then the record is
    // emptied.
    void Install(std::unique_ptr<TranscriptBackend> device) {
        // The plain pointer has to be taken before the move on the next line, which leaves the
        // unique_ptr empty.
        device_ = device.get();
        link::testing::UseBackend(std::move(device));
        SetProductIds(usb_ids::kScannerBase, usb_ids::kScannerPlus);
        SetKeepOpen(false);
        Forget();
    }
    // A device with a record of its own (records live until the test ends: the device
    // before it may still close its handles into its own).
    std::unique_ptr<TranscriptBackend> NewDevice() {
        records_.push_back(std::make_unique<TranscriptBackend::Record>());
        // seen_ switches to the new record here, before the device is installed. From this call
        // on, Seen and Forget refer to the new device, not to the one still in place.
        seen_ = records_.back().get();
        return std::make_unique<TranscriptBackend>(seen_);
    }
    // Empties the record of the device in place.
    void Forget() { *seen_ = TranscriptBackend::Record{}; }
    static void QueueDocument() {
        // Clearing first makes repeated calls harmless: after each one the queue holds exactly
        // this document, however the previous round ended.
        QU_Clear();
        QU_Record record;
        record.seq = 1;
        record.counter = kQueuedDocument;
        // A fatal assertion may stand here because the function returns void. It ends this
        // function only, not the test that called it.
        ASSERT_EQ(QU_Put(&record), 1);
    }
    const Transcript& Seen() const { return seen_->transcript; }
    // Nothing reached the device: no search, no opening, no transfer.
    void ExpectUntouched() const {
        // The transcript alone would miss a search or a refused opening, as neither adds an event,
        // so the counters are checked as well.
        EXPECT_EQ(Seen(), Transcript{});
        EXPECT_EQ(seen_->log.enumerations, 0);
        EXPECT_EQ(seen_->log.device_opens + seen_->refused_opens, 0);
    }
    // The trace lines written since SetUp, as "level:message".
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        // Reads the file again at each call, so a test can compare before and after. A level 2
        // line "kxReset: 1" is returned as "2:kxReset: 1".
        auto lines = ReadTraceLines(log_);
        for (size_t i = skip_; i < lines.size(); ++i) {
            out.push_back(std::to_string(lines[i].level) + ":" + lines[i].message);
        }
        return out;
    }

    TempDir dir_;
    std::string log_;
    size_t skip_ = 0;
    // Held by pointer, so that growing the vector does not move a record to which an older device
    // still points.
    std::vector<std::unique_ptr<TranscriptBackend::Record>> records_;
    TranscriptBackend::Record* seen_ = nullptr;  // the record of the device in place
    TranscriptBackend* device_ = nullptr;        // owned by the transport
};

// --- gate table ---

enum class Queue { kKept, kClearedWhenRun, kClearedUnlessNotExecutable };

// One export with arguments that pass its own checks, so that the two flags decide the outcome.
// GateTable derives the refusals from the gate fields and uses the pass fields when neither gate
// stops the call.
struct GateRow {
    std::string name;
    std::function<int()> call;
    // The text in the refusal line is given apart from name because the two are not the same in
    // the kxSetEvent row.
    const char* executable_gate;  // name in the "not executable" line; null: no such check
    bool initted_gate;
    // Not necessarily a success: kxScanFeeder passes the gates and then answers -8.
    int pass_result;         // with both flags at 1
    Transcript pass_seen;    // what the device sees with both flags at 1
    // Says on which paths the queue is emptied: never, only when the export really runs, or
    // already when the executable gate is passed, even if the initted gate then refuses.
    Queue queue;             // what becomes of the queued document
    bool device_open_first;  // the call meets a device opened (and held) beforehand
};

// Shared buffers at namespace scope, so that the lambdas in the rows need no captures and the
// memory is there whenever a row is called.
char status_buffer[32];
unsigned pipe_length = 8;
char pipe_buffer[8];
void NoEvent(int, int, const void*) {}

// Also used by the test of failed openings, which picks out the rows whose pass_seen is not empty.
// An export that talks to the device gets both tests from a single row.
std::vector<GateRow> SessionRows() {
    return {
        {"kxClose",
         [] { return kxClose(); },
         "kxClose",
         true,
         1,
         {"close"},
         Queue::kClearedWhenRun,
         true},
        {"kxReset",
         [] { return kxReset(0); },
         "kxReset",
         true,
         1,
         {"open", "reset", "read PIPE01 16", "close"},
         Queue::kClearedUnlessNotExecutable,
         false},
        {"kxPipeIO",
         [] {
             // Set again before each call because the export receives the length by pointer; a
             // changed value would otherwise carry over into the next round.
             pipe_length = 8;
             return kxPipeIO(0, 0, pipe_buffer, &pipe_length);
         },
         "kxPipeIO",
         true,
         1,
         {"open", "8 bytes", "close"},
         Queue::kKept,
         false},
        {"kxGetStatus",
         [] { return kxGetStatus(2, status_buffer, 16); },
         "kxGetStatus",
         true,
         1,
         {"open", "status", "read PIPE01 16", "close"},
         Queue::kKept,
         false},
        {"kxEject",
         [] { return kxEject(0, 2, 0); },
         "kxEject",
         true,
         1,
         {"open", "pocket 0", "eject", "close"},
         Queue::kKept,
         false},
        {"kxSetParam",
         [] { return kxSetParam(17, "3"); },
         "kxSetParam",
         false,
         1,
         {},
         Queue::kKept,
         false},
        {"kxSetEvent",
         [] { return kxSetEvent(0, NoEvent); },
         "kxSetEvnet",
         false,
         1,
         {},
         Queue::kKept,
         false},
        {"kxScanFeeder",
         [] { return kxScanFeeder(0, 0, 0); },
         "kxScanFeeder",
         false,
         -8,
         {},
         Queue::kKept,
         false},
        {"kxStop",
         [] {
             const int result = kxStop();
             // kxStop puts its lines aside. Without this call they would appear in the next
             // round's lines, and this round could not check its refusal line.
             TraceStopRequest();  // its lines, written later otherwise
             return result;
         },
         nullptr,
         true,
         1,
         {},
         Queue::kKept,
         true},
        {"kxGetErrorDescription",
         [] {
             char text[80];
             return kxGetErrorDescription(-1, text);
         },
         nullptr,
         false,
         1,
         {},
         Queue::kKept,
         false},
        {"kxTrace",
         [] { return kxTrace(1, "host line"); },
         nullptr,
         false,
         1,
         {},
         Queue::kKept,
         false},
    };
}

// Found by GoogleTest through the argument's namespace. Failures then name the row, where the
// default would dump the bytes of the struct.
void PrintTo(const GateRow& row, std::ostream* out) {
    *out << row.name;
}

class GateTable : public ExportsBase, public ::testing::WithParamInterface<GateRow> {};

TEST_P(GateTable, RefusesInOrderAndOtherwiseRuns) {
    const GateRow& row = GetParam();
    const std::string device_path = InterfaceAt(1);
    struct State {
        int executable;
        int initted;
    };
    // Runs the four combinations of the flags. {0, 0} is the one that shows the order: an export
    // with both gates has to answer -99 there, not -98.
    for (State state : {State{0, 0}, State{0, 1}, State{1, 0}, State{1, 1}}) {
        SCOPED_TRACE("isCmdExecutable=" + std::to_string(state.executable) +
                     " initted=" + std::to_string(state.initted));
        // A new device and a newly queued document in each round, so that what one combination did
        // cannot decide the next.
        Install();
        QueueDocument();
        if (row.device_open_first) {
            ASSERT_EQ(KXLIB_Open(), 1);
            // Drops the events of this preparatory opening. For kxClose the transcript then holds
            // just "close", the work of the call itself.
            Forget();
        }
        // Set last and in each round, since the call before may have changed them: a kxClose that
        // runs leaves initted at 0.
        isCmdExecutable = state.executable;
        initted = state.initted;
        const size_t lines_before = Lines().size();
        const int result = row.call();
        std::vector<std::string> lines = Lines();
        // Lines returns the whole log since SetUp, so the earlier rounds are cut off. With 5 lines
        // before and 8 after, the last 3 belong to this call.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));

        const bool refused_not_executable = row.executable_gate && !state.executable;
        // The second gate counts only when the first did not refuse. In state {0, 0} this is false
        // for kxReset, and for kxStop, which has no first gate, it is true.
        const bool refused_not_initted =
            !refused_not_executable && row.initted_gate && !state.initted;
        bool cleared = false;
        if (refused_not_executable) {
            EXPECT_EQ(result, -99);
            ExpectUntouched();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), std::string("3:") + row.executable_gate +
                                        " not executable: check SetupApi.dll");
        } else if (refused_not_initted) {
            EXPECT_EQ(result, -98);
            ExpectUntouched();
            // Separates kxReset from kxClose in state {1, 0}: both return -98, but kxReset has by
            // then emptied the queue while kxClose leaves it alone.
            cleared = row.queue == Queue::kClearedUnlessNotExecutable;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "3:kx72Lib not initted: call kxInit");
        } else {
            EXPECT_EQ(result, row.pass_result);
            EXPECT_EQ(Seen(), row.pass_seen);
            cleared = row.queue != Queue::kKept;
            for (const std::string& line : lines) {
                EXPECT_EQ(line.find("not executable"), std::string::npos) << line;
                EXPECT_EQ(line.find("not initted"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(DocumentQueued(), !cleared);
        if (row.device_open_first) {
            // A device closed by the call is given back to the other processes too.
            const bool closed = !Seen().empty() && Seen().back() == "close";
            // After a kxClose that ran, the lock is free. After kxStop, or after a refusal, it
            // must still be held, until KXLIB_Close below lets go of it.
            EXPECT_EQ(DeviceFree(device_path), closed);
            KXLIB_Close();
        }
        EXPECT_TRUE(DeviceFree(device_path));
    }
}

// The generator turns the row's name into part of the test's name. GoogleTest requires these to be
// unique and made of letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Exports, GateTable, ::testing::ValuesIn(SessionRows()),
                         [](const auto& info) { return info.param.name; });

// kxReset empties the queue before it uses the device.
TEST_F(ExportsBase, ResetClearsTheQueueBeforeTheDeviceOpens) {
    std::vector<bool> queued_at_open;
    // The hook notes the state of the queue at the moment of opening, an order that the state
    // after the call could not show.
    device_->at_open = [&] { queued_at_open.push_back(DocumentQueued()); };
    ASSERT_EQ(kxReset(0), 1);
    // Comparing the whole vector also checks the count: one opening, with the queue already empty.
    // A second opening would add an element and fail.
    EXPECT_EQ(queued_at_open, std::vector<bool>{false});
}

// --- device opening fails ---

// A failed opening comes back as the export's result, no command reaches the device,
// and nothing is closed on its behalf: a device this process already holds through
// another session stays held.
TEST_F(ExportsBase, DeviceExportsReturnTheFailedOpening) {
    struct Failure {
        const char* name;
        // Applied to the new device before it is installed, because a failing Load has no effect
        // once Load has run.
        std::function<void(TranscriptBackend&)> arrange;
        int result;
    } failures[] = {
        {"no interface listed", [](TranscriptBackend& d) { d.interfaces.clear(); }, -1},
        {"opening refused", [](TranscriptBackend& d) { d.refuse_open = true; }, -1},
        {"backend does not load", [](TranscriptBackend& d) { d.load_fails = true; }, -1},
        {"held by this process for another device",
         [](TranscriptBackend& d) { d.interfaces = {InterfaceAt(2)}; },
         KX_ERR_DEVICE_NOT_AVAILABLE},
    };
    const std::string held = InterfaceAt(1);
    for (const GateRow& row : SessionRows()) {
        // Leaves out kxClose, which opens nothing, and the rows that never reach the device.
        // Reset, PipeIO, GetStatus and Eject remain, each run against the four failures.
        if (row.pass_seen.empty() || row.name == "kxClose") continue;
        for (const Failure& f : failures) {
            SCOPED_TRACE(row.name + ", " + f.name);
            Install();
            // The lock taken here outlives the change of device below. The call under test
            // therefore fails while its process already holds port 1, the situation in which one
            // release too many would do damage.
            ASSERT_EQ(KXLIB_Open(), 1);  // another session on the device at port 1
            auto device = NewDevice();
            f.arrange(*device);
            Install(std::move(device));

            EXPECT_EQ(row.call(), f.result);
            for (const std::string& seen : Seen())
                EXPECT_TRUE(seen == "open" || seen == "close") << seen;
            // A partly successful opening may close its own handles again, so the totals have to
            // balance; that nothing was opened is not required.
            EXPECT_EQ(seen_->log.device_opens + seen_->log.pipe_opens, seen_->log.closes)
                << "nothing left open";
            // The lock still belongs to the KXLIB_Open above. An export that released it after its
            // own failed opening would make the device look free to other processes.
            EXPECT_FALSE(DeviceFree(held)) << "the other session was given away";
            // Ends the first session's hold. The lock being free afterwards shows that the failed
            // call added no hold of its own.
            KXLIB_Close();
            EXPECT_TRUE(DeviceFree(held));
        }
    }
}

// --- what the device answers comes back ---

TEST_F(ExportsBase, DeviceExportsReturnTheCommandsResult) {
    // One fault at a time, set on a fresh device. The expected codes show the mapping: a failed
    // write gives -108, a read without an answer -109, and a busy reply makes kxReset return 0.
    enum class Fault { kNone, kBusyReply, kNoReply, kWriteFails, kImageReadFails };
    struct Case {
        const char* name;
        std::function<int()> call;
        Fault fault;
        int result;
        // The kxPipeIO rows leave this empty, and the last log line is then not compared.
        std::string result_line;  // the export's result line, "" when it has none
    } cases[] = {
        {"reset", [] { return kxReset(0); }, Fault::kNone, 1, "2:kxReset: 1"},
        {"reset, device busy", [] { return kxReset(0); }, Fault::kBusyReply, 0, "2:kxReset: 0"},
        {"reset, no reply", [] { return kxReset(0); }, Fault::kNoReply, -109, "2:kxReset: -109"},
        {"reset, write fails", [] { return kxReset(0); }, Fault::kWriteFails, -108,
         "2:kxReset: -108"},
        {"status, no reply",
         [] {
             char b[16];
             return kxGetStatus(2, b, sizeof b);
         },
         Fault::kNoReply, -109, "3:soGetStatus: res = -109"},
        {"inquiry, write fails",
         [] {
             char b[16];
             return kxGetStatus(1, b, sizeof b);
         },
         Fault::kWriteFails, -108, "3:soGetStatus: res = -108"},
        {"eject, write fails", [] { return kxEject(0, 1, 0); }, Fault::kWriteFails, -108,
         "2:kxEject: -108"},
        {"pipe write fails",
         [] {
             char b[8] = {};
             unsigned n = sizeof b;
             return kxPipeIO(0, 0, b, &n);
         },
         Fault::kWriteFails, -108, ""},
        {"pipe read, no reply",
         [] {
             char b[8];
             unsigned n = sizeof b;
             return kxPipeIO(1, 1, b, &n);
         },
         Fault::kNoReply, -109, ""},
        {"pipe image read fails",
         [] {
             char b[8];
             unsigned n = sizeof b;
             return kxPipeIO(3, 1, b, &n);
         },
         Fault::kImageReadFails, -109, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptBackend& device = Install();
        switch (c.fault) {
            case Fault::kNone:
                break;
            case Fault::kBusyReply:
                // The queued reply takes the place of the automatic idle one, so kxReset gets a
                // valid answer that reports a scan and returns 0.
                device.replies.push_back(StatusReply(DS_SCANNING));
                break;
            case Fault::kNoReply:
                device.silent = true;
                break;
            case Fault::kWriteFails:
                device.write_result = link::TransferResult::kFailed;
                break;
            case Fault::kImageReadFails:
                // A timeout on an image pipe gives -109, the same code as a reply that never
                // arrives on pipe 1.
                device.image_result = link::TransferResult::kTimedOut;
                break;
        }
        EXPECT_EQ(c.call(), c.result);
        // Stops the test on an empty transcript, where front and back would be undefined.
        ASSERT_FALSE(Seen().empty());
        EXPECT_EQ(Seen().front(), "open");
        // Holds for the faulty cases too: whatever the command's result, the device is closed
        // before the export returns.
        EXPECT_EQ(Seen().back(), "close");
        if (!c.result_line.empty()) {
            // The log grows over the cases, so just its last line is compared, and the result line
            // has to be the final thing the export writes.
            EXPECT_EQ(Lines().back(), c.result_line);
        }
    }
}

// --- call traces ---

struct TraceRow {
    const char* name;
    std::function<int()> call;
    std::vector<std::string> lines;  // "level:message", in order
};

void PrintTo(const TraceRow& row, std::ostream* out) {
    *out << row.name;
}

class CallTraces : public ExportsBase, public ::testing::WithParamInterface<TraceRow> {};

TEST_P(CallTraces, EntryArgumentsAndExit) {
    const TraceRow& row = GetParam();
    row.call();
    // Compares the complete list, so an additional line, a lost one or a changed order fails as
    // much as a wrong text. The return value is left to the other tests.
    EXPECT_EQ(Lines(), row.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, CallTraces,
    ::testing::Values(
        TraceRow{"kxSetParam",
                 [] { return kxSetParam(17, "3"); },
                 {"2:kxSetParam IN", "2:ParamCode: 17", "2:ParamValue: 3", "2:kxSetParam: 1"}},
        TraceRow{"kxSetParam_refused",
                 [] { return kxSetParam(17, "99"); },
                 {"2:kxSetParam IN", "2:ParamCode: 17", "2:ParamValue: 99", "2:kxSetParam: -101"}},
        TraceRow{"kxSetParam_not_executable",
                 [] {
                     // Closes the gate to show the order of tracing: the entry and argument lines
                     // are written first, and the refusal takes the place of the result line.
                     isCmdExecutable = 0;
                     return kxSetParam(32, "600");
                 },
                 {"2:kxSetParam IN", "2:ParamCode: 32", "2:ParamValue: 600",
                  "3:kxSetParam not executable: check SetupApi.dll"}},
        TraceRow{
            "kxGetErrorDescription",
            [] {
                char text[80];
                return kxGetErrorDescription(-22, text);
            },
            {"2:kxGetErrorDescription IN", "2:ErrorCode: -22", "2:kxGetErrorDescription: -100"}},
        TraceRow{
            "kxReset", [] { return kxReset(5); }, {"2:kxReset IN", "2:mode: 5", "2:kxReset: 1"}},
        // kxStop's lines come with the next line written (here the "next" line).
        TraceRow{"kxStop",
                 [] {
                     const int result = kxStop();
                     // Without this second line kxStop's own lines would not be in the log yet.
                     // They have to appear before "next", in the order of the calls.
                     kxTrace(2, "next");
                     return result;
                 },
                 {"2:kxStop IN", "2:kxStop: 1", "2:next"}},
        TraceRow{"kxStop_not_initted",
                 [] {
                     initted = 0;
                     const int result = kxStop();
                     kxTrace(2, "next");
                     return result;
                 },
                 {"2:kxStop IN", "3:kx72Lib not initted: call kxInit", "2:next"}},
        TraceRow{"kxPipeIO",
                 [] {
                     unsigned length = 64;
                     char buffer[64];
                     return kxPipeIO(1, 1, buffer, &length);
                 },
                 {"2:kxPipeIO IN", "2:Pipe: 1", "2:len: 64"}},
        TraceRow{"kxGetStatus",
                 [] {
                     // The text shows that the buffer is traced as the caller passed it in: "AB"
                     // is logged, not the status bytes that arrive later.
                     char status[16] = "AB";
                     return kxGetStatus(2, status, 16);
                 },
                 {"2:kxGetStatus IN", "2:mode: 2", "2:statusbuffer: AB", "2:statusbuffer len: 16",
                  "3:soGetStatus: res = 1"}},
        TraceRow{"kxGetStatus_reads_within_length",
                 [] {
                     // Six letters without a terminator and a length of 4: the trace must stop at
                     // "ABCD". Reading on to a zero byte would run past the array.
                     char unterminated[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
                     return kxGetStatus(1, unterminated, 4);
                 },
                 {"2:kxGetStatus IN", "2:mode: 1", "2:statusbuffer: ABCD", "2:statusbuffer len: 4",
                  "3:soGetStatus: res = 1"}},
        TraceRow{"kxGetStatus_null_buffer",
                 [] {
                     // With the gate closed as well, the log still ends in the argument line, so
                     // the null check comes before the gate, and before any attempt to print the
                     // buffer.
                     isCmdExecutable = 0;
                     return kxGetStatus(2, nullptr, 16);
                 },
                 {"2:kxGetStatus IN", "2:mode: 2", "3:kxGetStatus BAD ARGUMENT 2: NULL pointer!"}},
        TraceRow{"kxScanFeeder",
                 [] { return kxScanFeeder(1, 2, 3); },
                 {"2:kxScanFeeder IN", "2:mode: 1", "2:font: 2", "2:timeout: 3",
                  "3:kxScanFeeder not yet implemented!"}},
        TraceRow{"kxEject",
                 [] { return kxEject(1, 2, 3); },
                 {"2:kxEject IN", "2:mode: 1", "2:pocket: 2", "2:timeout: 3", "2:kxEject: 1"}},
        TraceRow{"kxSetEvent_unknown_type",
                 [] { return kxSetEvent(1, nullptr); },
                 {"2:kxSetEvent IN", "2:Callback: 0", "2:kxSetEvent: -100"}},
        TraceRow{"kxClose", [] { return kxClose(); }, {}}),
    [](const auto& info) { return info.param.name; });

// --- kxPipeIO argument checks ---

struct PipeCase {
    const char* name;
    int pipe;
    int mode;
    unsigned length;
    int result;
    // Each row sets either line or transfer and leaves the other null. The test tells refused from
    // accepted calls by transfer, and a refused row without a line would build a string from a
    // null pointer.
    const char* line;      // level 1 refusal line, or null
    const char* transfer;  // what the device sees between opening and closing, or null
};

void PrintTo(const PipeCase& c, std::ostream* out) {
    *out << c.name;
}

class PipeIO : public ExportsBase, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeIO, ChecksArgumentsInOrder) {
    const PipeCase& c = GetParam();
    // One byte larger than the longest permitted transfer, so that even the refused length of
    // 65537 describes memory that exists. Being static keeps it off the stack.
    static char buffer[65537];
    unsigned length = c.length;
    EXPECT_EQ(kxPipeIO(c.pipe, c.mode, buffer, &length), c.result);
    if (c.transfer) {
        // An accepted call makes exactly one transfer of the requested length. Pipe 2 with length
        // 100 has to give "read PIPE02 100", with no status command around it.
        EXPECT_EQ(Seen(), (Transcript{"open", c.transfer, "close"}));
    } else {
        ExpectUntouched();
        EXPECT_EQ(Lines().back(), std::string("1:") + c.line);
    }
}

// Rows with several bad arguments or boundary values fix the order of the checks. In
// length_before_pipe the pipe, mode and length are all wrong and -103 wins, so length comes first;
// the last two mode rows have a valid mode that does not suit the pipe.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeIO,
    ::testing::Values(
        PipeCase{"max_length", 0, 0, 65536, 1, nullptr, "65536 bytes"},
        PipeCase{"too_long", 0, 0, 65537, -103, "Operation aborted! Bad len argument!", nullptr},
        PipeCase{"zero_length", 0, 0, 0, -103, "Operation aborted! Bad len argument!", nullptr},
        PipeCase{"length_before_pipe", 9, 5, 0, -103, "Operation aborted! Bad len argument!",
                 nullptr},
        PipeCase{"pipe_4", 4, 1, 4, -100, "Operation aborted! Bad Pipe argument!", nullptr},
        PipeCase{"pipe_minus_1", -1, 1, 4, -100, "Operation aborted! Bad Pipe argument!", nullptr},
        PipeCase{"mode_2", 1, 2, 4, -101, "Operation aborted! Bad Mode argument!", nullptr},
        PipeCase{"read_pipe_0", 0, 1, 4, -101,
                 "Operation aborted! Bad Mode argument for READ operation!", nullptr},
        PipeCase{"write_pipe_2", 2, 0, 4, -101,
                 "Operation aborted! Bad Mode argument for WRITE operation!", nullptr},
        PipeCase{"read_pipe_1", 1, 1, 4, 1, nullptr, "read PIPE01 4"},
        PipeCase{"read_front", 2, 1, 100, 1, nullptr, "read PIPE02 100"},
        PipeCase{"read_rear", 3, 1, 100, 1, nullptr, "read PIPE03 100"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExportsBase, PipeIONullPointersAreRefused) {
    char buffer[4];
    // A null length gives the same code as a length out of range, -103, while a null buffer has
    // its own, -102.
    EXPECT_EQ(kxPipeIO(0, 0, buffer, nullptr), -103);
    unsigned length = 4;
    EXPECT_EQ(kxPipeIO(0, 0, nullptr, &length), -102);
    // One check covers both calls, as the record is not emptied between them.
    ExpectUntouched();
}

// --- kxGetStatus types ---

TEST_F(ExportsBase, GetStatusTypes) {
    Bytes inquiry(kInquiryBytes);
    // The two replies count up from different values, 0x80 and 0x40, so a reply of the wrong kind,
    // a shifted copy or a wrong byte shows at a definite position.
    for (std::size_t i = 0; i < inquiry.size(); ++i) inquiry[i] = static_cast<uint8_t>(0x80 + i);
    Bytes status(kStatusBytes);
    for (std::size_t i = 0; i < status.size(); ++i) status[i] = static_cast<uint8_t>(0x40 + i);
    struct {
        int type;
        int result;
        Transcript seen;
        const Bytes* reply;  // copied into the caller's 32 bytes, as far as it goes
    } cases[] = {
        {1, 1, {"open", "inquiry", "read PIPE01 64", "close"}, &inquiry},
        {2, 1, {"open", "status", "read PIPE01 16", "close"}, &status},
        {3, -100, {"open", "close"}, nullptr},  // refused after opening, closed again
        {0, -100, {"open", "close"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TranscriptBackend& device = Install();
        if (c.reply) device.replies.push_back(*c.reply);
        // Eight bytes more than the 32 the export is told about. Filled with 0x7E, they reveal a
        // write past the given length.
        char buffer[40];
        std::memset(buffer, 0x7E, sizeof buffer);
        EXPECT_EQ(kxGetStatus(c.type, buffer, 32), c.result);
        EXPECT_EQ(Seen(), c.seen);
        // The shorter of reply and buffer: the 16-byte status gives 16, the inquiry is cut at 32,
        // and a refused type gives 0, so its buffer must stay as it was.
        const std::size_t copied = c.reply ? std::min<std::size_t>(32, c.reply->size()) : 0;
        for (std::size_t i = 0; i < sizeof buffer; ++i) {
            const int expected = i < copied ? (*c.reply)[i] : 0x7E;
            // The cast matters where char is signed: the inquiry's first byte, 0x80, would
            // otherwise compare as -128 against 128.
            ASSERT_EQ(static_cast<uint8_t>(buffer[i]), expected) << "byte " << i;
        }
    }
}

// --- events ---

struct EventRecord {
    int calls = 0;
    // Start at -1 because 0 is an expected argument. A callback that was never called cannot then
    // look like one that received zeros.
    int arg1 = -1, arg2 = -1;
    std::string text;
};
// At namespace scope because the callback is a plain function pointer without a context argument,
// so the two functions have no other place to report to.
EventRecord codeline_event, other_event;
void OnCodeline(int a, int b, const void* data) {
    ++codeline_event.calls;
    codeline_event.arg1 = a;
    codeline_event.arg2 = b;
    // Copies the text during the call, so the test does not depend on how long the pointer stays
    // valid.
    codeline_event.text = static_cast<const char*>(data);
}
void OnOther(int, int, const void*) {
    ++other_event.calls;
}

TEST_F(ExportsBase, EventSlots) {
    codeline_event = {};
    other_event = {};
    struct {
        int type;
        kxEventCallback callback;
        int result;
    } cases[] = {{1, OnOther, -100},  {4, OnOther, -100}, {9, OnOther, -100},
                 {-1, OnOther, -100}, {5, OnOther, 1},    {6, OnOther, 1},
                 {7, OnOther, 1},     {8, OnOther, 1},    {0, OnCodeline, 1}};
    // The accepted types are 0 and 5 to 8. The refused ones come with a real callback, so -100 is
    // due to the type and not to a null pointer.
    for (const auto& c : cases) EXPECT_EQ(kxSetEvent(c.type, c.callback), c.result) << c.type;
    // A refused type also leaves no trace: its slot reads as null although a callback was offered.
    EXPECT_EQ(GetEventCallback(1), nullptr);
    EXPECT_EQ(GetEventCallback(7), &OnOther);

    // The 2 has to arrive as the first argument and the text unchanged, while the second argument
    // is always given as 0 in this event.
    RaiseCodelineEvent(2, "<12345<");
    EXPECT_EQ(codeline_event.calls, 1);
    EXPECT_EQ(codeline_event.arg1, 2);
    EXPECT_EQ(codeline_event.arg2, 0);
    EXPECT_EQ(codeline_event.text, "<12345<");
    EXPECT_EQ(other_event.calls, 0);  // types 5 to 8 are kept, never raised

    EXPECT_EQ(kxSetEvent(0, nullptr), 1);  // a null callback clears the slot
    RaiseCodelineEvent(2, "again");
    // Still 1 from the first event, so the second went nowhere and raising an event with an empty
    // slot does no harm.
    EXPECT_EQ(codeline_event.calls, 1);
    ExpectUntouched();
}

// --- kxStop, kxClose ---

TEST_F(ExportsBase, StopWorksWhileScanningAndClosesNothing) {
    ASSERT_EQ(KXLIB_Open(), 1);  // the device a scan holds
    Forget();
    // During a scan the other device exports answer -99. kxStop has no such gate, as it would
    // otherwise be refused exactly when it is needed.
    isCmdExecutable = 0;  // a scan runs
    EXPECT_EQ(kxStop(), 1);
    EXPECT_EQ(StopThreadScan.load(), 1);
    // kxStop sets the flag and leaves the rest to the scan: it sends no command and closes no
    // handle, so the device stays locked.
    EXPECT_EQ(Seen(), Transcript{});
    EXPECT_FALSE(DeviceFree(InterfaceAt(1)));
    KXLIB_Close();
}

// scanimage calls kxStop (through sane_cancel) from its SIGINT handler, which may interrupt
// a trace line of the same thread: kxStop must neither wait for the writer that thread
// holds nor lose its own lines, which follow once the interrupted line is done.
std::atomic<int> stop_in_handler{0};
void StopFromHandler(int) {
    // Stored for the test to check later, because a GoogleTest assertion is not something to run
    // inside a signal handler.
    stop_in_handler.store(kxStop());
}

TEST_F(ExportsBase, StopFromASignalHandlerInterruptingATraceLine) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = StopFromHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    // test_and_set returns the old value, so false means the writer was free and is now held by
    // this thread, as if it were in the middle of a line.
    ASSERT_FALSE(GBL_log.busy.test_and_set());  // this thread is writing a line
    // raise returns only after the handler has run on this thread. A kxStop that waited for the
    // writer would hang here, since the holder cannot continue until the handler is done.
    raise(SIGUSR2);
    GBL_log.busy.clear();  // the line is done
    // Puts the old handler back before the checks, so that a failing one cannot leave this handler
    // installed for later tests.
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(stop_in_handler.load(), 1);
    EXPECT_EQ(StopThreadScan.load(), 1);
    // This ordinary line brings out the two that were put aside, and they have to come before it.
    kxTrace(2, "after the signal");
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"2:kxStop IN", "2:kxStop: 1", "2:after the signal"}));
}

TEST_F(ExportsBase, CloseEndsTheSession) {
    EXPECT_EQ(kxClose(), 1);
    EXPECT_EQ(initted.load(), 0);
    // kxClose has set initted to 0, so the next device call is stopped at the second gate until
    // kxInit runs again.
    EXPECT_EQ(kxEject(0, 1, 0), -98);
    // No device was open, so kxClose had nothing to close and does not search for one either.
    ExpectUntouched();
}

TEST_F(ExportsBase, ErrorDescriptionNullBuffer) {
    // Differs from the -100 for an unknown code, so a caller can tell the two mistakes apart.
    EXPECT_EQ(kxGetErrorDescription(-1, nullptr), -101);
}

// --- kxInit ---

enum class InitDevice { kHealthy, kNotLoading, kAbsent, kSilent };

// The outcome of one kxInit, checked from four sides: the return value, the two flags, the device
// traffic and the log. The flags are listed separately because -1 leaves isCmdExecutable at 1, and
// only -99 leaves it at 0.
struct InitCase {
    const char* name;
    InitDevice device;
    bool config_given;
    int result;
    int initted;
    int executable;
    Transcript seen;
    std::vector<std::string> lines;  // levels 1 to 3, "<ini>" stands for the path
};

// The device of kxInit: a base model at port 1 and a product 0x0ABC at port 2. The
// given file's USB section names 0x0ABC, the default file's 0x0DEF: which one the
// search opens shows which file's USB settings it read (only a given file's).
void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

class Init : public ExportsBase, public ::testing::WithParamInterface<InitCase> {};

// Also the transcript of a silent device: the search asks for the inquiry even after the status
// went unanswered, and closes the device in either case.
const Transcript kIdentified = {"open",    "status",         "read PIPE01 16",
                                "inquiry", "read PIPE01 64", "close"};

TEST_P(Init, Sequence) {
    const InitCase& c = GetParam();
    const std::string ini = dir_.File("given.ini");
    // The two files differ on purpose. This one sets both image values; the default file has
    // another DPI and no CUTTHRESHOLD, so the values afterwards show which file was read and what
    // a key that is not set becomes.
    WriteFile(ini, "[IMAGE]\nDPI=600\nCUTTHRESHOLD=12\n[USB]\nPRODUCTID=0x0ABC\n");
    const std::string default_ini = dir_.File("default.ini");
    WriteFile(default_ini, "[IMAGE]\nDPI=200\n[USB]\nPRODUCTID=0x0DEF\n");
    std::snprintf(GBL_file_ini, sizeof GBL_file_ini, "%s", default_ini.c_str());
    auto device = NewDevice();
    device->interfaces = {InterfaceAt(1), InterfaceAt(2, 0x0ABC)};
    device->load_fails = c.device == InitDevice::kNotLoading;
    if (c.device == InitDevice::kAbsent) device->interfaces.clear();
    device->silent = c.device == InitDevice::kSilent;
    Install(std::move(device));
    // The flags start opposite to what a working kxInit and a failed search leave behind, so the
    // checks below cannot pass on old values. The -99 case is the one that leaves both as they
    // are.
    isCmdExecutable = 0;
    initted = 1;
    // A value found in neither file nor among the defaults, so it survives only if kxInit never
    // touches the parameters.
    GBL_params.DPI = 1234;

    EXPECT_EQ(kxInit(77, c.config_given ? ini.c_str() : nullptr), c.result);
    EXPECT_EQ(initted.load(), c.initted);
    EXPECT_EQ(isCmdExecutable.load(), c.executable);
    const std::string used_ini = c.config_given ? ini : default_ini;
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        const auto at = line.find("<ini>");
        // Five is the length of "<ini>". The path lies in a temporary directory and is known only
        // while the test runs, so the table cannot contain it.
        if (at != std::string::npos) line.replace(at, 5, used_ini);
        expected.push_back(line);
    }
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(Seen(), c.seen);
    EXPECT_EQ(seen_->log.device_opens + seen_->log.pipe_opens, seen_->log.closes)
        << "the device is closed again";
    EXPECT_TRUE(DeviceFree(InterfaceAt(1)));
    EXPECT_TRUE(DeviceFree(InterfaceAt(2, 0x0ABC)));

    // When the backend does not load, kxInit stops before it resets parameters or searches, so the
    // checks that follow do not apply.
    if (c.result == -99) {
        EXPECT_EQ(GBL_params.DPI, 1234);  // nothing touched
        EXPECT_EQ(seen_->log.enumerations, 0);
        return;
    }
    // Empty when no device is listed. Otherwise a given file leads to product 0x0ABC at port 2.
    // Without one the search takes port 1, even though the default file names 0x0DEF.
    if (!seen_->opened_paths.empty()) {
        EXPECT_EQ(seen_->opened_paths.front(),
                  c.config_given ? InterfaceAt(2, 0x0ABC) : InterfaceAt(1));
    }
    if (c.result == -1) {
        // The search fails before the image settings are read: the given file's 600 and 12 are not
        // applied, but the old 1234 has been replaced.
        EXPECT_EQ(GBL_params.DPI, 300);  // the built-in values
        EXPECT_EQ(GBL_params.CUTTHRESHOLD, 70);
    } else {
        EXPECT_EQ(GBL_params.DPI, c.config_given ? 600 : 200);
        // The default file has no CUTTHRESHOLD and the result is 40, not the 70 seen after a
        // failed search. The fallback for a key absent from a file that was read is a value of its
        // own.
        EXPECT_EQ(GBL_params.CUTTHRESHOLD, c.config_given ? 12 : 40);
    }
}

// The log lines show how far each sequence gets. In identity_error both commands report -109, and
// it is the inquiry's error that the search passes on; the parameter lines appear only after
// "FindKXDevice 1".
INSTANTIATE_TEST_SUITE_P(
    Cases, Init,
    ::testing::Values(InitCase{"setup_missing",
                               InitDevice::kNotLoading,
                               true,
                               -99,
                               1,
                               0,
                               {"load"},
                               {"1:isCmdExecutable FALSE. Check SetupApi.dll",
                                "3:kxInit not executable: check SetupApi.dll"}},
                      InitCase{"no_device",
                               InitDevice::kAbsent,
                               true,
                               -1,
                               0,
                               1,
                               {},
                               {"2:FindKXDevice", "2:FindKXDevice: <ini>",
                                "3:kxInit.FindKXDevice(): Device not found!"}},
                      InitCase{"identity_error",
                               InitDevice::kSilent,
                               false,
                               -1,
                               0,
                               1,
                               kIdentified,
                               {"2:FindKXDevice", "1:CMD_GetStatus.KXLIB_Read-109",
                                "1:CMD_Inquiry.KXLIB_Read-109", "1:FindKXDevice.CMD_Inquiry -109",
                                "3:kxInit.FindKXDevice(): Device not found!"}},
                      InitCase{"given_file",
                               InitDevice::kHealthy,
                               true,
                               1,
                               1,
                               1,
                               kIdentified,
                               {"2:FindKXDevice", "2:FindKXDevice: <ini>", "2:FindKXDevice 1",
                                "3:kxInit.KX72_InitParameters(): ConfigFile", "3:<ini>"}},
                      InitCase{"default_file",
                               InitDevice::kHealthy,
                               false,
                               1,
                               1,
                               1,
                               kIdentified,
                               {"2:FindKXDevice", "2:FindKXDevice 1",
                                "3:kxInit.KX72_InitParameters(): GBL_file_ini", "3:<ini>"}}),
    [](const auto& info) { return info.param.name; });

// A kxInit that finds no device closes nothing on its own account: a device this
// process already holds through another session stays held.
TEST_F(ExportsBase, FailedInitGivesBackNothingItDidNotTake) {
    const std::string held = InterfaceAt(1);
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "device does not answer" : "no device");
        Install();
        ASSERT_EQ(KXLIB_Open(), 1);  // another session on the device at port 1
        auto device = NewDevice();
        if (!listed) device->interfaces.clear();
        // Matters only in the listed round, where the device can be opened but never answers. In
        // the other round there is nothing to open.
        device->silent = true;
        Install(std::move(device));

        EXPECT_EQ(kxInit(0, nullptr), -1);
        EXPECT_EQ(Seen(), listed ? kIdentified : Transcript{});
        // In the listed round kxInit opened and closed the very device that is already held. Its
        // close must end its own use only and leave the first session's lock in place.
        EXPECT_FALSE(DeviceFree(held)) << "the other session was given away";
        KXLIB_Close();
        EXPECT_TRUE(DeviceFree(held));
    }
}

TEST_F(ExportsBase, InitReplacesEarlierSetParamValues) {
    const std::string ini = dir_.File("k.ini");
    WriteFile(ini, "[IMAGE]\nCUT=2\n");
    ASSERT_EQ(kxInit(0, ini.c_str()), 1);
    // Code 17 sets CUT, as the next line shows. 9 differs from the file's 2, so the second kxInit
    // has something to undo.
    ASSERT_EQ(kxSetParam(17, "9"), 1);
    EXPECT_EQ(GBL_params.CUT, 9);
    ASSERT_EQ(kxInit(0, ini.c_str()), 1);
    // The file is read again and its value wins, so a host has to repeat its kxSetParam calls
    // after each kxInit.
    EXPECT_EQ(GBL_params.CUT, 2);
}

}  // namespace
}  // namespace kx72::test
