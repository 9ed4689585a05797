/*
 * Builds the quoted field in one pass, replacing characters one for one.
 */
#include "platform/csv_field.h"

namespace {

bool starts_formula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
        default: return false;
    }
}

}  // namespace

std::string write_csv_field(std::string_view text) {
    std::string out;
    // Two enclosing quotes and a possible guarding apostrophe: at most three extra characters.
    out.reserve(text.size() + 3);
    out += '"';
    if (starts_formula(text)) out += '\'';
    for (char c : text) out += c == '"' ? '\'' : c;
    out += '"';
    return out;
}
