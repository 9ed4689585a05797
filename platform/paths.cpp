#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

std::string app_data_dir() {
    std::filesystem::path base;
    if (!env_text("LOCALAPPDATA").empty()) {
        base = env_text("LOCALAPPDATA");
    } else if (!env_text("XDG_DATA_HOME").empty()) {
        base = env_text("XDG_DATA_HOME");
    } else {
        base = std::filesystem::path(env_text("HOME")) / ".local" / "share";
    }
    return (base / "KORVAN").string();
}

void adopt_legacy_data_folder(const std::string& data_folder) {
    const std::filesystem::path ours(data_folder);
    const std::filesystem::path legacy = ours.parent_path() / "Tarnwick";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(ours, ec);
    // A folder that exists, or cannot be examined, is never replaced.
    if (ec ? ec != std::errc::no_such_file_or_directory : std::filesystem::exists(status)) return;
    if (!std::filesystem::is_directory(legacy, ec) ||
        !std::filesystem::exists(std::filesystem::symlink_status(legacy / "cache", ec)))
        return;
    std::filesystem::rename(legacy, ours, ec);  // failures ignored: a fresh folder is made instead
}

std::string import_cache_dir() {
    adopt_legacy_data_folder(app_data_dir());
    std::filesystem::path dir = std::filesystem::path(app_data_dir()) / "cache";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows when something is written there
    return dir.string();
}

std::string program_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}
