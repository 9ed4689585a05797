/*
 * Lists the sky and texture images of two folders, each described by a JSON index, and turns the
 * requested ones into GL textures. A request makes a cache slot and queues a path; one loader
 * thread decodes and shrinks the image; upload_loaded_textures then creates the texture and fills
 * the slot. The lock covers the queue, the decoded images, the finished count and the stop flag,
 * while the item lists and the cache are used without it and belong to the thread that makes the
 * GL calls. Edits to the user's items rewrite that folder's index at once.
 */
#include "media/media_library.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <stb_image.h>

#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "render/gl_functions.h"
#include "render/image_texture.h"

using nlohmann::json;
namespace fs = std::filesystem;

MediaLibrary media_library;

// The loader must be joined here, because destroying a joinable std::thread ends the program.
// After an explicit shutdown this second call finds no thread to join and an empty cache.
MediaLibrary::~MediaLibrary() { shutdown_media_library(*this); }

// A "file" value of an index, or the rest of a media id, that stays inside
// its folder: relative, and without a ".." step.
bool stays_inside(const std::string& relative) {
    if (relative.empty()) return false;
    const fs::path p = fs::path(relative);
    // On Windows "C:x.png" is not absolute but has a root name, and joining it to a folder would
    // drop the folder.
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    // Compared step by step, so "skies/a..b.png" passes and "skies/../../x.png" does not.
    for (const fs::path& step : p)
        if (step == "..") return false;
    return true;
}

// Whether path names something inside folder (after resolving links of the
// folders on the way, not of the file itself).
bool inside_folder(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec || base.empty()) return false;
    // Only the parent is resolved: a link lying in the folder counts as inside, wherever it
    // points.
    const fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), ec);
    if (ec) return false;
    const fs::path name = fs::path(path).filename();
    if (name.empty() || name == "." || name == "..") return false;
    // The folder's steps must be the first steps of the parent. Comparing whole steps keeps
    // "/data/media2" from passing as part of "/data/media", which a text prefix test would allow.
    auto b = base.begin();
    auto p = parent.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == parent.end() || *p != *b) return false;
    return true;
}


namespace {

// Indexed by kind, 0 or 1. The same words serve as index keys, as subfolders of the user folder
// and as the start of an imported item's id.
constexpr const char* kKindFolders[2] = {"skies", "textures"};

// The type is tested before get, which would throw on a value that is not a string; a hand-edited
// index thus costs one field, not the scan.
std::string string_or(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

float tile_or(const json& object, float fallback) {
    const auto it = object.find("tile");
    return it != object.end() && it->is_number() ? it->get<float>() : fallback;
}

bool flag_or(const json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The error_code overload makes a missing or unreachable path read as false instead of throwing.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The entries of one kind of an index; elements of the wrong shape are skipped.
void read_index_kind(const json& index, const char* kind, const std::string& folder, bool builtin,
                     std::vector<MediaItem>& out, std::set<std::string>* listed) {
    if (!index.is_object()) return;
    const auto list = index.find(kind);
    if (list == index.end() || !list->is_array()) return;
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        const std::string file = string_or(e, "file", "");
        // Must come before the join below, since joining an absolute path would replace the
        // folder.
        if (!stays_inside(file)) continue;
        const fs::path full = fs::path(folder) / fs::path(file);
        // An entry whose file is gone is left out of the list, so the next write of the user index
        // drops it too.
        if (!regular_file(full)) continue;
        MediaItem item;
        // The id keeps the index's text unchanged, as in "user:skies/dawn.png";
        // write_media_library cuts the prefix off again to get the "file" value back.
        item.id = (builtin ? "media:" : "user:") + file;
        item.name = string_or(e, "name", media_display_name(file));
        item.file = full.string();
        item.tile = tile_or(e, 1.0f);
        item.builtin = builtin;
        item.wet = builtin && flag_or(e, "wet", false);
        out.push_back(std::move(item));
        // Lets list_unindexed_images skip this file, so it does not appear twice.
        if (listed) listed->insert(file);
    }
}

// Images put into the user folder's subfolder by hand.
void list_unindexed_images(const std::string& user_folder, const char* kind, const std::set<std::string>& listed,
                           std::vector<MediaItem>& out) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(user_folder) / kind, ec);
    // Also the ordinary case of a user folder that does not exist yet.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        // A separate code, so that one unreadable entry is skipped without ending the walk.
        std::error_code status_ec;
        if (!it->is_regular_file(status_ec) || status_ec) continue;
        const std::string name = it->path().filename().string();
        if (!is_image_file(name)) continue;
        // Joined with "/" on every platform, because it is compared as text with the index's
        // "file" values.
        const std::string relative = std::string(kind) + "/" + name;
        if (listed.count(relative)) continue;
        MediaItem item;
        item.id = "user:" + relative;
        item.name = media_display_name(name);
        item.file = it->path().string();
        out.push_back(std::move(item));
    }
}

std::vector<MediaItem>& list_of_kind(MediaLibrary& library, int kind) {
    return kind == 0 ? library.skies : library.textures;
}

// Body of the loader thread. It takes one request at a time and decodes with the lock released, so
// request_texture and upload_loaded_textures do not wait for a slow image. It makes no GL calls.
void texture_loader_main(MediaLibrary* library) {
    MediaLibrary& lib = *library;
    for (;;) {
        TextureRequest request;
        {
            std::unique_lock<std::mutex> guard(lib.lock);
            // The condition is tested before sleeping, so a request queued before the thread got
            // here is not missed, and a spurious wake-up goes back to waiting.
            lib.wake.wait(guard, [&] { return lib.stop || !lib.queue.empty(); });
            // Stop wins over a filled queue: requests still waiting are not decoded.
            if (lib.stop) return;
            request = std::move(lib.queue.front());
            lib.queue.pop_front();
        }
        DecodedImage image;
        image.key = request.key;
        int w = 0, h = 0, channels = 0;
        // The 4 asks for RGBA whatever the file holds. An empty path, which media_path_of gives
        // for an id that leaves its folder, counts as a failed load.
        unsigned char* pixels = request.path.empty() ? nullptr : stbi_load(request.path.c_str(), &w, &h, &channels, 4);
        if (pixels && w > 0 && h > 0) {
            image.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4u);
            image.width = w;
            image.height = h;
            shrink_image_to_fit(image.rgba, image.width, image.height, int32_t(request.max_size));
        }
        if (pixels) stbi_image_free(pixels);
        std::lock_guard<std::mutex> guard(lib.lock);
        // Failures are passed on too, with empty rgba, which is how the upload learns of them; the
        // count below therefore includes them.
        lib.done.push_back(std::move(image));
        ++lib.finished_count;
    }
}

}  // namespace

// [SECTION] Folders, names, files

std::string builtin_media_folder() { return (fs::path(program_dir()) / "media").string(); }
std::string user_media_folder() { return (fs::path(app_data_dir()) / "media").string(); }

// "skies/old_barn.png" becomes "Old barn". Only a first letter from a to z is raised, so bytes of
// other alphabets stay as they are.
std::string media_display_name(const std::string& path) {
    std::string name = fs::path(path).stem().string();
    for (char& c : name)
        if (c == '_') c = ' ';
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
    return name;
}

bool is_image_file(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".tga";
}

// A missing or unparsable file gives an empty object, so callers need no error path. Only too deep
// nesting is logged here.
json read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return json::object();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json value;
    std::string error;
    if (!read_json_text(text, path, value, error)) {
        if (json_nesting_depth(text) > kJsonMaxDepth) log_line("[media] " + error + "; the library reads as empty");
        return json::object();
    }
    return value;
}

// rfind with position 0 is a starts-with test. "user:" ids and plain paths give false.
bool is_library_ref(const std::string& id) {
    return id.empty() || id.rfind("media:", 0) == 0 || id.rfind("proc:", 0) == 0;
}

// Halves both sides until the larger one fits, averaging 2 by 2 blocks. With a limit of 256, 1000
// x 600 goes to 500 x 300 and then 250 x 150. The result can be well below the limit: 300 x 300
// ends at 150 x 150.
void shrink_image_to_fit(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height, int32_t max_size) {
    if (max_size < 1) return;
    // A side of 1 cannot be halved, so a 4096 x 1 image keeps its size even above the limit.
    while (std::max(width, height) > max_size && width >= 2 && height >= 2) {
        // An odd size rounds down and the last column or row is left out: a width of 5 gives 2,
        // from columns 0 to 3.
        const int32_t nw = width / 2, nh = height / 2;
        std::vector<uint8_t> out(size_t(nw) * size_t(nh) * 4u);
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x)
                for (int32_t c = 0; c < 4; ++c) {
                    auto at = [&](int32_t xx, int32_t yy) {
                        return uint32_t(rgba[(size_t(yy) * size_t(width) + size_t(xx)) * 4u + size_t(c)]);
                    };
                    const uint32_t sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                         at(2 * x + 1, 2 * y + 1);
                    // Adding 2 rounds to nearest: values 1, 2, 2, 2 sum to 7, and 9 / 4 gives 2
                    // where 7 / 4 would give 1.
                    out[(size_t(y) * size_t(nw) + size_t(x)) * 4u + size_t(c)] = uint8_t((sum + 2u) / 4u);
                }
        // Only after the loops, as the lookup above reads the old pixels with the old width.
        rgba.swap(out);
        width = nw;
        height = nh;
    }
}

// [SECTION] Scan and look-ups

void scan_media_library(MediaLibrary& library, const std::string& builtin_folder, const std::string& user_folder) {
    // Pointers from find_media_entry dangle after this. The texture cache is left alone, so images
    // already loaded stay available under their ids.
    library.skies.clear();
    library.textures.clear();
    library.builtin_folder = builtin_folder;
    library.user_folder = user_folder;
    const json builtin = read_json_file((fs::path(builtin_folder) / "media.json").string());
    const json user = read_json_file((fs::path(user_folder) / "library.json").string());
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<MediaItem>& list = list_of_kind(library, kind);
        // Built-in items come first, then the user's indexed ones, then loose files.
        read_index_kind(builtin, kKindFolders[kind], builtin_folder, true, list, nullptr);
        std::set<std::string> listed;
        read_index_kind(user, kKindFolders[kind], user_folder, false, list, &listed);
        list_unindexed_images(user_folder, kKindFolders[kind], listed, list);
    }
}

// The pointer leads into a list and holds only until a scan, an import or a removal changes that
// list.
const MediaItem* find_media_entry(const MediaLibrary& library, const std::string& id) {
    for (const auto* list : {&library.skies, &library.textures})
        for (const MediaItem& item : *list)
            if (item.id == id) return &item;
    return nullptr;
}

// An id that is not listed still resolves by its prefix: "user:skies/x.png" becomes that path
// under the user folder. An id with neither prefix is returned as it is and so works as a plain
// path.
std::string media_path_of(const MediaLibrary& library, const std::string& id) {
    if (const MediaItem* item = find_media_entry(library, id)) return item->file;
    for (const auto& [prefix, folder] : {std::pair<std::string, const std::string*>{"media:", &library.builtin_folder},
                                         std::pair<std::string, const std::string*>{"user:", &library.user_folder}}) {
        if (id.rfind(prefix, 0) != 0) continue;
        const std::string rest = id.substr(prefix.size());
        return stays_inside(rest) ? (fs::path(*folder) / fs::path(rest)).string() : std::string();
    }
    return id;
}

// [SECTION] Textures

TextureCacheSlot& request_texture(MediaLibrary& library, const std::string& id, uint32_t max_size) {
    // The size is part of the key, so one image asked for at 256 and at 0 gets two slots and is
    // decoded twice.
    const std::string key = id + "#" + std::to_string(max_size);
    const auto found = library.cache.find(key);
    if (found != library.cache.end()) return found->second;
    // The slot exists before the image is queued, so later requests find it and queue nothing.
    // That holds for a failed slot as well: it is not tried again while it stays in the cache.
    TextureCacheSlot& slot = library.cache[key];
    TextureRequest request{key, media_path_of(library, id), max_size};
    {
        std::lock_guard<std::mutex> guard(library.lock);
        library.queue.push_back(std::move(request));
        // The first request starts the thread. Once shutdown has set stop, requests still get a
        // slot, but it stays unloaded.
        if (!library.loader.joinable() && !library.stop) library.loader = std::thread(texture_loader_main, &library);
    }
    library.wake.notify_one();
    return slot;
}

void upload_loaded_textures(MediaLibrary& library) {
    std::vector<DecodedImage> images;
    {
        std::lock_guard<std::mutex> guard(library.lock);
        // The swap keeps the lock short; the GL work below runs without it and needs the context
        // current.
        images.swap(library.done);
    }
    for (DecodedImage& image : images) {
        const auto it = library.cache.find(image.key);
        if (it == library.cache.end()) continue;  // the cache was cleared meanwhile
        TextureCacheSlot& slot = it->second;
        if (image.rgba.empty()) {
            slot.failed = true;
            continue;
        }
        const GLuint texture =
            create_image_texture(image.rgba.data(), image.width, image.height, true, TextureEdges::Repeat);
        slot.texture = texture;
        slot.width = image.width;
        slot.height = image.height;
    }
}

void shutdown_media_library(MediaLibrary& library) {
    {
        std::lock_guard<std::mutex> guard(library.lock);
        // Set under the lock, so the loader cannot test its condition, miss the change and then
        // sleep through the notification.
        library.stop = true;
    }
    library.wake.notify_all();
    // Waits for an image being decoded to finish.
    if (library.loader.joinable()) library.loader.join();
    // The function pointer is tested because a library can be shut down where GL was never loaded.
    for (auto& [key, slot] : library.cache)
        if (slot.texture != 0 && gl_functions.glDeleteTextures) gl_functions.glDeleteTextures(1, &slot.texture);
    library.cache.clear();
}

// [SECTION] The user's images

std::string import_media_file(MediaLibrary& library, int kind, const std::string& source, std::string& error) {
    // Any other value means textures; kind indexes kKindFolders below.
    kind = kind == 0 ? 0 : 1;
    int w = 0, h = 0, channels = 0;
    // Reads the image's header without decoding its pixels.
    if (!stbi_info(source.c_str(), &w, &h, &channels)) {
        error = "Not a readable image";
        return "";
    }
    const fs::path folder = fs::path(library.user_folder) / kKindFolders[kind];
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows as the copy's
    const fs::path src(source);
    const std::string stem = src.stem().string(), ext = src.extension().string();
    fs::path target = folder / src.filename();
    // symlink_status sees a link itself, so a dangling link also counts as a taken name. A second
    // brick.png becomes brick_2.png, the next brick_3.png.
    for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
        target = folder / (stem + "_" + std::to_string(n) + ext);
    // Looking for a free name can leave "not found" in ec.
    ec.clear();
    if (!fs::copy_file(src, target, fs::copy_options::none, ec) || ec) {
        error = "Copy failed: " + (ec ? ec.message() : std::string("the file was not copied"));
        return "";
    }
    MediaItem item;
    // The id uses the name of the copy, the display name that of the source, so two imports of
    // brick.png both show as "Brick" but have different ids.
    item.id = std::string("user:") + kKindFolders[kind] + "/" + target.filename().string();
    item.name = media_display_name(src.filename().string());
    item.file = target.string();
    list_of_kind(library, kind).push_back(item);
    write_media_library(library);
    return item.id;
}

bool remove_media_item(MediaLibrary& library, const std::string& id) {
    for (auto* list : {&library.skies, &library.textures}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            // Built-in items are passed over, so asking to remove one returns false.
            if (it->id != id || it->builtin) continue;
            if (inside_folder(it->file, library.user_folder)) {
                std::error_code ec;
                fs::remove(fs::path(it->file), ec);  // a failed deletion is ignored
            } else {
                log_line("[media] not deleting " + it->file + ": it is outside the user media folder");
            }
            // Ends the use of the iterator, hence the return straight after. A texture already
            // loaded for the item stays in the cache.
            list->erase(it);
            write_media_library(library);
            return true;
        }
    }
    return false;
}

void set_media_default_tile(MediaLibrary& library, const std::string& id, float tile) {
    for (auto* list : {&library.skies, &library.textures})
        for (MediaItem& item : *list) {
            if (item.builtin || item.id != id) continue;
            // Spares a rewrite of the index when the value has not changed.
            if (item.tile == tile) continue;  // false when either side is NaN
            item.tile = tile;
            write_media_library(library);
        }
}

bool write_media_library(const MediaLibrary& library) {
    json index = json::object();
    for (int kind = 0; kind < 2; ++kind) {
        json list = json::array();
        for (const MediaItem& item : kind == 0 ? library.skies : library.textures) {
            if (item.builtin || item.id.rfind("user:", 0) != 0) continue;
            // 5 is the length of "user:".
            list.push_back(json{{"file", item.id.substr(5)}, {"name", item.name}, {"tile", double(item.tile)}});
        }
        index[kKindFolders[kind]] = list;
    }
    // File names need not be valid UTF-8; without the replace handler dump would throw on such a
    // name.
    const std::string text = index.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    std::error_code ec;
    fs::create_directories(fs::path(library.user_folder), ec);
    const std::string path = (fs::path(library.user_folder) / "library.json").string();
    ReplacingFile out;
    std::string error;
    // The steps stop at the first failure, so nothing is committed after a failed open or write.
    if (!open_replacing_file(out, path, error) || !write_replacing_file(out, text.data(), text.size()) ||
        !commit_replacing_file(out, error)) {
        log_line("[media] could not write " + path + (error.empty() ? std::string() : ": " + error));
        return false;
    }
    return true;
}

// [SECTION] The program's library

void scan_media_library() { scan_media_library(media_library, builtin_media_folder(), user_media_folder()); }
void shutdown_media_library() { shutdown_media_library(media_library); }
void upload_loaded_textures() { upload_loaded_textures(media_library); }
// The pointer leads into the cache, which shutdown clears, so it must not be used after that.
const TextureCacheSlot* request_texture(const std::string& media_id, uint32_t max_size) {
    return &request_texture(media_library, media_id, max_size);
}
