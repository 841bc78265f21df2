// The printer exchanges: against a scripted wrapper (pauses, reads until enough bytes,
// bounded waits, error reports) and end to end through kx72wrap and the virtual printer.
#include "printer_protocol/printer_exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "include/kx72/kx72wrap.h"
#include "printer_wrap/wrap_testing.h"
#include "virtual_device/printer/printer_host.h"

namespace kx72::printer {
namespace {

namespace fs = std::filesystem;

// A scripted wrapper: reads answer from a queue, every call is recorded. Reads before
// the command's write find the bytes left over from earlier replies, if any, and else
// time out as the wrapper does when the printer has nothing to send.
struct Script {
    int32_t connect_result = 0;
    int32_t write_result = 0;
    // Taken in order, one entry per read made after a write. A queue that has run dry answers 517
    // with no bytes, so a test that scripts too few replies ends in a failed read instead of
    // looping.
    std::deque<std::pair<int32_t, Bytes>> reads;  // status, bytes (count = size)
    std::deque<Bytes> left_over;                  // pending before the write
    // Set by a write even when that write fails, and cleared by a connect. It decides which of the
    // two queues the next read draws on, so left-over bytes and replies cannot be mixed up.
    bool written_since_connect = false;
    std::vector<std::string> calls;
    std::vector<Bytes> written;
    std::vector<int32_t> read_timeouts;
    // The number fake_geterrno reports. A read that succeeds leaves it alone, while connect and
    // write set it each time.
    int32_t last_error = 0;
};
// Global because the fakes are plain functions without a context argument. Tests therefore share
// it, and SetUp() has to put in a fresh one before each test.
Script script;

int32_t fake_connect(int32_t* door, int32_t printer) {
    script.calls.push_back("connect " + std::to_string(printer));
    *door = script.connect_result == 0 ? 7 : KX72WRAP_NO_DOOR;
    script.written_since_connect = false;
    return script.last_error = script.connect_result;
}
int32_t fake_disconnect(int32_t* door) {
    script.calls.push_back("disconnect");
    *door = KX72WRAP_NO_DOOR;
    return 0;
}
int32_t fake_write(int32_t, const void* buffer, int32_t length, uint32_t* count, int32_t) {
    script.calls.push_back("write");
    // Recorded before the result is looked at, so `written` also holds the bytes of a write that
    // is scripted to fail.
    script.written.emplace_back(static_cast<const char*>(buffer), length);
    script.written_since_connect = true;
    *count = script.write_result == 0 ? length : 0;
    return script.last_error = script.write_result;
}
int32_t fake_read(int32_t, void* buffer, int32_t length, uint32_t* count, int32_t timeout) {
    script.calls.push_back("read");
    script.read_timeouts.push_back(timeout);
    if (!script.written_since_connect) {
        *count = 0;
        // 519 here means that nothing is pending. The exchange must take it as the end of draining
        // and go on to the write, not as an error worth a report.
        if (script.left_over.empty()) return script.last_error = 519;
        const Bytes bytes = script.left_over.front();
        script.left_over.pop_front();
        std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), length));
        *count = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), length));
        return 0;
    }
    // The pair is a copy, so the entry can be popped from the queue while `status` and `bytes`
    // stay usable below.
    auto [status, bytes] =
        script.reads.empty() ? std::pair<int32_t, Bytes>{517, ""} : script.reads.front();
    if (!script.reads.empty()) script.reads.pop_front();
    // The copy is clipped to the caller's buffer, but the count gives the entry's full size. The
    // tests for overlong replies depend on that count reaching the exchange.
    std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), length));
    *count = static_cast<uint32_t>(bytes.size());
    if (status != 0) script.last_error = status;
    return status;
}
int32_t fake_geterrno(char* text, uint32_t size) {
    // The wording marks text that came from the wrapper. An error whose text does not begin "text
    // of" was worded by the exchange itself.
    std::snprintf(text, size, "text of %d", script.last_error);
    return script.last_error;
}

// Filled by position: connect, disconnect, read, write, geterrno. Read comes before write here,
// and the end-to-end fixture further down lists the real functions in the same order.
const WrapperApi kFake = {fake_connect, fake_disconnect, fake_read, fake_write, fake_geterrno};

class ScriptedExchange : public ::testing::Test {
  protected:
    // Replaces waiting and the clock, so no test on this fixture spends real time in a pause, a
    // sleep or a time limit. The counters need no reset because googletest builds a new fixture
    // object for each test.
    void SetUp() override {
        script = Script{};
        hooks_.pause = [this] { ++pauses_; };
        // Kept apart from `pause`, because printing waits through `sleep` with a length in
        // milliseconds while the other commands use counted pauses.
        hooks_.sleep = [this](int ms) { sleeps_.push_back(ms); };
        hooks_.report_error = [this](const std::string& step, int32_t number,
                                     const std::string& text) {
            errors_.push_back(step + " " + std::to_string(number) + " " + text);
        };
        hooks_.show_message = [this](const std::string& text, const std::string& title) {
            messages_.push_back(title + ": " + text);
        };
        // Every look at the clock moves it on by a second.
        hooks_.now = [this] { return start_ + std::chrono::seconds(ticks_++); };
    }
    // With the clock moving a second per look, the default limit of 5000 ms is used up after about
    // five looks, however fast the test runs.
    PrinterExchange exchange(int limit_ms = 5000) {
        return PrinterExchange(kFake, hooks_, limit_ms);
    }

    ExchangeHooks hooks_;
    int pauses_ = 0;
    std::vector<int> sleeps_;
    std::vector<std::string> errors_;
    std::vector<std::string> messages_;
    std::chrono::steady_clock::time_point start_{};
    // Runs on through a whole test: the first look gives start_ + 0 s, the fifth start_ + 4 s, and
    // a second exchange in the same test carries on from there.
    int ticks_ = 0;
};

TEST_F(ScriptedExchange, ChequeIsReadAgainUntilEightBytes) {
    // The first reply has 7 bytes, one short of the eight needed, so it is dropped and the read
    // repeated. The second has 14: seven leading bytes, the six of the codeline and a carriage
    // return, which leaves "<0012<". Had the short reply been kept and joined on, the result would
    // start with "1234560".
    script.reads = {{0, "1234567"}, {0, "1234560<0012<\r"}};
    std::string codeline;
    EXPECT_TRUE(exchange().ReadCheque(codeline));
    EXPECT_EQ(codeline, "<0012<");
    EXPECT_EQ(pauses_, 15);
    // The read ahead of the write is the look for left-over bytes; the two behind it fetch the
    // short and the full reply.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"connect 0", "read", "write", "read", "read",
                                                      "disconnect"}));
    EXPECT_EQ(script.written[0], cheque_command());
    // Each read is bounded by what is left of the limit.
    for (int32_t timeout : script.read_timeouts) EXPECT_GT(timeout, 0);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ScriptedExchange, AFailedReadEndsWithAnEmptyResultAndAReport) {
    script.reads = {{517, ""}};
    // Preset so that the check below proves the exchange empties the result on failure and does
    // not leave an earlier value for the caller to mistake for fresh data.
    std::string data = "old";
    EXPECT_FALSE(exchange().ReadMagneticStripe(data));
    EXPECT_EQ(data, "");
    EXPECT_EQ(errors_, std::vector<std::string>{"read 517 text of 517"});
    EXPECT_EQ(script.calls.back(), "disconnect");
}

TEST_F(ScriptedExchange, APrinterThatNeverSendsEnoughIsGivenUpAtTheLimit) {
    // Far more short replies than the limit has room for, so the loop must be ended by the clock
    // and not by the queue running dry, which would give 517 instead of 519.
    for (int i = 0; i < 100; ++i) script.reads.push_back({0, "abc"});
    std::string codeline;
    EXPECT_FALSE(exchange(5000).ReadCheque(codeline));
    EXPECT_EQ(codeline, "");
    // The bound of five also counts the look made before the write.
    EXPECT_LE(std::count(script.calls.begin(), script.calls.end(), "read"), 5);
    ASSERT_EQ(errors_.size(), 1u);
    // The exchange gives up by itself here, as the reads it made succeeded. That is why the text
    // is "io timeout" and not the fake's "text of ...".
    EXPECT_EQ(errors_[0], "read 519 io timeout");
    EXPECT_EQ(script.calls.back(), "disconnect");
}

TEST_F(ScriptedExchange, UsbIdTakesExactlyOneRead) {
    // Three bytes are too few to hold an id, yet the call succeeds with an empty result. The
    // longer second reply is there to show that it is not fetched.
    script.reads = {{0, "123"}, {0, "1234567890"}};
    std::string id = "old";
    EXPECT_TRUE(exchange().ReadUsbId(id));
    EXPECT_EQ(id, "");
    // One look for left-over bytes before the write, one read of the reply.
    EXPECT_EQ(script.calls,
              (std::vector<std::string>{"connect 0", "read", "write", "read", "disconnect"}));
}

TEST_F(ScriptedExchange, LeftOverBytesAreDroppedBeforeTheCommandIsWritten) {
    // The tail of an earlier long reply, in two pieces, is still waiting in the printer.
    script.left_over = {Bytes(512, '9'), Bytes(88, '9')};
    // 512 and 88 bytes are pending, 600 together, and must not be taken for the id. Two looks
    // fetch them, a third finds nothing and ends the draining, and the command is written after
    // that.
    script.reads = {{0, vprinter::make_reply("KX72P")}};
    std::string id;
    EXPECT_TRUE(exchange().ReadUsbId(id));
    EXPECT_EQ(id, "KX72P");
    EXPECT_EQ(script.calls, (std::vector<std::string>{"connect 0", "read", "read", "read", "write",
                                                      "read", "disconnect"}));
    // The looks before the write are short; the reply read gets what is left of the limit.
    EXPECT_EQ(script.read_timeouts[0], kDrainWaitMs);
    EXPECT_EQ(script.read_timeouts[2], kDrainWaitMs);
    EXPECT_GT(script.read_timeouts[3], kDrainWaitMs);
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ScriptedExchange, APrinterThatKeepsSendingIsDrainedOnlySoLong) {
    // Twice as many pieces as the exchange may drain. Half must remain afterwards, which shows
    // that draining stops at kMaxDrainReads and that the command is then sent anyway, so a printer
    // that keeps sending cannot hold up the exchange for good.
    for (int i = 0; i < 2 * kMaxDrainReads; ++i) script.left_over.push_back(Bytes(512, '9'));
    script.reads = {{0, vprinter::make_reply("KX72P")}};
    std::string id;
    EXPECT_TRUE(exchange().ReadUsbId(id));
    EXPECT_EQ(script.left_over.size(), static_cast<std::size_t>(kMaxDrainReads));
    EXPECT_EQ(id, "KX72P");
}

// Every reading exchange refuses a reply longer than its buffer instead of cutting it.
TEST_F(ScriptedExchange, AReplyLongerThanTheBufferIsReportedNotCut) {
    using Read = bool (*)(PrinterExchange&, std::string&);
    // Lambdas without captures convert to the plain function pointer type, so three methods of the
    // same shape can run through one loop.
    const std::pair<const char*, Read> cases[] = {
        {"usb id", [](PrinterExchange& e, std::string& out) { return e.ReadUsbId(out); }},
        {"cheque", [](PrinterExchange& e, std::string& out) { return e.ReadCheque(out); }},
        {"stripe", [](PrinterExchange& e, std::string& out) { return e.ReadMagneticStripe(out); }},
    };
    for (const auto& [name, read] : cases) {
        // 101 is the shortest length that has to be refused; 512 is the size of a full block, well
        // past the limit.
        for (const std::size_t length : {std::size_t{101}, std::size_t{512}}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(length));
            // SetUp() runs once per test and not once per round, so the script and the messages
            // are renewed by hand.
            script = Script{};
            messages_.clear();
            // Seven leading bytes plus the filler give exactly `length`, for 101 that is 7 + 94.
            // The seventh byte is '0', so the refusal comes from the length and not from a status
            // letter.
            script.reads = {{0, "1234560" + Bytes(length - 7, '5')}};
            auto e = exchange();
            std::string out = "old";
            EXPECT_FALSE(read(e, out));
            EXPECT_EQ(out, "");
            EXPECT_EQ(messages_, std::vector<std::string>{
                                     "Error Message: Reply too long: " + std::to_string(length) +
                                     " bytes received, at most 100 expected"});
            EXPECT_EQ(script.calls.back(), "disconnect");
        }
    }
    // A reply that fills the buffer exactly is still taken.
    script = Script{};
    messages_.clear();
    // 7 + 92 + 1 makes 100 bytes, the largest reply accepted. The seven leading bytes and the
    // carriage return are taken off, which leaves the 92 data bytes.
    script.reads = {{0, "1234560" + Bytes(92, '5') + "\r"}};
    std::string data;
    EXPECT_TRUE(exchange().ReadMagneticStripe(data));
    EXPECT_EQ(data, Bytes(92, '5'));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ScriptedExchange, StripeStatusShowsItsMessage) {
    // The seventh byte carries the status: '0' in the good replies, 'q' here. The "99" behind it
    // must not be returned as data.
    script.reads = {{0, "123456q99\r"}};
    std::string data;
    EXPECT_FALSE(exchange().ReadMagneticStripe(data));
    EXPECT_EQ(data, "");
    // A status from the printer goes through show_message and not report_error, because the
    // wrapper calls themselves succeeded. The pauses after the write are still made.
    EXPECT_EQ(messages_, std::vector<std::string>{"Error Message: Data read error : code -> q"});
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(pauses_, 20);
}

TEST_F(ScriptedExchange, StripeWriteReadsUntilTwoBytes) {
    // One byte is short of the two needed, so there is a second read.
    script.reads = {{0, "1"}, {0, "12"}};
    EXPECT_TRUE(exchange().WriteMagneticStripe("1234567890"));
    EXPECT_EQ(script.written[0], stripe_write_command("1234567890"));
    EXPECT_EQ(pauses_, 10);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"connect 0", "read", "write", "read", "read",
                                                      "disconnect"}));
}

TEST_F(ScriptedExchange, CommandsWithoutReply) {
    EXPECT_TRUE(exchange().EjectDocument());
    EXPECT_EQ(pauses_, 20);
    EXPECT_TRUE(exchange().SendConfiguration(PrinterChoices{}));
    // The counter runs on: 20 from the eject plus 10 from the configuration.
    EXPECT_EQ(pauses_, 30);
    EXPECT_EQ(script.written,
              (std::vector<Bytes>{eject_command(), configuration_message(PrinterChoices{})}));
    // No read at all, so commands without a reply also skip the look for left-over bytes.
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "read"), 0);
}

TEST_F(ScriptedExchange, FailedConnectOrWrite) {
    script.connect_result = 512;
    std::string id;
    EXPECT_FALSE(exchange().ReadUsbId(id));
    // A connect that failed opened no door, so there is nothing to disconnect.
    EXPECT_EQ(script.calls, std::vector<std::string>{"connect 0"});
    EXPECT_EQ(errors_, std::vector<std::string>{"connect 512 text of 512"});

    script = Script{};
    script.write_result = 518;
    errors_.clear();
    EXPECT_FALSE(exchange().ReadUsbId(id));
    // Once connected, the door is closed even though the write failed, and no reply is waited for.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"connect 0", "read", "write", "disconnect"}));
    EXPECT_EQ(errors_, std::vector<std::string>{"write 518 text of 518"});
    // Covers both halves of the test: neither a failed connect nor a failed write is followed by
    // pauses.
    EXPECT_EQ(pauses_, 0);
}

TEST_F(ScriptedExchange, PrintSendsBlocksThenTheFormFeed) {
    const fs::path file = fs::temp_directory_path() / ("kx72_print_" + std::to_string(::getpid()));
    Bytes content;
    // 7 and 256 have no common factor, so the content runs through all 256 byte values, among them
    // zero, line ends and the form feed. A print that changed or stopped at one of them would fail
    // the comparison below.
    for (int i = 0; i < 1124; ++i) content += static_cast<char>(i * 7);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is printed.
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_TRUE(exchange().PrintDocumentFile(file.string()));
    // Removed ahead of the ASSERT, which would leave the test at once and the file behind.
    fs::remove(file);
    ASSERT_EQ(script.written.size(), 4u);
    EXPECT_EQ(script.written[0].size(), 512u);
    EXPECT_EQ(script.written[1].size(), 512u);
    EXPECT_EQ(script.written[2].size(), 100u);
    EXPECT_EQ(script.written[0] + script.written[1] + script.written[2], content);
    EXPECT_EQ(script.written[3], Bytes(1, '\x0C'));
    // One sleep per write: three blocks (512 + 512 + 100 = 1124) and the form feed.
    EXPECT_EQ(sleeps_, std::vector<int>(4, 100));
    EXPECT_EQ(pauses_, 0);
}

TEST_F(ScriptedExchange, PrintOfAMissingFileReportsIt) {
    EXPECT_FALSE(exchange().PrintDocumentFile("/nonexistent/kx72/file"));
    // The file is opened before the printer is touched, so a bad path causes not even a connect.
    EXPECT_TRUE(script.calls.empty());
    ASSERT_EQ(errors_.size(), 1u);
}

// Waits (bounded) until `done` holds.
template <typename Condition>
bool await(Condition done) {
    // Real time, unlike the scripted clock above. The condition is tested before the deadline, so
    // one that already holds returns without a sleep, and one that never holds fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// End to end: kx72wrap and the in-process virtual printer with a feed of its own.
class VirtualPrinterExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kx72_exchange_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Each section after [FEED] is one document, served in this order; an eject moves on to
        // the next. The tests below count their ejects by it, so a section added or moved here
        // changes what they read.
        std::ofstream(dir_ / "feed.ini") << "[FEED]\nLOOP=0\n"
                                         << "[cheque]\nCODELINE=<1111<2222<\nSTRIPE=0101\n"
                                         << "[passbook]\nSTRIPE=777\nFAULT=stripe_q\n"
                                         << "[long]\nSTRIPE=" << Bytes(600, '4') << "\n"
                                         << "[mute]\nFAULT=silent\n"
                                         << "[gone]\nFAULT=unplug\n";
        ::setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        ::setenv("KX72_VIRTUAL_FEED", (dir_ / "feed.ini").c_str(), 1);
        ::setenv("KX72_VIRTUAL_PRINT_DIR", (dir_ / "pages").c_str(), 1);
        ::setenv("KX72WRAP_DEBUG_FILE", "/dev/null", 1);
        // Has to follow the setenv calls, so that the wrapper starts over with this feed and this
        // print folder.
        kx72::wrap::testing::Reload();
        // Just the four hooks below are replaced. The others, `now` among them, stay as
        // plain_hooks() gives them.
        hooks_ = plain_hooks();
        hooks_.pause = [] {};
        hooks_.sleep = [](int) {};
        hooks_.report_error = [this](const std::string& step, int32_t number, const std::string&) {
            errors_.push_back(step + " " + std::to_string(number));
        };
        hooks_.show_message = [this](const std::string& text, const std::string&) {
            messages_.push_back(text);
        };
    }
    void TearDown() override {
        ::unsetenv("KX72_VIRTUAL_FEED");
        // Reloaded after the feed variable is gone and before the folder is deleted, so the next
        // test does not start from a feed file that no longer exists.
        kx72::wrap::testing::Reload();
        fs::remove_all(dir_);
    }
    PrinterExchange exchange(int limit_ms = 5000) {
        return PrinterExchange({Kx72wrap_connect, Kx72wrap_disconnect, Kx72wrap_read,
                                Kx72wrap_write, Kx72wrap_geterrno},
                               hooks_, limit_ms);
    }
    fs::path dir_;
    ExchangeHooks hooks_;
    std::vector<std::string> errors_;
    std::vector<std::string> messages_;
};

TEST_F(VirtualPrinterExchange, EveryOperationThroughTheWrapper) {
    std::string text;
    // The operations up to the print work on the first document, [cheque], as nothing here ejects
    // it. Its STRIPE of 0101 is overwritten by the stripe write and then read back.
    ASSERT_TRUE(exchange().ReadUsbId(text));
    EXPECT_EQ(text, "KX72P-VIRT-0001");
    ASSERT_TRUE(exchange().ReadCheque(text));
    EXPECT_EQ(text, "<1111<2222<");
    ASSERT_TRUE(exchange().ReadMagneticStripe(text));
    EXPECT_EQ(text, "0101");
    ASSERT_TRUE(exchange().WriteMagneticStripe("1234567890"));
    ASSERT_TRUE(exchange().ReadMagneticStripe(text));
    EXPECT_EQ(text, "1234567890");

    ASSERT_TRUE(exchange().SendConfiguration(PrinterChoices{}));
    auto& printer = wrap::testing::BuiltinPrinter().printer();
    // The printer takes the bytes in on its own thread.
    EXPECT_TRUE(
        await([&] { return printer.configuration() == configuration_message(PrinterChoices{}); }));
    const auto lines = vprinter::decode_configuration(printer.configuration());
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "MSRW standard: IBM 3604");
    EXPECT_EQ(lines[8], "Print mode: Draft");
    EXPECT_EQ(lines[11], "MICR retry: 1, displacement: +0");

    Bytes document;
    // 1500 bytes take three blocks, 512 + 512 + 476. The content is letters only, so the one form
    // feed sent is the one that ends the page.
    for (int i = 0; i < 1500; ++i) document += static_cast<char>('A' + i % 26);
    std::ofstream(dir_ / "doc.txt", std::ios::binary) << document;
    ASSERT_TRUE(exchange().PrintDocumentFile((dir_ / "doc.txt").string()));
    EXPECT_TRUE(await([&] { return !printer.pages().empty(); }));
    const auto pages = printer.pages();
    ASSERT_EQ(pages.size(), 1u);
    std::ifstream page(pages[0], std::ios::binary);
    std::stringstream printed;
    printed << page.rdbuf();
    // The page equals the file exactly: the closing form feed ends the page but is not stored in
    // it.
    EXPECT_EQ(printed.str(), document);
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(VirtualPrinterExchange, FeedFaultsStripeStatusSilenceAndUnplug) {
    std::string text;
    ASSERT_TRUE(exchange().EjectDocument());  // on to the passbook with the stripe fault
    EXPECT_FALSE(exchange().ReadMagneticStripe(text));
    EXPECT_EQ(messages_, std::vector<std::string>{"Data read error : code -> q"});

    // A stripe of 600 bytes: its reply is more than one transfer of the wrapper. It is
    // reported, and what the printer still holds of it never reaches the next command.
    ASSERT_TRUE(exchange().EjectDocument());
    messages_.clear();
    EXPECT_FALSE(exchange().ReadMagneticStripe(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(messages_,
              std::vector<std::string>{"Reply too long: 512 bytes received, at most 100 expected"});
    // Asked twice on purpose. The first call has to drop the rest of the long reply before its own
    // command; the second shows that nothing was left to shift the replies by one.
    ASSERT_TRUE(exchange().ReadUsbId(text));
    EXPECT_EQ(text, "KX72P-VIRT-0001");
    ASSERT_TRUE(exchange().ReadUsbId(text));
    EXPECT_EQ(text, "KX72P-VIRT-0001");
    EXPECT_TRUE(errors_.empty());

    ASSERT_TRUE(exchange().EjectDocument());  // the printer goes silent
    // A short limit, because the time really passes here while the printer stays silent.
    EXPECT_FALSE(exchange(300).ReadCheque(text));
    EXPECT_EQ(text, "");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "read 519");

    ASSERT_TRUE(exchange().EjectDocument());  // the device goes away on the next command
    errors_.clear();
    // A failed timed read still waits out its time (only success ends it early).
    EXPECT_FALSE(exchange(300).ReadUsbId(text));
    // The first report is the one that matters; how many follow it is left open.
    ASSERT_FALSE(errors_.empty());
    EXPECT_EQ(errors_[0], "read 517");
    errors_.clear();
    // With the device gone the connect itself fails, with 516, so no later step is tried or
    // reported.
    EXPECT_FALSE(exchange().ReadUsbId(text));
    EXPECT_EQ(errors_, std::vector<std::string>{"connect 516"});
}

}  // namespace
}  // namespace kx72::printer
