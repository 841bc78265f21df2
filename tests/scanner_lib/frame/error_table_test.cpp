/*
 * Checks the lookup from result code to description in two ways: a table of known and unknown
 * codes goes through the copying call, then a sweep of -200 to 200 goes through the call that
 * returns a pointer. An unknown code still fills the buffer, with a stock text and the result
 * -100.
 */
#include "scanner_lib/frame/error_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scanner_lib/frame/result_codes.h"

namespace {

TEST(ErrorTable, DescriptionsAndUnknownCodes) {
    struct {
        int code;
        int result;
        const char* text;
    } cases[] = {
        {-1, 1, "Device Not Found"},
        {-19, 1, "Feeder is enable and the requested featureWorks with feeder disabled only"},
        {-98, 1, "Device KX72 not yet initted"},
        {-101, 1, "Argument 2 is not valid"},
        {-116, 1, "Unable to get correctly acknoledge"},
        {1, -100, "Unknow Error Code"},
        {0, -100, "Unknow Error Code"},
        {-22, -100, "Unknow Error Code"},
        {-25, -100, "Unknow Error Code"},
        {-97, -100, "Unknow Error Code"},
        {-114, -100, "Unknow Error Code"},
        {-115, -100, "Unknow Error Code"},
        {-117, -100, "Unknow Error Code"},
    };
    for (const auto& c : cases) {
        char buffer[kx72::kErrorDescriptionSize];
        EXPECT_EQ(kx72::CopyErrorDescription(c.code, buffer), c.result) << c.code;
        EXPECT_STREQ(buffer, c.text) << c.code;
    }
}

TEST(ErrorTable, EveryDescriptionFitsTheHostBuffer) {
    for (int code = -200; code <= 200; ++code) {
        const char* text = kx72::FindErrorDescription(code);
        if (text == nullptr) continue;
        // Strictly less, because the terminating zero needs a byte of the buffer too.
        EXPECT_LT(std::strlen(text), kx72::kErrorDescriptionSize) << code;
        // Zero and positive codes must have no text of their own.
        EXPECT_LT(code, 0);
    }
    // -9 has a description of its own, like its neighbours.
    EXPECT_NE(kx72::FindErrorDescription(kx72::KX_ERR_UNSUPPORTED_COMPRESSION), nullptr);
}

}  // namespace
