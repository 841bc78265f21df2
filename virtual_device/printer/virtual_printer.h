// The printer side of the virtual KX72: a passbook printer with a magnetic stripe
// unit and a cheque codeline reader, answering the device's framed byte commands.
//
// The machine is fed the host's byte stream in pieces of any size (a command may
// arrive split across writes) and hands back the replies the device sends, one
// string per reply. It is thread-safe: one lock guards the whole state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "virtual_device/printer/printer_feed.h"

namespace kx72::vprinter {

// Reply layout: 14 14 1B 14, a 16-bit little-endian count of the bytes that follow,
// the payload, and a closing carriage return. The host reads the payload from the
// seventh byte on and drops the last byte.
inline constexpr std::size_t kReplyHeaderSize = 6;
inline constexpr char kReplyTrailer = '\r';
inline constexpr char kStatusGood = '0';
inline constexpr char kStatusNoDocument = 'n';  // cheque read with no cheque inserted

// Builds a reply around a payload.
std::string make_reply(const std::string& payload);

// Text lines describing a configuration message for a person ("MSRW standard: IBM 3604").
// Bytes that are not configuration commands are listed as unknown.
std::vector<std::string> decode_configuration(const std::string& message);

class Printer {
  public:
    // `print_dir` is the folder for printed pages (created with mode 0700 on the first
    // page). An existing one must be a real folder of this user (it is narrowed to
    // 0700); a link there, or someone else's folder, is refused: pages are then not
    // kept, and a line on standard error says so once.
    Printer(Feed feed, std::filesystem::path print_dir, std::string usb_id = "KX72P-VIRT-0001");

    // Takes host bytes, returns the replies they caused (possibly none).
    std::vector<std::string> receive(const void* data, std::size_t size);

    // Clears a half-received command (the host's soft reset).
    void soft_reset();

    // The current document's fault says the printer does not answer.
    bool silent() const;
    // The device has gone (a document with the "unplug" fault was reached); `plug` brings it back.
    bool unplugged() const;
    void plug();

    std::string usb_id() const;
    std::string stripe() const;
    std::size_t document_index() const;
    const std::filesystem::path& print_dir() const { return print_dir_; }
    // Every configuration byte received so far, in order.
    std::string configuration() const;
    // Files written for printed documents, oldest first.
    std::vector<std::filesystem::path> pages() const;

  private:
    enum class Step { kNeedMore, kConsumed };
    Step parse_one(std::vector<std::string>& replies);
    void run_command(const std::string& command, std::vector<std::string>& replies);
    void form_feed();
    void save_page();
    const FeedDocument* document() const;
    char stripe_fault() const;
    void reply(std::vector<std::string>& replies, const std::string& payload);

    mutable std::mutex mutex_;
    Feed feed_;
    std::filesystem::path print_dir_;
    std::string usb_id_;
    std::string pending_;  // received bytes not yet parsed
    std::string page_;     // print data of the document being printed
    std::string configuration_;
    std::string stripe_;
    bool stripe_written_ = false;  // a stripe write replaced the feed's contents
    bool eject_pending_ = false;   // the eject frame arrived; its form feed ends the document
    bool folder_refused_ = false;  // the page folder was refused (reported once)
    bool unplugged_ = false;
    std::size_t document_ = 0;
    std::vector<std::filesystem::path> pages_;
};

}  // namespace kx72::vprinter
