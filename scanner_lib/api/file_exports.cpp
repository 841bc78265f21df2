// The exports of the image file module. No exception leaves an export.
#include "include/kx72/kx72lib.h"
#include "scanner_lib/api/export_guard.h"
#include "scanner_lib/files/image_files.h"
#include "scanner_lib/files/multi_page.h"
#include "scanner_lib/frame/result_codes.h"
#include "scanner_lib/frame/trace.h"

using namespace kx72;

extern "C" {

// The exports here hand their arguments to the image file module inside GuardedExport, so a host
// gets the module's own result, or -22 when memory runs out and -10 for any other exception. The
// multi-page exports also trace their name, argument and result around the call. If the call
// throws, the result line is never written and the guard's error line ends the trace instead. None
// of them checks the session flags or takes the device.
int kxSaveFormat(char* path, int format, int subformat, const char* name_pattern, int counter,
                 int side, int image_type, int width, int height, const unsigned char* image) {
    return GuardedExport("kxSaveFormat", [&] {  // no call traces
        // The host passes no buffer size, so the published one is given as the limit for path.
        return SaveFormat(path, KXLIB_SAVE_PATH_SIZE, format, subformat, name_pattern, counter,
                          side, image_type, width, height, image);
    });
}

int kxMultiPageOpen(int /*reserved*/, int type) {
    return GuardedExport("kxMultiPageOpen", [&] {
        kxTrace(TL_CALL, "kxMultiPageOpen IN");
        TraceInt(TL_CALL, "type: ", type);
        const int result = MultiPageOpen();
        TraceInt(TL_CALL, "kxMultiPageOpen: ", result);
        return result;
    });
}

int kxMultiPageAppend(const char* file_name) {
    return GuardedExport("kxMultiPageAppend", [&] {
        kxTrace(TL_CALL, "kxMultiPageAppend IN");
        TraceStr(TL_CALL, "filename: ", file_name);
        const int result = MultiPageAppend(file_name);
        TraceInt(TL_CALL, "kxMultiPageAppend: ", result);
        return result;
    });
}

int kxMultiPageClose(char* output_file_name) {
    return GuardedExport("kxMultiPageClose", [&] {
        kxTrace(TL_CALL, "kxMultiPageClose IN");
        TraceStr(TL_CALL, "filename_out: ", output_file_name);
        const int result = MultiPageClose(output_file_name);
        TraceInt(TL_CALL, "kxMultiPageClose: ", result);
        return result;
    });
}

}  // extern "C"
