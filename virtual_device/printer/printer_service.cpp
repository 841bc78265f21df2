/*
 * Runs the virtual printer as a service of the daemon. The constructor turns the daemon's feed
 * into the printer's documents and builds the PrinterHost, which lives as long as the service,
 * while the socket server exists only between Start and Stop. Control steers that same host
 * whether or not the socket is being served.
 */
#include "virtual_device/printer/printer_service.h"

#include <algorithm>
#include <cctype>

namespace kx72::vprinter {

Feed printer_feed_from(const kx72::virt::Feed& feed) {
    if (feed.empty()) return sample_feed();
    kx72::virt::Feed copy = feed;  // the daemon's own cursor stays where it is
    Feed result;
    result.loop = feed.loop();
    // The walk is bounded by size(), so a feed that loops cannot keep it going for ever.
    for (std::size_t i = 0; i < feed.size(); ++i) {
        const kx72::virt::FeedDocument* document = copy.Next();
        if (document == nullptr) break;
        result.documents.push_back({document->Get("CODELINE"), document->Get("STRIPE"),
                                    feed_fault_named(document->Fault())});
    }
    return result;
}

PrinterService::PrinterService(const kx72::virt::Feed& feed, kx72::virt::EventLog* log,
                               std::filesystem::path print_dir)
    : log_(log),
      host_(std::make_unique<PrinterHost>(std::make_shared<Printer>(
          printer_feed_from(feed),
          print_dir.empty() ? default_print_dir() : std::move(print_dir)))) {}

PrinterService::~PrinterService() {
    Stop();
}

bool PrinterService::Start(const std::filesystem::path& device_folder, std::string* error) {
    server_ = std::make_unique<PrinterSocketServer>(*host_);
    std::string reason;
    if (!server_->start(device_folder / kPrinterNodeName, reason)) {
        if (error != nullptr) *error = reason;
        server_.reset();
        return false;
    }
    if (log_ != nullptr) {
        log_->Line("printer: serving " + (device_folder / kPrinterNodeName).string() +
                   ", pages in " + host_->printer().print_dir().string());
    }
    return true;
}

// The listener goes first: a connection accepted after the host had stopped could open the printer
// again and start a new serving thread.
void PrinterService::Stop() {
    if (server_) server_->stop();
    server_.reset();
    if (host_) host_->stop();
}

// False means only that the verb is not this service's; a bad argument returns true with the ERR
// text in reply, which must not be null. The verb must match exactly, the argument in either case:
// "unplug" works, but a trailing space gets the error.
bool PrinterService::Control(const std::string& verb, const std::string& args, std::string* reply) {
    if (verb != "PRINTER") return false;
    std::string what = args;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(what.begin(), what.end(), what.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    Printer& printer = host_->printer();
    if (what == "STATUS") {
        *reply = "OK " + std::string(host_->present() ? "present" : "unplugged") + " document " +
                 std::to_string(printer.document_index()) + " stripe \"" + printer.stripe() +
                 "\" pages " + std::to_string(printer.pages().size()) + " folder " +
                 printer.print_dir().string();
    } else if (what == "UNPLUG") {
        host_->unplug();
        *reply = "OK";
    } else if (what == "PLUG") {
        host_->plug();
        *reply = "OK";
    } else if (what == "HOLD" || what == "RELEASE") {
        host_->hold_replies(what == "HOLD");
        *reply = "OK";
    } else if (what == "CONFIG") {
        std::string text;
        for (const auto& line : decode_configuration(printer.configuration()))
            text += (text.empty() ? "" : "; ") + line;
        *reply = "OK " + text;
    } else {
        *reply = "ERR PRINTER takes STATUS, UNPLUG, PLUG, HOLD, RELEASE or CONFIG";
    }
    return true;
}

}  // namespace kx72::vprinter
