/*
 * Defines the import pipeline's shared globals and the check for unfinished work.
 */
#include "import/import.h"

ImportManager import_manager;
std::vector<nlohmann::json> pending_scene_items;

bool import_running(const ImportManager& manager) {
    return manager.state != ImportState::Idle || !manager.requests.empty() || manager.queued != 0;
}
