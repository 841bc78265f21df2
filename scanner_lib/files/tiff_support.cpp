#include "scanner_lib/files/tiff_support.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "scanner_lib/frame/trace.h"

namespace kx72 {
namespace {

// The largest single block libtiff may allocate for one file (a 26 MB colour
// A4 page at 300 dpi fits many times over).
constexpr tmsize_t kMaxSingleAllocation = 512 * 1024 * 1024;

int TraceTiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    TraceStr(TL_STEP, module != nullptr ? module : "libtiff", text);
    return 1;  // handled: libtiff's process-wide handlers stay quiet
}

// Opens through `open` with the library's options.
template <typename Open>
TiffHandle OpenWithOptions(Open open) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, TraceTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TraceTiffMessage, nullptr);
    TiffHandle tif(open(options));
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace

TiffHandle OpenTiff(const char* path, const char* mode) {
    return OpenWithOptions(
        [&](TIFFOpenOptions* options) { return TIFFOpenExt(path, mode, options); });
}

TiffHandle OpenTiffDescriptor(int fd, const char* name, const char* mode) {
    if (fd < 0) return nullptr;
    TiffHandle tif = OpenWithOptions(
        [&](TIFFOpenOptions* options) { return TIFFFdOpenExt(fd, name, mode, options); });
    if (!tif) ::close(fd);  // libtiff leaves a refused descriptor open
    return tif;
}

}  // namespace kx72
