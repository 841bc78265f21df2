// The scanner library as the panel sees it: a table of its C functions, bound with
// dlopen on first use. The panel never links the library, so a missing library is a
// message to the operator, not a start-up failure.
#pragma once

#include <QString>

#include "include/kx72/kx72lib.h"

namespace kx72::panel {

// The functions of libkx72libstd.so that the panel calls, typed by the library's header.
struct Kx72LibApi {
    decltype(&::kxInit) kxInit = nullptr;
    decltype(&::kxClose) kxClose = nullptr;
    decltype(&::kxSetParam) kxSetParam = nullptr;
    decltype(&::kxGetStatus) kxGetStatus = nullptr;
    decltype(&::kxScan) kxScan = nullptr;
    decltype(&::kxGetBuffer) kxGetBuffer = nullptr;
    decltype(&::kxGetErrorDescription) kxGetErrorDescription = nullptr;
    decltype(&::kxMultiPageOpen) kxMultiPageOpen = nullptr;
    decltype(&::kxMultiPageAppend) kxMultiPageAppend = nullptr;
    decltype(&::kxMultiPageClose) kxMultiPageClose = nullptr;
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
