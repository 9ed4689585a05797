#include "platform/csv_field.h"

std::string write_csv_field(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) out += c == '"' ? '\'' : c;
    out += '"';
    return out;
}
