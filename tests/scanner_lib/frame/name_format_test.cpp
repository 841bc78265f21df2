/*
 * Runs one table of printf-style name patterns through IsSafeNameFormat, which must accept literal
 * text with at most one plain integer conversion and refuse the rest, null included.
 */
#include "scanner_lib/frame/name_format.h"

#include <gtest/gtest.h>

namespace {

TEST(NameFormat, OnlyLiteralTextAndOneIntegerConversion) {
    // The width may be 255 but not 256. A doubled percent sign is literal text, so a%%b%d%% holds
    // one conversion.
    struct {
        const char* format;
        bool safe;
    } cases[] = {
        {"F%05d", true}, {"R%05d", true},  {"doc", true},
        {"", true},      {"%d", true},     {"%i", true},
        {"%u", true},    {"%x", true},     {"%X", true},
        {"%-8d", true},  {"%+ #0x", true}, {"a%%b%d%%", true},
        {"%255d", true}, {"%256d", false}, {"%99999999999d", false},
        {"%s", false},   {"%n", false},    {"%p", false},
        {"%c", false},   {"%f", false},    {"%ld", false},
        {"%hd", false},  {"%lld", false},  {"%.3d", false},
        {"%*d", false},  {"%1$d", false},  {"%d%d", false},
        {"%d%s", false}, {"%", false},     {"abc%", false},
        {"%5", false},   {"%-", false},    {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx72::IsSafeNameFormat(c.format), c.safe) << (c.format ? c.format : "(null)");
    }
}

}  // namespace
