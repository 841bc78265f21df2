// Descriptions of the library's result codes.
#pragma once

#include <cstddef>

namespace kx72 {

// Room for any description with its NUL (the longest, for -19, has 73 characters).
inline constexpr size_t kErrorDescriptionSize = 74;
inline constexpr const char* kUnknownErrorText = "Unknow Error Code";

// The description of `code`, or null when the code has none of its own.
const char* FindErrorDescription(int code);

// Copies the description (or "Unknow Error Code") into `buffer`, which holds at least
// kErrorDescriptionSize bytes. Returns 1, or -100 for a code without a description.
int CopyErrorDescription(int code, char* buffer);

}  // namespace kx72
