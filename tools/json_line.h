// One JSON object on one line, built member by member: the machine-readable output of
// --json. Texts are escaped; a text that is not UTF-8 (codelines and paths are 8-bit
// text as the device and the file system give them) has its bytes above 0x7f written
// as the code points of the same number, so every line stays valid JSON.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kx72::cli {

class JsonObject {
  public:
    JsonObject& Text(const std::string& name, const std::string& value) {
        return Raw(name, Quote(value));
    }
    JsonObject& Text(const std::string& name, const char* value) { return Raw(name, Quote(value)); }
    // null when there is no value.
    JsonObject& Text(const std::string& name, const std::optional<std::string>& value) {
        return Raw(name, value ? Quote(*value) : "null");
    }
    JsonObject& Number(const std::string& name, long long value) {
        return Raw(name, std::to_string(value));
    }
    JsonObject& Real(const std::string& name, double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return Raw(name, text);
    }
    JsonObject& Bool(const std::string& name, bool value) {
        return Raw(name, value ? "true" : "false");
    }
    // `json` must already be a JSON value (an object or an array made here).
    JsonObject& Raw(const std::string& name, const std::string& json) {
        body_ += (body_.empty() ? "" : ",") + Quote(name) + ":" + json;
        return *this;
    }
    std::string str() const { return "{" + body_ + "}"; }

    static std::string Quote(const std::string& text) {
        const bool utf8 = IsUtf8(text);
        std::string out = "\"";
        for (unsigned char c : text) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f || (c > 0x7f && !utf8)) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", c);
                        out += escape;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        return out + "\"";
    }

  private:
    static bool IsUtf8(const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const int more = c < 0x80         ? 0
                             : (c >> 5) == 6  ? 1
                             : (c >> 4) == 14 ? 2
                             : (c >> 3) == 30 ? 3
                                              : -1;
            if (more < 0 || i + static_cast<std::size_t>(more) >= text.size()) return false;
            for (int k = 1; k <= more; ++k)
                if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
            i += static_cast<std::size_t>(more) + 1;
        }
        return true;
    }
    std::string body_;
};

}  // namespace kx72::cli
