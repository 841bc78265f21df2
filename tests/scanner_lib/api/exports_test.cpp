// The session exports against a recording device link: gate checks, call traces,
// argument checks and the kxInit sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scanner_lib/api/kx72lib.h"
#include "scanner_lib/frame/params.h"
#include "scanner_lib/frame/session.h"
#include "scanner_lib/frame/trace_log.h"
#include "tests/scanner_lib/api/fake_device.h"
#include "tests/scanner_lib/frame/test_files.h"

namespace {

using kx72::test::Calls;
using kx72::test::fake;
using kx72::test::TraceLine;

class ExportsBase : public ::testing::Test {
  protected:
    void SetUp() override {
        kx72::test::ResetFake();
        kx72::isCmdExecutable = 1;
        kx72::initted = 1;
        kx72::StopThreadScan = 0;
        for (int type : {0, 5, 6, 7, 8}) kx72::SetEventCallback(type, nullptr);
        log_ = dir_.File("exports.log");
        kxTraceSet(2, 3, 2, log_.c_str());  // line feeds, levels 1 to 3
        skip_ = kx72::test::ReadTraceLines(log_).size();
    }
    void TearDown() override {
        kx72::LogClose();
        kx72::GBL_log.mask = 0;
        kx72::GBL_log.level = 0;
    }
    // The trace lines written since SetUp, as "level:message".
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        auto lines = kx72::test::ReadTraceLines(log_);
        for (size_t i = skip_; i < lines.size(); ++i) {
            out.push_back(std::to_string(lines[i].level) + ":" + lines[i].message);
        }
        return out;
    }
    // Only the device and queue calls, without the transport setup.
    std::vector<std::string> DeviceCalls() { return fake.calls; }

    kx72::test::TempDir dir_;
    std::string log_;
    size_t skip_ = 0;
};

// --- gate table ---

struct GateRow {
    std::string name;
    std::function<int()> call;
    const char* executable_gate;  // name in the "not executable" line; null: no such check
    bool initted_gate;
    int pass_result;                         // with both flags at 1
    std::vector<std::string> pass_calls;     // device and queue calls with both flags at 1
    std::vector<std::string> refused_calls;  // calls made even when "not initted" refuses
};

char status_buffer[32];
unsigned pipe_length = 8;
char pipe_buffer[8];
void NoEvent(int, int, const void*) {}

std::vector<GateRow> SessionRows() {
    return {
        {"kxClose", [] { return kxClose(); }, "kxClose", true, 1, {"QU_Clear", "KXLIB_Close"}, {}},
        {"kxReset",
         [] { return kxReset(0); },
         "kxReset",
         true,
         7,
         {"QU_Clear", "KXLIB_Open", "CMD_Reset", "KXLIB_Close"},
         {"QU_Clear"}},
        {"kxPipeIO",
         [] {
             pipe_length = 8;
             return kxPipeIO(0, 0, pipe_buffer, &pipe_length);
         },
         "kxPipeIO",
         true,
         7,
         {"KXLIB_Open", "CMD_GenWrite(8)", "KXLIB_Close"},
         {}},
        {"kxGetStatus",
         [] { return kxGetStatus(2, status_buffer, 16); },
         "kxGetStatus",
         true,
         7,
         {"KXLIB_Open", "CMD_GetStatus(16)", "KXLIB_Close"},
         {}},
        {"kxEject",
         [] { return kxEject(0, 2, 0); },
         "kxEject",
         true,
         7,
         {"KXLIB_Open", "CMD_Eject(2)", "KXLIB_Close"},
         {}},
        {"kxSetParam", [] { return kxSetParam(17, "3"); }, "kxSetParam", false, 1, {}, {}},
        {"kxSetEvent", [] { return kxSetEvent(0, NoEvent); }, "kxSetEvnet", false, 1, {}, {}},
        {"kxScanFeeder", [] { return kxScanFeeder(0, 0, 0); }, "kxScanFeeder", false, -8, {}, {}},
        {"kxStop", [] { return kxStop(); }, nullptr, true, 1, {}, {}},
        {"kxGetErrorDescription",
         [] {
             char text[80];
             return kxGetErrorDescription(-1, text);
         },
         nullptr,
         false,
         1,
         {},
         {}},
        {"kxTrace", [] { return kxTrace(1, "host line"); }, nullptr, false, 1, {}, {}},
    };
}

class GateTable : public ExportsBase, public ::testing::WithParamInterface<GateRow> {};

TEST_P(GateTable, RefusesInOrderAndOtherwiseRuns) {
    const GateRow& row = GetParam();
    struct State {
        int executable;
        int initted;
    };
    for (State state : {State{0, 0}, State{0, 1}, State{1, 0}, State{1, 1}}) {
        SCOPED_TRACE("isCmdExecutable=" + std::to_string(state.executable) +
                     " initted=" + std::to_string(state.initted));
        kx72::test::ResetFake();
        kx72::isCmdExecutable = state.executable;
        kx72::initted = state.initted;
        const size_t lines_before = Lines().size();
        const int result = row.call();
        std::vector<std::string> lines = Lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));

        if (row.executable_gate && !state.executable) {
            EXPECT_EQ(result, -99);
            EXPECT_TRUE(fake.calls.empty());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), std::string("3:") + row.executable_gate +
                                        " not executable: check SetupApi.dll");
        } else if (row.initted_gate && !state.initted) {
            EXPECT_EQ(result, -98);
            EXPECT_EQ(fake.calls, row.refused_calls);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "3:kx72Lib not initted: call kxInit");
        } else {
            EXPECT_EQ(result, row.pass_result);
            EXPECT_EQ(fake.calls, row.pass_calls);
            for (const std::string& line : lines) {
                EXPECT_EQ(line.find("not executable"), std::string::npos) << line;
                EXPECT_EQ(line.find("not initted"), std::string::npos) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, GateTable, ::testing::ValuesIn(SessionRows()),
                         [](const auto& info) { return info.param.name; });

// --- device opening fails ---

TEST_F(ExportsBase, DeviceExportsReturnTheFailedOpening) {
    const std::vector<GateRow> rows = SessionRows();
    for (const GateRow& row : rows) {
        if (row.pass_calls.empty() || row.name == "kxClose") continue;
        kx72::test::ResetFake();
        fake.open_result = -1;
        EXPECT_EQ(row.call(), -1) << row.name;
        EXPECT_EQ(Calls("KXLIB_Open"), 1) << row.name;
        EXPECT_EQ(Calls("KXLIB_Close"), 0) << row.name;
        for (const std::string& call : fake.calls) EXPECT_NE(call.rfind("CMD_", 0), 0u) << call;
    }
}

// --- call traces ---

struct TraceRow {
    const char* name;
    std::function<int()> call;
    std::vector<std::string> lines;  // "level:message", in order
};

class CallTraces : public ExportsBase, public ::testing::WithParamInterface<TraceRow> {};

TEST_P(CallTraces, EntryArgumentsAndExit) {
    const TraceRow& row = GetParam();
    row.call();
    EXPECT_EQ(Lines(), row.lines);
}

char abc_status[16] = "AB";
char unterminated[6] = {'A', 'B', 'C', 'D', 'E', 'F'};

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
                     kx72::isCmdExecutable = 0;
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
            "kxReset", [] { return kxReset(5); }, {"2:kxReset IN", "2:mode: 5", "2:kxReset: 7"}},
        TraceRow{"kxStop", [] { return kxStop(); }, {"2:kxStop IN", "2:kxStop: 1"}},
        TraceRow{"kxStop_not_initted",
                 [] {
                     kx72::initted = 0;
                     return kxStop();
                 },
                 {"2:kxStop IN", "3:kx72Lib not initted: call kxInit"}},
        TraceRow{"kxPipeIO",
                 [] {
                     unsigned length = 64;
                     char buffer[64];
                     return kxPipeIO(1, 1, buffer, &length);
                 },
                 {"2:kxPipeIO IN", "2:Pipe: 1", "2:len: 64"}},
        TraceRow{"kxGetStatus",
                 [] { return kxGetStatus(2, abc_status, 16); },
                 {"2:kxGetStatus IN", "2:mode: 2", "2:statusbuffer: AB", "2:statusbuffer len: 16",
                  "3:soGetStatus: res = 7"}},
        TraceRow{"kxGetStatus_reads_within_length",
                 [] { return kxGetStatus(1, unterminated, 4); },
                 {"2:kxGetStatus IN", "2:mode: 1", "2:statusbuffer: ABCD", "2:statusbuffer len: 4",
                  "3:soGetStatus: res = 7"}},
        TraceRow{"kxGetStatus_null_buffer",
                 [] {
                     kx72::isCmdExecutable = 0;
                     return kxGetStatus(2, nullptr, 16);
                 },
                 {"2:kxGetStatus IN", "2:mode: 2", "3:kxGetStatus BAD ARGUMENT 2: NULL pointer!"}},
        TraceRow{"kxScanFeeder",
                 [] { return kxScanFeeder(1, 2, 3); },
                 {"2:kxScanFeeder IN", "2:mode: 1", "2:font: 2", "2:timeout: 3",
                  "3:kxScanFeeder not yet implemented!"}},
        TraceRow{"kxEject",
                 [] { return kxEject(1, 2, 3); },
                 {"2:kxEject IN", "2:mode: 1", "2:pocket: 2", "2:timeout: 3", "2:kxEject: 7"}},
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
    const char* line;     // level 1 refusal line, or null
    const char* command;  // the command that runs, or null
};

class PipeIO : public ExportsBase, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(PipeIO, ChecksArgumentsInOrder) {
    const PipeCase& c = GetParam();
    static char buffer[65537];
    unsigned length = c.length;
    EXPECT_EQ(kxPipeIO(c.pipe, c.mode, buffer, &length), c.result);
    if (c.command) {
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"KXLIB_Open", c.command, "KXLIB_Close"}));
    } else {
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(Lines().back(), std::string("1:") + c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeIO,
    ::testing::Values(
        PipeCase{"max_length", 0, 0, 65536, 7, nullptr, "CMD_GenWrite(65536)"},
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
        PipeCase{"read_pipe_1", 1, 1, 4, 7, nullptr, "CMD_GenRead(4)"},
        PipeCase{"read_front", 2, 1, 100, 7, nullptr, "CMD_GenImage(0,100)"},
        PipeCase{"read_rear", 3, 1, 100, 7, nullptr, "CMD_GenImage(1,100)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExportsBase, PipeIONullPointersAreRefused) {
    char buffer[4];
    EXPECT_EQ(kxPipeIO(0, 0, buffer, nullptr), -103);
    unsigned length = 4;
    EXPECT_EQ(kxPipeIO(0, 0, nullptr, &length), -102);
    EXPECT_TRUE(fake.calls.empty());
}

// --- kxGetStatus types ---

TEST_F(ExportsBase, GetStatusTypes) {
    struct {
        int type;
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 7, {"KXLIB_Open", "CMD_Inquiry(32)", "KXLIB_Close"}},
        {2, 7, {"KXLIB_Open", "CMD_GetStatus(32)", "KXLIB_Close"}},
        {3, -100, {"KXLIB_Open", "KXLIB_Close"}},  // refused after opening, closed again
        {0, -100, {"KXLIB_Open", "KXLIB_Close"}},
    };
    for (const auto& c : cases) {
        kx72::test::ResetFake();
        char buffer[32] = {};
        EXPECT_EQ(kxGetStatus(c.type, buffer, sizeof buffer), c.result) << c.type;
        EXPECT_EQ(fake.calls, c.calls) << c.type;
    }
}

// --- events ---

struct EventRecord {
    int calls = 0;
    int arg1 = -1, arg2 = -1;
    std::string text;
};
EventRecord codeline_event, other_event;
void OnCodeline(int a, int b, const void* data) {
    ++codeline_event.calls;
    codeline_event.arg1 = a;
    codeline_event.arg2 = b;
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
    for (const auto& c : cases) EXPECT_EQ(kxSetEvent(c.type, c.callback), c.result) << c.type;
    EXPECT_EQ(kx72::GetEventCallback(1), nullptr);
    EXPECT_EQ(kx72::GetEventCallback(7), &OnOther);

    kx72::RaiseCodelineEvent(2, "<12345<");
    EXPECT_EQ(codeline_event.calls, 1);
    EXPECT_EQ(codeline_event.arg1, 2);
    EXPECT_EQ(codeline_event.arg2, 0);
    EXPECT_EQ(codeline_event.text, "<12345<");
    EXPECT_EQ(other_event.calls, 0);  // types 5 to 8 are kept, never raised

    EXPECT_EQ(kxSetEvent(0, nullptr), 1);  // a null callback clears the slot
    kx72::RaiseCodelineEvent(2, "again");
    EXPECT_EQ(codeline_event.calls, 1);
}

// --- kxStop, kxClose ---

TEST_F(ExportsBase, StopWorksWhileScanningAndClosesNothing) {
    kx72::isCmdExecutable = 0;  // a scan runs
    EXPECT_EQ(kxStop(), 1);
    EXPECT_EQ(kx72::StopThreadScan.load(), 1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ExportsBase, CloseEndsTheSession) {
    EXPECT_EQ(kxClose(), 1);
    EXPECT_EQ(kx72::initted.load(), 0);
    EXPECT_EQ(kxEject(0, 1, 0), -98);
}

TEST_F(ExportsBase, ErrorDescriptionNullBuffer) {
    EXPECT_EQ(kxGetErrorDescription(-1, nullptr), -101);
}

// --- kxInit ---

struct InitCase {
    const char* name;
    int setup_result;
    int find_result;
    bool config_given;
    int result;
    int initted;
    int executable;
    std::vector<std::string> lines;  // level 1 and 3 lines, "<ini>" stands for the path
};

class Init : public ExportsBase, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Init, Sequence) {
    const InitCase& c = GetParam();
    const std::string ini = dir_.File("given.ini");
    kx72::test::WriteFile(ini, "[IMAGE]\nDPI=600\nCUTTHRESHOLD=12\n");
    const std::string default_ini = dir_.File("default.ini");
    kx72::test::WriteFile(default_ini, "[IMAGE]\nDPI=200\n");
    std::snprintf(kx72::GBL_file_ini, sizeof kx72::GBL_file_ini, "%s", default_ini.c_str());
    fake.setup_result = c.setup_result;
    fake.find_result = c.find_result;
    kx72::isCmdExecutable = 0;
    kx72::initted = 1;
    kx72::GBL_params.DPI = 1234;

    EXPECT_EQ(kxInit(77, c.config_given ? ini.c_str() : nullptr), c.result);
    EXPECT_EQ(kx72::initted.load(), c.initted);
    EXPECT_EQ(kx72::isCmdExecutable.load(), c.executable);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        if (line == "3:<ini>") line = "3:" + (c.config_given ? ini : default_ini);
        expected.push_back(line);
    }
    EXPECT_EQ(Lines(), expected);

    if (c.result == -99) {
        EXPECT_EQ(kx72::GBL_params.DPI, 1234);  // nothing touched
        EXPECT_EQ(fake.calls, std::vector<std::string>{"LoadSetupApi(0)"});
        return;
    }
    EXPECT_EQ(fake.find_ini, c.config_given ? ini : "(null)");
    if (c.result == -1) {
        EXPECT_EQ(kx72::GBL_params.DPI, 300);  // the built-in values
        EXPECT_EQ(kx72::GBL_params.CUTTHRESHOLD, 70);
        EXPECT_EQ(Calls("KXLIB_Close"), 0);
    } else {
        EXPECT_EQ(kx72::GBL_params.DPI, c.config_given ? 600 : 200);
        EXPECT_EQ(kx72::GBL_params.CUTTHRESHOLD, c.config_given ? 12 : 40);
        EXPECT_EQ(Calls("KXLIB_Close"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Init,
    ::testing::Values(
        InitCase{"setup_missing",
                 0,
                 1,
                 true,
                 -99,
                 1,
                 0,
                 {"1:isCmdExecutable FALSE. Check SetupApi.dll",
                  "3:kxInit not executable: check SetupApi.dll"}},
        InitCase{
            "no_device", 1, -112, true, -1, 0, 1, {"3:kxInit.FindKXDevice(): Device not found!"}},
        InitCase{"identity_error",
                 1,
                 -109,
                 false,
                 -1,
                 0,
                 1,
                 {"3:kxInit.FindKXDevice(): Device not found!"}},
        InitCase{"given_file",
                 1,
                 1,
                 true,
                 1,
                 1,
                 1,
                 {"3:kxInit.KX72_InitParameters(): ConfigFile", "3:<ini>"}},
        InitCase{"default_file",
                 1,
                 1,
                 false,
                 1,
                 1,
                 1,
                 {"3:kxInit.KX72_InitParameters(): GBL_file_ini", "3:<ini>"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExportsBase, InitReplacesEarlierSetParamValues) {
    const std::string ini = dir_.File("k.ini");
    kx72::test::WriteFile(ini, "[IMAGE]\nCUT=2\n");
    ASSERT_EQ(kxInit(0, ini.c_str()), 1);
    ASSERT_EQ(kxSetParam(17, "9"), 1);
    EXPECT_EQ(kx72::GBL_params.CUT, 9);
    ASSERT_EQ(kxInit(0, ini.c_str()), 1);
    EXPECT_EQ(kx72::GBL_params.CUT, 2);
}

}  // namespace
