/*
 * Checks how configuration text becomes the parameter block that the library keeps in the global
 * GBL_params. Each test writes or names an ini file, has KX72_InitParameters load it, then
 * compares fields of the block with expected values. The cases cover absent keys, values that are
 * mended, values stored as given, and the trace lines that mends produce. Every load overwrites
 * the same global, so a test that needs an earlier result has to copy it before loading again.
 */
#include "scanner_lib/frame/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/frame/trace_log.h"
#include "tests/scanner_lib/frame/test_files.h"

namespace {

using kx72::GBL_params;
using kx72::Params;

// There are two sets of defaults: LoadBuiltinDefaults fills a block without any file, while
// KX72_InitParameters supplies its own value for each key a file lacks. In the table they part on
// four rows: BRIGHTNESS 0 against 100, CUT 0 against 3, CUTTHRESHOLD 70 against 40 and
// TIFFPHOTOMETRIC 0 against 2. A change to one set must not be copied blindly into the other.
TEST(Params, BuiltInDefaultsDifferFromTheFileDefaults) {
    Params builtin;
    kx72::LoadBuiltinDefaults(builtin);
    kx72::test::TempDir dir;
    kx72::KX72_InitParameters(dir.File("missing.ini").c_str());  // every key missing
    // A reference to the live global, not a copy, so no other load may run before the last
    // comparison in this test.
    const Params& file = GBL_params;

    // Each row holds the expected value from both sources and a getter. A getter is used rather
    // than a member pointer because some rows read an array element or a field of a nested record.
    struct {
        const char* field;
        int builtin;
        int file;
        std::function<int(const Params&)> get;
    } cases[] = {
        {"FRONT", 2, 2, [](const Params& p) { return p.Cameras[kx72::FRONTIMAGE]; }},
        {"REAR", 0, 0, [](const Params& p) { return p.Cameras[kx72::REARIMAGE]; }},
        {"COLOURS", 2, 2, [](const Params& p) { return p.COLOURS; }},
        {"DPI", 300, 300, [](const Params& p) { return p.DPI; }},
        {"SPEED", 1, 1, [](const Params& p) { return p.SPEED; }},
        {"WAITINGDOCUMENTDONE", 60000, 60000,
         [](const Params& p) { return p.WAITINGDOCUMENTDONE; }},
        {"BRIGHTNESS", 0, 100, [](const Params& p) { return p.BRIGHTNESS; }},
        {"CUT", 0, 3, [](const Params& p) { return p.CUT; }},
        {"CUTSTEPX", 20, 20, [](const Params& p) { return p.CUTSTEPX; }},
        {"CUTSTEPY", 20, 20, [](const Params& p) { return p.CUTSTEPY; }},
        {"CUTTHRESHOLD", 70, 40, [](const Params& p) { return p.CUTTHRESHOLD; }},
        {"ALIGNMENT", 1, 1, [](const Params& p) { return p.ALIGNMENT; }},
        {"TIFFPHOTOMETRIC", 0, 2, [](const Params& p) { return p.TIFFPHOTOMETRIC; }},
        {"JPEGOPTIMIZE", 0, 0, [](const Params& p) { return p.JPEGOPTIMIZE; }},
        {"ADJUST mode", 0, 0, [](const Params& p) { return p.adjust[kx72::ADJ_ALL].mode; }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.get(builtin), c.builtin) << c.field;
        EXPECT_EQ(c.get(file), c.file) << c.field;
    }
    // The cast gives both list entries the type const Params*. Without it the braces would mix
    // Params* and const Params*, and the loop's list type could not be deduced.
    for (const Params* p : {static_cast<const Params*>(&builtin), &file}) {
        EXPECT_STREQ(p->FORMATNAME[0], "F%05d");
        EXPECT_STREQ(p->FORMATNAME[1], "R%05d");
        EXPECT_STREQ(p->DIRECTORY, "./");
        EXPECT_STREQ(p->FASTHEIGH, "XXXXX");
    }
}

// One ini text and the check to run on the block it produces. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores only.
struct IniCase {
    const char* name;
    std::string ini;
    std::function<void(const Params&)> check;
};

class InitParameters : public ::testing::TestWithParam<IniCase> {};

// The block is reset to the built-in defaults first, so a case does not inherit what the previous
// one left in the global. The load must return 1 in every case, including those whose values are
// mended or replaced.
TEST_P(InitParameters, ReadsKeysAndAppliesChecks) {
    const IniCase& c = GetParam();
    kx72::test::TempDir dir;
    const std::string path = dir.File("kx72lib.ini");
    kx72::test::WriteFile(path, c.ini);
    kx72::LoadBuiltinDefaults(GBL_params);
    GBL_params.RETRY = 99;  // a leftover from before is cleared
    EXPECT_EQ(kx72::KX72_InitParameters(path.c_str()), 1);
    c.check(GBL_params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitParameters,
    ::testing::Values(
        IniCase{"dpi_unsupported_becomes_300", "[IMAGE]\nDPI=250\n",
                [](const Params& p) { EXPECT_EQ(p.DPI, 300); }},
        IniCase{"dpi_supported_kept", "[image]\ndpi=1800\n",
                [](const Params& p) { EXPECT_EQ(p.DPI, 1800); }},
        IniCase{"front_above_10_becomes_2", "[IMAGE]\nFRONT=11\nREAR=10\n",
                [](const Params& p) {
                    // 11 is over the limit and falls back to 2, while the 10 given for the rear is
                    // kept, so 10 is the highest code accepted.
                    EXPECT_EQ(p.Cameras[0], 2);
                    EXPECT_EQ(p.Cameras[1], 10);
                }},
        IniCase{"format_code_low_byte", "[IMAGE]\nFRONT=265\nREAR=-1\n",
                [](const Params& p) {
                    // Only the low byte counts, and it is taken before the limit is applied: 265
                    // is 256 + 9, which gives 9. Testing the limit first would have given 2.
                    EXPECT_EQ(p.Cameras[0], 9);
                    // The low byte of -1 is 255, which is above 10 and so becomes 2. That differs
                    // from a missing REAR key, which gives 0.
                    EXPECT_EQ(p.Cameras[1], 2);
                }},
        IniCase{"speed_2_becomes_0", "[IMAGE]\nSPEED=2\n",
                [](const Params& p) { EXPECT_EQ(p.SPEED, 0); }},
        IniCase{"out_of_range_values_stored", "[IMAGE]\nCUT=99\nBRIGHTNESS=7\nSUBFORMATREAR=300\n",
                [](const Params& p) {
                    // Not every field is range checked: CUT and BRIGHTNESS arrive exactly as
                    // written, so code that uses them cannot count on a limit from the loader.
                    EXPECT_EQ(p.CUT, 99);
                    EXPECT_EQ(p.BRIGHTNESS, 7);
                    // The sub-format keeps just its low byte: 300 - 256 = 44.
                    EXPECT_EQ(p.SUBFORMAT[1], 44);
                }},
        IniCase{"all_sections",
                "[TIMEOUTS]\nWAITINGDOCUMENTDONE=5000\n[TRACK]\nFASTEJECT=1\nCMC7ONLYREAD=1\n"
                "[WINDOWING]\nXSTART=1\nYSTART=2\nXLEN=3\nYLEN=4\nALIGNMENT=5\n"
                "[MICR]\nSPACES=1\nRETRY=3\nFASTHEIGH=12345\n"
                "[ROTATION]\nROTATION=90\nWMIN_MM=10\nHMIN_MM=20\n",
                [](const Params& p) {
                    EXPECT_EQ(p.WAITINGDOCUMENTDONE, 5000);
                    EXPECT_EQ(p.FASTEJECT, 1);
                    EXPECT_EQ(p.Cmc7OnlyRead, 1);
                    // Each field has its own decimal place, 1 + 20 + 300 + 4000 = 4321, so two
                    // swapped keys would change the sum.
                    EXPECT_EQ(p.XSTART + p.YSTART * 10 + p.XLEN * 100 + p.YLEN * 1000, 4321);
                    EXPECT_EQ(p.ALIGNMENT, 5);
                    EXPECT_EQ(p.SPACES, 1);
                    EXPECT_EQ(p.RETRY, 3);
                    // Five characters fit whole; the next case gives seven and loses the last two.
                    EXPECT_STREQ(p.FASTHEIGH, "12345");
                    EXPECT_EQ(p.ROTATION, 90);
                    EXPECT_EQ(p.WMIN_MM, 10);
                    EXPECT_EQ(p.HMIN_MM, 20);
                }},
        IniCase{"fastheigh_cut_to_five", "[MICR]\nFASTHEIGH=1234567\n",
                [](const Params& p) { EXPECT_STREQ(p.FASTHEIGH, "12345"); }},
        IniCase{"format_names_read", "[IMAGE]\nFORMATNAMEFRONT=front_%04x\nFORMATNAMEREAR=back\n",
                [](const Params& p) {
                    // A name may hold one integer conversion, or none as in the rear name, and is
                    // then stored unchanged.
                    EXPECT_STREQ(p.FORMATNAME[0], "front_%04x");
                    EXPECT_STREQ(p.FORMATNAME[1], "back");
                }},
        IniCase{"unsafe_format_names_take_defaults",
                "[IMAGE]\nFORMATNAMEFRONT=%s%s%n\nFORMATNAMEREAR=R%d_%d\n",
                [](const Params& p) {
                    // Both names are refused whole, not repaired. The defaults take a single
                    // integer, F%05d with 12 giving F00012, whereas these ask for strings, a
                    // pointer to write through, or a second number.
                    EXPECT_STREQ(p.FORMATNAME[0], "F%05d");
                    EXPECT_STREQ(p.FORMATNAME[1], "R%05d");
                }},
        IniCase{"format_name_cut_to_79",
                "[IMAGE]\nFORMATNAMEFRONT="
                "%d" +
                    std::string(100, 'a') + "\n",
                [](const Params& p) { EXPECT_EQ(std::strlen(p.FORMATNAME[0]), 79u); }},
        IniCase{"directory_cut_to_511", "[IMAGE]\nDIRECTORY=/" + std::string(600, 'd') + "\n",
                [](const Params& p) {
                    // The slash and 600 letters make 601 characters, of which the last 90 are
                    // dropped. The format name in the case before is shortened the same way, from
                    // 102 characters to 79.
                    EXPECT_EQ(std::strlen(p.DIRECTORY), 511u);
                    EXPECT_EQ(p.DIRECTORY[0], '/');
                }},
        IniCase{"adjust_table_clamped", "[ADJUST_FG]\nMODE=1\nVAL010=300\nVAL011=-5\nVAL012=77\n",
                [](const Params& p) {
                    const auto& r = p.adjust[kx72::ADJ_FG];
                    EXPECT_EQ(r.mode, 1);
                    // Table entries are clamped to 0..255 one by one: 300 becomes 255 and -5
                    // becomes 0, while 77 passes through.
                    EXPECT_EQ(r.table[10], 255);
                    EXPECT_EQ(r.table[11], 0);
                    EXPECT_EQ(r.table[12], 77);
                    EXPECT_EQ(r.table[200], 200);  // missing keys default to the identity
                    // Each section fills its own record, so [ADJUST_FG] leaves this one in mode 0.
                    EXPECT_EQ(p.adjust[kx72::ADJ_FR].mode, 0);
                }},
        IniCase{"adjust_curve", "[ADJUST_BB]\nMODE=2\nY1=10\nK2=2.25\n",
                [](const Params& p) {
                    const auto& r = p.adjust[kx72::ADJ_BB];
                    EXPECT_EQ(r.mode, 2);
                    EXPECT_EQ(r.Y1, 10);
                    // The file sets only Y1 and K2; Y2, K1 and K3 show the defaults that a partly
                    // given curve is completed with.
                    EXPECT_EQ(r.Y2, 80);
                    EXPECT_DOUBLE_EQ(r.K1, 1.5);
                    EXPECT_DOUBLE_EQ(r.K2, 2.25);
                    EXPECT_DOUBLE_EQ(r.K3, 1.5);
                }},
        IniCase{"adjust_curve_points_clamped", "[ADJUST]\nMODE=2\nY1=-3\nY2=999\n",
                [](const Params& p) {
                    // The plain [ADJUST] section fills the ADJ_ALL record, and its curve points
                    // are held to 0..255 like table entries.
                    EXPECT_EQ(p.adjust[kx72::ADJ_ALL].Y1, 0);
                    EXPECT_EQ(p.adjust[kx72::ADJ_ALL].Y2, 255);
                }},
        IniCase{"adjust_other_mode_is_0", "[ADJUST_FR]\nMODE=3\nVAL000=9\n",
                [](const Params& p) {
                    EXPECT_EQ(p.adjust[kx72::ADJ_FR].mode, 0);
                    // With the unknown mode 3 turned into 0, the 9 given for VAL000 does not reach
                    // the table.
                    EXPECT_EQ(p.adjust[kx72::ADJ_FR].table[0], 0);
                }},
        IniCase{"cleared_before_reading", "", [](const Params& p) { EXPECT_EQ(p.RETRY, 0); }}),
    [](const auto& info) { return info.param.name; });

TEST(InitParameters, FileMendsAreTraced) {
    kx72::test::TempDir dir;
    const std::string log = dir.File("k.log");
    const std::string ini = dir.File("kx72lib.ini");
    // Three entries that each need mending: a name with a string conversion, a directory of 600
    // characters where 511 are kept, and a curve point of 300 where 255 is the most.
    kx72::test::WriteFile(ini, "[IMAGE]\nFORMATNAMEFRONT=%s\nDIRECTORY=" + std::string(600, 'd') +
                                   "\n[ADJUST_FR]\nMODE=2\nY1=300\n");
    // The second argument is a mask with one bit per level; 1 lets through level 1, the level
    // searched for below.
    kxTraceSet(1, 1, 2, log.c_str());
    kx72::KX72_InitParameters(ini.c_str());
    kx72::LogClose();
    const auto lines = kx72::test::ReadTraceLines(log);
    auto has = [&](const std::string& text) {
        for (const auto& l : lines) {
            if (l.level == 1 && l.message.find(text) != std::string::npos) return true;
        }
        return false;
    };
    // The refused name shows up literally in the message, so it was logged as text and not
    // interpreted as a format.
    EXPECT_TRUE(has("%s"));
    EXPECT_TRUE(has("DIRECTORY"));
    EXPECT_TRUE(has("ADJUST_FR"));
}

}  // namespace

// The commented sample installed with the tools lists every key with its default: read
// as the configuration file it gives exactly the block of a file without any key, and
// each key the library reads appears in it.
TEST(Params, InstalledSampleIniHoldsEveryKeyAtItsDefault) {
    const std::string sample = std::string(KX72_SOURCE_DIR) + "/packaging/kx72lib.ini";
    kx72::test::TempDir dir;
    kx72::KX72_InitParameters(dir.File("missing.ini").c_str());
    // This has to be a copy: the next load overwrites GBL_params, and a reference would end up
    // comparing the block with itself.
    const Params defaults = GBL_params;
    kx72::KX72_InitParameters(sample.c_str());
    const Params& read = GBL_params;

    // Member pointers let one loop compare the same field in both blocks. Array elements cannot be
    // named this way, so the per-side fields are compared separately.
    const std::pair<const char*, int32_t Params::*> ints[] = {
        {"DPI", &Params::DPI},
        {"COLOURS", &Params::COLOURS},
        {"CUT", &Params::CUT},
        {"FASTEJECT", &Params::FASTEJECT},
        {"WAITINGDOCUMENTDONE", &Params::WAITINGDOCUMENTDONE},
        {"CUTSTEPX", &Params::CUTSTEPX},
        {"CUTSTEPY", &Params::CUTSTEPY},
        {"CUTTHRESHOLD", &Params::CUTTHRESHOLD},
        {"CUTCOLORCOMPONENT", &Params::CUTCOLORCOMPONENT},
        {"REALVERTICALDPI", &Params::REALVERTICALDPI},
        {"TIFFPHOTOMETRIC", &Params::TIFFPHOTOMETRIC},
        {"JPEGOPTIMIZE", &Params::JPEGOPTIMIZE},
        {"XSTART", &Params::XSTART},
        {"YSTART", &Params::YSTART},
        {"XLEN", &Params::XLEN},
        {"YLEN", &Params::YLEN},
        {"ALIGNMENT", &Params::ALIGNMENT},
        {"SPACES", &Params::SPACES},
        {"RETRY", &Params::RETRY},
        {"BRIGHTNESS", &Params::BRIGHTNESS},
        {"ROTATION", &Params::ROTATION},
        {"WMIN_MM", &Params::WMIN_MM},
        {"HMIN_MM", &Params::HMIN_MM},
        {"CMC7ONLYREAD", &Params::Cmc7OnlyRead},
    };
    for (const auto& [key, field] : ints) EXPECT_EQ(read.*field, defaults.*field) << key;
    for (int side : {kx72::FRONTIMAGE, kx72::REARIMAGE}) {
        EXPECT_EQ(read.Cameras[side], defaults.Cameras[side]) << "side " << side;
        EXPECT_EQ(read.SUBFORMAT[side], defaults.SUBFORMAT[side]) << "side " << side;
        EXPECT_STREQ(read.FORMATNAME[side], defaults.FORMATNAME[side]) << "side " << side;
    }
    EXPECT_EQ(read.SPEED, defaults.SPEED);
    EXPECT_STREQ(read.DIRECTORY, defaults.DIRECTORY);
    EXPECT_STREQ(read.FASTHEIGH, defaults.FASTHEIGH);
    // Just the mode of each adjustment record is compared, not its table or curve values.
    for (int k = 0; k < kx72::ADJ_COUNT; ++k) EXPECT_EQ(read.adjust[k].mode, 0) << "record " << k;

    const std::string text = kx72::test::ReadFile(sample);
    // This list is kept by hand, so a key newly read by the library must be added here to be
    // covered. Some entries, such as TRACELEVEL and PRODUCTID, are checked for presence alone, not
    // for their value.
    for (const char* key : {"FRONT",
                            "REAR",
                            "COLOURS",
                            "DPI",
                            "SPEED",
                            "SUBFORMATFRONT",
                            "SUBFORMATREAR",
                            "FORMATNAMEFRONT",
                            "FORMATNAMEREAR",
                            "DIRECTORY",
                            "WAITINGDOCUMENTDONE",
                            "BRIGHTNESS",
                            "FASTEJECT",
                            "CUT",
                            "CUTSTEPX",
                            "CUTSTEPY",
                            "CUTTHRESHOLD",
                            "CUTCOLORCOMPONENT",
                            "XSTART",
                            "YSTART",
                            "XLEN",
                            "YLEN",
                            "ALIGNMENT",
                            "REALVERTICALDPI",
                            "TIFFPHOTOMETRIC",
                            "JPEGOPTIMIZE",
                            "SPACES",
                            "RETRY",
                            "FASTHEIGH",
                            "ROTATION",
                            "WMIN_MM",
                            "HMIN_MM",
                            "CMC7ONLYREAD",
                            "TRACELEVEL",
                            "BINLEVEL",
                            "MEGAMAXSIZE",
                            "FILENAME",
                            "MODE",
                            "PRODUCTID",
                            "PRODUCTID_PLUS",
                            "DISABLEOPENCLOSE",
                            "VIRTUAL"}) {
        // The key must start a line and be followed directly by the equals sign. Thus CUTSTEPX=
        // does not count as CUT, SUBFORMATFRONT= does not count as FRONT, and a commented-out key
        // does not count either. The section is not checked, so one MODE= anywhere is enough.
        EXPECT_NE(text.find("\n" + std::string(key) + "="), std::string::npos) << key;
    }
}
