/*
 * Turns a result code into its English description by searching a fixed table. The lookup tells an
 * unknown code apart by returning null, and the copying function builds on it, putting a general
 * text in the caller's buffer instead.
 */
#include "scanner_lib/frame/error_table.h"

#include <cstring>

#include "scanner_lib/frame/result_codes.h"

namespace kx72 {
namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The search compares codes one by one, so order is free and gaps such as -22 are allowed. A text
// longer than 73 characters needs a larger kErrorDescriptionSize, since callers size their buffers
// by it.
constexpr ErrorText kErrorTexts[] = {
    {-1, "Device Not Found"},
    {-2, "File specified not found"},
    {-3, "File writing error"},
    {-4, "File reading error"},
    {-5, "Error opening file (cannot open it)"},
    {-6, "Font not available"},
    {-7, "Cannot decode string"},
    {-8, "Not implemented yet"},
    {-9, "Compression of the input file not supported"},
    {-10, "Generic error"},
    {-11, "Device not available"},
    {-12, "Feature not supported"},
    {-13, "Image not yet available"},
    {-14, "Codeline not yet available"},
    {-15, "Tracking error"},
    {-16, "Timeout error"},
    {-17, "Document in track"},
    {-18, "Feeder is empty"},
    {-19, "Feeder is enable and the requested featureWorks with feeder disabled only"},
    {-20, "Error in log file (wrong name, cannot open file)"},
    {-21, "Requested document ID not found in queue!"},
    {-23, "Document position error"},
    {-24, "Bad Configuration"},
    {-98, "Device KX72 not yet initted"},
    {-99, "Requested operation/function not executable"},
    {-100, "Argument 1 is not valid"},
    {-101, "Argument 2 is not valid"},
    {-102, "Argument 3 is not valid"},
    {-103, "Argument 4 is not valid"},
    {-104, "Argument 5 is not valid"},
    {-105, "Argument 6 is not valid"},
    {-106, "Argument 7 is not valid"},
    {-107, "Argument 8 is not valid"},
    {-108, "Write error"},
    {-109, "Read error"},
    {-110, "USB Write error"},
    {-111, "USB Read error"},
    {-112, "USB Open error"},
    {-113, "USB Close error"},
    {-116, "Unable to get correctly acknoledge"},
};

}  // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed or
// changed.
const char* FindErrorDescription(int code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

// The buffer is filled even when the result is an error: -18 copies "Feeder is empty" with its
// NUL, 16 bytes, and returns KX_OK, while -22 copies the unknown-code text and returns
// KX_ERR_ARG1.
int CopyErrorDescription(int code, char* buffer) {
    const char* text = FindErrorDescription(code);
    const char* shown = text ? text : kUnknownErrorText;
    std::memcpy(buffer, shown, std::strlen(shown) + 1);
    return text ? KX_OK : KX_ERR_ARG1;
}

}  // namespace kx72
