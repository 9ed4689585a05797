#include "tiler/events.h"

#include <charconv>
#include <cstdio>
#include <mutex>

namespace tiler {

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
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
                    out += static_cast<char>(c);  // bytes from 0x80 pass: UTF-8 stays intact
                }
        }
    }
    return out;
}

std::string format_double(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string format_float(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string progress_line(std::string_view stage, double fraction) {
    return "{\"event\":\"progress\",\"stage\":\"" + json_escape(stage) +
           "\",\"fraction\":" + format_double(fraction) + "}";
}

std::string error_line(int code, std::string_view message) {
    return "{\"event\":\"error\",\"code\":" + std::to_string(code) + ",\"message\":\"" +
           json_escape(message) + "\"}";
}

std::string done_line(std::string_view output) {
    return "{\"event\":\"done\",\"output\":\"" + json_escape(output) + "\"}";
}

void emit_event_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void emit_progress(std::string_view stage, double fraction) {
    emit_event_line(progress_line(stage, fraction));
}
void emit_error(int code, std::string_view message) { emit_event_line(error_line(code, message)); }
void emit_done(std::string_view output) { emit_event_line(done_line(output)); }

}  // namespace tiler
