/*
 * Reads a profile file back for tests that check what the program wrote. Sections splits the text
 * into sections, keeping each section's key/value pairs in file order.
 */
#pragma once

#include "TestFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace globals_test {

using ::Slurp;
using ::Spit;
using ::TempDir;

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The keys of each section of a profile file, in file order.
inline std::map<std::string, KeyValues> Sections(const std::string& fileName) {
    std::map<std::string, KeyValues> sections;
    std::istringstream in(Slurp(fileName));
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // Drops a trailing carriage return so a file written with CRLF line ends parses the same
        // as one with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // Touching the entry makes a section with no keys still appear in the map.
            sections[section];
            continue;
        }
        // A line without '=' gives npos here, and npos + 1 wraps to 0, so both key and value
        // become the whole line.
        const std::size_t eq = line.find('=');
        sections[section].emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return sections;
}

} // namespace globals_test
