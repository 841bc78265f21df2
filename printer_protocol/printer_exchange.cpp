/*
 * Carries out printer operations through the wrapper's function table. Apart from printing, each
 * operation passes a command and its timing to exchange(), which connects, drains, writes, pauses,
 * reads and disconnects; the caller then parses the reply if it needs one. PrintDocument() has its
 * own loop, as it sends a stream in blocks and reads nothing back. In both, `ok` starts from the
 * connect and can only turn false, and the disconnect is reached after later failures too; only
 * the stop-at-first-failure style returns early, on a failed connect.
 */
#include "printer_protocol/printer_exchange.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace kx72::printer {
namespace {

// Start value of a door, so the panel style, which goes on after a failed connect, has a defined
// number to hand over and not an uninitialised one.
constexpr int32_t kNoDoor = static_cast<int32_t>(0xBAD0BAD0u);
constexpr int kErrorTextSize = 256;
// Numbers of pauses after the write; at 100 ms each, 20 make 2 seconds and 15 make 1.5.
constexpr int kEjectPauses = 20;
constexpr int kUsbIdPauses = 15;
constexpr int kChequePauses = 15;
constexpr int kStripeReadPauses = 20;
constexpr int kStripeWritePauses = 10;
constexpr int kConfigurationPauses = 10;
constexpr uint32_t kChequeEnough = 8;
constexpr uint32_t kStripeReadEnough = 8;
constexpr uint32_t kStripeWriteEnough = 2;
constexpr int32_t kOpenFailed = 516;

}  // namespace

ExchangeHooks plain_hooks() {
    ExchangeHooks hooks;
    hooks.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs)); };
    hooks.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    hooks.report_error = [](const std::string&, int32_t, const std::string&) {};
    hooks.show_message = [](const std::string&, const std::string&) {};
    return hooks;
}

PrinterExchange::PrinterExchange(WrapperApi api, ExchangeHooks hooks, int read_limit_ms,
                                 ExchangeStyle style)
    : api_(api), hooks_(std::move(hooks)), read_limit_ms_(read_limit_ms), style_(style) {}

// Must run before the next wrapper call, because it asks for the latest error the wrapper stored.
// It also replaces last_status_ with that number.
void PrinterExchange::report(const char* step) {
    // The box shows what the wrapper says it stored last: the number and its text.
    char text[kErrorTextSize] = "";
    last_status_ = api_.geterrno(text, sizeof text);
    hooks_.report_error(step, last_status_, text);
}

bool PrinterExchange::read_reply(int32_t door, Reads reads, uint32_t enough, unsigned char* reply,
                                 uint32_t& received) {
    // Every read replaces the previous one; only the latest count decides. The reads
    // are bounded by the read limit in all, so a printer that never answers ends the
    // exchange with an empty result and a report.
    const auto deadline = hooks_.now() + std::chrono::milliseconds(read_limit_ms_);
    // With `enough` 8, a read of 5 bytes leads to another read; if that brings 12, the reply is
    // those 12, not 17.
    for (;;) {
        // Each read may wait only for what is left: 4000 ms into a limit of 15000, the next gets
        // 11000.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - hooks_.now()).count();
        if (left <= 0) {
            last_status_ = kTimeoutStatus;
            // Reported directly and not through report(), since no wrapper call failed at this
            // point for geterrno to describe.
            hooks_.report_error("read", kTimeoutStatus, "io timeout");
            return false;
        }
        uint32_t count = 0;
        const int32_t status = last_status_ =
            api_.read(door, reply, kReplyReadSize, &count, static_cast<int32_t>(left));
        if (status != 0) {
            // The panel shows no failed read, except the end of the bounded wait itself.
            if (!panel() || status == kTimeoutStatus) report("read");
            return false;
        }
        received = std::min<uint32_t>(count, kReplyReadSize);
        // 100 bytes pass, 101 are refused.
        if (received > static_cast<uint32_t>(kReplyBufferSize)) {
            hooks_.show_message("Reply too long: " + std::to_string(received) +
                                    " bytes received, at most " + std::to_string(kReplyBufferSize) +
                                    " expected",
                                "Error Message");
            received = 0;
            return false;
        }
        if (reads == Reads::kOne || received >= enough) return true;
    }
}

void PrinterExchange::drain_left_overs(int32_t door) {
    // A read that finds nothing within the short wait ends the drain; the wrapper keeps
    // that read going, and the reply read after the write takes it over. Failures here
    // are not reported: the reply read that follows meets the same fault and reports it.
    unsigned char discard[kReplyReadSize];
    // The cap ends the drain even if bytes keep coming: at most 64 reads of 512, or 32768 bytes.
    for (int i = 0; i < kMaxDrainReads; ++i) {
        uint32_t count = 0;
        if (api_.read(door, discard, kReplyReadSize, &count, kDrainWaitMs) != 0 || count == 0)
            return;
    }
}

bool PrinterExchange::exchange(const Bytes& command, int pauses, Reads reads, uint32_t enough,
                               Shown shown, unsigned char* reply, uint32_t& received) {
    received = 0;
    int32_t door = kNoDoor;
    int32_t status = last_status_ = api_.connect(&door, 0);
    bool ok = status == 0;
    if (!ok) {
        if (!panel() || shown.connect) report("connect");
        if (!panel()) return false;
    }
    // Must come before the write; afterwards it could throw away this command's own reply.
    if (ok && reads != Reads::kNone) drain_left_overs(door);
    uint32_t sent = 0;
    status = last_status_ =
        api_.write(door, command.data(), static_cast<int32_t>(command.size()), &sent, -1);
    const bool written = status == 0;
    if (!written) {
        ok = false;
        if (!panel()) report("write");
    }
    // After a failed write the panel still sits through the pauses and shows its box afterwards;
    // the other style has reported already and skips them.
    if (panel() || written) {
        for (int i = 0; i < pauses; ++i) hooks_.pause();
    }
    if (panel() && !written && shown.write) report("write");
    if (reads != Reads::kNone && (panel() || ok)) {
        if (!read_reply(door, reads, enough, reply, received)) ok = false;
    }
    status = last_status_ = api_.disconnect(&door);
    if (status != 0) {
        report("disconnect");
        ok = false;
    }
    return ok;
}

bool PrinterExchange::EjectDocument() {
    uint32_t received;
    // The null reply is allowed because Reads::kNone never reaches read_reply().
    return exchange(eject_command(), kEjectPauses, Reads::kNone, 0, {true, true}, nullptr,
                    received);
}

bool PrinterExchange::ReadUsbId(std::string& id) {
    unsigned char reply[kReplyReadSize];
    uint32_t received;
    id.clear();
    if (!exchange(usb_id_command(), kUsbIdPauses, Reads::kOne, 0, {false, false}, reply, received))
        return false;
    id = parse_usb_id({reply, received, sizeof reply});
    return true;
}

bool PrinterExchange::ReadCheque(std::string& codeline) {
    unsigned char reply[kReplyReadSize];
    uint32_t received;
    codeline.clear();
    if (!exchange(cheque_command(), kChequePauses, Reads::kUntilEnough, kChequeEnough,
                  {false, false}, reply, received))
        return false;
    codeline = parse_cheque({reply, received, sizeof reply});
    return true;
}

bool PrinterExchange::ReadMagneticStripe(std::string& data) {
    unsigned char reply[kReplyReadSize];
    uint32_t received;
    data.clear();
    if (!exchange(stripe_read_command(), kStripeReadPauses, Reads::kUntilEnough, kStripeReadEnough,
                  {true, false}, reply, received)) {
        return false;
    }
    const StripeRead read = parse_stripe({reply, received, sizeof reply});
    // A status 'p' to 'w' fails the read although the exchange succeeded, so last_status() is 0
    // then.
    if (!read.message.empty()) {
        hooks_.show_message(read.message, "Error Message");
        return false;
    }
    data = read.data;
    return true;
}

bool PrinterExchange::WriteMagneticStripe(const std::string& data) {
    unsigned char reply[kReplyReadSize];
    uint32_t received;
    // Success takes a reply of at least 2 bytes; its content is not looked at.
    return exchange(stripe_write_command(data), kStripeWritePauses, Reads::kUntilEnough,
                    kStripeWriteEnough, {true, false}, reply, received);
}

bool PrinterExchange::SendConfiguration(const PrinterChoices& choices) {
    uint32_t received;
    return exchange(configuration_message(choices), kConfigurationPauses, Reads::kNone, 0,
                    {true, true}, nullptr, received);
}

bool PrinterExchange::PrintDocumentFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // No wrapper call was made, so last_status_ keeps its older value.
        hooks_.report_error("open", kOpenFailed, "cannot open " + path);
        return false;
    }
    return PrintDocument(file);
}

bool PrinterExchange::PrintDocument(std::istream& data) {
    int32_t door = kNoDoor;
    int32_t status = last_status_ = api_.connect(&door, 0);
    bool ok = status == 0;
    if (!ok) {
        report("connect");
        if (!panel()) return false;
    }
    char block[kPrintBlockSize];
    uint32_t sent = 0;
    // The last block carries only the bytes that remain. The panel keeps the status of
    // each block but does not examine it: every block is sent.
    while (ok || panel()) {
        // 1100 bytes go out as 512, 512 and 76. Exactly 1024 go out as two blocks, and a third
        // read gets nothing and ends the loop.
        data.read(block, sizeof block);
        const auto size = data.gcount();
        if (size <= 0) break;
        status = last_status_ = api_.write(door, block, static_cast<int32_t>(size), &sent, -1);
        if (status != 0) {
            ok = false;
            if (!panel()) report("write");
        }
        hooks_.sleep(kPauseMs);
        if (!data) break;  // that was the end of the file
    }
    // Reaching the end of the file sets only the eof and fail bits; bad() means the stream itself
    // broke. That does not hold back the form feed, but it makes the result false.
    const bool read_to_end = !data.bad();
    if (ok || panel()) {
        const char form_feed = kFormFeed;
        status = last_status_ = api_.write(door, &form_feed, 1, &sent, -1);
        hooks_.sleep(kPauseMs);
        if (status != 0) {
            report("write");
            ok = false;
        }
    }
    status = last_status_ = api_.disconnect(&door);
    if (status != 0) {
        report("disconnect");
        ok = false;
    }
    return ok && read_to_end;
}

}  // namespace kx72::printer
