// The virtual printer's command machine and feed file.
#include "virtual_device/printer/virtual_printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/bounded_run.h"
#include "virtual_device/printer/printer_feed.h"

namespace kx72::vprinter {
namespace {

namespace fs = std::filesystem;

// These four bytes open both a framed command and a reply, so ReplyLayout can build its expected
// bytes from the same constant.
const std::string kPrefix = "\x14\x14\x1B\x14";
// Adds the length as one byte and a zero byte before the command, so framed("5R") is the prefix,
// 02 00, then 35 52. The length fits only while the command is shorter than 256 bytes.
std::string framed(const std::string& command) {
    return kPrefix + static_cast<char>(command.size()) + '\0' + command;
}

class Machine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        // The folder is only cleared here, not created, so a printer starts without it unless the
        // test makes it first.
        dir_ = fs::temp_directory_path() / ("kx72_vprinter_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    Printer make(Feed feed = sample_feed()) { return Printer(std::move(feed), dir_, "ID-1"); }
    // Passes the bytes to receive() in chunks of piece bytes, the last one cut to what is left,
    // and collects the replies in order. piece must not be 0, or the loop would never advance.
    static std::vector<std::string> feed_bytes(Printer& printer, const std::string& bytes,
                                               std::size_t piece) {
        std::vector<std::string> replies;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            for (auto& reply :
                 printer.receive(bytes.data() + at, std::min(piece, bytes.size() - at)))
                replies.push_back(reply);
        }
        return replies;
    }
    fs::path dir_;
};

TEST_F(Machine, CommandsSplitAnywhereGiveTheSameReplies) {
    // The explicit length 3 keeps the zero byte, which would otherwise end the literal. The stripe
    // text "987!" follows its "<W" frame unframed, with '!' as its end mark.
    const std::string session = framed(std::string("\x1D\x00\x02", 3)) + framed("5R") +
                                framed("<W") + "987!" + framed("<R");
    // The session is 37 bytes long, so a piece of 1 cuts inside every prefix and length, while
    // 1000 delivers everything in a single call.
    for (std::size_t piece : {1u, 2u, 5u, 1000u}) {
        Printer printer = make();
        const auto replies = feed_bytes(printer, session, piece);
        ASSERT_EQ(replies.size(), 4u) << piece;
        EXPECT_EQ(replies[0], make_reply("ID-1"));
        EXPECT_EQ(replies[1], make_reply("0" + sample_feed().documents[0].codeline));
        EXPECT_EQ(replies[2], make_reply("0"));
        // The read returns "0" and then the digits written just before, without the closing '!'.
        EXPECT_EQ(replies[3], make_reply("0987"));
    }
}

TEST_F(Machine, ReplyLayout) {
    const std::string reply = make_reply("ABC");
    // The length in a reply counts the closing carriage return: "ABC" and "\r" make 4.
    EXPECT_EQ(reply, kPrefix + std::string("\x04\x00", 2) + "ABC\r");
}

TEST_F(Machine, PrintDataUpToTheFormFeedIsOnePage) {
    Printer printer = make();
    // Bytes that only look like the start of a command are printed as they are.
    const std::string page = "line 1\n\x14 text \x14\x14\x1B Z \x1B y end";
    // Pieces of 3 let the false command starts fall across calls, so bytes held back as a possible
    // prefix must still reach the page in order.
    EXPECT_TRUE(feed_bytes(printer, page + "\x0C" + "second\x0C", 3).empty());
    const auto pages = printer.pages();
    ASSERT_EQ(pages.size(), 2u);
    std::ifstream first(pages[0], std::ios::binary);
    std::stringstream text;
    text << first.rdbuf();
    EXPECT_EQ(text.str(), page);
    // "second" is 6 bytes: the form feed ends the page but is not stored in it.
    EXPECT_EQ(fs::file_size(pages[1]), 6u);
}

TEST_F(Machine, EjectMovesToTheNextDocumentAndForgetsTheWrittenStripe) {
    Printer printer = make();
    feed_bytes(printer, framed("<W") + "55!", 100);
    EXPECT_EQ(printer.stripe(), "55");
    // The command with the form feed moves the feed on from document 0 to 1. As nothing was
    // printed before it, no page file results.
    feed_bytes(printer, framed(std::string("\x07\x00", 2)) + "\x0C", 100);
    EXPECT_EQ(printer.document_index(), 1u);
    EXPECT_EQ(printer.stripe(), sample_feed().documents[1].stripe);
    EXPECT_TRUE(printer.pages().empty());
}

TEST_F(Machine, StripeFaultsAnswerWithTheirLetter) {
    for (char letter = 'p'; letter <= 'w'; ++letter) {
        Feed feed;
        feed.documents = {{"", "1234", feed_fault_named(std::string("stripe_") + letter)}};
        Printer printer = make(feed);
        const auto replies = feed_bytes(printer, framed("<R") + framed("<W") + "99!", 100);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0], make_reply(std::string(1, letter)));
        // The write is answered with the fault letter too, not with the "0" of a successful write.
        EXPECT_EQ(replies[1], make_reply(std::string(1, letter)));
        EXPECT_EQ(printer.stripe(), "1234");  // a faulty stripe keeps its contents
    }
}

TEST(PrinterFeedFault, NamesReadBackAndOtherNamesAreNone) {
    for (const char* name : {"none", "silent", "unplug", "stripe_p", "stripe_w"}) {
        EXPECT_STREQ(feed_fault_name(feed_fault_named(name)), name);
    }
    EXPECT_EQ(feed_fault_named("unplug"), FeedFault::kUnplug);
    EXPECT_EQ(stripe_fault_letter(feed_fault_named("stripe_q")), 'q');
    EXPECT_EQ(stripe_fault_letter(FeedFault::kSilent), 0);
    // Near misses: a letter past 'w', a missing letter and a wrong capital, since fault names are
    // matched with case.
    for (const char* other : {"jam", "stripe_x", "stripe_", "Silent", ""}) {
        EXPECT_EQ(feed_fault_named(other), FeedFault::kNone) << other;
    }
}

TEST_F(Machine, SilentAndUnplugFaults) {
    Feed feed;
    feed.documents = {{"1", "", FeedFault::kSilent}, {"2", "", FeedFault::kUnplug}};
    // Without looping, the feed can run out after its two documents, which the last check needs.
    feed.loop = false;
    Printer printer = make(feed);
    EXPECT_TRUE(feed_bytes(printer, framed("5R"), 100).empty());
    feed_bytes(printer, framed(std::string("\x07\x00", 2)) + "\x0C", 100);
    // Both faults give no reply, so unplugged() is what tells this one from the silent document
    // before it.
    EXPECT_TRUE(feed_bytes(printer, framed("5R"), 100).empty());
    EXPECT_TRUE(printer.unplugged());
    printer.plug();
    EXPECT_FALSE(printer.unplugged());
    // After the last document the feed is empty (LOOP=0).
    EXPECT_EQ(feed_bytes(printer, framed("5R"), 100), std::vector<std::string>{make_reply("n")});
}

TEST_F(Machine, ConfigurationIsRecordedAndDecoded) {
    Printer printer = make();
    // The displacement byte carries its sign in the top bit: 0x85 is 0x80 plus 5 and reads as -5,
    // while 0x10 reads as +16.
    const std::string message = framed(std::string("7\x02", 2)) + framed(std::string("9\x85", 2)) +
                                "\x1Bx\x01" + framed(std::string("0\x03\x10", 3)) +
                                framed(std::string("\x05\x01", 2));
    EXPECT_TRUE(feed_bytes(printer, message, 7).empty());
    const auto lines = decode_configuration(printer.configuration());
    EXPECT_EQ(lines, (std::vector<std::string>{"MSRW standard: ANSI/BURR", "MSRW displacement: -5",
                                               "Print mode: Quality",
                                               "MICR retry: 3, displacement: +16"}));
    // The decoder would list this command as unknown. Its absence from the lines above therefore
    // shows that the printer did not record it.
    EXPECT_EQ(decode_configuration(framed(std::string("\x05\x01", 2))),
              std::vector<std::string>{"unknown command: 05 01"});
}

TEST_F(Machine, FeedFile) {
    fs::create_directories(dir_);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load_feed opens it. The mixed capitals and the spaces around '=' are part of the
    // test.
    std::ofstream(dir_ / "feed.ini")
        << "; a feed\n[FEED]\nloop = 0\n[doc1]\nFRONT=a.jpg\ncodeline = <12<\n"
        << "[doc2]\nStripe=99\nFAULT=stripe_t\n[doc3]\nFAULT=jam\n";
    Feed feed;
    std::string error;
    ASSERT_TRUE(load_feed((dir_ / "feed.ini").string(), feed, error)) << error;
    EXPECT_FALSE(feed.loop);
    ASSERT_EQ(feed.documents.size(), 3u);
    EXPECT_EQ(feed.documents[0].codeline, "<12<");
    EXPECT_EQ(feed.documents[1].stripe, "99");
    EXPECT_EQ(stripe_fault_letter(feed.documents[1].fault), 't');
    EXPECT_EQ(stripe_fault_letter(feed.documents[2].fault), 0);  // a scanner fault: none here
    EXPECT_FALSE(load_feed((dir_ / "missing.ini").string(), feed, error));
    EXPECT_FALSE(error.empty());
}

// Uses lstat, so a link would report its own mode and not its target's. A failed call is recorded
// as a test failure and gives 0 from the zeroed struct.
int mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
    return int(info.st_mode);
}

// The closing form feed is what completes the page. Callers look at pages() to see whether it was
// stored.
void print_one_page(Printer& printer) {
    const std::string page = "a page\x0C";
    printer.receive(page.data(), page.size());
}

// The page folder is made private; one that is there already is used when it is this
// user's real folder (and narrowed to 0700). Pages are private too.
TEST_F(Machine, PageFolderIsPrivate) {
    // With the umask at 0, the modes checked below come from the printer itself and not from the
    // environment. The umask belongs to the whole process, so it is put back right after printing.
    const mode_t saved = ::umask(0);
    Printer fresh = make();
    print_one_page(fresh);
    ::umask(saved);
    ASSERT_EQ(fresh.pages().size(), 1u);
    EXPECT_EQ(mode_of(dir_) & 0777, 0700);
    EXPECT_EQ(mode_of(fresh.pages()[0]) & 0777, 0600);

    ASSERT_EQ(0, ::chmod(dir_.c_str(), 0755));
    Printer again = make();
    print_one_page(again);
    ASSERT_EQ(again.pages().size(), 1u);
    // Numbering goes on from the page already in the folder, although this new printer lists only
    // its own page.
    EXPECT_EQ(fs::path(again.pages()[0]).filename(), "page-0002.prn");
    EXPECT_EQ(mode_of(dir_) & 0777, 0700);
}

// A link planted at the page folder's name (to a folder of someone's, or dangling)
// is refused: nothing is written into what it points to, its permissions stay, a
// dangling one creates nothing, and the link stays.
TEST_F(Machine, ALinkAtThePageFolderIsRefused) {
    fs::create_directories(dir_);
    const fs::path target = dir_ / "someone's folder", link = dir_ / "printed";
    fs::create_directories(target);
    // Sets the mode outright because the umask affects create_directories; 0755 is then the known
    // value to compare with at the end.
    ASSERT_EQ(0, ::chmod(target.c_str(), 0755));
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a folder");
        const fs::path aimed = dangling ? dir_ / "nothing" : target;
        // Removes the link itself, not the folder it points to; on the first round there is none
        // yet and the call does nothing.
        fs::remove(link);
        fs::create_directory_symlink(aimed, link);
        Printer printer(sample_feed(), link, "ID-1");
        print_one_page(printer);
        EXPECT_TRUE(printer.pages().empty());
        EXPECT_TRUE(fs::is_symlink(link));
        if (dangling) {
            EXPECT_FALSE(fs::exists(aimed));
        } else {
            EXPECT_TRUE(fs::is_empty(target));
            // An unchanged 0755 shows that narrowing to 0700 did not reach through the link.
            EXPECT_EQ(mode_of(target) & 0777, 0755);
        }
    }
}

// Someone else's folder at the page folder's name is refused (needs root to make).
TEST_F(Machine, SomeoneElsesPageFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    fs::create_directories(dir_);
    ASSERT_EQ(0, ::chmod(dir_.c_str(), 0777));
    // The test still runs as root, which could write here anyway, so the owner is the reason left
    // for refusing.
    ASSERT_EQ(0, ::chown(dir_.c_str(), 65534, 65534));
    Printer printer = make();
    print_one_page(printer);
    EXPECT_TRUE(printer.pages().empty());
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(mode_of(dir_) & 0777, 0777);
}

// A feed that is no regular file, or too large, is refused at once, never read
// without end or waited on.
TEST_F(Machine, FeedFileMustBeABoundedRegularFile) {
    fs::create_directories(dir_);
    const fs::path fifo = dir_ / "fifo.ini", big = dir_ / "big.ini";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string text = "[doc1]\nCODELINE=<1<\n";
    // Pads a valid feed to 1048577 bytes, one over 1 MiB. The padding is a comment line, so size
    // and not content is what gets it refused.
    text.resize((1u << 20) + 1, ';');
    std::ofstream(big) << text;
    // Reading /dev/zero never reaches an end, and opening a fifo that has no writer would normally
    // block.
    for (const std::string& path : {std::string("/dev/zero"), fifo.string(), big.string()}) {
        const auto run = kx72::test::RunBounded(
            [&] {
                Feed feed;
                std::string error;
                return int(load_feed(path, feed, error));
            },
            20, 512u << 20);
        // Checked first because the value means something only if the call came back; 0 is
        // load_feed's false.
        ASSERT_TRUE(run.returned) << path << ": " << run.how;
        EXPECT_EQ(run.value, 0) << path;
    }
}

}  // namespace
}  // namespace kx72::vprinter
