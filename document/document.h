#pragma once
// What the shell asks of scene documents.

#include <string>

// The scene document in use; empty when none.
extern std::string scene_path;

// Opens a file: a ".korvan" document is read, anything else is imported
// (replacing the scene when replace is set).
void open_file(const std::string& path, bool replace);
