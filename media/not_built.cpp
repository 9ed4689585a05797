// Media and training calls whose code is not written yet: each does nothing
// or reports that the feature is not available. Delete an entry here when
// its real code lands.

#include "media/media.h"
#include "platform/log.h"

void scan_media_library() {}

bool start_audio_engine() {
    log_line("[audio] sound is not available in this build");
    return false;
}

void shutdown_media_library() {}
void stop_audio_engine() {}
void tick_pose_animation() {}
void update_procedure_player(float) {}
void upload_loaded_textures() {}
void update_sound_sources() {}
void step_video_job(int, int) {}
void save_still_if_requested(int, int) {}
void training_step_card(int, int) {}
void draw_video_panel(int, int) {}
void media_panel(int, int) {}
void spotlight_gizmo(int, int) {}
void camera_gizmo(int, int) {}
void sound_gizmo(int, int) {}
void pip_wall_panel(int, int) {}
