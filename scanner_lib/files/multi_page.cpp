/*
 * Collects page file names in one shared list and turns them into a PDF in a single pass. Opening
 * empties the list, appending copies names into it, and closing walks it in order, feeding a
 * PdfDocument. Closing leaves the names listed, so a second close without an open between covers
 * them again.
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

// `names` is touched only while `lock` is held.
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
    // strnlen stops at the limit, so no more than 511 bytes of the caller's string are read.
    pages.names.emplace_back(fileName, strnlen(fileName, kMaxPageNameLength));
    return KX_OK;
}

int MultiPageClose(const char* outputPath) {
    if (outputPath == nullptr) return KX_ERR_ARG1;
    PageList& pages = Pages();
    // Held until return: an open or append on another thread waits for the whole document, and
    // `name` below stays valid.
    std::lock_guard guard(pages.lock);
    if (pages.names.empty()) return KX_ERR_DOC_POSITION;

    // Each page is read once, straight into the document. After a refused page or a
    // failed write the document is dropped and the other pages are only checked, so
    // that the result and the trace name every page that can't be used, as before.
    int result = KX_OK;
    PdfDocument document;
    bool writing = document.Begin(outputPath, pages.names.size());
    if (!writing) TraceInt(TL_STEP, "kxMultiPageClose: document result: ", KX_ERR_DEVICE_NOT_FOUND);
    for (size_t i = 0; i < pages.names.size(); ++i) {
        const std::string& name = pages.names[i];
        const PageKind kind = KindOfFile(name);
        if (kind == PageKind::Unknown) {
            if (writing) document.Discard();
            writing = false;
            // Later failures overwrite earlier ones: an unknown extension followed by an unusable
            // page ends as -108, the reverse order as -5.
            result = KX_ERR_FILE_OPEN;
            continue;
        }
        PdfPage checked;
        const int read = writing                  ? document.AddPage(name, kind)
                         : kind == PageKind::Jpeg ? ReadJpegPage(name, &checked)
                                                  : ReadTiffPage(name, &checked);
        if (read < 0) {
            TraceInt(TL_STEP, "kxMultiPageClose: page refused, number: ", int(i + 1));
            TraceStr(TL_STEP, "kxMultiPageClose: page refused: ", name.c_str());
            TraceInt(TL_STEP, "kxMultiPageClose: page result: ", read);
            writing = false;
            // The page was good but writing it failed, so no page number is traced.
            result = KX_ERR_WRITE;
        } else if (writing && !document.ok()) {
            TraceInt(TL_STEP, "kxMultiPageClose: document result: ", KX_ERR_FILE_WRITE);
            document.Discard();
            writing = false;
            result = KX_ERR_WRITE;
        }
    }
    if (writing && !document.Finish()) {
        TraceInt(TL_STEP, "kxMultiPageClose: document result: ", KX_ERR_FILE_WRITE);
        result = KX_ERR_WRITE;
    }
    // Every failure in the loop sets `result`, so this case is left only when Begin failed and all
    // pages passed their check.
    if (!writing && result == KX_OK) result = KX_ERR_WRITE;  // the file can't be created
    return result;
}

}  // namespace kx72
