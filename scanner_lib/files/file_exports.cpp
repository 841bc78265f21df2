// The exports of the image file module. No exception leaves an export.
#include "image_files.h"
#include "multi_page.h"
#include "result_codes.h"  // before kx72lib.h (via trace.h): it defines KXLIB_OK as a macro
#include "trace.h"

using namespace kx72;

extern "C" {

// Runs SaveFormat and hands its result back unchanged. An exception becomes KX_ERR_FILE_WRITE
// here, while the multi-page exports below turn theirs into KX_ERR_MEMORY.
KX72_EXPORT int kxSaveFormat(char* path, int format, int subformat, const char* name_pattern,
                             int counter, int side, int image_type, int width, int height,
                             const unsigned char* image) {
    try {
        return SaveFormat(path, format, subformat, name_pattern, counter, side, image_type, width,
                          height, image);
    } catch (...) {
        return KX_ERR_FILE_WRITE;
    }
}

// The type goes to the trace only; MultiPageOpen takes no argument, so the value does not change
// how the document is opened.
KX72_EXPORT int kxMultiPageOpen(int /*reserved*/, int type) {
    try {
        kxTrace(TL_CALL, "kxMultiPageOpen IN");
        TraceInt(TL_CALL, "type: ", type);
        const int result = MultiPageOpen();
        TraceInt(TL_CALL, "kxMultiPageOpen: ", result);
        return result;
    } catch (...) {
        return KX_ERR_MEMORY;
    }
}

// The name is traced before the call and the result after it, so a trace with the first line but
// no second shows that the append did not return normally.
KX72_EXPORT int kxMultiPageAppend(const char* file_name) {
    try {
        kxTrace(TL_CALL, "kxMultiPageAppend IN");
        TraceStr(TL_CALL, "filename: ", file_name);
        const int result = MultiPageAppend(file_name);
        TraceInt(TL_CALL, "kxMultiPageAppend: ", result);
        return result;
    } catch (...) {
        return KX_ERR_MEMORY;
    }
}

KX72_EXPORT int kxMultiPageClose(char* output_file_name) {
    try {
        // The trace calls sit inside the try as well, so an exception from tracing also ends as a
        // return code.
        kxTrace(TL_CALL, "kxMultiPageClose IN");
        TraceStr(TL_CALL, "filename_out: ", output_file_name);
        const int result = MultiPageClose(output_file_name);
        TraceInt(TL_CALL, "kxMultiPageClose: ", result);
        return result;
    } catch (...) {
        return KX_ERR_MEMORY;
    }
}

}  // extern "C"
