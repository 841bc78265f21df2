/*
 * Exercises kx72::SetParam, which takes a numeric code and a text value and changes one setting.
 * Tables pair a code and value with the expected result and a function that reads the affected
 * field as text, and one parameterized body runs each row. The settings live in globals,
 * GBL_params and document_counter, so that body reloads the defaults first and rows do not depend
 * on each other. The results seen are 1 for accepted, 0 for an unknown code and -101 for a refused
 * value. A null value and code 4096, which takes a file path, have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "scanner_lib/frame/params.h"
#include "tests/scanner_lib/frame/test_files.h"

namespace {

using kx72::GBL_params;
using kx72::Params;

// One code with a value, the result and the field afterwards (as text, so that ints,
// bytes, doubles and strings share one table).
struct SetCase {
    int code;
    std::string value;
    int result;
    // Called once before and once after SetParam, so it must only read.
    std::function<std::string(const Params&)> field;
    std::string expected;  // the field after the call; "unchanged" = as before
};

std::string Int(int v) {
    return std::to_string(v);
}

// Takes a pointer to member, so one helper serves the plain int32_t fields. Array elements and
// record members cannot be named that way and have their own readers below.
std::function<std::string(const Params&)> IntField(int32_t Params::*f) {
    return [f](const Params& p) { return Int(p.*f); };
}

auto Front = [](const Params& p) { return Int(p.Cameras[kx72::FRONTIMAGE]); };
auto Rear = [](const Params& p) { return Int(p.Cameras[kx72::REARIMAGE]); };
auto Speed = [](const Params& p) { return Int(p.SPEED); };
auto SubFront = [](const Params& p) { return Int(p.SUBFORMAT[0]); };
auto SubRear = [](const Params& p) { return Int(p.SUBFORMAT[1]); };
auto NameFront = [](const Params& p) { return std::string(p.FORMATNAME[0]); };
auto NameRear = [](const Params& p) { return std::string(p.FORMATNAME[1]); };
auto Directory = [](const Params& p) { return std::string(p.DIRECTORY); };
auto FastHeigh = [](const Params& p) { return std::string(p.FASTHEIGH); };
// Ignores its argument because the counter is a global outside Params. The byte comparison of the
// block therefore cannot notice a change to it; only the text comparison does.
auto Counter = [](const Params&) { return Int(kx72::document_counter); };

std::function<std::string(const Params&)> AdjustMode(int k) {
    return [k](const Params& p) { return Int(p.adjust[k].mode); };
}
// A which of 1 reads Y1 and any other value reads Y2.
std::function<std::string(const Params&)> AdjustY(int k, int which) {
    return
        [k, which](const Params& p) { return Int(which == 1 ? p.adjust[k].Y1 : p.adjust[k].Y2); };
}
// std::to_string prints six decimals, so 2.5 becomes "2.500000". The tables pass their expected
// numbers through the same function to match.
std::function<std::string(const Params&)> AdjustK(int k, int which) {
    return [k, which](const Params& p) {
        const double v = which == 1 ? p.adjust[k].K1 : which == 2 ? p.adjust[k].K2 : p.adjust[k].K3;
        return std::to_string(v);
    };
}
std::function<std::string(const Params&)> AdjustEntry(int k, int i) {
    return [k, i](const Params& p) { return Int(p.adjust[k].table[i]); };
}

// A marker, not a field value: the test swaps it for the text read before the call, so rows need
// not know the built-in defaults.
const std::string kUnchanged = "unchanged";

// gtest accepts only letters, digits and underscores in a test name, so a minus sign is spelled
// out. The index keeps names unique when a code appears in several rows: code 16 in the second row
// gives "16_1", and -5 in the seventh gives "minus5_6".
std::string CaseName(const ::testing::TestParamInfo<SetCase>& info) {
    const int code = info.param.code;
    return (code < 0 ? "minus" : "") + std::to_string(code < 0 ? -code : code) + "_" +
           std::to_string(info.index);
}

class SetParamCode : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetParamCode, ChangesOneFieldOrRefuses) {
    const SetCase& c = GetParam();
    // Both globals keep their values from one row to the next, so they are set anew here, before
    // the first reading is taken.
    kx72::LoadBuiltinDefaults(GBL_params);
    kx72::document_counter = 5;
    const std::string before = c.field(GBL_params);
    Params snapshot;
    // Copied as raw bytes because a plain assignment need not carry over padding, and memcmp below
    // would then report differences that no field has.
    std::memcpy(&snapshot, &GBL_params, sizeof snapshot);  // padding included
    EXPECT_EQ(kx72::SetParam(c.code, c.value.c_str()), c.result);
    const std::string after = c.field(GBL_params);
    EXPECT_EQ(after, c.expected == kUnchanged ? before : c.expected);
    // With a result of 0 or -101 nothing in the block may change. Comparing all bytes also catches
    // a write to a field other than the one this row reads.
    if (c.result != 1) {
        EXPECT_EQ(std::memcmp(&snapshot, &GBL_params, sizeof snapshot), 0)
            << "refusal changed the block";
    }
}

// Lengths on both sides of the limits: a format name of 79 characters is accepted and one of 80
// refused, and a directory of 511 is accepted and one of 512 refused.
const std::string k79(79, 'n');
const std::string k80(80, 'n');
const std::string k511(511, 'd');
const std::string k512(512, 'd');

// Codes with a fixed range, tried at its edges. Code 40, for example, takes 50 and 150 but answers
// -101 to 49 and 151, and the field then keeps its earlier value instead of being clamped to the
// nearest limit.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SetParamCode,
    ::testing::Values(SetCase{16, "41", 1, Counter, "41"},
                      SetCase{16, "-1", -101, Counter, kUnchanged},
                      SetCase{17, "15", 1, IntField(&Params::CUT), "15"},
                      SetCase{17, "16", -101, IntField(&Params::CUT), kUnchanged},
                      SetCase{17, "-1", -101, IntField(&Params::CUT), kUnchanged},
                      SetCase{20, "1", 1, IntField(&Params::FASTEJECT), "1"},
                      SetCase{20, "2", -101, IntField(&Params::FASTEJECT), kUnchanged},
                      SetCase{40, "49", -101, IntField(&Params::BRIGHTNESS), kUnchanged},
                      SetCase{40, "50", 1, IntField(&Params::BRIGHTNESS), "50"},
                      SetCase{40, "150", 1, IntField(&Params::BRIGHTNESS), "150"},
                      SetCase{40, "151", -101, IntField(&Params::BRIGHTNESS), kUnchanged},
                      SetCase{41, "1", 1, IntField(&Params::JPEGOPTIMIZE), "1"},
                      SetCase{41, "0", 1, IntField(&Params::JPEGOPTIMIZE), "0"},
                      SetCase{41, "2", -101, IntField(&Params::JPEGOPTIMIZE), kUnchanged},
                      SetCase{64, "80", 1, IntField(&Params::CUTSTEPX), "80"},
                      SetCase{64, "81", -101, IntField(&Params::CUTSTEPX), kUnchanged},
                      SetCase{65, "0", 1, IntField(&Params::CUTSTEPY), "0"},
                      SetCase{65, "-1", -101, IntField(&Params::CUTSTEPY), kUnchanged},
                      SetCase{66, "255", 1, IntField(&Params::CUTTHRESHOLD), "255"},
                      SetCase{66, "256", -101, IntField(&Params::CUTTHRESHOLD), kUnchanged},
                      SetCase{67, "2", 1, IntField(&Params::CUTCOLORCOMPONENT), "2"},
                      SetCase{67, "3", -101, IntField(&Params::CUTCOLORCOMPONENT), kUnchanged}),
    CaseName);

// These codes store the number without a range check, so -7 is kept as it is. The number is read
// from the start of the text: " +12mm" gives 12, and "x", which has no digits, gives 0 and still
// returns 1.
INSTANTIATE_TEST_SUITE_P(
    AnyValue, SetParamCode,
    ::testing::Values(SetCase{36, "185", 1, IntField(&Params::COLOURS), "185"},
                      SetCase{52, "-7", 1, IntField(&Params::ALIGNMENT), "-7"},
                      SetCase{53, " +12mm", 1, IntField(&Params::XSTART), "12"},
                      SetCase{54, "x", 1, IntField(&Params::YSTART), "0"},
                      SetCase{55, "210", 1, IntField(&Params::XLEN), "210"},
                      SetCase{56, "99", 1, IntField(&Params::YLEN), "99"},
                      SetCase{80, "25000", 1, IntField(&Params::WAITINGDOCUMENTDONE), "25000"},
                      SetCase{96, "1", 1, IntField(&Params::SPACES), "1"},
                      SetCase{97, "4", 1, IntField(&Params::RETRY), "4"},
                      SetCase{112, "270", 1, IntField(&Params::ROTATION), "270"},
                      SetCase{113, "50", 1, IntField(&Params::WMIN_MM), "50"},
                      SetCase{114, "60", 1, IntField(&Params::HMIN_MM), "60"}),
    CaseName);

// The call succeeds here even when the value is unsuitable, and the field ends up with a
// replacement: a DPI of 250 becomes 300 and a speed of 2 becomes 0. Cameras and SUBFORMAT also
// keep only the low eight bits, so 261 ends as 261 - 256 = 5 and 300 as 44.
INSTANTIATE_TEST_SUITE_P(
    CheckedAfterwards, SetParamCode,
    ::testing::Values(SetCase{32, "250", 1, IntField(&Params::DPI), "300"},
                      SetCase{32, "600", 1, IntField(&Params::DPI), "600"},
                      SetCase{33, "11", 1, Front, "2"}, SetCase{33, "10", 1, Front, "10"},
                      SetCase{33, "261", 1, Front, "5"}, SetCase{34, "4", 1, Rear, "4"},
                      SetCase{35, "2", 1, Speed, "0"}, SetCase{35, "1", 1, Speed, "1"},
                      SetCase{38, "300", 1, SubFront, "44"}, SetCase{39, "7", 1, SubRear, "7"}),
    CaseName);

// Format names must not be empty and may hold a number conversion such as %06u, while %s and %n
// are refused. The directory may be empty. Code 98 never refuses in these rows: "12345" is stored,
// but four or six characters, or "00000", leave "XXXXX" in the field with a result of 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetParamCode,
    ::testing::Values(
        SetCase{18, "", -101, NameFront, kUnchanged}, SetCase{18, k80, -101, NameFront, kUnchanged},
        SetCase{18, k79, 1, NameFront, k79}, SetCase{19, "B%06u", 1, NameRear, "B%06u"},
        SetCase{18, "%s", -101, NameFront, kUnchanged},
        SetCase{19, "%d%n", -101, NameRear, kUnchanged}, SetCase{37, k511, 1, Directory, k511},
        SetCase{37, k512, -101, Directory, kUnchanged}, SetCase{37, "", 1, Directory, ""},
        SetCase{98, "1234", 1, FastHeigh, "XXXXX"}, SetCase{98, "12345", 1, FastHeigh, "12345"},
        SetCase{98, "00000", 1, FastHeigh, "XXXXX"}, SetCase{98, "123456", 1, FastHeigh, "XXXXX"}),
    CaseName);

// Each adjust record takes 0x200 codes from 0x1000 on: offset 1 is the mode, 2 and 3 are Y1 and
// Y2, 4 to 6 are K1 to K3, and 0x100 + i is table entry i. So 0x1DFF is 0x1000 + 6 * 0x200 + 0x100
// + 255, entry 255 of record 6. Y1 and Y2 refuse values outside 0 to 255, whereas table entries
// wrap: 300 is stored as 44 and -1 as 255.
INSTANTIATE_TEST_SUITE_P(
    AdjustRecords, SetParamCode,
    ::testing::Values(SetCase{0x1001, "2", 1, AdjustMode(0), "2"},
                      SetCase{0x1C01, "1", 1, AdjustMode(6), "1"},
                      SetCase{0x1201, "7", 1, AdjustMode(1), "7"},
                      SetCase{0x1002, "255", 1, AdjustY(0, 1), "255"},
                      SetCase{0x1403, "0", 1, AdjustY(2, 2), "0"},
                      SetCase{0x1002, "256", -101, AdjustY(0, 1), kUnchanged},
                      SetCase{0x1803, "-1", -101, AdjustY(4, 2), kUnchanged},
                      SetCase{0x1004, "2.5", 1, AdjustK(0, 1), std::to_string(2.5)},
                      SetCase{0x1A05, "0.75", 1, AdjustK(5, 2), std::to_string(0.75)},
                      SetCase{0x1C06, "3", 1, AdjustK(6, 3), std::to_string(3.0)},
                      SetCase{0x1107, "300", 1, AdjustEntry(0, 7), "44"},
                      SetCase{0x1DFF, "9", 1, AdjustEntry(6, 255), "9"},
                      SetCase{0x1300, "-1", 1, AdjustEntry(1, 0), "255"}),
    CaseName);

// Gaps and ends of the code space: 0x1007 lies just past K3 of record 0, 0x1200 is offset 0 of
// record 1, and 0x1E00 and 0x1E01 would belong to a record 7. The result 0 keeps an unknown code
// apart from a bad value, which gives -101.
INSTANTIATE_TEST_SUITE_P(UnknownCodes, SetParamCode,
                         ::testing::Values(SetCase{1000, "1", 0, IntField(&Params::DPI),
                                                   kUnchanged},
                                           SetCase{0, "1", 0, IntField(&Params::DPI), kUnchanged},
                                           SetCase{0x1000 + 7, "1", 0, AdjustMode(0), kUnchanged},
                                           SetCase{0x1200, "1", 0, AdjustMode(1), kUnchanged},
                                           SetCase{0x1E01, "1", 0, AdjustMode(6), kUnchanged},
                                           SetCase{0x1E00, "1", 0, AdjustEntry(6, 0), kUnchanged},
                                           SetCase{-5, "1", 0, IntField(&Params::DPI), kUnchanged}),
                         CaseName);

// Null is refused for number, text and adjust codes alike, also where an empty text is accepted,
// as for code 37.
TEST(SetParamValue, NullIsRefused) {
    for (int code : {16, 17, 18, 37, 98, 4096, 0x1001, 0x1100}) {
        EXPECT_EQ(kx72::SetParam(code, nullptr), -101) << code;
    }
}

TEST(SetParamValue, Code4096RereadsTheAdjustSections) {
    kx72::test::TempDir dir;
    const std::string ini = dir.File("adjust.ini");
    // The DPI entry is a decoy that must be ignored. [ADJUST_BR] fills record ADJ_BR and [ADJUST]
    // fills ADJ_ALL, and VAL003 goes to table entry 3.
    kx72::test::WriteFile(
        ini, "[IMAGE]\nDPI=600\n[ADJUST_BR]\nMODE=1\nVAL003=9\n[ADJUST]\nMODE=2\nY1=5\n");
    kx72::LoadBuiltinDefaults(GBL_params);
    GBL_params.adjust[kx72::ADJ_FR].mode = 1;  // no section: back to mode 0
    EXPECT_EQ(kx72::SetParam(4096, ini.c_str()), 1);
    EXPECT_EQ(GBL_params.adjust[kx72::ADJ_BR].mode, 1);
    EXPECT_EQ(GBL_params.adjust[kx72::ADJ_BR].table[3], 9);
    EXPECT_EQ(GBL_params.adjust[kx72::ADJ_ALL].Y1, 5);
    EXPECT_EQ(GBL_params.adjust[kx72::ADJ_FR].mode, 0);
    EXPECT_EQ(GBL_params.DPI, 300);  // only the adjust records are read
}

}  // namespace
