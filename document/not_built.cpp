// Scene-document calls whose code is not written yet; each reports that the
// feature is not available. Delete an entry here when its real code lands.

#include "document/document.h"
#include "platform/log.h"

void open_file(const std::string& path, bool) {
    log_line("[scene] opening files is not available in this build: " + path);
}

void load_scene_file(const std::string& path) {
    log_line("[scene] reading scene documents is not available in this build: " + path);
}

bool save_scene_file(const std::string& path, bool) {
    log_line("[scene] saving scene documents is not available in this build: " + path);
    return false;
}

// No document writer yet, so nothing has been saved: the generation of the
// empty scene stands for the last save.
uint32_t saved_generation = 0;
