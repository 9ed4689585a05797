#pragma once
// Logging: whole, flushed lines on standard output (errors on standard
// error). Where those streams go is decided once at start-up. A line of one
// area starts with its bracketed tag, "[import] ...".

#include <string_view>

void log_line(std::string_view line);
void log_error(std::string_view line);
