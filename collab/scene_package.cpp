/*
 * Turns the host's scene into a document with a numbered asset list, and on a guest turns the two
 * back into a local document. One walk over the document finds the references on both sides. A
 * number is an index into collab_session.asset_paths on the host and is matched against the ids in
 * collab_session.downloads on the guest. The guest advances by repeated calls:
 * receive_session_scene checks and stores, then download_session_scene requests one file per call
 * until none is left, and writes and loads the result. The last two functions relate the guest's
 * cloud transforms to the host's frame.
 */
#include "collab/scene_package.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>

#include "collab/collab.h"
#include "collab/messages.h"
#include "collab/session_net.h"
#include "document/document.h"
#include "media/media_library.h"
#include "platform/inside_folder.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "web/lan_tls.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every object of the document that can name a file, in the order host and
// guest both visit them: clouds, meshes, the sky, then the textures mesh by mesh.
void for_each_reference(json& doc, const std::function<void(json&, bool media)>& visit) {
    // visit may rewrite the object it is given, but must not add or remove entries of the lists,
    // because the loops hold iterators into them.
    if (!doc.is_object()) return;
    // Null unless the key holds an array, so a missing or wrongly typed list is passed over.
    auto list = [&](const char* key) -> json* {
        auto it = doc.find(key);
        return it != doc.end() && it->is_array() ? &*it : nullptr;
    };
    if (json* clouds = list("clouds"))
        for (json& e : *clouds)
            if (e.is_object()) visit(e, false);
    json* meshes = list("meshes");
    if (meshes)
        for (json& e : *meshes)
            if (e.is_object()) visit(e, false);
    auto env = doc.find("environment");
    if (env != doc.end() && env->is_object()) {
        auto sky = env->find("sky");
        if (sky != env->end() && sky->is_object()) visit(*sky, true);
    }
    // On the host this order sets the numbers: with two clouds, one mesh and a sky that are all
    // single files, textures start at asset 4.
    if (meshes)
        for (json& e : *meshes) {
            if (!e.is_object()) continue;
            auto textures = e.find("textures");
            if (textures == e.end() || !textures->is_array()) continue;
            for (json& t : *textures) {
                if (!t.is_object()) continue;
                auto tex = t.find("tex");
                if (tex != t.end() && tex->is_object()) visit(*tex, true);
            }
        }
}

// A missing key and a value that is not a string both read as empty; get<std::string>() alone
// would throw on the latter.
std::string text_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Checks the form only. Twenty digits is the length of the largest 64-bit value,
// 18446744073709551615, so a key from session_asset_key fits, but a caller that converts the text
// needs a tighter limit.
bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A reference that resolves to nothing on this machine: the host's file name
// stays readable in the missing-file report.
void make_missing(json& object, bool media) {
    // An object without either field gains none, so a sky that only has a "ref" keeps its shape.
    const bool names_file = object.contains("path") || object.contains("absPath");
    if (names_file) {
        std::string shown = text_of(object, "absPath");
        if (shown.empty()) shown = text_of(object, "path");
        std::string base = fs::path(shown).filename().string();
        // Where '/' is the only separator, filename() returns "C:\scans\a.ply" whole; cutting
        // after the last '\' or ':' leaves "a.ply".
        const size_t cut = base.find_last_of("\\:");
        if (cut != std::string::npos) base = base.substr(cut + 1);
        if (!single_name_component(base)) base = "file";
        object["path"] = "not-sent/" + base;
        object["absPath"] = "";
    }
    if (media) {
        const std::string ref = text_of(object, "ref");
        // A ref survives only as a library ref or as an entry this machine's own media library
        // has.
        if (object.contains("ref") && !is_library_ref(ref) && !find_media_entry(media_library, ref)) object["ref"] = "";
    }
}

// The host writes this prefix and the guest looks for it, so both have to use the same text.
std::string asset_prefix = "asset:";

// The case is ignored, so "PLANT.GLTF" matches. A .glb does not, and is sent without companions.
bool ends_with_gltf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".gltf";
}

// A glTF uri with its %XX escapes decoded; empty when an escape is broken
// or decodes to NUL.
std::string decoded_uri(const std::string& uri) {
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            out += uri[i];
            continue;
        }
        // Both digits must exist and be hex before stoi sees them, as it would throw on other
        // text. "a%2" fails here: 1 + 2 reaches its size of 3.
        if (i + 2 >= uri.size() || !std::isxdigit((unsigned char)uri[i + 1]) || !std::isxdigit((unsigned char)uri[i + 2]))
            return {};
        const char c = char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
        if (c == '\0') return {};
        out += c;
        // The loop's own step passes the third character. Decoded text is not decoded again, so
        // "%2520" gives "%20".
        i += 2;
    }
    return out;
}

// The files a glTF model names by relative uri (its buffers and images),
// as paths relative to the model's folder; data uris, absolute paths,
// schemes and paths that climb out of the folder are not among them.
std::vector<std::string> gltf_companion_files(const std::string& gltf) {
    std::vector<std::string> out;
    std::string text;
    if (!read_whole_file(gltf, text)) return out;
    // With exceptions off, broken JSON gives a value that is not an object, so the model goes
    // without companions.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) return out;
    const fs::path folder = fs::path(gltf).parent_path();
    for (const char* list : {"buffers", "images"}) {
        auto it = doc.find(list);
        if (it == doc.end() || !it->is_array()) continue;
        for (const json& e : *it) {
            const std::string uri = e.is_object() ? text_of(e, "uri") : std::string();
            if (uri.empty() || uri.rfind("data:", 0) == 0) continue;
            const std::string rel = decoded_uri(uri);
            // Checked after decoding, since "%2e%2e/x" only then shows itself as "../x". A broken
            // escape has become empty and is refused here too.
            if (!relative_name_inside(rel)) {
                log_line("[collab] not sent with " + fs::path(gltf).filename().string() + ": " + uri +
                         " (not a file inside the model's folder)");
                continue;
            }
            std::error_code ec;
            if (!fs::is_regular_file(folder / rel, ec)) continue;
            // A link that leads out of the model's folder is not followed:
            // the session sends what the model's folder holds and no more.
            if (!resolves_inside_folder(folder, folder / rel)) {
                log_line("[collab] not sent with " + fs::path(gltf).filename().string() + ": " + uri +
                         " (leads outside the model's folder)");
                continue;
            }
            // Compared in decoded form, so "skin%20a.png" and "skin a.png" count as one file.
            if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(rel);
        }
    }
    return out;
}

// When the size or time cannot be read, an extreme value stands in for it, so a key is still made
// and nothing throws.
std::string file_key(const fs::path& p, uint64_t* size_out) {
    std::error_code ec;
    uint64_t size = fs::file_size(p, ec);
    if (ec) size = std::numeric_limits<uint64_t>::max();
    const auto written = fs::last_write_time(p, ec);
    const int64_t mtime = ec ? std::numeric_limits<int64_t>::min() : int64_t(written.time_since_epoch().count());
    if (size_out) *size_out = size;
    return session_asset_key(p.string(), size, mtime);
}

// The files a model asset needs beside it go with it into the same cache
// folder, under their paths relative to the model; the folder's key then
// covers every one of them, so a changed buffer is fetched again too.
void add_model_companions(json& assets, const std::string& gltf) {
    CollabSession& s = collab_session;
    const std::vector<std::string> files = gltf_companion_files(gltf);
    if (files.empty()) return;
    const fs::path folder = fs::path(gltf).parent_path();
    // The caller must just have appended the model's record. This reference points into the array
    // and is invalid once the array grows, so the key is written back before the loop that
    // appends.
    json& model_asset = assets.back();
    std::string keys = model_asset["key"].get<std::string>();
    std::vector<uint64_t> sizes;
    for (const std::string& rel : files) {
        uint64_t size = 0;
        keys += "|" + file_key(folder / rel, &size);
        sizes.push_back(size);
    }
    // Every record carries this key, so all the files have to be read before the first companion
    // is appended.
    const std::string key = session_asset_key(keys, files.size(), 0);
    model_asset["key"] = key;
    for (size_t i = 0; i < files.size(); ++i) {
        const size_t n = s.asset_paths.size();
        s.asset_paths.push_back((folder / files[i]).string());
        assets.push_back(json{{"id", n}, {"key", key}, {"name", files[i]}, {"size", sizes[i]}});
    }
}

}  // namespace

std::string session_asset_key(const std::string& path, uint64_t size, int64_t mtime) {
    uint64_t h = 14695981039346656037ull;
    const std::string text = path + "|" + std::to_string(size) + "|" + std::to_string(mtime);
    // Bytes are taken as unsigned so that one above 127 is not sign-extended into the high bits.
    // The product wraps modulo 2^64, which the hash relies on.
    for (unsigned char b : text) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return std::to_string(h);
}

void add_session_asset(json& assets, json& object) {
    const std::string p = text_of(object, "absPath");
    std::error_code ec;
    // A folder (a tile set) cannot travel as one file; it stays as the host wrote it.
    if (p.empty() || !fs::is_regular_file(fs::path(p), ec)) return;
    uint64_t size = 0;
    const std::string key = file_key(fs::path(p), &size);
    CollabSession& s = collab_session;
    // Taken before the push, so the number is the index of the path in asset_paths. A file named
    // twice gets two numbers with the same key.
    const size_t n = s.asset_paths.size();
    s.asset_paths.push_back(p);
    assets.push_back(json{{"id", n}, {"key", key}, {"name", fs::path(p).filename().string()}, {"size", size}});
    object["path"] = asset_prefix + std::to_string(n);
    object["absPath"] = asset_prefix + std::to_string(n);
    if (ends_with_gltf(p)) add_model_companions(assets, p);
}

bool build_session_package(json& scene, json& assets) {
    const fs::path dir = fs::path(session_folder("session")) / collab_session.scene_file_id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string file = (dir / "scene.korvan").string();
    if (!save_scene_file(file, true)) return false;
    std::string text;
    if (!read_whole_file(file, text)) return false;
    json doc;
    std::string error;
    if (!read_json_text(text, file, doc, error) || !doc.is_object()) return false;
    // Numbers are indices, so the list must be empty before the walk. Clearing it after the last
    // failure exit means a failed build leaves both outputs and the old list as they were.
    collab_session.asset_paths.clear();
    assets = json::array();
    for_each_reference(doc, [&](json& object, bool) { add_session_asset(assets, object); });
    scene = std::move(doc);
    return true;
}

bool single_name_component(const std::string& text) {
    // The explicit length 4 keeps the NUL in the set; without it the string would end before it.
    return !text.empty() && text != "." && text != ".." && text.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

bool relative_name_inside(const std::string& text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        // "tex/a.png" is checked as "tex" and "a.png". "/x" and "a/" each contain an empty part
        // and fail.
        if (!single_name_component(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string session_scene_path() {
    // Named by the scene's id, so joining the same scene again replaces its document.
    return (fs::path(session_folder("session_cache")) / ("session_" + collab_session.scene_file_id + ".korvan"))
        .string();
}

void receive_session_scene(const json& scene, std::vector<glm::mat4> cloud_refs, std::vector<SessionDownload> downloads) {
    CollabSession& s = collab_session;
    // All records are checked before any is stored, so one bad record ends the join with no state
    // or file changed.
    for (const SessionDownload& d : downloads)
        if (!all_digits(d.key) || !relative_name_inside(d.name)) {
            leave_session(kDownloadFailed);
            return;
        }
    s.scene_doc = scene;
    s.cloud_refs = std::move(cloud_refs);
    const fs::path cache = session_folder("session_cache");
    for (SessionDownload& d : downloads) {
        const fs::path dest = cache / d.key / d.name;
        d.dest = dest.string();
        std::error_code ec;
        // symlink_status does not follow links, so a link in the cache counts as absent. The
        // contents are not compared: a file changed on the host has a new key and so another
        // folder. !ec is needed because a failed file_size becomes -1 after the cast.
        const bool present = fs::is_regular_file(fs::symlink_status(dest, ec)) &&
                             int64_t(fs::file_size(dest, ec)) == d.size && !ec;
        d.done = present ? 1 : 0;
    }
    s.downloads = std::move(downloads);
    // Set before the call, because with every file cached that call already moves the state on to
    // join_loading.
    s.join_state = join_downloading;
    download_session_scene();
}

void download_session_scene() {
    CollabSession& s = collab_session;
    for (const SessionDownload& d : s.downloads) {
        if (d.done) continue;
        s.download_id = d.id;
        s.download_base_bytes = session_bytes_received();
        // The destination is registered before the request goes out, so it is known when the first
        // bytes arrive.
        expect_download(d.id, d.dest);
        send_to_peer(1, session_message_text(json{{"id", d.id}, {"t", "get"}}));
        s.status_text = "Downloading " + d.name;
        return;
    }
    s.download_id = -1;
    // The references are resolved in a copy, so scene_doc keeps its "asset:N" form.
    json doc = s.scene_doc;
    for_each_reference(doc, [](json& object, bool media) { resolve_session_asset(object, media); });
    const std::string path = session_scene_path();
    // By default dump() throws on invalid UTF-8; here bad bytes in the host's strings are replaced
    // instead.
    const std::string text = doc.dump(1, ' ', false, json::error_handler_t::replace);
    ReplacingFile out;
    std::string error;
    if (!open_replacing_file(out, path, error) || !write_replacing_file(out, text.data(), text.size()) ||
        !commit_replacing_file(out, error)) {
        log_line("[collab] " + error);
        leave_session(kDownloadFailed);
        return;
    }
    s.join_state = join_loading;
    s.idle_frames = 0;
    s.status_text = "Loading the scene...";
    load_scene_file(path);
}

void resolve_session_asset(json& object, bool media) {
    const std::string s = text_of(object, "absPath");
    if (s.rfind(asset_prefix, 0) == 0) {
        const std::string digits = s.substr(asset_prefix.size());
        // Nine digits are at most 999999999, which fits int32_t, so the conversion cannot
        // overflow.
        if (!all_digits(digits) || digits.size() > 9) return make_missing(object, media);
        const int32_t n = int32_t(std::stol(digits));
        for (const SessionDownload& d : collab_session.downloads)
            if (d.id == n) {
                object["path"] = d.dest;
                object["absPath"] = d.dest;
                if (media) object["ref"] = d.dest;
                return;
            }
    }
    // Reached by any absPath without the prefix and by a number that no download has.
    make_missing(object, media);
}

void set_cloud_placements(const std::vector<glm::mat4>& given) {
    const std::vector<glm::mat4> refs = given;  // given may be collab_session.cloud_refs itself
    CollabSession& s = collab_session;
    const size_t c = scene_clouds.size();
    s.cloud_refs.assign(c, glm::mat4(1.0f));
    s.cloud_bases.assign(c, glm::mat4(1.0f));
    for (size_t i = 0; i < c; ++i) {
        // A cloud beyond the given list keeps the identity. The base is the cloud's matrix at this
        // moment, so call this once the clouds are in place.
        if (i < refs.size()) s.cloud_refs[i] = refs[i];
        s.cloud_bases[i] = scene_clouds[i].matrix;
    }
}

glm::mat4 cloud_world_matrix(size_t i) {
    const CollabSession& s = collab_session;
    const glm::mat4 r = i < s.cloud_refs.size() ? s.cloud_refs[i] : glm::mat4(1.0f);
    const glm::mat4 b = i < s.cloud_bases.size() ? s.cloud_bases[i] : glm::mat4(1.0f);
    if (i >= scene_clouds.size()) return r * glm::inverse(b);
    // Read from the right: undo the base, apply the cloud's present matrix and edit, then go to
    // the host's frame. An unchanged, unedited cloud gives r; one moved by 5 in z since the base
    // was taken gives r times that move.
    return r * edit_transform_matrix(scene_clouds[i]) * scene_clouds[i].matrix * glm::inverse(b);
}
