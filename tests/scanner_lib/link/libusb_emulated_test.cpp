// The libusb backend end to end: the transport, the command set and the exports over
// real libusb, against a KX72 on an emulated USB bus answered by the virtual scanner
// (tests/usb_emulation). Runs under umockdev-wrapper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/usb_ids.h"
#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/link/link_testing.h"
#include "scanner_lib/link/scanner_commands.h"
#include "scanner_lib/link/transport.h"
#include "scanner_lib/link/transport_backend.h"
#include "tests/scanner_lib/engine/trace_capture.h"
#include "tests/usb_emulation/emulated_usb.h"
#include "virtual_device/scanner/virtual_scanner.h"

namespace kx72 {
namespace {

// Runs transport, commands and exports over real libusb, against an emulated bus on which a
// virtual scanner of this process answers. A test plugs its devices in first and loads the backend
// afterwards, because the backend enumerates at load. Requests then travel through libusb and the
// emulated device to `base` or `plus`, the same objects on which the tests set faults, queue data
// and count frames. KX72_VIRTUAL_DEVICE has to be unset, or the load would choose a virtual device
// instead of libusb.
constexpr uint8_t kStatusFrame[] = {0x14, 0x14, 0x1B, 0x14, 0x02, 0x00, 0x3F, 0x03};

class LibusbEmulated : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::EmulatedUsb::Preloaded()) << "run under umockdev-wrapper";
        unsetenv("KX72_VIRTUAL_DEVICE");
        usb = std::make_unique<test::EmulatedUsb>();
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = "/tmp/kx72_libusb_emulated_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override {
        kxClose();
        KXLIB_Close();
        LoadSetupApi(-1);
        link::testing::SetWaits(0, 0);
        // The bus goes only after the backend has been unloaded, so libusb no longer uses it.
        usb.reset();
        const std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Loads the libusb backend afresh (it enumerates what is plugged in now).
    void LoadLibusb() {
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        ASSERT_EQ(LoadSetupApi(0), 1);
        // Makes sure that the tests really run over libusb. A failed assertion here ends only this
        // helper, not the test.
        ASSERT_STREQ(link::testing::BackendName(), "libusb");
    }
    // A settings file that keeps the scans' files in the test folder.
    std::string Settings() {
        const std::string path = dir + "/kx72lib.ini";
        std::ofstream ini(path);
        // The expected image size in the scan test is worked out from DPI=200.
        ini << "[IMAGE]\nFRONT=2\nREAR=2\nDPI=200\nCOLOURS=0\nCUT=15\nDIRECTORY=" << dir
            << "\n[TIMEOUTS]\nWAITINGDOCUMENTDONE=20000\n";
        return path;
    }
    // Sends a status frame and reads the reply through the transport: the bytes
    // received (all `length` of them, zeros after a short reply), or empty on failure.
    static std::vector<uint8_t> StatusExchange(uint32_t length = 16) {
        // The fill makes zeros after a short reply visible as the transport's work.
        std::vector<uint8_t> reply(length, 0xEE);
        if (KXLIB_Write(kStatusFrame, sizeof kStatusFrame) != 1) return {};
        if (KXLIB_Read(reply.data(), length) != 1) return {};
        return reply;
    }

    // Members are destroyed in reverse order, so the scanners below would go before the bus that
    // calls on them. TearDown therefore resets this pointer itself.
    std::unique_ptr<test::EmulatedUsb> usb;
    std::string dir;
    // Neither scanner is on the bus until a test adds it. Both outlive any single bus, so the same
    // object can be plugged into one bus after another.
    virt::VirtualScanner base{virt::ScannerModel{}, virt::Feed{}};
    virt::VirtualScanner plus{virt::ScannerModel{true, true}, virt::Feed{}};
};

TEST_F(LibusbEmulated, FindKXDeviceThroughLibusbEnumeration) {
    struct Case {
        const char* name;
        bool foreign, base, plus;
        int result;
        uint8_t plus_flag;
    };
    const Case cases[] = {
        {"nothing plugged", false, false, false, KX_ERR_DEVICE_NOT_FOUND, 0},
        {"a foreign device only", true, false, false, KX_ERR_DEVICE_NOT_FOUND, 0},
        {"base", false, true, false, KXLIB_OK, 0},
        {"Plus", false, false, true, KXLIB_OK, 1},
        {"base beside a foreign device", true, true, false, KXLIB_OK, 0},
        {"Plus beside a foreign device", true, false, true, KXLIB_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxClose();
        LoadSetupApi(-1);
        // Assigning directly would build the new bed before the old one is destroyed, and two
        // would exist for a moment.
        usb.reset();  // one test bed at a time
        usb = std::make_unique<test::EmulatedUsb>();
        if (c.foreign) usb->AddForeignDevice(1);
        if (c.base) usb->AddScanner(&base, usb_ids::kScannerBase, 2);
        if (c.plus) usb->AddScanner(&plus, usb_ids::kScannerPlus, 3);
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        EXPECT_EQ(kxInit(0, nullptr), c.result);
        EXPECT_STREQ(link::testing::BackendName(), "libusb");
        // The flag is compared only when a scanner was found.
        if (c.result == KXLIB_OK) {
            EXPECT_EQ(PlusFlag(), c.plus_flag);
        }
    }
}

TEST_F(LibusbEmulated, SessionStatusResetEjectAndAWholeScanWithItsCodeline) {
    usb->AddForeignDevice(1);
    usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    // Unloads the backend, so that kxInit enumerates the devices just plugged in.
    LoadSetupApi(-1);
    ASSERT_EQ(kxInit(0, Settings().c_str()), KXLIB_OK);

    char status[16] = {};
    ASSERT_EQ(kxGetStatus(2, status, sizeof status), KXLIB_OK);
    EXPECT_EQ(status[0], 0x03) << "a status record";
    EXPECT_EQ(kxReset(0), KXLIB_OK);

    // kxInit, the status request and the reset have already sent frames, so only the growth is
    // compared.
    const auto frames_before = base.frames().size();
    char codeline[128] = {};
    unsigned length = sizeof codeline;
    const int id = kxScan(0, 2, 5000, codeline, &length);  // font 2: E13B
    ASSERT_GT(id, 0) << "a document id";
    EXPECT_NE(std::string(codeline).find("021000021"), std::string::npos) << codeline;
    EXPECT_NE(std::string(codeline).find("123456789"), std::string::npos) << codeline;
    EXPECT_EQ(kxEject(0, 1, 0), KXLIB_OK);
    EXPECT_GT(base.frames().size(), frames_before + 3) << "the frames went over the bus";

    // The front of a 175 x 80 mm cheque at 200 dpi, downloaded through libusb.
    int bits = 0, height = 0, size = 0;
    // Called without a buffer to learn how much room the image needs.
    ASSERT_EQ(kxGetBuffer(id, 0x44, &bits, &height, &size, nullptr), KXLIB_OK);
    std::vector<char> image(static_cast<std::size_t>(size));
    // `size` changes its meaning here: it gave the room for the image before, and now holds the
    // width in pixels.
    ASSERT_EQ(kxGetBuffer(id, 0x41, &bits, &height, &size, image.data()), KXLIB_OK);
    EXPECT_EQ(bits, 8);
    // 175 mm at 200 dpi is 175 * 200 / 25.4, about 1378 pixels, and 80 mm is about 630. The
    // tolerance of 12 pixels is about 1.5 mm.
    EXPECT_NEAR(size, 175 * 200 / 25.4, 12) << "width in pixels";
    EXPECT_NEAR(height, 80 * 200 / 25.4, 12);
    kxFree(id);
}

TEST_F(LibusbEmulated, AShortReplyIsTakenWithZerosAfterIt) {
    usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    LoadLibusb();
    ASSERT_EQ(KXLIB_Open(), 1);
    // Control() answers with text; rfind("OK", 0) gives 0 only if that text starts with OK.
    ASSERT_EQ(base.Control("FAULT", "shortreply").rfind("OK", 0), 0u);
    const std::vector<uint8_t> reply = StatusExchange();
    ASSERT_EQ(reply.size(), 16u) << "a short reply is not a failure";
    EXPECT_EQ(reply[0], 0x03);
    // Eight bytes came over the bus. The other eight were 0xEE before the read.
    for (std::size_t i = 8; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0) << i;
}

TEST_F(LibusbEmulated, AReplyThatNeverComesEndsAtTheTimeLimitAndIsCancelled) {
    usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    LoadLibusb();
    ASSERT_EQ(KXLIB_Open(), 1);
    link::testing::SetWaits(300, 300);
    ASSERT_EQ(base.Control("FAULT", "deadpipe").rfind("OK", 0), 0u);
    // Taken just before the request, so that exactly one cancelled transfer can be charged to it.
    const int discarded = usb->discarded();
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KX_ERR_READ);
    EXPECT_EQ(usb->discarded(), discarded + 1) << "libusb took the request back from the device";
    // The device answers again: the next request gets its own reply, not a late one.
    ASSERT_EQ(base.Control("FAULT", "none").rfind("OK", 0), 0u);
    uint8_t inquiry[100] = {};
    // Two different requests follow each other: had an old reply stayed queued, each answer would
    // come one request late and the status would not start with 0x03.
    ASSERT_EQ(CMD_Inquiry(reinterpret_cast<char*>(inquiry), sizeof inquiry), KXLIB_OK);
    const std::vector<uint8_t> reply = StatusExchange();
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply[0], 0x03);
}

TEST_F(LibusbEmulated, UnplugInTheMiddleOfAnImageThenPlugAgain) {
    const std::string where = usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    LoadLibusb();
    ASSERT_EQ(KXLIB_Open(), 1);
    // One chunk of the front image is there; the second never comes before the unplug.
    base.QueueImageData(2, std::vector<uint8_t>(kChunkBytes, 0x5A));
    // Room for three chunks while only one is queued, so the download has to block on the second.
    std::vector<uint8_t> image(3 * kChunkBytes, 0xEE);
    int result = -1;
    // The download blocks, so it needs its own thread while this one pulls the plug. `result` is
    // read only after the join.
    std::thread download([&] { result = KXLIB_ReadImage(image.data(), 3 * kChunkBytes); });
    // Waiting for the pending read puts the unplug in the middle of the image, after the first
    // chunk and not before it.
    ASSERT_TRUE(usb->AwaitPendingRead(2, 5000)) << "the second chunk is asked for";
    usb->Unplug(where);
    download.join();
    EXPECT_EQ(result, 0) << "the download fails";
    EXPECT_EQ(image[0], 0x5A) << "the first chunk came";
    // The failure is already in sending the frame, so the code is the write error and not the read
    // error of a silent device.
    EXPECT_EQ(CMD_GetStatus(nullptr, 0), KX_ERR_WRITE) << "no device any more";
    KXLIB_Close();
    link::testing::SetWaits(0, 300);
    EXPECT_EQ(KXLIB_Open(), -1) << "nothing to open while unplugged";

    // The virtual scanner and its place on the bus are plugged in separately. Both have to be back
    // before the backend is loaded again to enumerate.
    base.Control("PLUG", "");
    usb->Replug(where);
    LoadLibusb();
    ASSERT_EQ(KXLIB_Open(), 1) << "found again after the plug";
    const std::vector<uint8_t> reply = StatusExchange();
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply[0], 0x03);
}

TEST_F(LibusbEmulated, APermissionDeniedNodePointsToTheUdevRule) {
    const std::string where = usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    usb->DenyAccess(where);
    // Root opens any node: the open is tried by a child that has given up root, with
    // its trace where it may write.
    const std::string trace_path = "/tmp/kx72_libusb_denied_" + std::to_string(getpid()) + ".log";
    // Assertions made in the child would not reach the parent's report, so the outcome travels as
    // an exit code. The child leaves through _exit, which runs no destructors and no TearDown, so
    // the bus stays up for the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is given up first, since a process that is no longer root may not change it.
        // Without root at the start there is nothing to drop.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // Created after root was dropped, so the child owns the folder and can write its locks
        // there.
        char locks[] = "/tmp/kx72_libusb_denied_locks_XXXXXX";  // a lock folder of its own
        if (mkdtemp(locks) == nullptr) _exit(3);
        setenv("KX72_LOCK_DIR", locks, 1);
        const std::string remove_locks = std::string("rm -rf '") + locks + "'";
        kxTraceSet(5, 12, 100, trace_path.c_str());
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        if (LoadSetupApi(0) != 1) _exit(4);
        const int opened = KXLIB_Open();
        // Setting the trace again reopens the log, which writes out what it holds before the file
        // is read below.
        kxTraceSet(5, 0, 100, trace_path.c_str());
        // Done before the checks, so that the exits below leave no lock folder behind.
        if (std::system(remove_locks.c_str()) != 0) _exit(3);
        std::ifstream in(trace_path);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (opened != -1) _exit(5);
        if (text.find("No permission to open the scanner") == std::string::npos) {
            std::fprintf(stderr, "%s", text.c_str());
            _exit(6);
        }
        if (text.find("udev rule 70-kx72.rules") == std::string::npos) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    unlink(trace_path.c_str());
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "3 no drop of root, 4 no backend, 5 opened, 6/7 message missing";
}

}  // namespace
}  // namespace kx72
