#pragma once
// Whether a file a model or a tile manifest names really lies inside the
// folder it was found in. The check resolves the path on the file system,
// symbolic links and ".." steps included, so a link inside the folder that
// points elsewhere is refused like a name that leaves the folder in text.

#include <filesystem>

// True when path, resolved (every existing part through its links; what
// does not exist yet taken as written), lies strictly below folder, itself
// resolved. The folder must exist; a folder or path that cannot be
// resolved counts as outside. An empty folder is the current folder.
bool resolves_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);
