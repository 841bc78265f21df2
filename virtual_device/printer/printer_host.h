// Puts a virtual printer at the end of a stream socket pair. Like a USB device, the
// printer's side of the cable outlives the host's opens: every open gets a duplicate
// of the same host end, so a reply the host has not read yet is still there after the
// host closed the device and opened it again. One thread serves the printer's end,
// started by the first open: a printer that is only looked for (the wrapper lists its
// printers while it is being loaded) starts no thread in the host's process.
//
// Ways in: `connect` (in-process), `hand_out` (sends a duplicate of the host end over a
// Unix socket connection, platform::SendDescriptor) and `PrinterSocketServer` (a
// listening socket in a device folder that hands out to every connection). The builtin
// device module (virtual_device/builtin) keeps the one in-process printer.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "virtual_device/printer/virtual_printer.h"

namespace kx72::vprinter {

class PrinterHost {
  public:
    explicit PrinterHost(std::shared_ptr<Printer> printer);
    ~PrinterHost();
    PrinterHost(const PrinterHost&) = delete;
    PrinterHost& operator=(const PrinterHost&) = delete;

    // A new descriptor for the host end (close-on-exec), or -1 when the device is unplugged.
    int connect();
    // Sends a descriptor for the host end over `connection` and closes the connection.
    void hand_out(int connection);

    // Replies wait while held (lets a test keep a read in progress as long as it likes).
    void hold_replies(bool hold);
    // The printer stops taking bytes from the host while paused (its input fills up).
    void pause_input(bool pause);
    // The device disappears: every open descriptor sees the end of the cable; new opens fail.
    void unplug();
    // The device is back (with a new cable), past the document that unplugged it.
    void plug();
    bool present() const;
    // Ends the serving thread (at unload of whoever started it).
    void stop();

    Printer& printer() { return *printer_; }

  private:
    void start_locked();
    void serve_locked();
    void stop_locked(std::unique_lock<std::mutex>& lock);
    void run(int device_fd, int wake_fd);
    bool send_reply(int device_fd, int wake_fd, const std::string& reply);

    std::shared_ptr<Printer> printer_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    bool input_paused_ = false;
    bool stopping_ = false;
    bool unplugged_ = false;
    int host_fd_ = -1;
    int device_fd_ = -1;
    int wake_fd_ = -1;
    std::thread thread_;
};

// Accepts connections on a Unix stream socket at `path` and hands each the printer.
class PrinterSocketServer {
  public:
    explicit PrinterSocketServer(PrinterHost& host) : host_(host) {}
    ~PrinterSocketServer() { stop(); }
    PrinterSocketServer(const PrinterSocketServer&) = delete;
    PrinterSocketServer& operator=(const PrinterSocketServer&) = delete;

    // Creates the socket (mode 0660) and starts accepting. False with `error` set on failure.
    bool start(const std::filesystem::path& path, std::string& error);
    // Stops accepting and removes the socket file.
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

// The default folder for printed pages.
std::filesystem::path default_print_dir();

}  // namespace kx72::vprinter
