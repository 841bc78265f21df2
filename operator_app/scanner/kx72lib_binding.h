// The scanner library as the panel sees it: a table of its C functions, bound with
// dlopen on first use. The panel never links the library, so a missing library is a
// message to the operator, not a start-up failure.
#pragma once

#include <QString>

namespace kx72::panel {

// The functions of libkx72libstd.so that the panel calls (see kx72lib.h for each one).
struct Kx72LibApi {
    int (*kxInit)(int reserved, const char* config_file) = nullptr;
    int (*kxClose)() = nullptr;
    int (*kxSetParam)(int code, const char* value) = nullptr;
    int (*kxGetStatus)(int type, char* buffer, int buffer_length) = nullptr;
    int (*kxScan)(int mode, int font, int timeout, char* codeline, unsigned* codeline_length) = nullptr;
    int (*kxGetBuffer)(int docid, int type, int* bits_per_pixel, int* height, int* size,
                       char* buffer) = nullptr;
    int (*kxGetErrorDescription)(int code, char* buffer) = nullptr;
    int (*kxMultiPageOpen)(int reserved, int type) = nullptr;
    int (*kxMultiPageAppend)(const char* file_name) = nullptr;
    int (*kxMultiPageClose)(char* output_file_name) = nullptr;
};

// The library's file name as the panel loads it.
inline constexpr const char* kScannerLibraryName = "libkx72libstd.so";

// Binds the library on the first call and returns its table, or null when the library or
// one of its functions cannot be found; `error` then receives the loader's text. Later
// calls return the same table (a failed attempt is retried). Thread-safe; the library
// stays loaded for the life of the process. Looked for next to the executable, then in the
// build tree, then by its name (RUNPATH, LD_LIBRARY_PATH, system folders).
const Kx72LibApi* LoadScannerLibrary(QString* error);

}  // namespace kx72::panel
