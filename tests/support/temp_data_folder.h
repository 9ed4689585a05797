#pragma once
// Points the data folder (LOCALAPPDATA) at a fresh TempDir for the life of
// the object, so that settings and other data writes land there; afterwards
// the old value is put back and the folder removed. The prefix names the
// folder after the test binary that made it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

struct TempDataFolder {
    TempDir folder;
    std::filesystem::path dir = folder.path;
    std::string old;
    bool had_old = false;

    explicit TempDataFolder(const std::string& prefix) : folder(prefix) {
        const char* o = std::getenv("LOCALAPPDATA");
        had_old = o != nullptr;
        if (o) old = o;
        setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~TempDataFolder() {
        if (had_old) setenv("LOCALAPPDATA", old.c_str(), 1);
        else unsetenv("LOCALAPPDATA");
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;
};
