#include "app/ui/recent_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <GLFW/glfw3.h>
#include <stb_image.h>

#include "app/ui/shell_settings.h"
#include "app/ui/view_thumbnails.h"
#include "platform/paths.h"
#include "platform/run_mode.h"
#include "platform/settings.h"
#include "render/image_texture.h"

std::map<std::string, ThumbnailTexture> thumbnail_textures;

void add_recent_file(const std::string& path) { add_recent_file_at(path, glfwGetTime()); }

void add_recent_file_at(const std::string& path, double now) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string entry = ec ? path : absolute.string();
    scene_thumbnail_request.path = entry;
    scene_thumbnail_request.quiet_since = -1.0;
    scene_thumbnail_request.requested_at = now;
    recent_files.erase(std::remove(recent_files.begin(), recent_files.end(), entry), recent_files.end());
    recent_files.insert(recent_files.begin(), entry);
    if (recent_files.size() > kRecentFileLimit) recent_files.resize(kRecentFileLimit);
    if (!batch_mode) save_setting("recent", recent_files);
}

bool remove_recent_file(size_t index) {
    if (index >= recent_files.size()) return false;
    recent_files.erase(recent_files.begin() + static_cast<std::ptrdiff_t>(index));
    save_setting("recent", recent_files);
    return true;
}

uint64_t recent_thumbnail_hash(const std::string& path) {
    uint64_t hash = 0x14650FB0739D0383ull;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string recent_thumbnail_name(const std::string& path) {
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64 ".png", recent_thumbnail_hash(path));
    return name;
}

std::string recent_thumbnail_path(const std::string& path) {
    return (std::filesystem::path(app_data_dir()) / "thumbs" / recent_thumbnail_name(path)).string();
}

uint32_t recent_thumbnail_texture(const std::string& path) {
    ThumbnailTexture& entry = thumbnail_textures[path];
    if (entry.tried) return entry.texture;
    entry.tried = true;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(recent_thumbnail_path(path).c_str(), &w, &h, &channels, 4);
    if (!pixels) return 0;
    entry.texture = create_image_texture(pixels, w, h, false);
    stbi_image_free(pixels);
    return entry.texture;
}

void forget_recent_thumbnail(const std::string& path) {
    auto it = thumbnail_textures.find(path);
    if (it == thumbnail_textures.end()) return;
    delete_image_texture(it->second.texture);
    thumbnail_textures.erase(it);
}

void release_recent_thumbnails() {
    for (auto& [path, entry] : thumbnail_textures) delete_image_texture(entry.texture);
    thumbnail_textures.clear();
}
