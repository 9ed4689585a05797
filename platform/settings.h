#pragma once
// The settings file, "settings.json" in the data folder: the user's choices
// as one JSON object, read once at start-up and written back one key at a
// time where the user changes them.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// "settings.json" in the folder that holds the import cache folder (see
// import_cache_dir, platform/paths.h). Finding it creates the cache folder,
// so the settings file's folder exists.
std::string settings_path();

// The file holds one JSON object, keys in byte order, indented by 2 blanks,
// and one line end. Every access reads the whole file, so two copies of the
// program that save different keys keep each other's keys.

// The value stored under key; null when the file, valid JSON or the key is
// missing. A file that is there but not a JSON object (damaged, or nested
// deeper than JSON is read) is logged with the key that could not be read
// and set aside as "settings.json.damaged", text intact, so the next start
// meets defaults instead of the same file.
nlohmann::json load_setting(const std::string& key);

// Stores the value under key, keeping every other key (a file that is not a
// JSON object is set aside as above and replaced by one holding only this key). The new file is
// written beside the old one and renamed over it, so a crash or a full disk
// mid-write leaves the old file whole. Failures only log.
void save_setting(const std::string& key, const nlohmann::json& value);

// Both of the above on a file of the caller's choosing (tests, tools).
nlohmann::json load_setting_from(const std::string& path, const std::string& key);
bool save_setting_to(const std::string& path, const std::string& key, const nlohmann::json& value);

// Typed reads: a value of another type is ignored with a log line and the
// default stays. "Integer" means a JSON integer; a stored 1.0 is not one.
int32_t setting_int(const std::string& key, int32_t fallback, int32_t lo, int32_t hi);
float setting_float(const std::string& key, float fallback, float lo, float hi);
bool setting_bool(const std::string& key, bool fallback);
