/*
 * Builds the list of audio clips from a built-in index, the user's index and a scan of the user
 * folder, and maps clip ids to file paths. An id is a prefix naming the folder, followed by the
 * file as its index or the scan gives it. The caller owns the list and the folders; nothing is
 * kept here between calls. Importing and removing change the files and the list first, then
 * rewrite the user's index from the list.
 */
#include "media/audio_clips.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "media/media_library.h"
#include "platform/log.h"
#include "platform/replace_file.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBuiltinPrefix = "media:audio/";
constexpr const char* kUserPrefix = "user:audio/";
// Both lengths must match their prefixes, because ids are cut at them: "user:audio/a.mp3" without
// its first 11 characters is "a.mp3".
constexpr size_t kPrefixLength = 12;      // "media:audio/"
constexpr size_t kUserPrefixLength = 11;  // "user:audio/"

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The error_code form does not throw; a missing or unreadable path just gives false.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A missing member and one that is not a string both come back empty, so callers need a single
// test.
std::string text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The entries of one index file; a built-in index may name absolute files.
void read_clip_index(const std::string& folder, const char* index_name, bool builtin, std::vector<AudioClip>& out,
                     std::set<std::string>* listed) {
    // Anything but an object with a "clips" array adds nothing, and a bad entry is skipped without
    // losing the others.
    const json index = read_json_file((fs::path(folder) / index_name).string());
    if (!index.is_object()) return;
    const auto list = index.find("clips");
    if (list == index.end() || !list->is_array()) return;
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        const std::string file = text_member(e, "file");
        if (file.empty()) continue;
        if (!builtin && !stays_inside(file)) continue;
        // Joining with an absolute path drops the folder, which is how a built-in entry can point
        // elsewhere; user entries have passed stays_inside first.
        const fs::path full = fs::path(folder) / fs::path(file);
        if (!regular_file(full)) continue;
        AudioClip clip;
        clip.id = (builtin ? kBuiltinPrefix : kUserPrefix) + file;
        const auto name = e.find("name");
        // An empty name in the index is kept; only a missing one or one that is not a string falls
        // back to the file's.
        clip.name = name != e.end() && name->is_string() ? name->get<std::string>() : media_display_name(file);
        clip.path = full.string();
        clip.builtin = builtin;
        out.push_back(std::move(clip));
        if (listed) listed->insert(file);
    }
}

}  // namespace

std::string builtin_audio_folder() { return (fs::path(builtin_media_folder()) / "audio").string(); }
std::string user_audio_folder() { return (fs::path(user_media_folder()) / "audio").string(); }

// Judges by the extension alone, in any case ("Song.MP3" passes); the file is not opened.
bool is_audio_file(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // Taken as unsigned char because tolower is undefined for negative values, which bytes beyond
    // ASCII can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mp3" || ext == ".wav" || ext == ".wma" || ext == ".aac" || ext == ".m4a";
}

// Built-in clips come first, then the user's listed ones, then files found in the user folder but
// not in its index. If that folder cannot be opened, the clips read so far are returned.
std::vector<AudioClip> load_clip_library(const AudioClipFolders& folders) {
    std::vector<AudioClip> clips;
    read_clip_index(folders.builtin, "manifest.json", true, clips, nullptr);
    std::set<std::string> listed;
    read_clip_index(folders.user, "library.json", false, clips, &listed);
    std::error_code ec;
    fs::directory_iterator it(fs::path(folders.user), ec);
    if (ec) return clips;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code status_ec;
        if (!it->is_regular_file(status_ec) || status_ec) continue;
        const std::string name = it->path().filename().string();
        // Listed files are left out so that they do not appear twice; library.json itself fails
        // the extension test.
        if (!is_audio_file(name) || listed.count(name)) continue;
        clips.push_back(AudioClip{kUserPrefix + name, media_display_name(name), it->path().string(), false});
    }
    return clips;
}

// The pointer goes into the vector, so adding or removing clips can invalidate it. Null when no
// clip has the id.
const AudioClip* find_audio_clip(const std::vector<AudioClip>& clips, const std::string& id) {
    for (const AudioClip& c : clips)
        if (c.id == id) return &c;
    return nullptr;
}

std::string resolve_clip_path(const std::vector<AudioClip>& clips, const AudioClipFolders& folders,
                              const std::string& id) {
    if (const AudioClip* c = find_audio_clip(clips, id)) return c->path;
    const bool builtin = starts_with(id, kBuiltinPrefix);
    // An unknown id with a known prefix still gets a path, without a check that the file exists;
    // one that stays_inside refuses gives an empty string. An id with neither prefix is returned
    // as it is, as a path.
    if (builtin || starts_with(id, kUserPrefix)) {
        const std::string rest = id.substr(builtin ? kPrefixLength : kUserPrefixLength);
        if (!stays_inside(rest)) return std::string();
        return (fs::path(builtin ? folders.builtin : folders.user) / rest).string();
    }
    return id;
}

std::string import_audio_clip(std::vector<AudioClip>& clips, const AudioClipFolders& folders,
                              const std::string& source, std::string& error) {
    error.clear();
    if (!is_audio_file(source)) {
        error = "Not a recognised audio file (mp3 / wav / wma / aac / m4a)";
        return std::string();
    }
    const fs::path folder(folders.user);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows up as the copy's
    const fs::path src(source);
    fs::path destination = folder / src.filename();
    // Finds a free name: song.mp3, then song_2.mp3, song_3.mp3. The symlink test is needed because
    // exists follows links and reports a dangling one as absent.
    for (int n = 2; fs::exists(destination, ec) || fs::is_symlink(destination, ec); ++n)
        destination = folder / (src.stem().string() + "_" + std::to_string(n) + src.extension().string());
    ec.clear();
    // copy_options::none refuses an existing destination.
    if (!fs::copy_file(src, destination, fs::copy_options::none, ec) || ec) {
        error = "Copy failed: " + (ec ? ec.message() : std::string("the file could not be copied"));
        return std::string();
    }
    const std::string file = destination.filename().string();
    // The shown name comes from the source, so a "_2" added to the copy does not appear in it. If
    // saving the index fails, the copy is still found by the folder scan of the next load.
    clips.push_back(AudioClip{kUserPrefix + file, media_display_name(src.filename().string()), destination.string(), false});
    save_user_clip_library(clips, folders);
    return clips.back().id;
}

bool remove_audio_clip(std::vector<AudioClip>& clips, const AudioClipFolders& folders, const std::string& id) {
    const auto it = std::find_if(clips.begin(), clips.end(), [&](const AudioClip& c) { return c.id == id; });
    if (it == clips.end() || it->builtin) return false;
    // Only a file inside the user folder is deleted; for one elsewhere just the entry goes. This
    // has to precede the erase, which invalidates the iterator.
    if (inside_folder(it->path, folders.user)) {
        std::error_code ec;
        fs::remove(fs::path(it->path), ec);  // a file already gone is fine
    }
    clips.erase(it);
    save_user_clip_library(clips, folders);
    return true;
}

bool save_user_clip_library(const std::vector<AudioClip>& clips, const AudioClipFolders& folders) {
    json list = json::array();
    for (const AudioClip& c : clips)
        if (!c.builtin && starts_with(c.id, kUserPrefix))
            list.push_back(json{{"file", c.id.substr(kUserPrefixLength)}, {"name", c.name}});
    // File names may hold bytes that are not UTF-8; the replace handler substitutes them where
    // dump would otherwise throw.
    const std::string text = json{{"clips", list}}.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    std::error_code ec;
    fs::create_directories(fs::path(folders.user), ec);
    const std::string path = (fs::path(folders.user) / "library.json").string();
    ReplacingFile out;
    // Only opening and committing can fill this text, so a failed write is logged by path alone.
    // The commit is reached only after the whole text was written.
    std::string error;
    if (!open_replacing_file(out, path, error) || !write_replacing_file(out, text.data(), text.size()) ||
        !commit_replacing_file(out, error)) {
        log_line("[audio] could not write " + path + (error.empty() ? std::string() : ": " + error));
        return false;
    }
    return true;
}
