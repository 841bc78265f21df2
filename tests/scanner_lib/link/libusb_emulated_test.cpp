// The libusb backend end to end: the transport and the command set over real libusb,
// against a KX72 on an emulated USB bus answered by the virtual scanner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/platform/usb_ids.h"
#include "emulated_usb.h"
#include "link_testing.h"
#include "result_codes.h"
#include "scanner_commands.h"
#include "transport.h"
#include "transport_backend.h"
#include "virtual_scanner.h"

namespace kx72 {
namespace {

class LibusbEmulated : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::EmulatedUsb::Preloaded()) << "run under umockdev-wrapper";
        unsetenv("KX72_VIRTUAL_DEVICE");
        usb = std::make_unique<test::EmulatedUsb>();
    }
    void TearDown() override {
        KXLIB_Close();
        LoadSetupApi(-1);
        link::testing::SetWaits(0, 0);
        usb.reset();
    }
    // Loads the libusb backend afresh (it enumerates what is plugged in now).
    void LoadLibusb() {
        link::testing::UseBackend(nullptr);
        LoadSetupApi(-1);
        ASSERT_EQ(LoadSetupApi(0), 1);
        ASSERT_STREQ(link::testing::BackendName(), "libusb");
    }
    std::unique_ptr<test::EmulatedUsb> usb;
    virt::VirtualScanner base{virt::ScannerModel{}, virt::Feed{}};
};

TEST_F(LibusbEmulated, EnumerationFindsTheScannerBesideAForeignDevice) {
    usb->AddForeignDevice(1);
    usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    auto backend = link::MakeLibusbBackend();
    int error = 0;
    ASSERT_TRUE(backend->Load(&error));
    const auto paths = backend->Interfaces();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("vid_2f72"), std::string::npos) << paths[0];
    EXPECT_NE(paths[0].find("pid_0072"), std::string::npos) << paths[0];
}

TEST_F(LibusbEmulated, StatusThroughTheTransport) {
    usb->AddScanner(&base, usb_ids::kScannerBase, 2);
    LoadLibusb();
    ASSERT_EQ(KXLIB_Open(), 1);
    EXPECT_EQ(PlusFlag(), 0);
    uint8_t status[16] = {};
    ASSERT_EQ(CMD_GetStatus(reinterpret_cast<char*>(status), sizeof status), KXLIB_OK);
    EXPECT_EQ(status[0], 0x03);
    EXPECT_GT(usb->submitted(), 1);
}

}  // namespace
}  // namespace kx72
