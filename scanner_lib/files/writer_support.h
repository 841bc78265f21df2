// Small helpers shared by the image writers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "scanner_lib/frame/trace.h"

namespace kx72 {

// Traces "<name> IN" on entry and "<name> OUT" when the writer returns (level 7).
class WriterTrace {
  public:
    explicit WriterTrace(const char* name) : name_(name) { Line(" IN"); }
    ~WriterTrace() { Line(" OUT"); }
    WriterTrace(const WriterTrace&) = delete;
    WriterTrace& operator=(const WriterTrace&) = delete;

  private:
    void Line(const char* suffix) const {
        char text[64];
        std::snprintf(text, sizeof text, "%s%s", name_, suffix);
        TraceText(TL_STEP, text);
    }
    const char* name_;
};

inline bool ValidImage(int w, int h, const uint8_t* image) {
    return w > 0 && h > 0 && image != nullptr;
}

}  // namespace kx72
