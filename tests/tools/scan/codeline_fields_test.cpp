// The fields of E13B and CMC7 codelines, found by their symbols and separators.
#include "tools/codeline_fields.h"

#include <gtest/gtest.h>

namespace kx72::cli {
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

}  // namespace
}  // namespace kx72::cli
