// The printer exchanges of the operator application: connect a door to printer 0,
// discard what the printer still holds from earlier replies, write the whole command,
// pause, read the reply until enough bytes arrived, disconnect, parse. The wrapper is
// reached through a table of its functions (the panel fills it from the library it loads,
// the command line from the linked one); the pause, the plain sleep, the clock and the
// message boxes are injected.
//
// Two styles: the command line stops at the first failed call and reports every failure;
// the operator panel runs every step of an exchange to its end (the calls after a failed
// connect fail in turn on the "no door" value) and reports only the steps the panel shows
// for that exchange. Threads: one exchange object is used by one thread at a time; the
// hooks are called on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "include/kx72/kx72wrap.h"
#include "printer_protocol/printer_commands.h"

namespace kx72::printer {

// The wrapper functions an exchange calls, typed by the wrapper's header.
struct WrapperApi {
    decltype(&::Kx72wrap_connect) connect;
    decltype(&::Kx72wrap_disconnect) disconnect;
    decltype(&::Kx72wrap_read) read;
    decltype(&::Kx72wrap_write) write;
    decltype(&::Kx72wrap_geterrno) geterrno;
};

struct ExchangeHooks {
    // One pause: 100 ms of sleep, then the window's pending events.
    std::function<void()> pause;
    // A plain sleep without event processing (the print flow).
    std::function<void(int ms)> sleep;
    // The error box: the failing step ("connect", "write", "read", "disconnect", "open"),
    // the wrapper's number and its text.
    std::function<void(const std::string& step, int32_t number, const std::string& text)>
        report_error;
    // An information box (stripe status messages): text and title.
    std::function<void(const std::string& text, const std::string& title)> show_message;
    // Clock for the overall read limit.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

// Hooks that sleep for real and ignore the boxes (for headless use).
ExchangeHooks plain_hooks();

// How an exchange treats a failed wrapper call.
enum class ExchangeStyle {
    kStopAtFirstFailure,  // the first failure ends the exchange; every failure is reported
    kOperatorPanel,       // every step runs; failures are reported as the panel shows them
};

// The longest reply an exchange takes; a longer one is reported and refused.
inline constexpr int kReplyBufferSize = 100;
// Each read asks for one whole transfer chunk of the wrapper, so the wrapper hands over
// everything it received and a reply longer than kReplyBufferSize is seen, not cut.
inline constexpr int kReplyReadSize = 512;
// How long one read before the command's write waits for left-over bytes.
inline constexpr int kDrainWaitMs = 100;
// At most this many reads of left-over bytes before the command goes out anyway.
inline constexpr int kMaxDrainReads = 64;
inline constexpr int kPauseMs = 100;
inline constexpr int kPrintBlockSize = 512;
// How long the reads of one exchange may take in all before it gives up.
inline constexpr int kDefaultReadLimitMs = 15000;
// The wrapper's status number for a transfer that did not finish in time.
inline constexpr int32_t kTimeoutStatus = 519;

class PrinterExchange {
  public:
    PrinterExchange(WrapperApi api, ExchangeHooks hooks, int read_limit_ms = kDefaultReadLimitMs,
                    ExchangeStyle style = ExchangeStyle::kStopAtFirstFailure);

    // Each returns false (and an empty result) when a wrapper call failed, the reply did
    // not come within the read limit, the reply was longer than kReplyBufferSize (shown
    // through `show_message`), or (stripe read) the stripe unit reported a status.
    // Before writing a command whose reply is read, bytes the printer still holds (the
    // rest of an earlier reply, a reply that came after its reader gave up) are read and
    // dropped, so they are never taken for this command's reply.
    bool EjectDocument();
    bool ReadUsbId(std::string& id);
    bool ReadCheque(std::string& codeline);
    bool ReadMagneticStripe(std::string& data);
    bool WriteMagneticStripe(const std::string& data);
    bool SendConfiguration(const PrinterChoices& choices);
    bool PrintDocumentFile(const std::string& path);
    // The same with data from an open stream: blocks of 512 bytes (the last one cut to
    // what remains), each followed by a plain 100 ms sleep, then the form feed and one
    // more sleep. False also when the stream failed before its end.
    bool PrintDocument(std::istream& data);

    // The status of the latest wrapper call (after an error report: the number the
    // wrapper's geterrno returned).
    int32_t last_status() const { return last_status_; }

  private:
    enum class Reads { kNone, kOne, kUntilEnough };
    // Which failed steps the operator panel reports for one exchange (disconnect always).
    struct Shown {
        bool connect;
        bool write;
    };
    // One exchange; `reply` gets the bytes of the last read and `received` its count.
    bool exchange(const Bytes& command, int pauses, Reads reads, uint32_t enough, Shown shown,
                  unsigned char* reply, uint32_t& received);
    bool read_reply(int32_t door, Reads reads, uint32_t enough, unsigned char* reply,
                    uint32_t& received);
    void drain_left_overs(int32_t door);
    void report(const char* step);
    bool panel() const { return style_ == ExchangeStyle::kOperatorPanel; }

    WrapperApi api_;
    ExchangeHooks hooks_;
    int read_limit_ms_;
    ExchangeStyle style_;
    int32_t last_status_ = 0;
};

}  // namespace kx72::printer
