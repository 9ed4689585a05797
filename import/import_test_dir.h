#pragma once
// A fresh folder for one import test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct ImportTestDir {
    std::filesystem::path path;
    ImportTestDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvan-import-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ImportTestDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    ImportTestDir(const ImportTestDir&) = delete;
    ImportTestDir& operator=(const ImportTestDir&) = delete;

    // Writes a file below the folder (creating its parents); its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = path / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};
