// Media and training calls whose code is not written yet: each does nothing
// or reports that the feature is not available. Delete an entry here when
// its real code lands.

#include "media/media.h"
#include "media/video_settings.h"
#include "platform/log.h"
#include "platform/status_message.h"

bool start_audio_engine() {
    log_line("[audio] sound is not available in this build");
    return false;
}

void stop_audio_engine() {}
void update_procedure_player(float) {}
void update_sound_sources() {}
void step_video_job(int, int) {}
// A requested still cannot be rendered yet: say so once and drop the request,
// so a batch run waiting for it goes on.
void save_still_if_requested(int, int) {
    if (!video_settings.still_request) return;
    video_settings.still_request = false;
    log_line("[video] still images are not available in this build: " + video_settings.still_path);
}
void training_step_card(int, int) {}
void spotlight_gizmo(int, int) {}
void camera_gizmo(int, int) {}
void sound_gizmo(int, int) {}
void pip_wall_panel(int, int) {}

std::vector<glm::vec2> camera_marker_positions;  // no markers are drawn yet

void finish_video_job(bool) {}  // no video job can start yet
void stop_procedure() {}
void procedure_next_step() {}
void procedure_prev_step() {}
int32_t pick_spot_marker(float, float) { return -1; }
int32_t pick_sound_marker(float, float) { return -1; }

// No spotlights or training yet: a click that reaches them says so.
void add_spotlight(const glm::vec3&) { post_toast("Spotlights are not available in this build"); }
void check_pick_answer(const glm::vec3&, const glm::vec3&) {
    post_toast("Training is not available in this build");
}

// No procedure can play yet, so no step points at a part.
void step_highlight_nodes(int32_t, std::vector<uint8_t>&) {}

// No spotlight, camera or sound markers are drawn yet.
void draw_spotlight_markers(int, int) {}
void draw_scene_camera_markers(int, int) {}
void draw_sound_markers(int, int) {}

// No solar position tables yet: the manual sun angles stay in effect.
void sun_direction_at(float, int32_t, float, float, float&, float&) {}

std::vector<ThumbnailBlock*> procedure_step_thumbnails(int64_t) { return {}; }  // no procedures exist yet

bool start_video_job(const std::string&, int, int) { return false; }  // no video writer yet
void apply_lighting_preset(int32_t) {
    log_line("[lighting] lighting presets are not available in this build");
}
