#pragma once
// What the shell asks of scene media and training.

struct VideoJob {
    bool active = false;
    bool preview_playing = false;
};
extern VideoJob video_job;

struct ProcedurePlayer {
    bool playing = false;
};
extern ProcedurePlayer procedure_player;

// Start-up and shutdown.
void scan_media_library();
bool start_audio_engine();  // false: the program runs without sound
void shutdown_media_library();
void stop_audio_engine();

// Per-frame steps.
void tick_pose_animation();
void update_procedure_player(float dt);
void upload_loaded_textures();
void update_sound_sources();
void step_video_job(int width, int height);
void save_still_if_requested(int width, int height);

// Panels.
void training_step_card(int width, int height);
void draw_video_panel(int width, int height);
void media_panel(int width, int height);
void spotlight_gizmo(int width, int height);
void camera_gizmo(int width, int height);
void sound_gizmo(int width, int height);
void pip_wall_panel(int width, int height);
