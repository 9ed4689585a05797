#include "app/recent_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/command_line.h"
#include "app/settings.h"

void add_recent_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string entry = ec ? path : absolute.string();
    recent_files.erase(std::remove(recent_files.begin(), recent_files.end(), entry), recent_files.end());
    recent_files.insert(recent_files.begin(), entry);
    if (recent_files.size() > 10) recent_files.resize(10);
    if (!batch_mode) save_setting("recent", recent_files);
}
