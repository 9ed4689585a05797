#include <filesystem>
#include <system_error>

#include "import/import.h"
#include "platform/paths.h"

std::string import_cache_dir() {
    std::filesystem::path dir = std::filesystem::path(app_data_dir()) / "cache";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows when something is written there
    return dir.string();
}

std::string settings_path() {
    return (std::filesystem::path(import_cache_dir()).parent_path() / "settings.json").string();
}
