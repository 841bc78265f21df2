// Any bytes as the start of a JPEG file: the reader returns a code, reads
// nothing past the data, and a header it accepts is one a PDF page can use.
#include <cstdlib>

#include "scanner_lib/files/jpeg_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx72::MemorySource source(data, size);
    kx72::JpegHeader header;
    const int result = kx72::ReadJpegHeader(source, &header);
    if (result == 1 && (header.width < 1 || header.height < 1 || header.components < 1 ||
                        header.components > 4 || header.resolution < 1 || header.precision != 8))
        std::abort();
    if (result != 1 && result != -4 && result != -5 && result != -9) std::abort();
    return 0;
}
