#include <filesystem>
#include <system_error>

#include "import/import.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

void adopt_legacy_data_folder(const std::string& data_folder) {
    const fs::path ours(data_folder);
    const fs::path legacy = ours.parent_path() / "Tarnwick";
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(ours, ec);
    // A folder that exists, or cannot be examined, is never replaced.
    if (ec ? ec != std::errc::no_such_file_or_directory : fs::exists(status)) return;
    if (!fs::is_directory(legacy, ec) || !fs::exists(fs::symlink_status(legacy / "cache", ec))) return;
    fs::rename(legacy, ours, ec);  // failures ignored: a fresh folder is made instead
}

std::string import_cache_dir() {
    adopt_legacy_data_folder(app_data_dir());
    fs::path dir = fs::path(app_data_dir()) / "cache";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows when something is written there
    return dir.string();
}

std::string settings_path() {
    return (std::filesystem::path(import_cache_dir()).parent_path() / "settings.json").string();
}
