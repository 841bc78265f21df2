// The wrapper's usblp engine end to end: discovery through sysfs, the /dev/usb/lpN
// node, its writes, reads and device controls, against printers on an emulated USB
// bus answered by the virtual printer (tests/usb_emulation). Runs under
// umockdev-wrapper.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform/usb_ids.h"
#include "tests/printer_wrap/wrap_fixture.h"
#include "tests/usb_emulation/emulated_usb.h"
#include "virtual_device/printer/virtual_printer.h"

namespace kx72::wrap {
namespace {

using test::kUsbIdCommand;
using test::WrapFixture;

constexpr int kTestIdleMs = 60;
constexpr uint16_t kForeignVendor = 0x04b8;  // another maker's printer on lp1

// Puts two virtual printers on one emulated bus, the kit's at lp0 and a foreign one at lp1, and
// points the wrapper at them in place of the builtin device the base fixture selects.
class UsblpEmulated : public WrapFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kx72::test::EmulatedUsb::Preloaded()) << "run under umockdev-wrapper";
        // The base set-up must come first: it makes the private folder and loads the wrapper on
        // the builtin device, a choice undone further down.
        WrapFixture::SetUp();
        usb = std::make_unique<kx72::test::EmulatedUsb>();
        // The returned string is the handle that Unplug and Replug take later. The bus gets only
        // the printer's address, so the fixture keeps ownership.
        kit = usb->AddPrinter(&printer, kx72::usb_ids::kVendor, kx72::usb_ids::kPrinterIds[0], 3, 0,
                              "MFG:KX72;MDL:KX72P;CMD:KX72;CLS:PRINTER;");
        usb->AddPrinter(&foreign, kForeignVendor, 0x0005, 4, 1, "MFG:OTHER;MDL:P1;");
        ::unsetenv("KX72_VIRTUAL_DEVICE");  // the real path: sysfs and /dev/usb
        // Reloads once both printers are plugged in and the variable is gone; until then the
        // wrapper still runs on the builtin device loaded by the base set-up.
        wrap::testing::Reload();
    }
    // The base goes first so that the wrapper is reloaded on the builtin device before the bus
    // under it disappears.
    void TearDown() override {
        WrapFixture::TearDown();
        usb.reset();
    }

    // Both printers are declared before usb, so they are destroyed after it and the addresses it
    // was given stay valid.
    kx72::vprinter::Printer printer{kx72::vprinter::sample_feed(), dir_ / "printed",
                                    "KX72P-USB-0001"};
    kx72::vprinter::Printer foreign{kx72::vprinter::sample_feed(), dir_ / "printed-other",
                                    "OTHER-0001"};
    std::unique_ptr<kx72::test::EmulatedUsb> usb;
    std::string kit;
};

TEST_F(UsblpEmulated, ListShowsTheKitsPrinterWithItsIdsAndAnExchangeGoesOverTheNode) {
    // Goes in as the number of slots offered, 4, and comes back as the number of printers found,
    // 1.
    int32_t count = 4;
    std::vector<char> storage(4 * 256);
    // One block of 1024 bytes serves as four slots of 256, starting at 0, 256, 512 and 768.
    char* paths[4] = {storage.data(), storage.data() + 256, storage.data() + 512,
                      storage.data() + 768};
    ASSERT_EQ(Kx72wrap_list(&count, paths), 0);
    ASSERT_EQ(count, 1) << "the other maker's printer is left out";
    EXPECT_EQ(std::string(paths[0]), "/dev/usb/lp0#vid_2f72&pid_0272");

    int32_t door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-USB-0001");
    // Exactly one line means the exchange used the node already opened for this door.
    EXPECT_EQ(count_trace("OpenDevice - handle: 0x"), 1u);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(UsblpEmulated, SoftResetAndPortStatusAreAnsweredByTheDevice) {
    int32_t door = connect();
    unsigned char status[4] = {};
    EXPECT_EQ(Kx72wrap_ioctl(door, 8, 0, status), 0);
    // 0x18 is 0x10 (selected) plus 0x08 (no error) in the USB printer class's status byte; the
    // paper-empty bit, 0x20, is clear.
    EXPECT_EQ(status[0], 0x18) << "selected, no error";
    // The counter is compared with its value just before the call, so resets made earlier, such as
    // while connecting, don't matter.
    const int resets = usb->printer_soft_resets();
    EXPECT_EQ(Kx72wrap_ioctl(door, 4, 0, nullptr), 0);
    EXPECT_EQ(usb->printer_soft_resets(), resets + 1);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(UsblpEmulated, TimedReadGetsTheReplyOrEndsAtItsLimit) {
    int32_t door = connect();
    char reply[512];
    uint32_t count = 0;
    // Nothing asked, nothing comes: the read ends at its limit without a byte (517 when
    // its worker had not reached the node yet, 519 when it waited there).
    wrap::testing::SetStepSleep([](int) {});
    const int32_t idle = Kx72wrap_read(door, reply, sizeof reply, &count, 100);
    EXPECT_TRUE(idle == 517 || idle == 519) << idle;
    EXPECT_EQ(count, 0u);
    // The stub must go before the next timed read, which has to really wait for the printer's
    // answer.
    wrap::testing::SetStepSleep(nullptr);
    // The answer to a command, through a timed read.
    ASSERT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, 1000), 0);
    EXPECT_EQ(count, 9u);
    ASSERT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, 2000), 0);
    EXPECT_EQ(usb_id_of(std::string(reply, count)), "KX72P-USB-0001");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(UsblpEmulated, AnIdleNodeIsClosedAndReopenedByTheNextTransfer) {
    // Set before connecting; 60 ms keeps the test short, and the base TearDown sets the value back
    // to 0.
    wrap::testing::SetIdleCloseMs(kTestIdleMs);
    int32_t door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-USB-0001");
    ASSERT_TRUE(await_trace("kx72wrap - TimerProc - Close Device ppi: 0x"));
    // Clearing only after the close line has been seen leaves just the second exchange's lines to
    // be counted below.
    clear_trace();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-USB-0001");
    EXPECT_EQ(count_trace("do_write - new device handle: 0x"), 1u) << "opened again";
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(UsblpEmulated, UnplugFailsTransfersAndThePluggedDeviceWorksAgain) {
    int32_t door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-USB-0001");
    usb->Unplug(kit);
    char reply[512];
    uint32_t count = 0;
    // The door outlives the device: write, read and ioctl each report their own code, 518, 517 and
    // 521, and disconnecting still returns 0.
    EXPECT_EQ(Kx72wrap_write(door, kUsbIdCommand.data(), 9, &count, 1000), 518);
    EXPECT_EQ(Kx72wrap_read(door, reply, sizeof reply, &count, -1), 517);
    unsigned char status[4] = {};
    EXPECT_EQ(Kx72wrap_ioctl(door, 8, 0, status), 521);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);

    usb->Replug(kit);
    door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-USB-0001");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

}  // namespace
}  // namespace kx72::wrap
