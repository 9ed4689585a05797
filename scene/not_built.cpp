// Scene calls whose full code is not written yet. Delete an entry here when
// its real code lands.

#include "scene/scene.h"

bool scene_has_unsaved_changes() {
    // Until saves and point masks exist, the modified flag is the whole story.
    if (scene_clouds.empty() && scene_models.empty()) return false;
    return scene_modified;
}
