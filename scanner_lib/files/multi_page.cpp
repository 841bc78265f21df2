/*
 * Gathers image file names in one shared list and turns them into a PDF. Open clears the list,
 * Append adds to it, and Close reads each name into a PdfPage and hands the pages to WritePdf. The
 * three share one lock, and Close holds it while it reads and writes files, so an Append from
 * another thread waits until the PDF is done.
 */
#include "scanner_lib/files/multi_page.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "scanner_lib/files/pdf_builder.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

struct PageList {
    std::mutex lock;
    std::vector<std::string> names;
};

PageList& Pages() {
    static PageList pages;
    return pages;
}

}  // namespace

int MultiPageOpen() {
    PageList& pages = Pages();
    std::lock_guard guard(pages.lock);
    pages.names.clear();
    return KX_OK;
}

int MultiPageAppend(const char* fileName) {
    if (fileName == nullptr) return KX_ERR_ARG1;
    PageList& pages = Pages();
    std::lock_guard guard(pages.lock);
    if (pages.names.size() >= kMaxPages) return KX_ERR_DOC_POSITION;
    // strnlen stops looking at the limit, so a name of 600 characters is stored as its first 511.
    pages.names.emplace_back(fileName, strnlen(fileName, kMaxPageNameLength));
    return KX_OK;
}

int MultiPageClose(const char* outputPath) {
    if (outputPath == nullptr) return KX_ERR_ARG1;
    PageList& pages = Pages();
    std::lock_guard guard(pages.lock);
    if (pages.names.empty()) return KX_ERR_DOC_POSITION;

    int result = KX_OK;
    std::vector<PdfPage> document;
    document.reserve(pages.names.size());
    // A bad name doesn't end the loop: later names are still read and traced, and the last failure
    // sets the result.
    for (const std::string& name : pages.names) {
        const PageKind kind = KindOfFile(name);
        if (kind == PageKind::Unknown) {
            result = KX_ERR_FILE_OPEN;
            continue;
        }
        PdfPage page;
        const int read =
            kind == PageKind::Jpeg ? ReadJpegPage(name, &page) : ReadTiffPage(name, &page);
        if (read < KX_OK) {
            TraceStr(TL_STEP, "kxMultiPageClose: page refused: ", name.c_str());
            TraceInt(TL_STEP, "kxMultiPageClose: page result: ", read);
            result = KX_ERR_WRITE;
            continue;
        }
        document.push_back(std::move(page));
    }
    // One refused name leaves fewer pages than names, and then nothing is written.
    if (document.size() == pages.names.size()) {
        const int written = WritePdf(outputPath, document);
        if (written < KX_OK) {
            TraceInt(TL_STEP, "kxMultiPageClose: document result: ", written);
            result = KX_ERR_WRITE;
        }
    }
    return result;
}

}  // namespace kx72
