#pragma once
// The number of threads of the calling process (Linux), -1 when unknown.
// Header-only.

#include <fstream>
#include <string>

inline int thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}
