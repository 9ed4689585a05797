#pragma once
// A modal error dialog for the desktop user, shown through zenity when it is
// installed (nothing otherwise). Callers write the text to the log as well.

#include <string>

void show_error_message(const std::string& title, const std::string& text);
