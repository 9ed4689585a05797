// Import calls whose code is not written yet; each reports that the feature
// is not available. Delete an entry here when its real code lands.

#include "import/import.h"
#include "platform/log.h"

void queue_reference_import(ImportManager&, const std::string& path) {
    log_line("[import] importing is not available in this build: " + path);
}

void load_splats_into_scene(ImportResult& result, bool) {
    log_line("[import] loading splats into the scene is not available in this build: " + result.path);
}

void queue_import(ImportManager&, const std::string& path, bool, int32_t, uint32_t) {
    log_line("[import] importing is not available in this build: " + path);
}

// Placeholders for the scene-document completion step (document/import_completion.cpp).
void update_import_jobs(ImportManager&) {}

bool take_import_result(ImportResult&) { return false; }

void add_imported_mesh(ImportResult& result) {
    log_line("[import] adding CAD models is not available in this build: " + result.path);
}
