// The door model, the printer list and the status numbers as the exports show them.
#include <cstring>

#include "tests/printer_wrap/wrap_fixture.h"

namespace kx72::wrap {
namespace {

using test::kUsbIdCommand;
using test::WrapFixture;

// Calls the C exports against virtual printers and checks how doors are opened, refused and
// reused, how the printer list is filled and refreshed, and which number and text stay behind as
// the last error. A typical test connects to get a door, then hands it to the other calls. A
// failed connect and a successful disconnect both write the absent door value, defined here, into
// the caller's variable, so the tests look at that variable as well as at the result. An open door
// blocks a list refresh, and the tests use this to tell whether a failed connect left a door
// behind.
constexpr int32_t kNoDoorValue = static_cast<int32_t>(0xBAD0BAD0u);

class DoorTable : public WrapFixture {};

struct ConnectCase {
    const char* name;
    int32_t printer;
    int32_t result;
};

class ConnectIndex : public WrapFixture, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectIndex, OutsideTheListFailsWithoutADoor) {
    // Starts at a value that is neither 0 nor the absent door, so the check below proves that
    // connect wrote to it.
    int32_t door = 12345;
    EXPECT_EQ(Kx72wrap_connect(&door, GetParam().printer), GetParam().result);
    EXPECT_EQ(door, kNoDoorValue);
    // A null buffer of size 0 asks for the last error number alone.
    EXPECT_EQ(Kx72wrap_geterrno(nullptr, 0), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Indexes, ConnectIndex,
                         ::testing::Values(ConnectCase{"above", 16, 512},
                                           ConnectCase{"negative", -1, 512},
                                           ConnectCase{"unlisted", 1, 512},
                                           ConnectCase{"far", 1000, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorTable, SecondConnectOfAPrinterFailsAndTheFirstDoorStaysUsable) {
    int32_t first = connect();
    int32_t second = 0;
    // 514 is the "already opened" result: one printer has at most one door at a time.
    EXPECT_EQ(Kx72wrap_connect(&second, 0), 514);
    EXPECT_EQ(second, kNoDoorValue);
    EXPECT_EQ(usb_id_of(exchange(first, kUsbIdCommand)), "KX72P-VIRT-0001");
    EXPECT_EQ(Kx72wrap_disconnect(&first), 0);
    EXPECT_EQ(first, kNoDoorValue);
}

TEST_F(DoorTable, TheAbsentDoorIsRefusedEverywhereAndLeftAsItIs) {
    int32_t door = kNoDoorValue;
    char buffer[16];
    uint32_t count = 0;
    EXPECT_EQ(Kx72wrap_disconnect(&door), 515);
    EXPECT_EQ(door, kNoDoorValue);
    EXPECT_EQ(Kx72wrap_read(door, buffer, sizeof buffer, &count, -1), 515);
    EXPECT_EQ(Kx72wrap_write(door, buffer, sizeof buffer, &count, -1), 515);
    EXPECT_EQ(Kx72wrap_ioctl(door, 8, 0, buffer), 515);
    char text[5];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Kx72wrap_geterrno(text, sizeof text), 515);
    // Five bytes hold four characters of "invalid DOOR value" and the closing NUL. Both strings
    // are built with an explicit length so that the NUL is compared too.
    EXPECT_EQ(std::string(text, sizeof text), std::string("inva\0", 5));
}

TEST_F(DoorTable, AFreedSlotIsHandedOutAgainWithTheSameValue) {
    int32_t door = connect();
    const int32_t first = door;
    // XOR with the mask gives back the slot number, so 0 means that the first connect took slot 0.
    EXPECT_EQ(static_cast<uint32_t>(first) ^ kDoorMask, 0u);
    ASSERT_EQ(Kx72wrap_disconnect(&door), 0);
    // The value of a disconnected door is no longer valid.
    int32_t stale = first;
    EXPECT_EQ(Kx72wrap_disconnect(&stale), 515);
    EXPECT_EQ(connect(), first);
}

TEST_F(DoorTable, ConnectWithoutADoorVariableOpensNothing) {
    EXPECT_EQ(Kx72wrap_connect(nullptr, 0), 257);
    EXPECT_EQ(Kx72wrap_refreshlist(), 0);  // no door was left open
    int32_t door = connect();
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
}

TEST_F(DoorTable, DoorValuesOfAllSlotsAreDistinctAndNeverTheAbsentDoor) {
    std::set<int32_t> seen;
    for (uint32_t slot = 0; slot < kMaxPrinters; ++slot) {
        // XOR with a fixed mask maps different slots to different values; the loop also makes sure
        // that no slot lands on the absent door.
        const int32_t value = static_cast<int32_t>(slot ^ kDoorMask);
        EXPECT_NE(value, kNoDoorValue);
        EXPECT_TRUE(seen.insert(value).second);
    }
}

TEST_F(DoorTable, ListCapacities) {
    use_bus({{"2f72", "0272"}, {"2f72", "0274"}});
    struct Case {
        int32_t capacity;
        int32_t result;
        int32_t count;
    };
    // The count goes in as the capacity and comes out as the number of printers only on success.
    // With two printers, capacity 1 fails with 1026 and keeps count 1, while capacity 5 succeeds
    // and returns 2.
    for (const Case c : {Case{0, 1026, 0}, Case{1, 1026, 1}, Case{2, 0, 2}, Case{5, 0, 2}}) {
        char* paths[5] = {};
        int32_t count = c.capacity;
        EXPECT_EQ(Kx72wrap_list(&count, paths), c.result) << c.capacity;
        EXPECT_EQ(count, c.count) << c.capacity;
        if (c.result != 0) {
            // A list that does not fit is not delivered in part: even with room for one path, the
            // first entry stays null.
            EXPECT_EQ(paths[0], nullptr);
            continue;
        }
        ASSERT_NE(paths[1], nullptr);
        EXPECT_NE(std::strstr(paths[0], "/lp0#vid_2f72&pid_0272"), nullptr) << paths[0];
        EXPECT_NE(std::strstr(paths[1], "/lp1#vid_2f72&pid_0274"), nullptr) << paths[1];
        // Entries after the last printer stay null, also when the caller offered room for five.
        EXPECT_EQ(paths[2], nullptr);
    }
}

TEST_F(DoorTable, NoPrinterAttached) {
    use_bus({});
    int32_t count = 4;
    char* paths[4];
    int32_t door = 0;
    EXPECT_EQ(Kx72wrap_list(&count, paths), 1025);
    EXPECT_EQ(Kx72wrap_refreshlist(), 1025);
    // With an empty list even index 0 is outside it, so connect reports the index error and not
    // 1025.
    EXPECT_EQ(Kx72wrap_connect(&door, 0), 512);
}

TEST_F(DoorTable, RefreshWaitsUntilNoDoorIsOpen) {
    use_bus({{"2f72", "0272"}, {"2f72", "0273"}});
    int32_t door = connect(1);
    int32_t count = 2;
    char* before[2];
    ASSERT_EQ(Kx72wrap_list(&count, before), 0);
    // Copies the text, so the later comparison does not depend on what the list's pointer refers
    // to after the refresh attempt.
    const std::string second_path = before[1];
    EXPECT_EQ(Kx72wrap_refreshlist(), 514);
    char* after[2];
    // The count still holds 2 from the first call, which makes it a valid capacity for this one.
    ASSERT_EQ(Kx72wrap_list(&count, after), 0);
    EXPECT_EQ(std::string(after[1]), second_path);
    EXPECT_EQ(Kx72wrap_disconnect(&door), 0);
    EXPECT_EQ(Kx72wrap_refreshlist(), 0);
}

TEST_F(DoorTable, RefreshAfterAFailedConnectRuns) {
    int32_t door = 0;
    EXPECT_EQ(Kx72wrap_connect(&door, 7), 512);
    // A slot kept by the failed connect would make this refresh return 514.
    EXPECT_EQ(Kx72wrap_refreshlist(), 0);
}

TEST_F(DoorTable, ASuccessLeavesTheEarlierFailureAsLastError) {
    int32_t door = connect();
    uint32_t count = 0;
    char buffer[8];
    // A length of 0 is rejected as an invalid parameter although the door and the buffer are
    // valid.
    EXPECT_EQ(Kx72wrap_read(door, buffer, 0, &count, -1), 257);
    EXPECT_EQ(usb_id_of(exchange(door, kUsbIdCommand)), "KX72P-VIRT-0001");
    EXPECT_EQ(Kx72wrap_geterrno(nullptr, 0), 257);
    // Device control keeps its result even when it is 0.
    EXPECT_EQ(Kx72wrap_ioctl(door, 3, 0, nullptr), 0);
    EXPECT_EQ(Kx72wrap_geterrno(nullptr, 0), 0);
}

TEST_F(DoorTable, UnknownDeviceControlsDoNothing) {
    int32_t door = connect();
    // The null buffer shows that these codes do not need one, and the result is 0 for each of
    // them, -1 included.
    for (int32_t code : {0, 3, 5, 6, 7, 9, -1})
        EXPECT_EQ(Kx72wrap_ioctl(door, code, 1, nullptr), 0) << code;
}

TEST_F(DoorTable, PortStatusOfAVanishedDeviceIsUnknownError) {
    int32_t door = connect();
    unsigned char status[128] = {};
    ASSERT_EQ(Kx72wrap_ioctl(door, 8, 0, status), 0);
    EXPECT_EQ(status[0], 0x18);
    EXPECT_EQ(Kx72wrap_ioctl(door, 4, 0, nullptr), 0);
    kx72::wrap::testing::BuiltinPrinter().unplug();
    char text[64];
    EXPECT_EQ(Kx72wrap_ioctl(door, 8, 0, status), 521);
    EXPECT_EQ(Kx72wrap_geterrno(text, sizeof text), 521);
    EXPECT_STREQ(text, "unknown error");
    EXPECT_EQ(Kx72wrap_ioctl(door, 4, 0, nullptr), 521);
}

TEST_F(DoorTable, StubModeForAnyOtherModeName) {
    // The mode name has to match exactly: lower case or a trailing space is enough to select the
    // stubs.
    for (const char* mode : {"lm", "", "LM "}) {
        ::setenv("KX72WRAP_MODE", mode, 1);
        // The mode is picked at load time, so the new environment value takes effect only through
        // a reload.
        wrap::testing::Reload();
        int32_t door = 77;
        EXPECT_EQ(Kx72wrap_connect(&door, 0), 1) << mode;
        EXPECT_EQ(door, kNoDoorValue);
        int32_t kept = 77;
        EXPECT_EQ(Kx72wrap_disconnect(&kept), 1);
        // Unlike connect, the stub disconnect leaves the caller's variable as it was.
        EXPECT_EQ(kept, 77);
        int32_t count = 4;
        EXPECT_EQ(Kx72wrap_list(&count, nullptr), 1);
        EXPECT_EQ(Kx72wrap_refreshlist(), 1);
        EXPECT_EQ(Kx72wrap_initialization(), 0);
        char text[64];
        // Initialization returned 0 just before, yet the 1 of the earlier stubs is still the last
        // error.
        EXPECT_EQ(Kx72wrap_geterrno(text, sizeof text), 1);
        EXPECT_STREQ(text, "unimplemented function");
    }
}

struct TextCase {
    int32_t number;
    const char* text;
};

class ErrorTexts : public WrapFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ErrorTexts, NumberAndTextAndNulFill) {
    // Sets the number directly, so texts can be checked without provoking the failure behind each
    // one.
    usb_set_last_error(GetParam().number);
    char text[64];
    // The filler makes untouched bytes visible: the whole rest of the buffer must become NUL, not
    // just the byte after the text.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Kx72wrap_geterrno(text, sizeof text), GetParam().number);
    EXPECT_STREQ(text, GetParam().text);
    for (std::size_t i = std::strlen(GetParam().text); i < sizeof text; ++i)
        ASSERT_EQ(text[i], '\0') << i;
}

// Numbers without an entry of their own, such as -1 and 2, share the text of 521.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTexts,
    ::testing::Values(TextCase{0, "no error"}, TextCase{512, "invalid printer index"},
                      TextCase{513, "cannot allocate more DOORs"},
                      TextCase{514, "printer(s) already opened"},
                      TextCase{515, "invalid DOOR value"}, TextCase{516, "error opening device"},
                      TextCase{517, "error reading from device"},
                      TextCase{518, "error writing to device"},
                      TextCase{1024, "error closing handle to printer"},
                      TextCase{1, "unimplemented function"}, TextCase{1025, "no printers found"},
                      TextCase{1026, "buffer is too small to keep complete data"},
                      TextCase{519, "io timeout"}, TextCase{520, "cannot allocate memory"},
                      TextCase{257, "invalid parameter value"}, TextCase{521, "unknown error"},
                      TextCase{-1, "unknown error"}, TextCase{2, "unknown error"}));

}  // namespace
}  // namespace kx72::wrap
