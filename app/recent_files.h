#pragma once
// The recent-file list shown by the start page and the Open menu.

#include <string>

// Puts the path (made absolute) at the front of recent_files, drops its
// other entries, keeps the first 10, and stores the list unless this is a
// batch run.
void add_recent_file(const std::string& path);
