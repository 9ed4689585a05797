#pragma once
// The recent-file list shown by the start page and the Open menu, and the
// pictures of its files: one PNG per path in the data folder's "thumbs",
// loaded into a texture the first time a card asks for it.
//
// The list (recent_files, settings.h) changes only here: through
// add_recent_file and the card menu's remove_recent_file. Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

inline constexpr size_t kRecentFileLimit = 10;

// Puts the path (made absolute) at the front of recent_files, drops its
// other entries, keeps the first 10, asks for the file's thumbnail
// (scene_thumbnail_request) and stores the list unless this is a batch run.
void add_recent_file(const std::string& path);
void add_recent_file_at(const std::string& path, double now);  // on a given clock (tests)

// Erases the entry at index and stores the shorter list (also in a batch
// run: it is the user's own edit). False for an index out of range.
bool remove_recent_file(size_t index);

// 64-bit FNV-1a of the path's bytes, with this program's offset basis.
// Paths are hashed as they are: on this system two spellings that differ in
// case are two files.
uint64_t recent_thumbnail_hash(const std::string& path);
// "%016llx.png" of the hash.
std::string recent_thumbnail_name(const std::string& path);
// data folder / "thumbs" / recent_thumbnail_name(path).
std::string recent_thumbnail_path(const std::string& path);

// The texture of a path's thumbnail, or 0. The file is looked for once per
// path and run; a capture that writes a new one drops the entry first.
struct ThumbnailTexture {
    uint32_t texture = 0;  // 0: none
    bool tried = false;
};
extern std::map<std::string, ThumbnailTexture> thumbnail_textures;
uint32_t recent_thumbnail_texture(const std::string& path);
// Deletes the path's texture and forgets that it was tried.
void forget_recent_thumbnail(const std::string& path);
// Deletes every texture (shutdown, while the context exists).
void release_recent_thumbnails();
