// JPEG/JFIF writer on libjpeg (IJG 6.2 interface).
//
// libjpeg reports a fatal error through error_exit, which must not return. Ours
// jumps back with longjmp into CompressJpeg, a C-style function whose frame holds
// only trivially destructible objects, so the jump skips no destructor.
#include <unistd.h>

#include <csetjmp>
#include <cstring>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "scanner_lib/files/image_writers.h"
#include "scanner_lib/files/output_file.h"
#include "scanner_lib/files/writer_support.h"

namespace kx72 {
namespace {

struct JpegJob {
    const uint8_t* image;  // bottom-up rows
    int w, h;
    bool colour;
    int quality;
    int dpi;
    HuffmanTables tables;
};

struct JpegErrorManager {
    jpeg_error_mgr standard;  // first member: libjpeg sees only this part
    jmp_buf escape;
    bool grey;
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    kx72::TraceStr(TL_STEP, "saveJpeg: ", message);
    // Standard error: standard output carries the host's own data (kx72 scan's lines).
    if (manager->grey) std::fprintf(stderr, "Errore %s\n", message);
    std::longjmp(manager->escape, 1);
}

// Compresses the picture into `out`, top line first. Returns 1 or 0.
int CompressJpeg(FILE* out, const JpegJob* job) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = JpegErrorExit;
    errors.grey = !job->colour;
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(job->w);
    cinfo.image_height = static_cast<JDIMENSION>(job->h);
    cinfo.input_components = job->colour ? 3 : 1;
    cinfo.in_color_space = job->colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    cinfo.optimize_coding = job->tables == HuffmanTables::kOptimised ? TRUE : FALSE;
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = static_cast<UINT16>(job->dpi);
    cinfo.Y_density = static_cast<UINT16>(job->dpi);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = size_t(job->w) * (job->colour ? 3 : 1);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            const_cast<JSAMPROW>(job->image + size_t(job->h - 1 - cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

}  // namespace

int saveJpeg(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
             int dpi) {
    return SaveJpegFile(imageType, path, w, h, quality, image, dpi, HuffmanTables::kStandard);
}

int SaveJpegFile(int imageType, const char* path, int w, int h, int quality, const uint8_t* image,
                 int dpi, HuffmanTables tables) {
    WriterTrace trace("saveJpeg");
    if (!ValidImage(w, h, image)) return 0;
    const JpegJob job{image, w, h, IsColourImage(imageType), quality, dpi, tables};
    StagedFile file;
    if (!file.Open(path)) return 0;
    const int copy = file.Duplicate();  // fclose closes it
    FILE* out = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
    if (out == nullptr) {
        if (copy >= 0) ::close(copy);
        return 0;
    }
    int written = CompressJpeg(out, &job);
    if (std::fclose(out) != 0) written = 0;
    return written == 1 && file.Commit() ? 1 : 0;
}

}  // namespace kx72
