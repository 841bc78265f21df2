/*
 * Walks a printf format once from left to right and refuses it at the first thing other than
 * literal text, "%%" or one plain integer conversion.
 */
#include "scanner_lib/frame/name_format.h"

#include <cstring>

namespace kx72 {

bool IsSafeNameFormat(const char* format) {
    if (format == nullptr) return false;
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            // Tested after each digit, so a long run of digits is refused before `width` can
            // overflow.
            if (width > kMaxNameFormatWidth) return false;
            ++p;
        }
        if (*p == '\0' || !std::strchr("diuxX", *p)) return false;
        if (++conversions > 1) return false;
    }
    return true;
}

}  // namespace kx72
