#pragma once
// What the shell asks of scene documents.

#include <string>

// The scene document in use; empty when none.
extern std::string scene_path;

// Opens a file: a ".korvan" document is read, anything else is imported
// (replacing the scene when replace is set).
void open_file(const std::string& path, bool replace);

// Reads a scene document, replacing the open scene; failures are shown as
// status messages and logged.
void load_scene_file(const std::string& path);

// Writes the whole scene as a document to path + ".tmp" and renames it over
// path. A copy (copy set) leaves scene_path, the modified flag and the recent
// list alone. Reports the outcome as a status message; true on success.
bool save_scene_file(const std::string& path, bool copy);

#include <cstdint>

// edit_generation at the last real save (not a copy); written by the
// document writer, read by scene_has_unsaved_changes.
extern uint32_t saved_generation;
