// Which printers are listed: the family's ids in the path, ALL_PRINTERS_GOOD, the
// 16-entry limit and discovery order.
#include <cstring>

#include "tests/printer_wrap/wrap_fixture.h"

namespace kx72::wrap {
namespace {

using test::kUsbIdCommand;
using test::WrapFixture;
namespace fs = std::filesystem;

// A path, whether ALL_PRINTERS_GOOD is set for it, and whether it should then count as a printer.
struct MatchCase {
    const char* name;
    const char* path;
    bool all_good;
    bool listed;
};

class PrinterMatches : public WrapFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(PrinterMatches, CaseSensitiveIdMarkers) {
    if (GetParam().all_good) ::setenv("ALL_PRINTERS_GOOD", "1", 1);
    // The reload has to follow the change to the environment, so that the setting is in place when
    // the wrapper starts afresh.
    wrap::testing::Reload();
    EXPECT_EQ(printer_matches(GetParam().path), GetParam().listed);
}

// The refused paths are near misses: each has a capital letter, a foreign vendor or product, or no
// ids at all. With ALL_PRINTERS_GOOD even a path without ids is accepted.
INSTANTIATE_TEST_SUITE_P(
    Paths, PrinterMatches,
    ::testing::Values(MatchCase{"family_0272", "/dev/usb/lp0#vid_2f72&pid_0272", false, true},
                      MatchCase{"family_0273", "/dev/usb/lp0#vid_2f72&pid_0273", false, true},
                      MatchCase{"family_0274", "x vid_2f72 y pid_0274", false, true},
                      MatchCase{"capital_marker", "/dev/usb/lp0#VID_2F72&PID_0272", false, false},
                      MatchCase{"capital_hex", "/dev/usb/lp0#vid_2F72&pid_0272", false, false},
                      MatchCase{"scanner_product", "/dev/usb/lp0#vid_2f72&pid_0072", false, false},
                      MatchCase{"other_vendor", "/dev/usb/lp0#vid_04b8&pid_0272", false, false},
                      MatchCase{"no_ids", "/dev/usb/lp0", false, false},
                      MatchCase{"all_good_other_vendor", "/dev/usb/lp0#vid_04b8&pid_0005", true,
                                true},
                      MatchCase{"all_good_no_ids", "/dev/usb/lp3", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> listed_paths() {
    char* paths[kMaxPrinters] = {};
    // The count works both ways: it passes in the room in the array and comes back as the number
    // of entries filled. A failing call gives an empty list, which the size checks in the tests
    // then catch.
    int32_t count = kMaxPrinters;
    std::vector<std::string> listed;
    if (Kx72wrap_list(&count, paths) != 0) return listed;
    for (int32_t i = 0; i < count; ++i) listed.emplace_back(paths[i]);
    return listed;
}

class Discovery : public WrapFixture {};

TEST_F(Discovery, ForeignPrintersOnlyWithAllPrintersGood) {
    use_bus({{"04b8", "0005"}, {"2f72", "0273"}});
    auto listed = listed_paths();
    ASSERT_EQ(listed.size(), 1u);
    // The foreign printer is skipped but keeps its number, so the first entry is lp1. Once all
    // printers are accepted, lp0 moves into first place and the indexes shift.
    EXPECT_NE(listed[0].find("/lp1#vid_2f72&pid_0273"), std::string::npos);

    ::setenv("ALL_PRINTERS_GOOD", "1", 1);
    wrap::testing::Reload();
    listed = listed_paths();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_NE(listed[0].find("/lp0#vid_04b8&pid_0005"), std::string::npos);
}

TEST_F(Discovery, TheFirstSixteenInNumberOrder) {
    // Two more than the limit, so lp16 and lp17 have to be dropped.
    std::vector<std::pair<std::string, std::string>> printers(18, {"2f72", "0272"});
    use_bus(printers);
    const auto listed = listed_paths();
    ASSERT_EQ(listed.size(), 16u);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Sorting by text would put lp10 before lp2, which this check would catch. The # after the
        // number keeps lp1 from matching lp10.
        EXPECT_NE(listed[i].find("/lp" + std::to_string(i) + "#"), std::string::npos) << listed[i];
    }
}

TEST_F(Discovery, EachDoorReachesItsOwnPrinter) {
    use_bus({{"2f72", "0272"}, {"2f72", "0274"}});
    int32_t first = connect(0);
    int32_t second = connect(1);
    // The door opened last is used first, so a mix-up between the two connections would show as
    // swapped ids.
    EXPECT_EQ(usb_id_of(exchange(second, kUsbIdCommand)), "ID-lp1");
    EXPECT_EQ(usb_id_of(exchange(first, kUsbIdCommand)), "ID-lp0");
    EXPECT_EQ(Kx72wrap_disconnect(&first), 0);
    EXPECT_EQ(Kx72wrap_disconnect(&second), 0);
}

TEST_F(Discovery, DaemonFolderNode) {
    const fs::path folder = dir_ / "device";
    fs::create_directories(folder);
    kx72::vprinter::PrinterHost host(std::make_shared<kx72::vprinter::Printer>(
        kx72::vprinter::sample_feed(), dir_ / "pages", "DAEMON-ID"));
    kx72::vprinter::PrinterSocketServer server(host);
    std::string error;
    // The server must be listening before the reload and the listing below, or the folder would
    // have no printer to offer.
    ASSERT_TRUE(server.start(folder / kx72::vprinter::kPrinterNodeName, error)) << error;
    ::setenv("KX72_VIRTUAL_DEVICE", folder.c_str(), 1);
    wrap::testing::Reload();
    const auto listed = listed_paths();
    ASSERT_EQ(listed.size(), 1u);
    // The node name is written out here, so a change to the constant would be noticed. The ids are
    // appended to the path, which lets the usual matching accept it.
    EXPECT_EQ(listed[0], (folder / "PRINTER").string() + "#vid_2f72&pid_0272");
    int32_t door = connect();
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "DAEMON-ID");
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    server.stop();
    // Refreshing after the stop returns 1025 and not 0, so the printer listed earlier is not
    // simply remembered.
    EXPECT_EQ(Kx72wrap_refreshlist(), 1025);
}

}  // namespace
}  // namespace kx72::wrap
