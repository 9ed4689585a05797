#include "tools/ostvane/events.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>

namespace {
int event_fd = 1;

void write_line(std::string line) {
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(event_fd, line.data() + done, line.size() - done);
        if (n <= 0) return;  // the reader went away; nothing left to tell
        done += size_t(n);
    }
}
}  // namespace

void set_event_fd(int fd) { event_fd = fd; }

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

void emit_progress(std::string_view stage, double fraction) {
    char num[32];
    auto r = std::to_chars(num, num + sizeof num, fraction);
    write_line("{\"event\":\"progress\",\"stage\":\"" + json_escape(stage) + "\",\"fraction\":" +
               std::string(num, r.ptr) + "}");
}

void emit_error(int code, std::string_view message) {
    write_line("{\"event\":\"error\",\"code\":" + std::to_string(code) + ",\"message\":\"" + json_escape(message) +
               "\"}");
    std::cerr << "ostvane: " << message << std::endl;
}

void emit_done(std::string_view output) {
    write_line("{\"event\":\"done\",\"output\":\"" + json_escape(output) + "\"}");
}
