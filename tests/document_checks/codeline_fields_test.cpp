// The fields of E13B and CMC7 codelines, found by their symbols and separators.
#include "document_checks/codeline_fields.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "include/kx72/kx72checks.h"

extern "C" void kx72checks_c_layout(std::size_t layout[6]);

namespace kx72::checks {
namespace {

using std::nullopt;

TEST(CodelineFields, E13bFieldsComeFromTheirSymbols) {
    struct Case {
        const char* line;
        E13bFields fields;
    };
    const Case cases[] = {
        // auxiliary, transit, on-us, amount
        {"<021000021<123456789:0042", {nullopt, "021000021", "123456789:0042", nullopt}},
        {"<021000021< 123456789: 0042", {nullopt, "021000021", "123456789:0042", nullopt}},
        {" :0777: <021000021< 12 34-5: ;0000012345;",
         {"0777", "021000021", "1234-5", "0000012345"}},
        {"<021000021<123456789:;0000012345;", {nullopt, "021000021", "123456789", "0000012345"}},
        // The amount field's closing symbol missing: the amount runs to the line's end.
        {"<021000021<1:;00042", {nullopt, "021000021", "1", "00042"}},
        // No transit symbol: only on-us text; no closing transit symbol: no on-us field.
        {"123456789:", {nullopt, nullopt, "123456789", nullopt}},
        {"<0210000", {nullopt, "0210000", nullopt, nullopt}},
        {"<<", {nullopt, nullopt, nullopt, nullopt}},
        {"", {nullopt, nullopt, nullopt, nullopt}},
        // Characters the reader could not decode stay in their field.
        {"<0210?0021<12?4:", {nullopt, "0210?0021", "12?4", nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitE13b(c.line), c.fields) << '"' << c.line << '"';
}

TEST(CodelineFields, Cmc7ZonesComeFromTheirSeparators) {
    struct Case {
        const char* line;
        std::vector<Cmc7Zone> zones;
    };
    const Case cases[] = {
        {"<0012345<0123456789012>000123456789:",
         {{"0012345", "<", "<"}, {"0123456789012", "<", ">"}, {"000123456789", ">", ":"}}},
        {"<0012345 < 0123 456789012 > 000123456789 :",
         {{"0012345", "<", "<"}, {"0123456789012", "<", ">"}, {"000123456789", ">", ":"}}},
        // A zone at either end without its separator, and adjacent separators.
        {"0012345<<AB12?4", {{"0012345", "", "<"}, {"AB12?4", "<", ""}}},
        {"1234", {{"1234", "", ""}}},
        {"<>:", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCmc7(c.line), c.zones) << '"' << c.line << '"';
}

// The C interface gives the same fields, absent ones as empty texts, and refuses what it
// cannot hold.
TEST(CodelineFields, CInterfaceGivesTheSameFields) {
    kxcE13bFields f;
    ASSERT_EQ(kxcSplitE13b(" :0777: <021000021< 12 34-5: ;0000012345;", &f), KXC_OK);
    EXPECT_STREQ(f.auxiliary, "0777");
    EXPECT_STREQ(f.transit, "021000021");
    EXPECT_STREQ(f.on_us, "1234-5");
    EXPECT_STREQ(f.amount, "0000012345");
    ASSERT_EQ(kxcSplitE13b("123456789:", &f), KXC_OK);
    EXPECT_STREQ(f.auxiliary, "");
    EXPECT_STREQ(f.on_us, "123456789");
    EXPECT_EQ(kxcSplitE13b(nullptr, &f), KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcSplitE13b("<1<", nullptr), KXC_ERR_ARGUMENT);
    const std::string longest(KXC_FIELD_SIZE - 1, '1'), too_long(KXC_FIELD_SIZE, '1');
    ASSERT_EQ(kxcSplitE13b(longest.c_str(), &f), KXC_OK);
    EXPECT_EQ(std::string(f.on_us), longest);
    EXPECT_EQ(kxcSplitE13b(too_long.c_str(), &f), KXC_ERR_ARGUMENT);

    const char* line = "<0012345<0123456789012>000123456789:";
    EXPECT_EQ(kxcSplitCmc7(line, nullptr, 0), 3);
    kxcCmc7Zone zones[2];
    ASSERT_EQ(kxcSplitCmc7(line, zones, 2), 3);  // two copied, three there
    EXPECT_STREQ(zones[1].text, "0123456789012");
    EXPECT_STREQ(zones[1].start, "<");
    EXPECT_STREQ(zones[1].end, ">");
    EXPECT_EQ(kxcSplitCmc7(line, nullptr, 2), KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcSplitCmc7(too_long.c_str(), zones, 2), KXC_ERR_ARGUMENT);
}

// A C host (c_header_check.c, compiled as C11) lays out the structures of the public
// header as the library does.
TEST(CodelineFields, CHeaderLaysOutTheStructuresAsTheLibrary) {
    std::size_t c_layout[6] = {};
    kx72checks_c_layout(c_layout);
    const std::size_t layout[6] = {sizeof(kxcSide),       offsetof(kxcSide, file_bytes),
                                   sizeof(kxcFinding),    offsetof(kxcFinding, detail),
                                   sizeof(kxcE13bFields), sizeof(kxcCmc7Zone)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c_layout[i], layout[i]) << "entry " << i;
}

}  // namespace
}  // namespace kx72::checks
