// Any bytes as a picture file of a feed document (JPEG or TIFF by their first bytes):
// the picture is refused with a reason, or every point of the paper has a colour.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_temp_file.h"
#include "virtual_device/scanner/side_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kx72::fuzz::TempFile file(".pic");
    file.Write(data, size);
    std::string error;
    const auto picture = kx72::virt::LoadPictureFile(file.path(), 175, 80, &error);
    if (!picture) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const double x : {0.0, 0.01, 87.5, 174.99, 175.0})
        for (const double y : {0.0, 40.0, 80.0}) (void)picture->At(x, y);
    return 0;
}
