// Sends the library's trace log to a fresh file for the life of the object and
// reads it back, so tests can check the lines a step wrote.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "include/kx72/kx72lib.h"

namespace kx72::test {

class TraceCapture {
  public:
    explicit TraceCapture(int level = 12)
        : path_("/tmp/kx72_engine_trace_" + std::to_string(getpid()) + ".log"), level_(level) {
        kxTraceSet(5, level, 100, path_.c_str());  // line feeds, emptied at open
    }
    ~TraceCapture() {
        kxTraceSet(5, 0, 100, path_.c_str());
        unlink(path_.c_str());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string Text() const {
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
    // Empties the file, so a following check sees only new lines.
    void Restart() { kxTraceSet(5, level_, 100, path_.c_str()); }

  private:
    std::string path_;
    int level_;
};

}  // namespace kx72::test
