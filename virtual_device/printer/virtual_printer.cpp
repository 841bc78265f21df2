/*
 * Simulates the printer's end of the byte stream. receive appends what arrived to pending_ and
 * calls parse_one until the rest is incomplete; parse_one cuts off one frame, print mode command,
 * form feed or run of print data at a time. Frames go to run_command, which answers or changes
 * state. Print data gathers in page_ until form_feed has save_page write it out and, after an
 * eject frame, moves on to the next document. Public methods that touch changing state take
 * mutex_; the private ones rely on their caller holding it, since the mutex is not recursive.
 */
#include "virtual_device/printer/virtual_printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kx72::vprinter {
namespace {

constexpr char kPrefix[] = {0x14, 0x14, 0x1B, 0x14};
constexpr std::size_t kPrefixSize = sizeof kPrefix;
constexpr char kEscape = 0x1B;
constexpr char kFormFeed = 0x0C;
constexpr char kStripeEnd = '!';
constexpr std::size_t kMaxCommandCount = 64;      // a larger count is not a frame
constexpr std::size_t kMaxStripeData = 4096;      // a stripe write without its '!'
constexpr std::size_t kMaxPageBytes = 16u << 20;  // print data kept per document

// A setting whose single argument byte picks a text. Commands 6, 9 and 0 carry numbers instead and
// are handled apart in describe_setting.
struct Setting {
    char command;
    const char* name;
    std::vector<const char*> values;  // indexed by the value byte
};

const std::vector<Setting>& settings() {
    static const std::vector<Setting> table = {
        {'7', "MSRW standard", {"IBM 3604", "DIN ISO", "ANSI/BURR"}},
        {'4', "MSRW density", {"161 bpi", "210 bpi"}},
        {':', "MSRW sentinel", {"F", "C"}},
        {'8', "MSRW duplicate", {"No", "Yes"}},
        {';', "MSRW double field check", {"No", "Yes"}},
        {'3', "MICR standard", {"CMC7 AlfaNum", "E13B", "CMC7 Num"}},
        {'1', "MICR space detection", {"OFF", "ON"}},
        {'2', "MICR auto eject", {"OFF", "ON"}},
    };
    return table;
}

// The top bit is the sign and the low seven bits the size: 5 gives "+5", 130 gives "-2".
std::string displacement_text(unsigned char value) {
    return value >= 128 ? "-" + std::to_string(value - 128) : "+" + std::to_string(value);
}

std::string hex(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// `at` must not lie past the end, or the unsigned subtraction wraps round.
bool starts_with_prefix(const std::string& bytes, std::size_t at) {
    return bytes.size() - at >= kPrefixSize &&
           bytes.compare(at, kPrefixSize, kPrefix, kPrefixSize) == 0;
}

// True when the bytes from `at` to the end are the cut-off start of a prefix or of ESC 'x' n.
bool could_be_command_start(const std::string& bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    if (bytes[at] == kEscape) return left < 2;
    return left < kPrefixSize && bytes.compare(at, left, kPrefix, left) == 0;
}

// Gives an empty string for an unknown command or a wrong number of arguments, and
// decode_configuration then shows the bytes in hex. A known command with a value beyond its table
// keeps its name, as in "MICR standard: value 7".
std::string describe_setting(char command, const std::string& arguments) {
    for (const auto& setting : settings()) {
        if (setting.command != command || arguments.size() != 1) continue;
        const auto value = static_cast<unsigned char>(arguments[0]);
        if (value < setting.values.size())
            return std::string(setting.name) + ": " + setting.values[value];
        return std::string(setting.name) + ": value " + std::to_string(value);
    }
    if (command == '6' && arguments.size() == 1)
        return "MSRW retry: " + std::to_string(static_cast<unsigned char>(arguments[0]));
    if (command == '9' && arguments.size() == 1)
        return "MSRW displacement: " + displacement_text(static_cast<unsigned char>(arguments[0]));
    if (command == '0' && arguments.size() == 2)
        return "MICR retry: " + std::to_string(static_cast<unsigned char>(arguments[0])) +
               ", displacement: " + displacement_text(static_cast<unsigned char>(arguments[1]));
    return {};
}

// Must list every command describe_setting knows: run_command stores only these, so one missing
// here would not show up in the decoded configuration. Only the first byte is tested, so a frame
// with a wrong argument count is stored too and listed as unknown.
bool is_configuration(char command) {
    return std::string_view("74:8;312690").find(command) != std::string_view::npos;
}

}  // namespace

std::string make_reply(const std::string& payload) {
    std::string reply(kPrefix, kPrefixSize);
    // The count includes the trailer but not the header: payload "0" gives count 2 and the bytes
    // 14 14 1B 14 02 00 30 0D.
    const std::size_t count = payload.size() + 1;
    reply += static_cast<char>(count & 0xFF);
    reply += static_cast<char>((count >> 8) & 0xFF);
    reply += payload;
    reply += kReplyTrailer;
    return reply;
}

// Reads back what run_command and parse_one stored in configuration_. For example, 14 14 1B 14 02
// 00 37 01 has count 2, command '7' and argument 1, which gives "MSRW standard: DIN ISO" and moves
// on by eight bytes.
std::vector<std::string> decode_configuration(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < message.size()) {
        if (starts_with_prefix(message, at) && message.size() - at >= kPrefixSize + 2) {
            const std::size_t count = static_cast<unsigned char>(message[at + 4]) |
                                      static_cast<unsigned char>(message[at + 5]) << 8;
            if (count >= 1 && message.size() - at >= kPrefixSize + 2 + count) {
                const std::string command = message.substr(at + kPrefixSize + 2, count);
                std::string text = describe_setting(command[0], command.substr(1));
                lines.push_back(text.empty() ? "unknown command: " + hex(command) : text);
                at += kPrefixSize + 2 + count;
                continue;
            }
        }
        if (message.size() - at >= 3 && message[at] == kEscape && message[at + 1] == 'x') {
            const auto mode = static_cast<unsigned char>(message[at + 2]);
            lines.push_back(std::string("Print mode: ") + (mode == 0 ? "Draft"
                                                           : mode == 1
                                                               ? "Quality"
                                                               : "value " + std::to_string(mode)));
            at += 3;
            continue;
        }
        // Nothing marks where a next command would begin, so the rest becomes one line and
        // decoding ends.
        lines.push_back("unknown bytes: " + hex(message.substr(at)));
        break;
    }
    return lines;
}

Printer::Printer(Feed feed, std::filesystem::path print_dir, std::string usb_id)
    : feed_(std::move(feed)), print_dir_(std::move(print_dir)), usb_id_(std::move(usb_id)) {}

// document_ only counts up and is not wrapped itself. With three documents and document_ at 4, a
// looping feed gives the second document and any other feed gives null, as if nothing were
// inserted. The pointer stays valid because feed_ does not change after construction.
const FeedDocument* Printer::document() const {
    if (feed_.documents.empty()) return nullptr;
    if (!feed_.loop && document_ >= feed_.documents.size()) return nullptr;
    return &feed_.documents[document_ % feed_.documents.size()];
}

char Printer::stripe_fault() const {
    const FeedDocument* doc = document();
    return doc == nullptr ? 0 : stripe_fault_letter(doc->fault);
}

// Takes the lock itself, so receive, which already holds it, repeats the test instead of calling
// this.
bool Printer::silent() const {
    std::lock_guard lock(mutex_);
    const FeedDocument* doc = document();
    return doc != nullptr && doc->fault == FeedFault::kSilent;
}

bool Printer::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

// Without the step forward the same document would still be current, and the next frame would pull
// the plug again.
void Printer::plug() {
    std::lock_guard lock(mutex_);
    unplugged_ = false;
    // The document that pulled the plug has gone with it.
    ++document_;
    stripe_written_ = false;
}

std::string Printer::usb_id() const {
    return usb_id_;
}

// A stripe written by the host hides the feed's stripe until the document changes.
std::string Printer::stripe() const {
    std::lock_guard lock(mutex_);
    if (stripe_written_) return stripe_;
    const FeedDocument* doc = document();
    return doc == nullptr ? std::string() : doc->stripe;
}

std::size_t Printer::document_index() const {
    std::lock_guard lock(mutex_);
    return document_;
}

std::string Printer::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// Returns a copy made under the lock, so the caller can go through it while receive adds pages.
std::vector<std::filesystem::path> Printer::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

// Drops the unparsed bytes and a waiting eject. Print data already in page_, the written stripe
// and the stored configuration stay.
void Printer::soft_reset() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    eject_pending_ = false;
}

std::vector<std::string> Printer::receive(const void* data, std::size_t size) {
    std::vector<std::string> replies;
    std::lock_guard lock(mutex_);
    if (unplugged_) return replies;
    pending_.append(static_cast<const char*>(data), size);
    // Stops when a command is incomplete, leaving its bytes for the next call, or when a command
    // unplugs the printer.
    while (!pending_.empty() && !unplugged_ && parse_one(replies) == Step::kConsumed) {
    }
    // A silent printer still carries out its commands; only the replies are thrown away. The
    // document that counts is the one current after parsing.
    const FeedDocument* doc = document();
    if (doc != nullptr && doc->fault == FeedFault::kSilent) replies.clear();
    return replies;
}

// Needs a non-empty pending_. kConsumed means at least one byte was removed, which is what lets
// the loop in receive end; kNeedMore leaves pending_ untouched.
Printer::Step Printer::parse_one(std::vector<std::string>& replies) {
    if (starts_with_prefix(pending_, 0)) {
        if (pending_.size() < kPrefixSize + 2) return Step::kNeedMore;
        const std::size_t count =
            static_cast<unsigned char>(pending_[4]) | static_cast<unsigned char>(pending_[5]) << 8;
        // A count of 65 or more would otherwise hold back the stream while waiting for bytes that
        // may not come. Only the prefix goes to the page; the two count bytes stay and are parsed
        // on the next turn.
        if (count == 0 || count > kMaxCommandCount) {
            // Not a frame the printer knows: the bytes are printed.
            page_ += pending_.substr(0, kPrefixSize);
            pending_.erase(0, kPrefixSize);
            return Step::kConsumed;
        }
        if (pending_.size() < kPrefixSize + 2 + count) return Step::kNeedMore;
        std::string command = pending_.substr(kPrefixSize + 2, count);
        std::size_t used = kPrefixSize + 2 + count;
        // The count covers just the two letters here. For count 2, "<W" and then "123!", used
        // starts at 8, the '!' is found at 11, the command becomes "<W123" and 12 bytes are
        // removed.
        if (command == "<W") {
            // The stripe data and its '!' follow the two counted bytes.
            const auto end = pending_.find(kStripeEnd, used);
            if (end == std::string::npos) {
                if (pending_.size() - used <= kMaxStripeData) return Step::kNeedMore;
                // Only the frame itself is removed; the data after it stays in pending_ and is
                // parsed afresh.
                pending_.erase(0, used);  // no terminator in sight: give the write up
                return Step::kConsumed;
            }
            command += pending_.substr(used, end - used);
            used = end + 1;
        }
        pending_.erase(0, used);
        run_command(command, replies);
        return Step::kConsumed;
    }
    if (pending_[0] == kEscape && pending_.size() >= 2 && pending_[1] == 'x') {
        if (pending_.size() < 3) return Step::kNeedMore;
        // Kept raw, without a frame, which is the form decode_configuration expects for the print
        // mode.
        configuration_ += pending_.substr(0, 3);
        pending_.erase(0, 3);
        return Step::kConsumed;
    }
    if (pending_[0] == kFormFeed) {
        pending_.erase(0, 1);
        form_feed();
        return Step::kConsumed;
    }
    // A command start cut off at the end of what arrived: wait for the rest.
    if (could_be_command_start(pending_, 0)) return Step::kNeedMore;
    // Print data: everything up to the next byte that may start a command.
    std::size_t end = pending_.size();
    // Each search narrows the window, so end lands on the earliest stop byte: "AB", form feed, "C"
    // gives 2. Byte 0 is skipped because the tests above ruled it out as a command start, so at
    // least one byte is always taken. In 14 14 14 1B 14 the first 14 is printed and the other four
    // are then seen as a prefix.
    for (const char stop : {kFormFeed, kPrefix[0], kEscape}) {
        const void* found = std::memchr(pending_.data() + 1, stop, end - 1);
        if (found != nullptr)
            end = static_cast<std::size_t>(static_cast<const char*>(found) - pending_.data());
    }
    // Data beyond the limit is dropped but still consumed, so the commands behind it are carried
    // out.
    if (page_.size() < kMaxPageBytes)
        page_.append(pending_, 0, std::min(end, kMaxPageBytes - page_.size()));
    pending_.erase(0, end);
    return Step::kConsumed;
}

void Printer::reply(std::vector<std::string>& replies, const std::string& payload) {
    replies.push_back(make_reply(payload));
}

void Printer::run_command(const std::string& command, std::vector<std::string>& replies) {
    const FeedDocument* doc = document();
    // Any frame, even an unknown one, sets off the unplug fault and gets no reply. Print data,
    // form feeds and the print mode command do not come through here and leave the printer plugged
    // in.
    if (doc != nullptr && doc->fault == FeedFault::kUnplug) {
        unplugged_ = true;
        return;
    }
    const char fault = stripe_fault();
    // The length is given because a string built from the literal alone would end at the zero
    // byte.
    if (command == std::string("\x07\x00", 2)) {
        eject_pending_ = true;
    } else if (command == std::string("\x1D\x00\x02", 3)) {
        reply(replies, usb_id_);
    } else if (command == "5R") {
        if (doc == nullptr) {
            reply(replies, std::string(1, kStatusNoDocument));
        } else {
            reply(replies, kStatusGood + doc->codeline);
        }
    } else if (command == "<R") {
        // A fault answers with its letter alone. With no document there is no fault, so the reply
        // is the good status with the written stripe, or with nothing after it.
        if (fault != 0) {
            reply(replies, std::string(1, fault));
        } else {
            reply(replies, kStatusGood + (stripe_written_ ? stripe_
                                          : doc           ? doc->stripe
                                                          : std::string()));
        }
    } else if (command.compare(0, 2, "<W") == 0 && command.size() >= 2) {
        // A faulty write leaves the earlier stripe contents as they were.
        if (fault == 0) {
            stripe_ = command.substr(2);
            stripe_written_ = true;
        }
        reply(replies, std::string(1, fault != 0 ? fault : kStatusGood));
    } else if (!command.empty() && is_configuration(command[0])) {
        // Rebuilds the frame as it came in. One count byte is enough, with the high byte zero,
        // because parse_one lets no configuration command past 64 bytes.
        configuration_ += std::string(kPrefix, kPrefixSize);
        configuration_ += static_cast<char>(command.size());
        configuration_ += '\0';
        configuration_ += command;
    }
    // Anything else is a command this printer does not know: it is ignored.
}

// A plain form feed ends a page, an announced one ends the document. Data, form feed, eject frame,
// form feed therefore writes one file and moves document_ on by one.
void Printer::form_feed() {
    if (eject_pending_) {
        eject_pending_ = false;
        // A document that was only read, not printed on, leaves no file.
        if (!page_.empty()) save_page();
        ++document_;
        stripe_written_ = false;
        return;
    }
    save_page();
}

namespace {

// Opens the folder for printed pages, making it (mode 0700) when missing. A folder
// that is there already must be a real folder, not a link, and this user's; it is
// then narrowed to 0700. -1 when refused: the folder may sit in a shared place such
// as /tmp, where someone else could have prepared it.
int open_page_folder(std::filesystem::path dir) {
    if (!dir.has_filename()) dir = dir.parent_path();  // "a/b/" would follow a link at b
    if (dir.empty()) return -1;
    std::error_code ignored;
    // Errors can be ignored here: if the parent is still missing, the mkdir below fails and the
    // folder is refused.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ignored);
    // An existing entry is accepted for now; its type and owner are checked once it is open.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // The checks and the mode change go through the descriptor, not the path, so they concern the
    // very folder that save_page then creates files in, even if the path is swapped meanwhile. The
    // caller closes the descriptor.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void Printer::save_page() {
    const int folder = open_page_folder(print_dir_);
    if (folder < 0) {
        if (!folder_refused_)
            std::fprintf(stderr,
                         "kx72 virtual printer: %s is not a folder of this user (a link, or "
                         "someone else's); printed pages are not kept\n",
                         print_dir_.c_str());
        // Silences only the message; the folder is tried again for each page.
        folder_refused_ = true;
        // Cleared although nothing was written, or this data would run into the next page.
        page_.clear();
        return;
    }
    // Never overwrite a page of an earlier run: take the first free number.
    for (unsigned number = static_cast<unsigned>(pages_.size()) + 1; number < 1000000; ++number) {
        // The search starts after the pages of this run. If page-0001 and page-0002 remain from an
        // earlier run, the first page tries 1 and 2 and becomes page-0003; the next one starts at
        // 2.
        char name[32];
        std::snprintf(name, sizeof name, "page-%04u.prn", number);
        const int fd =
            ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // O_EXCL makes the test for a free name and the creation one step. Any error other
            // than a taken name would likely recur for other numbers, so the page is given up.
            if (errno == EEXIST) continue;
            break;
        }
        // write may take only part of the data, so the loop goes on from where it stopped.
        std::size_t done = 0;
        while (done < page_.size()) {
            const ssize_t n = ::write(fd, page_.data() + done, page_.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        pages_.push_back(print_dir_ / name);
        break;
    }
    ::close(folder);
    page_.clear();
}

}  // namespace kx72::vprinter
