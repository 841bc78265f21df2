// The trace lines of the file exports and writers, in the library's log.
#include <gtest/gtest.h>

#include "include/kx72/kx72lib.h"
#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/frame/trace_log.h"
#include "tests/scanner_lib/files/files_test_support.h"

namespace kx72 {
namespace {

TEST(FileTraces, ExportsAndWritersTraceTheirCalls) {
    test::ScratchDir dir;
    const std::string log = dir / "trace.log";
    ASSERT_EQ(1, LogOpen(log.c_str(), LOG_MODE_LINEFEED | LOG_MODE_TRUNCATE, 2, kTraceVersion, 7));
    const test::SideImage grey = test::MakeGrey(8, 4);
    const std::string bmp = dir / "a.bmp", jpg = dir / "a.jpg", tif = dir / "a.tif";
    std::string out = dir / "doc.pdf";
    EXPECT_EQ(1, saveBitmap(bmp.c_str(), 8, 4, grey.pixels.data(), 300));
    EXPECT_EQ(1, saveJpeg(0, jpg.c_str(), 8, 4, 75, grey.pixels.data(), 300));
    EXPECT_EQ(1, saveTiffG4(tif.c_str(), 8, 4, 128, grey.pixels.data(), 300));
    EXPECT_EQ(1, kxMultiPageOpen(0, 5));
    // The page is the bitmap that saveBitmap wrote above, so that call has to come first. The
    // session runs open, append, close.
    EXPECT_EQ(1, kxMultiPageAppend(bmp.c_str()));
    EXPECT_EQ(-5, kxMultiPageClose(out.data()));
    // The log is closed before it is read back, so that the file is complete.
    LogClose();

    const std::string text = test::Text(test::ReadBytes(log));
    const std::string expected[] = {
        "saveBitmap IN",        "saveBitmap OUT",
        "saveJpeg IN",          "saveJpeg OUT",
        "saveTiffG4 IN",        "saveTiffG4 OUT",
        "kxMultiPageOpen IN",   "type: 5",
        "kxMultiPageOpen: 1",   "kxMultiPageAppend IN",
        "filename: " + bmp,     "kxMultiPageAppend: 1",
        "kxMultiPageClose IN",  "filename_out: " + out,
        "kxMultiPageClose: -5",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        // Each search starts where the last match ended, so the lines must appear in this order,
        // though other text may stand between them. "saveJpeg OUT", for example, counts only after
        // "saveJpeg IN".
        const size_t found = text.find(line, at);
        // Has to be fatal: going on with npos would give the next search a meaningless start.
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

}  // namespace
}  // namespace kx72
