// The trust checks of device folders, their entries and the processes behind their
// sockets. Files of another user are made as root (CI runs as root): those cases are
// skipped without it.
#include "common/fileio/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform/unix_socket.h"
#include "tests/support/temp_folder.h"

namespace kx72::fileio {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;
// Has to match how the messages write an owner: the name, then the uid of kNobody in brackets.
const std::string kNobodyName = "user nobody (65534)";

class TrustedPath : public ::testing::Test {
  protected:
    void SetUp() override { root_ = temp_.path(); }

    // Makes the folder `name` under the test's folder with exactly `mode`.
    std::string Folder(const std::string& name, mode_t mode) {
        const std::string path = (root_ / name).string();
        // The umask cuts the mode given to mkdir: 0777 under 022 would become 0755, and the folder
        // would no longer be open to others. chmod sets the bits exactly. EXPECT is used because
        // ASSERT cannot return from a function with a result.
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    }

    kx72::test::TempFolder temp_{"kx72-trust"};
    fs::path root_;
};

// Compares whole messages, so that each refusal must also name the folder to blame, which may be a
// parent of the one asked about.
TEST_F(TrustedPath, FoldersOthersCouldChangeOrSwap) {
    const std::string own = Folder("own", 0700);
    const std::string open = Folder("open", 0777);
    const std::string sticky = Folder("sticky", 01777);
    struct Case {
        std::string folder;
        std::string why;  // empty: trusted
    };
    // The list is evaluated in order, after the three parents exist. Under "sticky" a child
    // passes, since the sticky bit keeps other users from renaming or removing it; under "open"
    // they could swap it. "sticky" itself is refused, because others can still add entries to it.
    const Case cases[] = {
        {own, ""},
        {Folder("own/dev", 0700), ""},
        {Folder("sticky/dev", 0700), ""},
        {Folder("open/dev", 0700), open + " may be written by other users and has no sticky bit"},
        {open, open + " may be written by other users"},
        {sticky, sticky + " may be written by other users"},
        {Folder("group", 0770), (root_ / "group").string() + " may be written by other users"},
        {(root_ / "missing").string(),
         (root_ / "missing").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(WhyUntrustedFolder(c.folder), c.why) << c.folder;
    // A link is judged by where it leads.
    fs::create_directory_symlink(open + "/dev", root_ / "link");
    // The message names the real parent, not the link or its folder.
    EXPECT_EQ(WhyUntrustedFolder((root_ / "link").string()),
              open + " may be written by other users and has no sticky bit");
    // The temporary stream is closed at the end of this statement, so the file is there for the
    // check.
    std::ofstream((root_ / "file").string()) << "x";
    EXPECT_EQ(WhyUntrustedFolder((root_ / "file").string()),
              (root_ / "file").string() + " is not a folder");
}

TEST_F(TrustedPath, FoldersAndEntriesOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const std::string theirs = Folder("theirs", 0755);
    const std::string inside = Folder("theirs/dev", 0700);
    // Only the parent changes hands: `inside` is still root's with mode 0700, yet the parent's
    // owner could replace it.
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(WhyUntrustedFolder(inside),
              theirs + " belongs to " + kNobodyName + ", not to this user or root");
    // Now both belong to nobody and the message names `inside`, so the folder itself is judged
    // before its parent.
    ASSERT_EQ(chown(inside.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(WhyUntrustedFolder(inside),
              inside + " belongs to " + kNobodyName + ", not to this user or root");

    const std::string socket = (root_ / "PIPE00").string();
    const int listener = platform::ListenUnix(socket);
    ASSERT_GE(listener, 0);
    // The same entry passes while it is root's, so the refusal below comes from the owner alone.
    EXPECT_EQ(WhyUntrustedEntry(socket), "");
    ASSERT_EQ(lchown(socket.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(WhyUntrustedEntry(socket),
              socket + " belongs to " + kNobodyName + ", not to this user or root");
    close(listener);
}

TEST_F(TrustedPath, EntriesAreNotFollowed) {
    const std::string target = Folder("target", 0700);
    fs::create_directory_symlink(target, root_ / "entry");
    EXPECT_EQ(WhyUntrustedEntry((root_ / "entry").string()),
              (root_ / "entry").string() + " is a link");
    // The target passes when named directly; the refusal above is due to the link and not to where
    // it leads.
    EXPECT_EQ(WhyUntrustedEntry(target), "");
    const std::string writable = Folder("writable", 0777);
    EXPECT_EQ(WhyUntrustedEntry(writable), writable + " may be written by other users");
}

// The peer's identity is the one it had when it began to listen: a socket file made by
// root behind which another user's process answers is still refused.
TEST_F(TrustedPath, ThePeerMustBeThisUserOrRoot) {
    const std::string own_path = (root_ / "own").string();
    const int own = platform::ListenUnix(own_path);
    ASSERT_GE(own, 0);
    // No accept is needed: a Unix stream connection completes once it is in the listener's queue.
    const int to_own = platform::ConnectUnix(own_path);
    ASSERT_GE(to_own, 0);
    EXPECT_EQ(WhyUntrustedPeer(to_own, own_path), "");
    close(to_own);
    close(own);

    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = (root_ / "theirs").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Done with bare calls because the user has to change between bind and listen: bind as
        // root makes root's file, and listen as nobody sets the identity that the peer check sees.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        // The group goes first, since after setuid the process may no longer change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || listen(fd, 1) != 0) _exit(3);
        char byte = 1;
        // Tells the parent that the socket is listening; connecting earlier could be refused.
        if (write(ready[1], &byte, 1) != 1) _exit(4);
        const int connection = accept(fd, nullptr, nullptr);
        _exit(connection >= 0 ? 0 : 5);
    }
    // With this copy closed, a child that exits early makes the read below return 0 instead of
    // blocking.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(WhyUntrustedEntry(path), "");  // the file is root's
    const int to_theirs = platform::ConnectUnix(path);
    ASSERT_GE(to_theirs, 0);
    EXPECT_EQ(WhyUntrustedPeer(to_theirs, path), "the process serving " + path + " runs as " +
                                                     kNobodyName + ", not as this user or root");
    close(to_theirs);
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 means that the child accepted the connection; 2 to 5 tell which step failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kx72::fileio
