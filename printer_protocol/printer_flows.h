// The printer flows of the operator panel: Write Passbook, Read Passbook, Read CHEQUE,
// Read Serial, Print Document and the printer setup's OK. Plain classes over two small
// interfaces, the person at the panel (Operator) and the wrapper library
// (WrapperLibrary), so they run the same behind the window and in headless tests.
//
// Threads: a PrinterFlows object runs one flow at a time on the thread that calls it
// (the panel's worker thread). Every Operator call is made on that thread and returns
// once the person has answered.
#pragma once

#include <atomic>
#include <string>

#include "printer_protocol/printer_exchange.h"

namespace kx72::printer {

// The person at the panel.
class Operator {
  public:
    virtual ~Operator() = default;
    // A box with the information icon and the buttons OK and Cancel; true for OK.
    virtual bool Ask(const std::string& text, const std::string& title) = 0;
    // A box with the information icon and an OK button.
    virtual void Inform(const std::string& text, const std::string& title) = 0;
    // The file-open dialog; the chosen file, or empty when the person cancelled.
    virtual std::string ChooseFile() = 0;
    // The two result labels: captions emptied; with `transparent` also the background.
    virtual void ClearResult(bool transparent) = 0;
    // The two result labels show a result (title and value) on an opaque background.
    virtual void ShowResult(const std::string& title, const std::string& value) = 0;
};

// The printer wrapper library, loaded on first use.
class WrapperLibrary {
  public:
    virtual ~WrapperLibrary() = default;
    // Loads the library unless it is loaded. False, with `failure` naming the library
    // and the reason, when it cannot be loaded. Safe from any thread.
    virtual bool Load(std::string& failure) = 0;
    // The library's functions; only after Load returned true.
    virtual WrapperApi Api() const = 0;
    // The library's finalization export, loading the library first if it is not loaded;
    // nothing when it cannot be loaded (the panel is ending).
    virtual void Finalize() = 0;
};

// Texts of the flows' boxes.
inline constexpr const char* kTitleWaiting = "Waiting for operator";
inline constexpr const char* kTitleWarning = "Warning Message";
inline constexpr const char* kTitleStripe = "Error Message";
inline constexpr const char* kInsertPassbook = "Please! Insert passbook into the printer";
inline constexpr const char* kInsertCheque = "Please! Insert Cheque into the printer";
inline constexpr const char* kInsertDocument = "Insert Document";
inline constexpr const char* kReadingProblems = "Reading problems, Please change passbook!";
inline constexpr const char* kResultStripe = " MSRW  =  ";
inline constexpr const char* kResultCheque = "CHEQUE = ";
inline constexpr const char* kResultUsbId = "USB_ID =     ";

// "Error code :" followed by the number, a blank and the wrapper's text.
std::string wrapper_error_text(int32_t number, const std::string& text);

class PrinterFlows {
  public:
    PrinterFlows(WrapperLibrary& library, Operator& person,
                 int read_limit_ms = kDefaultReadLimitMs);

    void WritePassbook(const std::string& msrw_data);
    void ReadPassbook();
    void ReadCheque();
    void ReadSerial();
    void PrintDocument();
    // The setup dialog's OK: one write of the configuration message, 10 pauses, the
    // error boxes of connect, write and disconnect.
    void SendSetup(const PrinterChoices& choices);

    // Ends the pauses of the running flow at once and answers every further question
    // with Cancel (the panel is closing). Safe from any thread.
    void Abandon() { abandoned_ = true; }

    // The status number the latest flow kept (the window's "last status").
    int32_t last_status() const { return last_status_; }

  private:
    // A fresh exchange over the loaded library, or false after telling the person that
    // the library cannot be loaded.
    bool with_exchange(const std::function<void(PrinterExchange&)>& run);
    void pause();
    void sleep(int ms);

    WrapperLibrary& library_;
    Operator& person_;
    int read_limit_ms_;
    std::atomic<bool> abandoned_{false};
    int32_t last_status_ = 0;
};

}  // namespace kx72::printer
