#pragma once
// The log form of the scene self-tests' lines: pieces and values joined in
// order, integers in decimal, floats in the stream's default form with the
// run's precision, texts as they are. Main thread only.

#include <sstream>
#include <string>
#include <vector>

// Significant digits of the floats in the lines: 6, until the placement sum
// raises it to 12 for every later line of the run.
inline int self_test_log_precision = 6;

template <class... T>
std::string self_test_text(const T&... parts) {
    std::ostringstream out;
    out.precision(self_test_log_precision);
    (out << ... << parts);
    return out.str();
}

// Logs each line in order (platform/log.h).
void log_self_test_lines(const std::vector<std::string>& lines);
