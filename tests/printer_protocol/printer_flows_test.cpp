// The panel's printer flows against the linked kx72wrap and the in-process virtual
// printer, with a scripted person at the panel: boxes, results, bytes and their order.
#include "printer_protocol/printer_flows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "printer_protocol/printer_protocol_testing.h"
#include "printer_wrap/wrap_testing.h"
#include "tests/printer_protocol/flow_test_support.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::printer {
namespace {

namespace fs = std::filesystem;
using test::hex;
using test::LinkedLibrary;
using test::RecordingLibrary;
using test::ScriptedOperator;
using test::VirtualPrinterFixture;
using test::WrapperCall;

// The texts below have the form of ScriptedOperator's event lines, "inform TITLE|TEXT" and "ask
// TITLE|TEXT", so they can be compared with its record directly. This one stops at the bar for a
// text to be added.
const std::string kWarning = std::string("inform ") + kTitleWarning + "|";
const std::string kAskPassbook = std::string("ask ") + kTitleWaiting + "|" + kInsertPassbook;
const std::string kAskCheque = std::string("ask ") + kTitleWaiting + "|" + kInsertCheque;
const std::string kAskDocument = std::string("ask ") + kTitleWarning + "|" + kInsertDocument;
const std::string kProblems = kWarning + kReadingProblems;
const std::string kConnect512 = kWarning + "Error code :512 invalid printer index";
// The error of the calls that follow a failed connect: the flow goes on without a valid door, and
// each of those calls is refused with 515.
const std::string kDoor515 = kWarning + "Error code :515 invalid DOOR value";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The order of the members matters. Each is built from the ones above it, so `flows` is
// constructed last and destroyed first, while the library and the person it works with still
// exist.
struct Flows {
    LinkedLibrary linked;
    RecordingLibrary library{linked};
    ScriptedOperator person;
    PrinterFlows flows{library, person, 2000};
};

// With no printer every flow runs to its end and shows the boxes of the steps it reports.
struct NoPrinterCase {
    const char* name;
    void (*run)(PrinterFlows&);
    std::vector<std::string> boxes;  // after the prompt, if any
};

class NoPrinter : public ::testing::TestWithParam<NoPrinterCase> {};

TEST_P(NoPrinter, ReportedStepsInOrder) {
    VirtualPrinterFixture device("", false);
    Flows f;
    // Used by PrintDocument alone. The file has to exist, or the flow would stop at opening it and
    // never reach the printer calls this test is about.
    f.person.files = {(device.dir() / "doc.txt").string()};
    std::ofstream(device.dir() / "doc.txt") << "text";
    GetParam().run(f.flows);
    std::vector<std::string> boxes = f.person.Boxes();
    // The prompt is dropped if there is one, since the serial and setup flows ask nothing. rfind
    // with position 0 tests just the start of the line.
    if (!boxes.empty() && boxes[0].rfind("ask ", 0) == 0) boxes.erase(boxes.begin());
    EXPECT_EQ(boxes, GetParam().boxes);
    // Every call after the failed connect was still made, each failing in turn.
    for (const auto& call : f.library.Calls()) EXPECT_NE(call.result, 0) << call.name;
}

// One box each for the connect, the write and the disconnect. Printing and setup end with the same
// three, so they share the list.
const std::vector<std::string> kEjectBoxes = {kConnect512, kDoor515, kDoor515};

// `a` is taken by value, so adding to it leaves the caller's list as it was.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The flows differ in what they report. The passbook flows show the failed connect of their first
// exchange; the cheque and serial flows keep quiet about it and show a single 515. ReadPassbook
// adds the box about reading problems because it got no data. Flows that handle a document still
// attempt the eject, which adds its own three boxes.
INSTANTIATE_TEST_SUITE_P(
    Flows, NoPrinter,
    ::testing::Values(
        NoPrinterCase{"WritePassbook", [](PrinterFlows& f) { f.WritePassbook("12"); },
                      concat({kConnect512, kDoor515}, kEjectBoxes)},
        NoPrinterCase{"ReadPassbook", [](PrinterFlows& f) { f.ReadPassbook(); },
                      concat({kConnect512, kDoor515, kProblems}, kEjectBoxes)},
        NoPrinterCase{"ReadCheque", [](PrinterFlows& f) { f.ReadCheque(); },
                      concat({kDoor515}, kEjectBoxes)},
        NoPrinterCase{"ReadSerial", [](PrinterFlows& f) { f.ReadSerial(); }, {kDoor515}},
        NoPrinterCase{"PrintDocument", [](PrinterFlows& f) { f.PrintDocument(); },
                      kEjectBoxes},
        NoPrinterCase{"Setup", [](PrinterFlows& f) { f.SendSetup(PrinterChoices{}); },
                      kEjectBoxes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoPrinterEject, WriteBoxComesAfterThePauses) {
    VirtualPrinterFixture device("", false);
    Flows f;
    f.flows.SendSetup(PrinterChoices{});
    EXPECT_EQ(f.library.CallNames(),
              (std::vector<std::string>{"connect", "write", "disconnect"}));
    // The ten pauses are made although the write failed. PrinterExchange differs here: it skips
    // its pauses after a failed write.
    EXPECT_EQ(device.Pauses(), std::vector<int>(10, 100));
    // The status of the latest failing call, so the 512 of the connect has been replaced.
    EXPECT_EQ(f.flows.last_status(), 515);
}

TEST(WritePassbook, WritesTheDataThenEjects) {
    VirtualPrinterFixture device("");
    Flows f;
    f.flows.WritePassbook("1234567890");
    // No result line: this flow clears the field and asks, but has nothing to show when it
    // succeeds.
    EXPECT_EQ(f.person.events, (std::vector<std::string>{"clear transparent", kAskPassbook}));
    const auto written = f.library.Written();
    ASSERT_EQ(written.size(), 2u);
    // The ten digits appear as 31 to 39 and 30, between the fixed bytes in front and the closing
    // 21.
    EXPECT_EQ(hex(written[0]), "14 14 1B 14 02 00 3C 57 31 32 33 34 35 36 37 38 39 30 21");
    EXPECT_EQ(written[1], eject_command());
    const auto names = f.library.CallNames();
    EXPECT_EQ(names.front(), "connect");
    // The stripe write and the eject are two separate exchanges, each with its own connect and
    // disconnect.
    EXPECT_EQ(std::count(names.begin(), names.end(), "disconnect"), 2);
    // The reply to the write is read until it holds 2 bytes; it is not examined.
    const auto calls = f.library.Calls();
    // Searched from the back, because the first read is the look for left-over bytes. The eject
    // reads nothing, so the last read of the whole flow is the one that took the reply to the
    // stripe write.
    const auto last_read = std::find_if(calls.rbegin(), calls.rend(),
                                        [](const WrapperCall& c) { return c.name == "read"; });
    ASSERT_NE(last_read, calls.rend());
    EXPECT_GE(last_read->bytes.size(), 2u);
    // 10 pauses behind the stripe write, 20 behind the eject.
    EXPECT_EQ(device.Pauses(), std::vector<int>(30, 100));
}

TEST(ReadPassbook, StripeDataIsShownAndThePassbookEjected) {
    VirtualPrinterFixture device("[pb]\nSTRIPE=4455667788\n");
    Flows f;
    f.flows.ReadPassbook();
    EXPECT_EQ(f.person.events,
              (std::vector<std::string>{"clear transparent", kAskPassbook,
                                        std::string("result ") + kResultStripe + "|4455667788"}));
    EXPECT_EQ(f.library.Written(), (std::vector<Bytes>{stripe_read_command(), eject_command()}));
    // 20 pauses behind the stripe read and 20 behind the eject.
    EXPECT_EQ(device.Pauses().size(), 40u);
}

TEST(ReadPassbook, StatusLetterGivesTwoBoxesThenTheEject) {
    // The document does have stripe data, "99", but the status letter wins: no result line may
    // appear, and the eject is sent all the same.
    VirtualPrinterFixture device("[pb]\nSTRIPE=99\nFAULT=stripe_r\n");
    Flows f;
    f.flows.ReadPassbook();
    EXPECT_EQ(f.person.events,
              (std::vector<std::string>{
                  "clear transparent", kAskPassbook,
                  std::string("inform ") + kTitleStripe + "|Start Sentinel not found : code -> r",
                  kProblems}));
    EXPECT_EQ(f.library.Written(), (std::vector<Bytes>{stripe_read_command(), eject_command()}));
    // The printer takes the bytes in on its own thread.
    auto& printer = wrap::testing::BuiltinPrinter().printer();
    // Waits at most 500 times 10 ms, about 5 seconds. The check after the loop decides, so a
    // printer that never moves on fails the test instead of blocking it.
    for (int i = 0; i < 500 && printer.document_index() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(printer.document_index(), 1u);
}

// Replies of exactly 8 bytes carry no data.
TEST(EightByteReplies, PassbookIsAReadingProblemChequeShowsAnEmptyCodeline) {
    // The two flows treat an empty reply differently: for the passbook it is a reading problem,
    // for the cheque an empty codeline is a valid result and is shown.
    VirtualPrinterFixture device("[empty]\nSTRIPE=\nCODELINE=\n");
    Flows f;
    f.flows.ReadPassbook();
    EXPECT_EQ(f.person.Boxes(), (std::vector<std::string>{kAskPassbook, kProblems}));
    // Cleared so that the next comparison sees the cheque flow alone. The library's record is
    // kept, and the loop at the end checks the reads of both flows.
    f.person.events.clear();
    f.flows.ReadCheque();
    EXPECT_EQ(f.person.events,
              (std::vector<std::string>{"clear transparent", kAskCheque,
                                        std::string("result ") + kResultCheque + "|"}));
    // Every reply read takes 8 bytes; the reads before each write find nothing pending.
    for (const auto& call : f.library.Calls()) {
        if (call.name == "read" && !call.bytes.empty()) {
            EXPECT_EQ(call.bytes.size(), 8u);
        }
    }
}

TEST(ReadCheque, CodelineThenEject) {
    VirtualPrinterFixture device("[c]\nCODELINE=<123456<0001:\n");
    Flows f;
    f.flows.ReadCheque();
    EXPECT_EQ(f.person.events.back(), std::string("result ") + kResultCheque + "|<123456<0001:");
    EXPECT_EQ(f.library.Written(), (std::vector<Bytes>{cheque_command(), eject_command()}));
    // 15 pauses behind the cheque command and 20 behind the eject.
    EXPECT_EQ(device.Pauses().size(), 35u);
}

TEST(ReadSerial, OneReadNoPromptNoEject) {
    VirtualPrinterFixture device("");
    Flows f;
    // Reading the id needs no document in the printer, so nobody is asked to insert one and
    // nothing is ejected. The 15 pauses below are those of the one command.
    f.flows.ReadSerial();
    EXPECT_EQ(f.person.events,
              (std::vector<std::string>{"clear transparent",
                                        std::string("result ") + kResultUsbId +
                                            "|KX72P-VIRT-0001"}));
    EXPECT_EQ(f.library.CallNames(),
              (std::vector<std::string>{"connect", "read", "write", "read", "disconnect"}));
    // (the first read drops what an earlier reply left behind; nothing was pending)
    EXPECT_EQ(device.Pauses().size(), 15u);
}

// Cancel at the first question sends nothing, not even the eject.
struct CancelCase {
    const char* name;
    void (*run)(PrinterFlows&);
    std::vector<std::string> events;
    std::deque<std::string> files;
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, NothingReachesThePrinter) {
    VirtualPrinterFixture device("");
    Flows f;
    // A single "no" for the first question. PrintFileDialog never uses it, because the flow
    // already ends at the file dialog.
    f.person.answers = {false};
    f.person.files = GetParam().files;
    GetParam().run(f.flows);
    EXPECT_EQ(f.person.events, GetParam().events);
    // Not even a connect was made, so the prompt comes before the first printer call. The document
    // index of 0 confirms that the feed did not move.
    EXPECT_TRUE(f.library.Calls().empty());
    EXPECT_EQ(wrap::testing::BuiltinPrinter().printer().document_index(), 0u);
}

// The print flow has two places to cancel. With no file scripted the dialog itself counts as
// cancelled; with a path given the flow reaches the question. There "clear" empties the captions
// first, and "clear transparent" follows once a file is chosen.
INSTANTIATE_TEST_SUITE_P(
    Flows, Cancel,
    ::testing::Values(
        CancelCase{"WritePassbook", [](PrinterFlows& f) { f.WritePassbook("1"); },
                   {"clear transparent", kAskPassbook}, {}},
        CancelCase{"ReadPassbook", [](PrinterFlows& f) { f.ReadPassbook(); },
                   {"clear transparent", kAskPassbook}, {}},
        CancelCase{"ReadCheque", [](PrinterFlows& f) { f.ReadCheque(); },
                   {"clear transparent", kAskCheque}, {}},
        // Cancel in the file dialog: no "Insert Document" question.
        CancelCase{"PrintFileDialog", [](PrinterFlows& f) { f.PrintDocument(); },
                   {"clear", "choose"}, {}},
        CancelCase{"PrintPrompt", [](PrinterFlows& f) { f.PrintDocument(); },
                   {"clear", "choose", "clear transparent", kAskDocument}, {"/etc/hostname"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrintCase {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> blocks;  // sizes of the writes before the form feed
};

class Print : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Print, BlocksThenTheFormFeed) {
    VirtualPrinterFixture device("");
    Bytes content;
    // The pattern repeats after 23 bytes, which does not divide 512. Two blocks therefore start at
    // different letters, and blocks sent twice or in the wrong order would be noticed.
    for (std::size_t i = 0; i < GetParam().size; ++i) content += static_cast<char>('a' + i % 23);
    const fs::path file = device.dir() / "doc.txt";
    std::ofstream(file, std::ios::binary) << content;
    Flows f;
    f.person.files = {file.string()};
    f.flows.PrintDocument();
    EXPECT_EQ(f.person.Boxes(), std::vector<std::string>{kAskDocument});
    const auto written = f.library.Written();
    // The extra write is the form feed. An empty file sends nothing else, and one of exactly 512
    // bytes gives one block, not a second empty one.
    ASSERT_EQ(written.size(), GetParam().blocks.size() + 1);
    Bytes sent;
    for (std::size_t i = 0; i < GetParam().blocks.size(); ++i) {
        EXPECT_EQ(written[i].size(), GetParam().blocks[i]);
        sent += written[i];
    }
    EXPECT_EQ(sent, content);
    EXPECT_EQ(written.back(), Bytes(1, kFormFeed));
    // A plain 100 ms sleep after each block and after the form feed.
    EXPECT_EQ(device.Pauses(), std::vector<int>(written.size(), 100));
    auto& printer = wrap::testing::BuiltinPrinter().printer();
    // For an empty file the test looks at the bytes sent and makes no claim about a page.
    if (!content.empty()) {
        for (int i = 0; i < 500 && printer.pages().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(printer.pages().size(), 1u);
        EXPECT_EQ(read_file(printer.pages()[0]), content);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Print,
                         ::testing::Values(PrintCase{"ThousandBytes", 1000, {512, 488}},
                                           PrintCase{"Empty", 0, {}},
                                           PrintCase{"ExactBlock", 512, {512}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintDocument, AFileThatCannotBeOpenedIsReportedAndNothingSent) {
    VirtualPrinterFixture device("");
    // The second path exists but is a directory. It has to be refused like a missing file and not
    // printed as an empty document.
    for (const std::string& path : {(device.dir() / "missing.txt").string(), device.dir().string()}) {
        // New for each path, so that the boxes and calls of the first round do not count in the
        // second.
        Flows f;
        f.person.files = {path};
        f.flows.PrintDocument();
        // The question comes before the file is opened, so a person can confirm the document and
        // still be told that the file cannot be used.
        EXPECT_EQ(f.person.Boxes(),
                  (std::vector<std::string>{kAskDocument, kWarning + "The file \"" + path +
                                                              "\" cannot be opened."}));
        EXPECT_TRUE(f.library.Calls().empty());
    }
}

TEST(Setup, DefaultMessageInOneWrite) {
    VirtualPrinterFixture device("");
    Flows f;
    f.flows.SendSetup(PrinterChoices{});
    ASSERT_EQ(f.library.Written().size(), 1u);
    // The whole configuration goes out in one piece, 92 bytes, with no prompt, no clearing and no
    // result. It is not followed by an eject either.
    EXPECT_EQ(f.library.Written()[0].size(), 92u);
    EXPECT_TRUE(f.person.events.empty());
    EXPECT_EQ(device.Pauses().size(), 10u);
}

TEST(Library, ALibraryThatCannotBeLoadedIsNamedAndTheFlowStops) {
    VirtualPrinterFixture device("");
    Flows f;
    // Makes loading fail in both flows below. Each tries to load for itself and names the failure
    // again, the passbook flow only after its prompt has been answered.
    f.library.load_failure = "libkx72wrap.so cannot be loaded: no such file";
    f.flows.ReadSerial();
    f.flows.WritePassbook("1");
    EXPECT_EQ(f.person.Boxes(),
              (std::vector<std::string>{kWarning + f.library.load_failure, kAskPassbook,
                                        kWarning + f.library.load_failure}));
    // A flow that could not load the library stops there, so the eject is not attempted either.
    EXPECT_TRUE(f.library.Calls().empty());
}

TEST(SilentPrinter, TheBoundedReadIsReportedAndTheFlowGoesOn) {
    VirtualPrinterFixture device("[mute]\nFAULT=silent\n");
    LinkedLibrary linked;
    RecordingLibrary library(linked);
    ScriptedOperator person;
    // The limit is 200 here instead of the 2000 in Flows, as the silent printer makes the read
    // wait it out.
    PrinterFlows flows(library, person, 200);
    flows.ReadCheque();
    // The timeout does not end the flow: it is reported, an empty codeline is shown as the result,
    // and the eject is still written.
    EXPECT_EQ(person.events,
              (std::vector<std::string>{"clear transparent", kAskCheque,
                                        kWarning + "Error code :519 io timeout",
                                        std::string("result ") + kResultCheque + "|"}));
    EXPECT_EQ(library.Written(), (std::vector<Bytes>{cheque_command(), eject_command()}));
}

}  // namespace
}  // namespace kx72::printer

namespace kx72::printer {
namespace {

// Closing the panel abandons the running flow: its pauses end at once and it asks and
// shows nothing more, but its printer calls still run to the end (every door closed).
TEST(Abandon, PausesEndQuestionsStopCallsFinish) {
    VirtualPrinterFixture device("", false);
    Flows f;
    int pauses = 0;
    // The hook abandons the flow from inside its first pause, while WritePassbook is still
    // running, as a panel closed in the middle of a command would.
    printer::testing::SetPauseHook([&](int) {
        ++pauses;
        f.flows.Abandon();
    });
    f.flows.WritePassbook("1");
    // One pause instead of the 30 a complete passbook write makes, 10 behind the write and 20
    // behind the eject.
    EXPECT_EQ(pauses, 1);
    // Only the connect box came before the first pause; nothing was shown after it.
    EXPECT_EQ(f.person.Boxes(), (std::vector<std::string>{kAskPassbook, kConnect512}));
    const auto names = f.library.CallNames();
    // Both exchanges still ran, the stripe write and the eject, each up to its disconnect. Without
    // the abandon the five error boxes listed for this flow in the NoPrinter cases would have been
    // shown; here the first is the last.
    EXPECT_EQ(std::count(names.begin(), names.end(), "disconnect"), 2);
    f.person.events.clear();
    // Abandoning is lasting: a flow started later on the same object clears the result field but
    // no longer asks or shows anything.
    f.flows.ReadCheque();
    EXPECT_EQ(f.person.events, std::vector<std::string>{"clear transparent"});
}

}  // namespace
}  // namespace kx72::printer
