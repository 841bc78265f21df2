/*
 * Cuts a codeline into its fields by looking for symbols. For E13B the amount is taken off the end
 * first, then the transit symbols divide what is left into auxiliary, transit and on-us parts. For
 * CMC7 a single pass closes a zone at each separator. A part with no text gives no field and no
 * zone.
 */
#include "document_checks/codeline_fields.h"

#include <algorithm>
#include <cctype>

namespace kx72::checks {
namespace {

constexpr char kTransit = '<';
constexpr char kOnUs = ':';
constexpr char kAmount = ';';

std::string WithoutSpaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// `text` without the given symbol at either end; nothing when that leaves no text.
std::optional<std::string> Field(std::string text, char outer_symbol) {
    while (!text.empty() && text.front() == outer_symbol) text.erase(text.begin());
    while (!text.empty() && text.back() == outer_symbol) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Example: ":001:<123456789<12345:;0000010000;" gives auxiliary "001", transit "123456789", on-us
// "12345" and amount "0000010000".
E13bFields SplitE13b(const std::string& codeline) {
    std::string line = WithoutSpaces(codeline);
    E13bFields fields;
    // The amount field: from the first amount symbol to the next (or the line's end).
    if (const auto open = line.find(kAmount); open != std::string::npos) {
        const auto close = line.find(kAmount, open + 1);
        fields.amount = Field(line.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                               : close - open - 1),
                              kAmount);
        // Drops everything from the first amount symbol on, so that the amount can't end up in the
        // on-us field.
        line.erase(open);
    }
    const auto open = line.find(kTransit);
    if (open == std::string::npos) {
        // Without a transit symbol nothing tells the two on-us fields apart, so the whole rest
        // counts as on-us.
        fields.on_us = Field(line, kOnUs);
        return fields;
    }
    const auto close = line.find(kTransit, open + 1);
    fields.auxiliary = Field(line.substr(0, open), kOnUs);
    fields.transit = Field(
        line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1),
        kTransit);
    // When the closing transit symbol is missing, the transit field has taken the rest of the line
    // and on_us stays empty.
    if (close != std::string::npos) fields.on_us = Field(line.substr(close + 1), kOnUs);
    return fields;
}

std::vector<Cmc7Zone> SplitCmc7(const std::string& codeline) {
    auto separator = [](char c) {
        return !std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '?';
    };
    std::vector<Cmc7Zone> zones;
    std::string before, text;
    for (char c : codeline) {
        if (!separator(c)) {
            if (c != ' ') text += c;
            continue;
        }
        // Neighbouring separators make no empty zone; the later one becomes the start of the next.
        // "#12/34" gives "12" between "#" and "/", then "34" with start "/" and no end.
        if (!text.empty()) zones.push_back({text, before, std::string(1, c)});
        text.clear();
        before = std::string(1, c);
    }
    if (!text.empty()) zones.push_back({text, before, ""});
    return zones;
}

}  // namespace kx72::checks
