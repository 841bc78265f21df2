// A recorder between the printer flows and a wrapper library: every call the flows make
// is passed on to the library and kept (name, result, bytes), in order. Used by the flow
// tests (with the linked wrapper) and by the panel tests (with the loaded one).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "printer_protocol/printer_flows.h"

namespace kx72::test {

// One wrapper call as the flows made it.
struct WrapperCall {
    std::string name;  // "connect", "write", "read", "disconnect", "finalization"
    int32_t result;
    printer::Bytes bytes;  // written bytes, or the bytes a read stored
};

// Records the calls made through Api() and passes them on to `inner`. One recorder is
// in use at a time (the calls are kept process-wide, any thread may make them).
class RecordingLibrary : public printer::WrapperLibrary {
  public:
    explicit RecordingLibrary(printer::WrapperLibrary& inner);
    ~RecordingLibrary() override;

    bool Load(std::string& failure) override;
    printer::WrapperApi Api() const override;
    void Finalize() override;

    std::vector<WrapperCall> Calls() const;
    std::vector<std::string> CallNames() const;
    std::vector<printer::Bytes> Written() const;
    void Clear();
    // When not empty, Load fails with it.
    std::string load_failure;

  private:
    printer::WrapperLibrary& inner_;
};

std::string hex(const printer::Bytes& bytes);

}  // namespace kx72::test
