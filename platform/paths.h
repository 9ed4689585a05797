#pragma once
// Where korvan keeps its own files and where it was installed.

#include <string>

// The per-user data folder: "KORVAN" under LOCALAPPDATA when that is set
// (and not empty),
// else under $XDG_DATA_HOME, else under ~/.local/share. Only builds the
// path; whoever writes there creates what it needs.
std::string app_data_dir();

// The folder of the running executable (shipped files are found beside it).
std::string program_dir();

// Value of an environment variable, empty when unset.
std::string env_text(const char* name);
bool env_is_set(const char* name);
