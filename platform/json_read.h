#pragma once
// The one way JSON from a file or a peer is read. The text is first scanned
// for its nesting depth (strings skipped, escapes honoured) and refused when
// arrays and objects nest deeper than kJsonMaxDepth, before any tree is
// built: a copy, a walk or a dump of a tree nested tens of thousands deep
// would overflow the stack.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

inline constexpr int kJsonMaxDepth = 256;

// The deepest nesting of arrays and objects in text; the scan stops at
// stop_after + 1, so a hostile text costs no more than reading it once.
int json_nesting_depth(std::string_view text, int stop_after = kJsonMaxDepth);

// Parses text into out. False, with error naming `source` (a file name or
// a peer), when the text nests too deep or is no JSON; out is then null.
// With allow_comments, // and /* */ comments are skipped as well.
bool read_json_text(std::string_view text, const std::string& source, nlohmann::json& out, std::string& error,
                    bool allow_comments = false);

// The same for a whole file; "could not be read" when it cannot be opened.
bool read_json_from_file(const std::string& path, nlohmann::json& out, std::string& error);
