// Small file helpers for the frame tests: a private temporary folder per test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kx72::test {

using TempDir = TempFolder;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// The lines of a file, without their '\n'.
std::vector<std::string> ReadLines(const std::string& path);
// The trace lines of a log file with their levels; a message runs from its line head to
// a line feed, the next line head or a banner (lines written without line feeds split).
struct TraceLine {
    int level;
    std::string message;
};
std::vector<TraceLine> ReadTraceLines(const std::string& path);
// Only the messages.
std::vector<std::string> ReadTraceMessages(const std::string& path);

}  // namespace kx72::test
