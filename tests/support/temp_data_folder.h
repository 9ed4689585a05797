#pragma once
// Points the data folder (LOCALAPPDATA) at a fresh folder of its own for the
// life of the object, so that settings and other data writes land there;
// afterwards the old value is put back and the folder removed. The folder is
// the temporary folder / prefix + process id, so each test binary passes its
// own prefix and runs in parallel do not share a folder.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

struct TempDataFolder {
    std::filesystem::path dir;
    std::string old;
    bool had_old = false;

    explicit TempDataFolder(const std::string& prefix) {
        dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const char* o = std::getenv("LOCALAPPDATA");
        had_old = o != nullptr;
        if (o) old = o;
        setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~TempDataFolder() {
        if (had_old) setenv("LOCALAPPDATA", old.c_str(), 1);
        else unsetenv("LOCALAPPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;
};
