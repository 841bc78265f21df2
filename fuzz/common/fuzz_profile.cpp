// Feeds arbitrary bytes to the ini reader and looks every key it can name up again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ini = kx72::profile::IniFile::Parse(text);
    // Names taken from the input itself, plus the keys the library reads.
    const std::string_view names[] = {"LOG",    "IMAGE",     "TRACELEVEL", "DPI",
                                      "ADJUST", "VAL000",    "FILENAME",   text.substr(0, 8),
                                      text.substr(size / 2, 8)};
    for (std::string_view section : names) {
        for (std::string_view key : names) {
            char small[6];
            char large[512];
            ini.GetString(section, key, "dflt", small, sizeof small);
            ini.GetString(section, key, nullptr, large, sizeof large);
            (void)ini.GetInt(section, key, -1);
        }
    }
    (void)kx72::profile::ParseLeadingInt(text);
    return 0;
}
