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

std::string program_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}
