#pragma once
// The lines of a program's log that begin with a tag, in order, for process
// tests that read a run's verdicts. Header-only.

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines_with(const std::string& out, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag)) lines.push_back(line);
    return lines;
}
