#pragma once
// The present moment in the user's local time, as text.

#include <string>

// Now, formatted with strftime's `format` (for example "%Y-%m-%d %H:%M");
// at most 63 characters.
std::string local_time_text(const char* format);
