#pragma once
// Handing a file or a link to the desktop's default handler (xdg-open),
// started with an argument vector and not waited for.

#include <string>
#include <vector>

// The argument vector used for target: a relative path that starts with "-"
// gets "./" in front so that it cannot be read as an option.
std::vector<std::string> desktop_open_arguments(const std::string& target);
// False when xdg-open is missing or could not be started.
bool open_with_desktop(const std::string& target);
