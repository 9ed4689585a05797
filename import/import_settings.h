#pragma once
// The import manager's point budget and cache limit, kept in the settings
// file under "pointBudget" and "cacheLimitBytes" beside the shell's keys.

#include <cstdint>
#include <string>

#include "import/import.h"

struct ImportCache;

// load_import_settings (import.h) reads settings_path(); these take the file.
// A key that is missing keeps the manager's value; one that is not an
// unsigned integer keeps it too, with a log line.
void load_import_settings_from(ImportManager& manager, const std::string& path);

// Writes both keys, keeping every other key of the file (a file that is
// missing or not a JSON object becomes one holding the two keys). The new
// text goes to a file beside the old one that is renamed over it, so a
// failed write leaves the old file whole. False (logged) when it failed.
bool save_import_settings_to(const ImportManager& manager, const std::string& path);
bool save_import_settings(const ImportManager& manager);

// A new cache limit (0 = none): saved, and eviction runs at the next idle
// frame.
void set_cache_limit(ImportManager& manager, ImportCache& cache, uint64_t bytes);
