/*
 * Reads JSON in two stages: a flat scan measures the nesting, and only text within the limit
 * reaches the parser. The file reader loads the whole file and hands it to the text reader with
 * the path as source name, so both share the depth limit and error wording.
 */
#include "platform/json_read.h"

#include <fstream>
#include <iterator>

// Brackets are counted without matching their kinds, so "[}" is balanced here; rejecting it is
// left to the parser.
int json_nesting_depth(std::string_view text, int stop_after) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character, whatever it is, cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > stop_after) return deepest;
                }
                break;
            case ']':
            case '}':
                // Stray closers must not push the depth below zero, or later openers would be
                // undercounted: "]][[" has to give 2.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

bool read_json_text(std::string_view text, const std::string& source, nlohmann::json& out, std::string& error,
                    bool allow_comments) {
    // Cleared before any check, so a refused text cannot leave an earlier value behind.
    out = nullptr;
    // Brackets inside comments count too: that can only refuse, never let a
    // deeper text through.
    if (json_nesting_depth(text) > kJsonMaxDepth) {
        error = source + ": JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
        return false;
    }
    // With exceptions off, a syntax error comes back as a discarded value, tested next.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                                 /*ignore_comments=*/allow_comments);
    if (value.is_discarded()) {
        error = source + ": not valid JSON";
        return false;
    }
    out = std::move(value);
    error.clear();
    return true;
}

bool read_json_from_file(const std::string& path, nlohmann::json& out, std::string& error) {
    out = nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": could not be read";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": could not be read";
        return false;
    }
    // Comments stay disallowed here, as the default applies.
    return read_json_text(text, path, out, error);
}
