// Media and training calls whose code is not written yet: each does nothing
// or reports that the feature is not available. Delete an entry here when
// its real code lands.

#include "media/media.h"
#include "platform/log.h"
#include "platform/status_message.h"

bool start_audio_engine() {
    log_line("[audio] sound is not available in this build");
    return false;
}

void stop_audio_engine() {}
void update_procedure_player(float) {}
void update_sound_sources() {}
void training_step_card(int, int) {}
void camera_gizmo(int, int) {}
void sound_gizmo(int, int) {}
void pip_wall_panel(int, int) {}

std::vector<glm::vec2> camera_marker_positions;  // no markers are drawn yet

void stop_procedure() {}
void procedure_next_step() {}
void procedure_prev_step() {}
int32_t pick_sound_marker(float, float) { return -1; }


// No training yet: a click that reaches it says so.
void check_pick_answer(const glm::vec3&, const glm::vec3&) {
    post_toast("Training is not available in this build");
}

// No procedure can play yet, so no step points at a part.
void step_highlight_nodes(int32_t, std::vector<uint8_t>&) {}

// No camera or sound markers are drawn yet.
void draw_scene_camera_markers(int, int) {}
void draw_sound_markers(int, int) {}


std::vector<ThumbnailBlock*> procedure_step_thumbnails(int64_t) { return {}; }  // no procedures exist yet



