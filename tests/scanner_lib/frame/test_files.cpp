/*
 * Reads and writes whole files for the tests and takes trace logs apart into levels and messages.
 * Files are opened in binary mode, so line ends reach the tests unaltered. No function reports a
 * failure: a file that cannot be opened simply reads as empty.
 */
#include "tests/scanner_lib/frame/test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
// g++ 12 at -O1 reports a false "maybe uninitialized" inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace kx72::test {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<TraceLine> ReadTraceLines(const std::string& path) {
    // Lines may run together (no line feed): split at each line head instead of at '\n'.
    static const std::regex kHead(R"(\d\d/\d\d/\d\d-\d\d:\d\d:\d\d,\d{8,},(-?\d+),,[0-9a-f]+,)");
    const std::string text = ReadFile(path);
    std::vector<TraceLine> out;
    std::sregex_iterator it(text.begin(), text.end(), kHead), end;
    while (it != end) {
        // Copied because stepping the iterator replaces the match, and the next head is needed to
        // find where this message ends.
        const std::smatch head = *it;
        const size_t start = static_cast<size_t>(head.position(0) + head.length(0));
        ++it;
        size_t stop = it == end ? text.size() : static_cast<size_t>(it->position(0));
        // When find has no hit it returns npos, the largest size_t, so std::min drops that
        // candidate.
        stop = std::min(stop, text.find('\n', start));
        const size_t banner = text.find("*****************", start);
        stop = std::min(stop, banner);
        out.push_back({std::stoi(head[1]), text.substr(start, stop - start)});
    }
    return out;
}

std::vector<std::string> ReadTraceMessages(const std::string& path) {
    std::vector<std::string> out;
    for (const TraceLine& line : ReadTraceLines(path)) out.push_back(line.message);
    return out;
}

}  // namespace kx72::test
