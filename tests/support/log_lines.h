#pragma once
// Reading korvan's log in tests: the lines of one tag, and the number that
// follows a label in a line. Header-only.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The lines of out that begin with tag, in order.
inline std::vector<std::string> lines_with(const std::string& out, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag)) lines.push_back(line);
    return lines;
}

// The number right after label in line; a missing label fails the test and
// gives NaN, which fails every comparison too.
inline float value_after(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? NAN : std::stof(line.substr(at + label.size()));
}
