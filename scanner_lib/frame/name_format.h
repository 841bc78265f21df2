// File name formats (FORMATNAME) are printf formats given by the host or the
// configuration file; they reach the file name formatter with one int argument, the
// document counter. Only safe formats may get there.
#pragma once

namespace kx72 {

// Largest field width accepted in a conversion: no file name component is longer.
inline constexpr int kMaxNameFormatWidth = 255;

// True when `format` is literal text, "%%" and at most one integer conversion
// (d, i, u, x or X, with optional flags "-+ #0" and a decimal width up to
// kMaxNameFormatWidth; no precision, length modifier or '*'). Null is not safe.
bool IsSafeNameFormat(const char* format);

}  // namespace kx72
