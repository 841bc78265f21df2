// Opening TIFF files with libtiff so that its messages go to the trace log
// (level 7) instead of the host's standard error, and a file announcing absurd
// sizes cannot make libtiff allocate without bound.
#pragma once

#include <tiffio.h>

#include <memory>

namespace kx72 {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// TIFFOpen with the library's message handlers; null when libtiff refuses.
TiffHandle OpenTiff(const char* path, const char* mode);
// The same on the open descriptor `fd` (named `name` in messages), which libtiff
// takes over: TIFFClose closes it, and it is closed here when libtiff refuses.
// Null for a negative `fd`.
TiffHandle OpenTiffDescriptor(int fd, const char* name, const char* mode);

}  // namespace kx72
