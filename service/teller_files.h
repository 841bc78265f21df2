// The teller page's files, built into the program (see service/CMakeLists.txt).
#pragma once

#include <cstddef>

namespace kx72::service {

struct EmbeddedFile {
    const char* name;
    const char* media_type;
    const unsigned char* bytes;
    std::size_t size;
};

extern const EmbeddedFile kTellerFiles[];
extern const std::size_t kTellerFileCount;

}  // namespace kx72::service
