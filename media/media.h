#pragma once
// What the shell asks of scene media and training.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/camera.h"
#include "scene/undo.h"

class MfVideoWriter;

// A video render or a preview of its camera path (media/ui/video_job.h).
// Starting either replaces the whole job.
struct VideoJob {
    bool active = false;           // a render is running
    bool preview_playing = false;  // the camera path plays in the viewport
    int32_t frame = 0;             // frames finished
    int32_t frame_count = 0;       // frames of the render
    int32_t width = 0;             // output size, even
    int32_t height = 0;
    int32_t factor = 1;            // supersampling, 1 or 2
    std::shared_ptr<MfVideoWriter> writer;  // MP4 only
    std::string path;              // as chosen
    std::string base;              // PNG sequence: directory and file stem
    std::vector<uint8_t> pixels;        // read back, rows bottom to top
    std::vector<uint8_t> frame_pixels;  // rows top to bottom, alpha 255
    CameraPose saved_camera;       // put back when the job ends
    double start_time = 0.0;       // window-clock seconds
    std::string error;             // why the render stopped; empty: nothing failed
};
extern VideoJob video_job;

// The procedure player: procedure_player, start_procedure, go_to_step,
// stop_procedure, procedure_next_step, procedure_prev_step, check_pick_answer,
// update_procedure_player.
#include "media/procedure_player.h"

// Start-up and shutdown.
void scan_media_library();
bool start_audio_engine();  // false: the program runs without sound
void shutdown_media_library();
void stop_audio_engine();

// Per-frame steps.
// tick_pose_animation and pose_animation live with the undo stack.
void upload_loaded_textures();
void update_sound_sources();
void step_video_job(int width, int height);
void save_still_if_requested(int width, int height);

// Panels.
void draw_video_panel(int width, int height);
void media_panel(int width, int height);
void spotlight_gizmo(int width, int height);
void camera_gizmo(int width, int height);
void sound_gizmo(int width, int height);
void pip_wall_panel(int width, int height);

#include <vector>

#include <glm/glm.hpp>

// SpotLight and the list of spotlights are scene records (scene/items.h).
#include "scene/items.h"

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

extern bool media_panel_open;
// The media panel's width as last drawn (300 at UI scale 1, more when its
// tab labels need it); panels placed beside it read it.
extern float media_panel_drawn_width;
// Window positions of the scene-camera markers, one per scene camera, kept
// by the marker drawing; x below -9000 for a marker that is not on screen.
extern std::vector<glm::vec2> camera_marker_positions;

// Ends the video job or preview (Escape cancels).
void finish_video_job(bool cancelled);
// The spotlight or sound marker nearest to the window point within 13 px; -1 none.
int32_t pick_spot_marker(float x, float y);
int32_t pick_sound_marker(float x, float y);

// ---- Asked by the viewport click dispatcher -----------------------------------

// The Lighting tab's spotlight tool: 0 none; 1 the next click in the view
// places a new spotlight; i + 2 the next click aims spotlight i.
extern int32_t light_place_mode;
// Appends a spotlight aimed at the target, standing above it and leaning
// towards the viewer; refused with "Four spotlights at most" when four exist.
void add_spotlight(const glm::vec3& target);

// ---- Services the frame loop hands to the renderer --------------------------

#include <cstdint>
#include <vector>

#include "render/model_texture_set.h"

struct SceneMesh;

// Set while a still or a video frame is rendered: hover and tool overlays
// stay out. The frame loop copies it into mesh_pass_inputs.
extern uint8_t hide_overlays;

// The media-library textures applied to the model and its parts. False when
// the model has none (out is left empty then). The shell hands it to the
// mesh passes at start-up (mesh_pass_inputs.build_model_texture_set).
bool build_model_texture_set(const SceneMesh& model, ModelTextureSet& out);

// While a procedure plays: sets to 3 the flags (per mesh instance of the
// model) of the parts the current step points at. The shell hands it to the
// mesh passes at start-up (mesh_pass_inputs.step_highlight_nodes).
void step_highlight_nodes(int32_t model_index, std::vector<uint8_t>& flags);

// ---- Sky textures and markers the frame loop hands to the scene pass ---------
// The sky settings are in media/sky.h, the lighting settings in
// media/lighting.h, the video settings in media/video_settings.h.

#include <string>

// One texture-cache slot of the media library.
struct TextureCacheSlot {
    uint32_t texture = 0;  // GL name, 0 while not loaded
    int32_t width = 0;
    int32_t height = 0;
    bool failed = false;
};
// The slot of a media id at a size (largest side in texels, 0 full size) in
// the program's media library (media/media_library.h), returned at once;
// the first request queues the file for the loader. Never null.
const TextureCacheSlot* request_texture(const std::string& media_id, uint32_t max_size);

// Markers of spotlights, placed cameras and sound sources, drawn after the 3D
// content (the shell lists them in scene_marker_steps at start-up); they
// keep their projected positions for picking.
void draw_spotlight_markers(int width, int height);
void draw_scene_camera_markers(int width, int height);
void draw_sound_markers(int width, int height);

// The sun's elevation and azimuth in degrees for a date, time and north
// bearing; the outputs are only written when the position is known.
// lighting_inputs_from (media/lighting.h) takes the sun from here while the
// settings' useTime is on.
void sun_direction_at(float latitude, int32_t day, float hour, float north, float& elevation, float& azimuth);

// The pictures of every procedure step with this uid, for the view
// thumbnails to (re)take; empty when there is none (or for uid 0).
#include <vector>
struct ThumbnailBlock;
std::vector<ThumbnailBlock*> procedure_step_thumbnails(uint32_t step_uid);

// ---- Asked by the batch exports and the UI screenshots ----------------------

// Starts a video job of the given size from video_settings
// (media/video_settings.h); false when it could not start.
bool start_video_job(const std::string& path, int width, int height);
// 0 Headlight, 1 Sun, 2 Studio, 3 Night.
void apply_lighting_preset(int32_t preset);
// The sky and every texture mapping of the scene have loaded.
bool scene_textures_ready();

// The media panel's tab in front; the panel starts on the Skies tab. Any
// other value shows the Audio tab.
enum MediaPanelTab : int32_t {
    kMediaTabSky = 0,
    kMediaTabTextures = 1,
    kMediaTabLighting = 2,
    kMediaTabCameras = 3,
    kMediaTabAudio = 4
};
extern int32_t media_panel_tab;
