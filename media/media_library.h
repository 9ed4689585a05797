#pragma once
// The media library: the sky panoramas and tiling textures a scene can use,
// from two folders:
//   built-in  "media" beside the program, indexed by "media.json" (read only)
//   user      "media" in the per-user data folder, indexed by "library.json"
//             and holding the images the user added under "skies" and
//             "textures"
// Ids are "media:" or "user:" followed by the file's path relative to its
// folder (user:textures/brick.png); a plain file path also names an image.
//
// Any listed image becomes an OpenGL texture on demand: request_texture
// makes a cache slot and queues the file; one loader thread decodes (and
// shrinks thumbnails); upload_loaded_textures, once per frame on the main
// thread, turns what the loader handed back into textures.
//
//   scan -> request_texture (queues) -> loader decodes -> upload -> slot set
//
// Every function runs on the main thread except the loader's body; queue,
// done and stop are touched only under lock. Index entries whose "file" is
// absolute or climbs out with ".." are skipped, and removal deletes only
// files inside the user folder.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/media.h"  // TextureCacheSlot

struct MediaItem {
    std::string id;     // "media:..." or "user:..." and the relative file path
    std::string name;   // shown under the swatch
    std::string file;   // full path of the image
    float tile = 1.0f;  // default tile size in metres when applied to a model
    bool builtin = false;  // read only: cannot be removed or get a new default tile
    bool wet = false;      // the texture is itself wet (built-in entries only)
};

struct TextureRequest {
    std::string key;   // cache key: id + "#" + max_size
    std::string path;  // file to decode
    uint32_t max_size = 0;  // largest side wanted, 0 full size
};

struct DecodedImage {
    std::string key;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes per texel, top row first; empty when decoding failed
};

struct MediaLibrary {
    std::vector<MediaItem> skies;     // built-in entries, then user entries
    std::vector<MediaItem> textures;  // the same
    std::string builtin_folder;       // the folders of the last scan
    std::string user_folder;
    std::map<std::string, TextureCacheSlot> cache;  // slots keep their address until shutdown
    std::deque<TextureRequest> queue;  // guarded by lock
    std::vector<DecodedImage> done;    // guarded by lock
    std::mutex lock;
    std::condition_variable wake;
    std::thread loader;  // started by the first request
    bool stop = false;   // guarded by lock
    // Requests the loader has finished, decoded or failed; guarded by lock.
    uint32_t finished_count = 0;

    MediaLibrary() = default;
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;
    ~MediaLibrary();  // shuts the loader down
};

// The process-wide library the program uses.
extern MediaLibrary media_library;

// "media" beside the program; "media" in the data folder (platform/paths.h:
// under LOCALAPPDATA when set, else the XDG data folder, never the working
// folder).
std::string builtin_media_folder();
std::string user_media_folder();

// Rebuilds both lists from the two folders.
void scan_media_library(MediaLibrary& library, const std::string& builtin_folder, const std::string& user_folder);

// The entry with the id (skies first, then textures); null when none. Good
// until the next scan, import or removal.
const MediaItem* find_media_entry(const MediaLibrary& library, const std::string& id);

// The file of an id: the listed entry's file; else "media:"/"user:" + a
// relative path joined to its folder ("" when the rest is absolute or
// climbs out with ".."); else the id itself, a plain path.
std::string media_path_of(const MediaLibrary& library, const std::string& id);

// The slot of the id at the size, made and queued on first use; never
// blocks on decoding. The reference is good until shutdown.
TextureCacheSlot& request_texture(MediaLibrary& library, const std::string& id, uint32_t max_size);

// Main thread, once per frame: makes textures of what the loader decoded
// (mipmapped, repeating); a failed decode marks its slot failed.
void upload_loaded_textures(MediaLibrary& library);

// Copies an image into the user folder's "skies" (kind 0) or "textures"
// (kind 1), lists it and writes "library.json". The new id, or "" with
// error "Not a readable image" or "Copy failed: <reason>".
std::string import_media_file(MediaLibrary& library, int kind, const std::string& source, std::string& error);

// Removes the first user entry with the id, deleting its file when that
// lies inside the user folder, and writes "library.json". False (nothing
// changed) for a built-in or unknown id.
bool remove_media_item(MediaLibrary& library, const std::string& id);

// Sets the default tile of the user entries with the id; writes
// "library.json" when a value changed (NaN counts as changed).
void set_media_default_tile(MediaLibrary& library, const std::string& id, float tile);

// Writes the user entries to "library.json" in the user folder through a
// temporary file and a rename; a failure is logged and changes nothing.
// False on failure.
bool write_media_library(const MediaLibrary& library);

// Ends the loader (queued requests stay undone) and deletes every cached
// texture; a second call does nothing.
void shutdown_media_library(MediaLibrary& library);

// A "file" value of an index, or the rest of a media id, that stays inside
// its folder: relative, not empty, and without a ".." step.
bool stays_inside(const std::string& relative);
// Whether path names something inside folder (after resolving links of the
// folders on the way, not of the file itself).
bool inside_folder(const std::string& path, const std::string& folder);

// "sunset_beach.jpg" -> "Sunset beach".
std::string media_display_name(const std::string& path);
// .jpg .jpeg .png .bmp .tga, any case.
bool is_image_file(const std::string& path);
// The parsed file; an empty object when it cannot be opened or parsed.
nlohmann::json read_json_file(const std::string& path);

// Halves the image (2 x 2 averages, odd edge dropped) until its larger side
// fits max_size; max_size below 1 leaves it alone, and so does a side of 1.
void shrink_image_to_fit(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height, int32_t max_size);

// An empty id, or one starting "media:" or "proc:": needs no file.
bool is_library_ref(const std::string& id);
