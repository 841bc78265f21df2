#include "tiff_support.h"

#include <cstdarg>
#include <cstdio>

#include "trace.h"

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

}  // namespace

TiffHandle OpenTiff(const char* path, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, TraceTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TraceTiffMessage, nullptr);
    TiffHandle tif(TIFFOpenExt(path, mode, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace kx72
