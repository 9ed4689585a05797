#pragma once
// What the shell asks of the import pipeline.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ImportManager {
    int32_t state = 0;                         // 0 idle, 1 converting, 2 loading
    size_t queued = 0;                         // requests waiting
    uint64_t pointBudget = 30000000;           // points kept per scan
    uint64_t cacheLimitBytes = 21474836480ull; // 20 GiB, 0 = no limit
};

extern ImportManager import_manager;

// The saved cloud and model entries of a scene document whose imports are
// still to finish; empty when none wait.
extern std::vector<nlohmann::json> pending_scene_items;

// True while a conversion or a load runs.
bool import_running(const ImportManager& manager);

// Reads "pointBudget" and "cacheLimitBytes" from the settings file.
void load_import_settings(ImportManager& manager);

// Queues the file as the Compare reference.
void queue_reference_import(ImportManager& manager, const std::string& path);

// Per frame: takes over a finished import.
void finish_import();
