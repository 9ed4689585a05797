#pragma once
// The form of the scene self-tests' log lines: pieces and values joined,
// integers in decimal, floats in the stream's default form with
// self_test_precision significant digits (6 until the placement sum raises
// it to 12 for every later line of the run), texts as they are.

#include <sstream>
#include <string>
#include <vector>

#include "app/batch_exports.h"
#include "platform/log.h"

inline int self_test_precision = 6;

template <class... T>
std::string self_test_text(const T&... parts) {
    std::ostringstream out;
    out.precision(self_test_precision);
    (out << ... << parts);
    return out.str();
}

// Whether a line holds a failed verdict: the word "FAIL" or "FAILED" on its
// own (the verdict words are the lines' only upper-case words of that kind).
inline bool self_test_line_fails(const std::string& line) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (size_t at = line.find("FAIL"); at != std::string::npos; at = line.find("FAIL", at + 1)) {
        size_t end = at + 4;
        if (line.compare(end, 2, "ED") == 0) end += 2;
        if ((at == 0 || !letter(line[at - 1])) && (end >= line.size() || !letter(line[end]))) return true;
    }
    return false;
}

// Logs a check's lines; a failed verdict among them makes the run exit with 2.
inline void log_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        log_line(l);
        if (self_test_line_fails(l)) note_batch_failure();
    }
}
