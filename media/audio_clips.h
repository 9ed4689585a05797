#pragma once
// The clip library of the audio engine: the shipped clips listed in
// "manifest.json" of the built-in audio folder, then the user's clips listed
// in "library.json" of the user audio folder, then sound files put into that
// folder by hand. Both index files are {"clips": [{"file", "name"}, ...]};
// only the user's is ever written, through a temporary file and a rename.
//
// Clip ids: "media:audio/<file>" a built-in clip, "user:audio/<file>" a
// user clip; any other text is taken as a plain file path. Main thread only.

#include <string>
#include <vector>

struct AudioClip {
    std::string id;    // the key of every lookup
    std::string name;  // shown to the user
    std::string path;  // full path of the audio file
    bool builtin = false;
};

// Where a clip library lives: the program's audio folder (read only) and the
// user's. AudioEngine carries one; tests point it at folders of their own.
struct AudioClipFolders {
    std::string builtin;  // builtin_audio_folder()
    std::string user;     // user_audio_folder()
};

// "audio" in the built-in and in the user media folder.
std::string builtin_audio_folder();
std::string user_audio_folder();

// The extension, lower-cased, is .mp3, .wav, .wma, .aac or .m4a.
bool is_audio_file(const std::string& path);

// Rebuilds the list: built-in entries in index order (skipped when the file
// is missing), user entries in index order (skipped when missing or when the
// name climbs out of the folder), then unlisted sound files of the user
// folder. Missing or broken index files read as empty.
std::vector<AudioClip> load_clip_library(const AudioClipFolders& folders);

// The first clip with exactly that id, or null.
const AudioClip* find_audio_clip(const std::vector<AudioClip>& clips, const std::string& id);

// The file of a clip id: a listed clip's path; else the folder joined with
// the rest of a "media:audio/" or "user:audio/" id ("" when the rest is not
// a plain name inside the folder); else the id itself.
std::string resolve_clip_path(const std::vector<AudioClip>& clips, const AudioClipFolders& folders,
                              const std::string& id);

// Copies a sound file into the user folder, never over an existing file
// (rain.wav, rain_2.wav, rain_3.wav, ...), lists it and writes the index.
// The new id, or "" with error "Not a recognised audio file (mp3 / wav /
// wma / aac / m4a)" or "Copy failed: <reason>" (the list unchanged then).
std::string import_audio_clip(std::vector<AudioClip>& clips, const AudioClipFolders& folders,
                              const std::string& source, std::string& error);

// Removes the first user clip with the id, deleting its file only when it
// lies inside the user folder, and writes the index. False (nothing
// changed) for a built-in or unknown id.
bool remove_audio_clip(std::vector<AudioClip>& clips, const AudioClipFolders& folders, const std::string& id);

// Writes the user clips to "library.json" of the user folder; a failure is
// logged and leaves the old file. False on failure.
bool save_user_clip_library(const std::vector<AudioClip>& clips, const AudioClipFolders& folders);
