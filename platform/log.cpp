#include "platform/log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex log_mutex;  // keeps lines of different threads whole

void write_line(FILE* f, std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}
}  // namespace

void log_line(std::string_view line) { write_line(stdout, line); }
void log_error(std::string_view line) { write_line(stderr, line); }
