// The fields of a codeline, found by the font's symbols and separators, never by
// position. Characters as the reader sends them:
//   E13B: '<' transit symbol, ':' on-us symbol, ';' amount symbol; the auxiliary on-us
//         field stands left of the transit field, the on-us field right of it, the
//         amount field between two amount symbols.
//   CMC7: every character other than a letter, a digit, a space or '?' (a character
//         the reader could not decode) is a separator; a zone is the text between two.
// Spaces only separate printed groups: field texts leave them out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx72::checks {

struct E13bFields {
    std::optional<std::string> auxiliary;  // auxiliary on-us, without its on-us symbols
    std::optional<std::string> transit;    // between the transit symbols
    std::optional<std::string> on_us;      // inner on-us symbols kept, outer ones dropped
    std::optional<std::string> amount;     // between the amount symbols
    bool operator==(const E13bFields&) const = default;
};

struct Cmc7Zone {
    std::string text;
    std::string start;  // the separator before the zone ("" at the line's start)
    std::string end;    // the separator after it ("" at the line's end)
    bool operator==(const Cmc7Zone&) const = default;
};

E13bFields SplitE13b(const std::string& codeline);
std::vector<Cmc7Zone> SplitCmc7(const std::string& codeline);

}  // namespace kx72::checks
