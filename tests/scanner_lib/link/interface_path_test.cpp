// Interface paths: matching by product id, and the paths the libusb backend makes.
#include "scanner_lib/link/interface_path.h"

#include <gtest/gtest.h>

namespace kx72::link {
namespace {

// Checks the path functions as plain string work, with no device or open link. One form ties them
// together: vendor and product id in hex, interface number, then bus and ports, then a fixed
// interface GUID. What MakeUsbInterfacePath writes must satisfy InterfaceMatchesProduct and come
// back unchanged from ParseUsbInterfacePath.
TEST(InterfacePath, MatchesTheProductIdAfterPidIgnoringCase) {
    struct Case {
        const char* path;
        int product_id;
        bool match;
    } cases[] = {
        {"usb#vid_2f72&pid_0072#1#{c}", 0x0072, true},
        {"usb#vid_2f72&pid_0172#1#{c}", 0x0072, false},
        {"usb#vid_2f72&pid_ABCD#1#{c}", 0xabcd, true},  // upper-case digits in the path
        {"usb#vid_2f72&pid_abcd#1#{c}", 0xABCD, true},
        {"usb#vid_ffff&pid_0072#1#{c}", 0x0072, true},  // the vendor id is not compared
        {"usb&pid_0072#1#{c}", 0x0072, false},          // no "#vid_"
        {"usb#vid_2f72#1#{c}", 0x0072, false},          // no "&pid_"
        {"usb#vid_2f72&pid_007", 0x0072, false},        // cut short
        {"/run/x&pid_0072#vid_1/usb#vid_2f72&pid_0172#{c}", 0x0072,
         false},  // only the last component counts
        {"/run/dev/usb#vid_2f72&pid_0172#{c}", 0x0172, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterfaceMatchesProduct(c.path, c.product_id), c.match) << c.path;
}

TEST(InterfacePath, UsbPathsCarryIdsAndLocationAndReadBack) {
    struct Case {
        uint16_t vid, pid;
        // Bus, port chain, interface number. The interface comes last here but stands before the
        // location in the path, as two hex digits, while bus and ports are decimal: {255, {1, 2},
        // 255} would give "&mi_ff#255-1.2".
        UsbLocation where;
        const char* path;
    } cases[] = {
        {0x2f72,
         0x0072,
         {3, {1, 4}, 0},
         "usb#vid_2f72&pid_0072&mi_00#3-1.4#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}"},
        {0x2f72,
         0x0172,
         {1, {2}, 1},
         "usb#vid_2f72&pid_0172&mi_01#1-2#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}"},
        {0xABCD,
         0x00FF,
         {255, {1, 2, 3, 4, 5, 6, 7}, 255},
         "usb#vid_abcd&pid_00ff&mi_ff#255-1.2.3.4.5.6.7#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}"},
    };
    for (const Case& c : cases) {
        const std::string path = MakeUsbInterfacePath(c.vid, c.pid, c.where);
        EXPECT_EQ(path, c.path);
        EXPECT_TRUE(InterfaceMatchesProduct(path, c.pid));
        UsbLocation back;
        // Text after the GUID, such as a pipe name, must not disturb the parsing.
        ASSERT_TRUE(ParseUsbInterfacePath(path + "/PIPE02", &back));
        EXPECT_EQ(back, c.where);
    }
}

TEST(InterfacePath, MalformedUsbPathsAreRefused) {
    // Besides the missing parts, these break the limits: bus 300 and port 999 do not fit into a
    // byte, and eight ports are one more than the longest chain accepted above.
    for (const char* path :
         {"usb#vid_2f72&pid_0072#3-1.4#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}",  // no &mi_
          "usb#vid_2f72&pid_0072&mi_00#3-#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}",
          "usb#vid_2f72&pid_0072&mi_00#300-1#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}",
          "usb#vid_2f72&pid_0072&mi_00#3-1.999#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}",
          "usb#vid_2f72&pid_0072&mi_00#3-1#{something-else}",
          "usb#vid_2f72&pid_0072&mi_00#3-1.2.3.4.5.6.7.8#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}"}) {
        UsbLocation where;
        EXPECT_FALSE(ParseUsbInterfacePath(path, &where)) << path;
    }
}

}  // namespace
}  // namespace kx72::link
