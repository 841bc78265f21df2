// Any bytes as a TIFF page of a PDF document: read the page, and when it is
// accepted write the whole document (to /dev/null).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        static std::string name = "/tmp/kx72-fuzz-page-" + std::to_string(::getpid()) + ".tif";
        std::atexit([] { std::remove(name.c_str()); });
        return name;
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    kx72::PdfPage page;
    const int read = kx72::ReadTiffPage(path, &page);
    if (read == 1) {
        if (page.dataLength == 0 || page.dataLength > size || page.width < 1 || page.height < 1)
            std::abort();
        const int written = kx72::WritePdf("/dev/null", {page});
        if (written != 1 && written != 2 && written != -4) std::abort();
    } else if (read != -3 && read != -4 && read != -8 && read != -9) {
        std::abort();
    }
    return 0;
}
