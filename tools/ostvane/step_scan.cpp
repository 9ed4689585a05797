#include "tools/ostvane/step_scan.h"

#include <cstdio>
#include <memory>
#include <vector>

StepScan scan_step(const std::string& path, size_t max_line, size_t max_entity, size_t max_tokens) {
    StepScan scan;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return scan;
    std::vector<char> buffer(1 << 16);
    size_t line = 1, line_length = 0;
    size_t entity_start = 0, entity_length = 0, tokens = 0;
    bool in_string = false, in_comment = false;
    char previous = 0;
    const auto refuse = [&](size_t at, const char* what) {
        scan.line = at;
        scan.problem = what;
    };
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                ++line;
                line_length = 0;
            } else if (++line_length > max_line) {
                refuse(line, "characters");
                scan.readable = true;
                return scan;
            }
            if (entity_length == 0) {
                if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
                    previous = c;
                    continue;
                }
                entity_start = line;
            }
            ++entity_length;
            if (in_comment) {
                if (previous == '*' && c == '/') in_comment = false;
            } else if (in_string) {
                if (c == '\'') in_string = false;  // a doubled '' reopens it at the next character
            } else if (c == '\'') {
                in_string = true;
            } else if (previous == '/' && c == '*') {
                in_comment = true;
                previous = 0;  // "/*/" does not close it
                continue;
            } else if (c == ',' || c == '(') {
                ++tokens;
            } else if (c == ';') {
                entity_length = 0;
                tokens = 0;
            }
            if (entity_length > max_entity || tokens > max_tokens) {
                refuse(entity_start, entity_length > max_entity ? "bytes of one entity" : "parameters of one entity");
                scan.readable = true;
                return scan;
            }
            previous = c;
        }
    }
    scan.readable = !std::ferror(f.get());
    return scan;
}
