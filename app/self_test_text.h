#pragma once
// The form of the scene self-tests' log lines: pieces and values joined,
// integers in decimal, floats in the stream's default form with
// self_test_precision significant digits (6 until the placement sum raises
// it to 12 for every later line of the run), texts as they are.

#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"

inline int self_test_precision = 6;

template <class... T>
std::string self_test_text(const T&... parts) {
    std::ostringstream out;
    out.precision(self_test_precision);
    (out << ... << parts);
    return out.str();
}

inline void log_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) log_line(l);
}
