// Puts a virtual printer at the end of stream sockets: each connection is served by
// a thread of its own that feeds the host's bytes to the printer and sends its replies.
// Three ways in: `connect` (a socket pair, for the in-process device), `serve` (a socket
// accepted elsewhere) and `PrinterSocketServer` (a listening Unix socket in a folder).
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "virtual_printer.h"

namespace kx72::vprinter {

class PrinterHost {
  public:
    explicit PrinterHost(std::shared_ptr<Printer> printer);
    ~PrinterHost();
    PrinterHost(const PrinterHost&) = delete;
    PrinterHost& operator=(const PrinterHost&) = delete;

    // A new connection; returns the host's end (close-on-exec), or -1 when the device
    // is unplugged or no socket could be made.
    int connect();
    // Serves an already connected socket; takes ownership of `fd`.
    void serve(int fd);

    // Replies wait while held (lets a test keep a read in progress as long as it likes).
    void hold_replies(bool hold);
    // Drops every connection and refuses new ones until `plug` (the device disappears).
    void unplug();
    void plug();
    bool present() const;
    // Ends every connection and waits for its thread.
    void stop_all();

    Printer& printer() { return *printer_; }

  private:
    struct Session {
        int fd = -1;
        int wake = -1;          // eventfd: tells the thread to stop
        bool stopping = false;  // guarded by the host's mutex
        std::atomic<bool> finished{false};
        std::thread thread;
    };
    void run(Session& session);
    bool send_reply(Session& session, const std::string& reply);
    void reap_finished();

    std::shared_ptr<Printer> printer_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    bool unplugged_ = false;
    std::list<Session> sessions_;
};

// Accepts connections on a Unix stream socket at `path` and serves them with `host`.
class PrinterSocketServer {
  public:
    explicit PrinterSocketServer(PrinterHost& host) : host_(host) {}
    ~PrinterSocketServer() { stop(); }
    PrinterSocketServer(const PrinterSocketServer&) = delete;
    PrinterSocketServer& operator=(const PrinterSocketServer&) = delete;

    // Creates the socket (mode 0660) and starts accepting. False with `error` set on failure.
    bool start(const std::filesystem::path& path, std::string& error);
    // Stops accepting and removes the socket file; open connections stay with the host.
    void stop();

  private:
    PrinterHost& host_;
    std::filesystem::path path_;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

// The name of the printer's socket in a device folder of kx72-virtual.
inline constexpr const char* kPrinterNodeName = "PRINTER";

// The in-process printer used when KX72_VIRTUAL_DEVICE is "builtin". Made on first use
// with the feed named by KX72_VIRTUAL_FEED (else the sample documents) and the print
// folder named by KX72_VIRTUAL_PRINT_DIR (else ${TMPDIR:-/tmp}/kx72-virtual-printer).
PrinterHost& builtin_printer();
// Ends the in-process printer's connections (at unload of whoever started it).
void stop_builtin_printer();

// The default folder for printed pages.
std::filesystem::path default_print_dir();

}  // namespace kx72::vprinter
