/*
 * Carries out the operator's printer tasks, from asking for the paper to showing what was read.
 * The passbook, cheque and document flows go on only after the person answers OK; then, like the
 * serial and setup flows, they pass a lambda to with_exchange. That helper loads the wrapper
 * library, builds a new PrinterExchange around hooks that lead back to this object, runs the
 * lambda and keeps the final status. The atomic abandoned_ flag cuts across it all: once set,
 * later waits return at once and the exchange's boxes are no longer shown.
 */
#include "printer_protocol/printer_flows.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "printer_protocol/printer_protocol_testing.h"

namespace kx72::printer {
namespace {

// Guards the hook, which may be replaced on one thread while a flow reads it on another.
std::mutex hook_mutex;
std::function<void(int)>& pause_hook() {
    static std::function<void(int)> hook;
    return hook;
}

}  // namespace

namespace testing {
void SetPauseHook(std::function<void(int ms)> hook) {
    std::lock_guard lock(hook_mutex);
    pause_hook() = std::move(hook);
}
}  // namespace testing

std::string wrapper_error_text(int32_t number, const std::string& text) {
    return "Error code :" + std::to_string(number) + " " + text;
}

PrinterFlows::PrinterFlows(WrapperLibrary& library, Operator& person, int read_limit_ms)
    : library_(library), person_(person), read_limit_ms_(read_limit_ms) {}

// The hook is copied under the lock but called after the lock is released. A hook that takes long,
// or that calls SetPauseHook itself, would otherwise block on hook_mutex.
void PrinterFlows::sleep(int ms) {
    if (abandoned_) return;
    std::function<void(int)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = pause_hook();
    }
    if (hook) {
        hook(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void PrinterFlows::pause() {
    // The window keeps handling its events on its own thread meanwhile.
    sleep(kPauseMs);
}

bool PrinterFlows::with_exchange(const std::function<void(PrinterExchange&)>& run) {
    std::string failure;
    if (!library_.Load(failure)) {
        person_.Inform(failure, kTitleWarning);
        return false;
    }
    ExchangeHooks hooks;
    // The lambdas capture this, which is sound because the exchange that holds them is a local and
    // ends before this call returns.
    hooks.pause = [this] { pause(); };
    hooks.sleep = [this](int ms) { sleep(ms); };
    hooks.report_error = [this](const std::string&, int32_t number, const std::string& text) {
        if (!abandoned_) person_.Inform(wrapper_error_text(number, text), kTitleWarning);
    };
    hooks.show_message = [this](const std::string& text, const std::string& title) {
        if (!abandoned_) person_.Inform(text, title);
    };
    PrinterExchange exchange(library_.Api(), std::move(hooks), read_limit_ms_,
                             ExchangeStyle::kOperatorPanel);
    run(exchange);
    // Must be read before the exchange goes out of scope. When the library cannot be loaded this
    // line is not reached, and last_status_ keeps the number of an earlier flow.
    last_status_ = exchange.last_status();
    return true;
}

void PrinterFlows::WritePassbook(const std::string& msrw_data) {
    person_.ClearResult(true);
    if (abandoned_ || !person_.Ask(kInsertPassbook, kTitleWaiting)) return;
    with_exchange([&](PrinterExchange& exchange) {
        exchange.WriteMagneticStripe(msrw_data);
        exchange.EjectDocument();
    });
}

void PrinterFlows::ReadPassbook() {
    person_.ClearResult(true);
    if (abandoned_ || !person_.Ask(kInsertPassbook, kTitleWaiting)) return;
    with_exchange([&](PrinterExchange& exchange) {
        std::string data;
        exchange.ReadMagneticStripe(data);
        // An empty string is the only sign of a failed read used here. The passbook is ejected in
        // both cases.
        if (data.empty()) {
            if (!abandoned_) person_.Inform(kReadingProblems, kTitleWarning);
        } else {
            person_.ShowResult(kResultStripe, data);
        }
        exchange.EjectDocument();
    });
}

void PrinterFlows::ReadCheque() {
    person_.ClearResult(true);
    if (abandoned_ || !person_.Ask(kInsertCheque, kTitleWaiting)) return;
    with_exchange([&](PrinterExchange& exchange) {
        std::string codeline;
        exchange.ReadCheque(codeline);
        person_.ShowResult(kResultCheque, codeline);
        exchange.EjectDocument();
    });
}

void PrinterFlows::ReadSerial() {
    person_.ClearResult(true);
    with_exchange([&](PrinterExchange& exchange) {
        std::string id;
        exchange.ReadUsbId(id);
        person_.ShowResult(kResultUsbId, id);
    });
}

void PrinterFlows::PrintDocument() {
    person_.ClearResult(false);
    if (abandoned_) return;
    const std::string path = person_.ChooseFile();
    if (path.empty()) return;
    person_.ClearResult(true);
    if (abandoned_ || !person_.Ask(kInsertDocument, kTitleWarning)) return;
    // A file that cannot be opened is reported before anything goes to the printer.
    std::ifstream file;
    std::error_code error;
    // On Linux a stream can open a directory and fail only when reading, so directories are ruled
    // out first. The error_code overload does not throw for a missing path; it yields false, and
    // the open then fails and is reported below.
    if (!std::filesystem::is_directory(path, error)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        person_.Inform("The file \"" + path + "\" cannot be opened.", kTitleWarning);
        return;
    }
    with_exchange([&](PrinterExchange& exchange) {
        exchange.PrintDocument(file);
        // bad() is set by a real read error, whereas reaching the end of the file sets only eofbit
        // and failbit, so a normal end shows no box.
        if (file.bad() && !abandoned_) {
            person_.Inform("The file \"" + path + "\" could not be read to its end.",
                           kTitleWarning);
        }
    });
}

void PrinterFlows::SendSetup(const PrinterChoices& choices) {
    with_exchange([&](PrinterExchange& exchange) { exchange.SendConfiguration(choices); });
}

}  // namespace kx72::printer
