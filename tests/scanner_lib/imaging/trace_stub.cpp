// TEMPORARY: link stand-in for the frame's trace writers until kx72_frame lands.
#include "trace.h"
extern "C" int kxTrace(int, const char*) {
    return 1;
}
namespace kx72 {
void TraceStr(int, const char*, const char*) {}
void TraceInt(int, const char*, int) {}
void TraceInt2(int, const char*, int, int) {}
}  // namespace kx72
