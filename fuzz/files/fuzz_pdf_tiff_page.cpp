// Any bytes as a TIFF page of a PDF document: read the page, and when it is
// accepted write the whole document (to /dev/null).
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_temp_file.h"
#include "scanner_lib/files/pdf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kx72::fuzz::TempFile file(".tif");
    file.Write(data, size);
    kx72::PdfPage page;
    const int read = kx72::ReadTiffPage(file.path(), &page);
    if (read == 1) {
        if (page.dataLength == 0 || page.dataLength > size || page.width < 1 || page.height < 1)
            std::abort();
        kx72::PdfDocument document;
        if (!document.Begin("/dev/null", 1)) std::abort();
        const int written = document.AddPage(file.path(), kx72::PageKind::Tiff);
        if (written < 0 && written != -4) std::abort();
        if (written >= 0 && !document.Finish()) std::abort();
    } else if (read != -3 && read != -4 && read != -8 && read != -9) {
        std::abort();
    }
    return 0;
}
