// Media and training calls whose code is not written yet: each does nothing
// or reports that the feature is not available. Delete an entry here when
// its real code lands.

#include "media/media.h"
#include "platform/status_message.h"

void update_procedure_player(float) {}
void training_step_card(int, int) {}

void stop_procedure() {}
void procedure_next_step() {}
void procedure_prev_step() {}

// No training yet: a click that reaches it says so.
void check_pick_answer(const glm::vec3&, const glm::vec3&) {
    post_toast("Training is not available in this build");
}

// No procedure can play yet, so no step points at a part.
void step_highlight_nodes(int32_t, std::vector<uint8_t>&) {}

std::vector<ThumbnailBlock*> procedure_step_thumbnails(int64_t) { return {}; }  // no procedures exist yet

