#include "import/import_settings.h"

#include <nlohmann/json.hpp>

#include "import/import_cache.h"
#include "platform/log.h"
#include "platform/settings.h"

namespace {

// A missing key keeps the current value; anything but a whole number of 0
// or more keeps it too, with a log line.
void read_unsigned(const nlohmann::json& value, const char* key, uint64_t& target) {
    if (value.is_null()) return;
    if (!value.is_number_unsigned()) {
        log_line(std::string("[import] settings: \"") + key + "\" is not a whole number of 0 or more (" +
                 value.dump() + "); " + std::to_string(target) + " stays");
        return;
    }
    target = value.get<uint64_t>();
}

}  // namespace

void load_import_settings_from(ImportManager& manager, const std::string& path) {
    read_unsigned(load_setting_from(path, "pointBudget"), "pointBudget", manager.pointBudget);
    read_unsigned(load_setting_from(path, "cacheLimitBytes"), "cacheLimitBytes", manager.cacheLimitBytes);
}

void load_import_settings(ImportManager& manager) { load_import_settings_from(manager, settings_path()); }

// Through the settings file's own safe write, one key at a time, keeping
// every other key.
bool save_import_settings_to(const ImportManager& manager, const std::string& path) {
    bool ok = save_setting_to(path, "pointBudget", manager.pointBudget);
    ok = save_setting_to(path, "cacheLimitBytes", manager.cacheLimitBytes) && ok;
    if (!ok) log_line("[import] could not save the import settings");
    return ok;
}

bool save_import_settings(const ImportManager& manager) {
    return save_import_settings_to(manager, settings_path());
}

void set_cache_limit(ImportManager& manager, ImportCache& cache, uint64_t bytes) {
    manager.cacheLimitBytes = bytes;
    cache.evict_requested = true;
    save_import_settings(manager);
}
