// kx72-virtual as a process: its folder, its pipes, control commands, signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/platform/unix_socket.h"
#include "common/platform/usb_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/virtual_device/daemon_process.h"
#include "virtual_device/core/pipe_wire.h"

namespace kx72::virt {
using platform::ConnectUnix;
using platform::SendAll;
namespace {

std::filesystem::path InterfaceFolder(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_directory() &&
            e.path().string().find(usb_ids::kScannerClassSuffix) != std::string::npos)
            return e.path();
    return {};
}

// One transfer each way over the pipe sockets, framed as the host does.
struct Pipes {
    int fd[4] = {-1, -1, -1, -1};
    explicit Pipes(const std::filesystem::path& itf) {
        for (int p = 0; p < 4; ++p) fd[p] = ConnectUnix((itf / wire::kPipeNames[p]).string());
    }
    ~Pipes() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    bool Write(const std::vector<uint8_t>& bytes) {
        uint8_t h[4];
        wire::PutU32(h, static_cast<uint32_t>(bytes.size()));
        if (!SendAll(fd[0], h, 4) || !SendAll(fd[0], bytes.data(), bytes.size())) return false;
        return recv(fd[0], h, 4, MSG_WAITALL) == 4 && wire::GetU32(h) == bytes.size();
    }
    std::vector<uint8_t> Read(int pipe, uint32_t max) {
        uint8_t h[4];
        wire::PutU32(h, max);
        if (!SendAll(fd[pipe], h, 4) || recv(fd[pipe], h, 4, MSG_WAITALL) != 4) return {};
        std::vector<uint8_t> data(wire::GetU32(h));
        if (!data.empty() && recv(fd[pipe], data.data(), data.size(), MSG_WAITALL) !=
                                 static_cast<ssize_t>(data.size()))
            return {};
        return data;
    }
};

const std::vector<uint8_t> kStatus = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x03};

TEST(VirtualDaemon, ServesAPrivateFolderOfPipeSocketsAndStopsCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        test::VirtualDaemon daemon(KX72_VIRTUAL_BIN, {"--model", "plus"});
        ASSERT_TRUE(daemon.ready());
        struct stat st {};
        ASSERT_EQ(stat(daemon.dir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const auto itf = InterfaceFolder(daemon.dir());
        ASSERT_FALSE(itf.empty());
        EXPECT_NE(itf.filename().string().find("&pid_0172"), std::string::npos)
            << "the Plus model's id";
        for (const char* pipe : wire::kPipeNames) {
            ASSERT_EQ(stat((itf / pipe).c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
        }
        EXPECT_EQ(daemon.StopWith(signal), 0);
        EXPECT_FALSE(std::filesystem::exists(daemon.dir()));
    }
}

TEST(VirtualDaemon, AnswersOnItsPipesAndLogsWhatItReceives) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    Pipes a(InterfaceFolder(daemon.dir())), b(InterfaceFolder(daemon.dir()));
    // Two clients one after another on their own connections.
    for (Pipes* p : {&a, &b}) {
        ASSERT_TRUE(p->Write(kStatus));
        const auto reply = p->Read(1, 16);
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_EQ(reply[2] & 1, 1);
    }
    EXPECT_NE(daemon.Control("FRAMES").find("14141b1402003f03 14141b1402003f03"),
              std::string::npos);
    std::ifstream log(daemon.log());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("received 14141b1402003f03"), std::string::npos);
}

TEST(VirtualDaemon, UnplugRemovesTheInterfaceAndPlugBringsItBack) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    EXPECT_EQ(daemon.Control("UNPLUG"), "OK unplugged");
    // The daemon drops the interface on its own thread: wait (bounded, with room for a
    // sanitizer build on a loaded machine) for it.
    for (int i = 0; i < 4000 && !InterfaceFolder(daemon.dir()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(InterfaceFolder(daemon.dir()).empty());
    EXPECT_EQ(daemon.Control("PLUG"), "OK plugged");
    for (int i = 0; i < 4000 && InterfaceFolder(daemon.dir()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(InterfaceFolder(daemon.dir()).empty());
    EXPECT_EQ(daemon.Control("bogus"), "ERR unknown command BOGUS");
    EXPECT_EQ(daemon.Control("STATUS").rfind("OK state=0 sensor=1", 0), 0u);
}

// Reads one answer line from a control connection (bounded by a receive limit).
std::string ReadLine(int fd) {
    const timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
}

// True while the daemon keeps the connection: nothing to read and no end seen.
bool StillConnected(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return poll(&probe, 1, 0) == 0;
}

// Control clients that stall (connected and silent, or half a line sent) do not hold up
// a client with a whole command; they keep their place until their idle limit.
TEST(VirtualDaemon, AStalledControlClientDoesNotHoldUpTheOthers) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const std::string control = (daemon.dir() / "control").string();
    const int half = ConnectUnix(control);
    const int mute = ConnectUnix(control);
    ASSERT_GE(half, 0);
    ASSERT_GE(mute, 0);
    ASSERT_TRUE(SendAll(half, "STAT", 4));

    const std::string status = daemon.Control("STATUS");
    EXPECT_FALSE(status.empty());
    EXPECT_NE(status.rfind("ERR", 0), 0u) << status;
    // Answered while both stalled clients were still connected.
    EXPECT_TRUE(StillConnected(half));
    EXPECT_TRUE(StillConnected(mute));

    // The half line, finished, is answered like any other.
    ASSERT_TRUE(SendAll(half, "US\n", 3));
    EXPECT_EQ(ReadLine(half), status);

    // A client that stays silent is dropped after its idle limit: it sees the end.
    char byte;
    const timeval limit{10, 0};
    setsockopt(mute, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(recv(mute, &byte, 1, 0), 0);
    close(half);
    close(mute);
}

// A line longer than any command ends that client; the daemon goes on serving.
TEST(VirtualDaemon, AnOverlongControlLineDropsOnlyItsClient) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const int flood = ConnectUnix((daemon.dir() / "control").string());
    ASSERT_GE(flood, 0);
    const std::string junk(64 * 1024, 'x');
    SendAll(flood, junk.data(), junk.size());  // may fail part way once the daemon has hung up
    char byte;
    const timeval limit{10, 0};
    setsockopt(flood, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_LE(recv(flood, &byte, 1, 0), 0);
    close(flood);
    EXPECT_FALSE(daemon.Control("STATUS").empty());
}

// Lines of up to 4096 bytes are answered; a longer one disconnects its client even when
// it arrives whole, its line end included, in one piece.
TEST(VirtualDaemon, ControlLinesOverTheLimitDisconnect) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    for (const std::size_t length : {std::size_t{4096}, std::size_t{4097}}) {
        const int client = ConnectUnix((daemon.dir() / "control").string());
        ASSERT_GE(client, 0);
        const std::string line = std::string(length, 'x') + "\n";
        ASSERT_TRUE(SendAll(client, line.data(), line.size()));
        const std::string answer = ReadLine(client);
        if (length == 4096) {
            EXPECT_EQ(answer.rfind("ERR unknown command XXX", 0), 0u) << length;
        } else {
            EXPECT_EQ(answer, "") << length;
            char byte;
            EXPECT_LE(recv(client, &byte, 1, 0), 0) << "still connected";
        }
        close(client);
    }
}

// A connection beyond the 64 clients served at once is told why before it is closed.
TEST(VirtualDaemon, AConnectionBeyondTheClientLimitIsToldWhy) {
    test::VirtualDaemon daemon(KX72_VIRTUAL_BIN);
    ASSERT_TRUE(daemon.ready());
    const std::string control = (daemon.dir() / "control").string();
    std::vector<int> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(ConnectUnix(control));
        ASSERT_GE(clients.back(), 0);
    }
    // Each of the 64 is served (so the daemon has taken them all) ...
    for (const int client : clients) {
        ASSERT_TRUE(SendAll(client, "STATUS\n", 7));
        EXPECT_EQ(ReadLine(client).rfind("OK state=", 0), 0u);
    }
    // ... and the next one hears why it is refused, then sees the end.
    const int refused = ConnectUnix(control);
    ASSERT_GE(refused, 0);
    EXPECT_EQ(ReadLine(refused), "ERR too many clients (at most 64 at a time)");
    char byte;
    EXPECT_EQ(recv(refused, &byte, 1, 0), 0);
    close(refused);
    for (const int client : clients) close(client);
}

// Under a folder others may write without the sticky bit, another user could swap the
// device folder for one of fake sockets: the daemon refuses it and says why.
TEST(VirtualDaemon, RefusesAFolderOthersCouldSwap) {
    const test::TempFolder folder("kx72-vd");
    const std::filesystem::path& root = folder.path();
    const std::filesystem::path open = root / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string cmd = std::string(KX72_VIRTUAL_BIN) + " --dir " + (open / "dev").string() +
                            " 2>" + (root / "err.txt").string();
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream err(root / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kx72-virtual: refusing --dir " + (open / "dev").string() + ": " +
                        open.string() + " may be written by other users and has no sticky bit\n");
    EXPECT_FALSE(std::filesystem::exists(open / "dev"));  // what it made is gone again
}

TEST(VirtualDaemon, RefusesAFolderItCannotOwn) {
    const test::TempFolder folder("kx72-vd");
    const std::filesystem::path& root = folder.path();
    std::filesystem::create_symlink("/tmp", root / "link");
    const std::string cmd =
        std::string(KX72_VIRTUAL_BIN) + " --dir " + (root / "link").string() + " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace kx72::virt
