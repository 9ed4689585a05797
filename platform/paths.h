#pragma once
// Where korvan keeps its own files and where it was installed.

#include <string>

// The per-user data folder: "KORVAN" under LOCALAPPDATA when that is set
// (and not empty),
// else under $XDG_DATA_HOME, else under ~/.local/share. Only builds the
// path; whoever writes there creates what it needs.
std::string app_data_dir();

// The import cache folder, "cache" in the data folder; created (with its
// parents) when it is missing. A data folder left by the program's earlier
// name ("Tarnwick" beside it, holding a "cache") is taken over first, so its
// conversions are found again.
std::string import_cache_dir();

// Renames the legacy data folder beside data_folder to data_folder when
// data_folder does not exist and the legacy folder holds a "cache" item;
// failures are ignored.
void adopt_legacy_data_folder(const std::string& data_folder);

// The folder of the running executable (shipped files are found beside it).
std::string program_dir();

// Value of an environment variable, empty when unset.
std::string env_text(const char* name);
bool env_is_set(const char* name);
