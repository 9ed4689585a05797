#pragma once
// The scene pass: one frame of the 3D scene into whatever framebuffer is
// bound, in a fixed order: backdrop, camera, lighting pre-pass, clear and
// sky, opaque CAD meshes, ground catcher, splats, translucent CAD meshes,
// selection outline, the gravity plane, then the tools' overlays. Main
// thread, context current.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "render/clip_sync.h"

struct SkyParams;

// Draws the frame at width x height. skip_splats leaves out the splat and
// point-cloud layers (a camera monitor whose camera does not show scans).
// with_markers false leaves out scene_marker_steps: a camera monitor's feed
// shows no markers and leaves the main view's marker positions as they are.
void draw_scene(int width, int height, bool skip_splats, bool with_markers = true);

// Draws at max(1, round(size x factor)) into the offscreen target and scales
// the result down into the framebuffer that was bound; draws directly when
// the target cannot be made.
void draw_scene_supersampled(int width, int height, float factor);

// The supersampling target (also used by the shell's self-tests).
struct OffscreenTarget {
    uint32_t framebuffer = 0;
    uint32_t color = 0;          // GL_RGBA8 renderbuffer
    uint32_t depth_stencil = 0;  // GL_DEPTH24_STENCIL8: the section caps draw with the stencil
    int32_t width = 0;
    int32_t height = 0;
};
extern OffscreenTarget offscreen_target;

// Keeps the target at that size; false when it cannot be completed.
bool ensure_offscreen_target(int32_t width, int32_t height);
void release_offscreen_target();

// The size a supersampled frame is drawn at: max(1, round(n x factor)).
int32_t supersampled_size(int32_t n, float factor);

// The built-in skies, matched by exact name; the environment panel offers
// the same list. The empty name ("Default") never draws a sky.
struct BuiltinSky {
    std::string_view name;
    std::string_view label;
    glm::vec3 top, horizon, bottom;
};
std::span<const BuiltinSky> builtin_skies();
const BuiltinSky* find_builtin_sky(std::string_view name);

// What the scene pass takes from the tools, the media library and the UI,
// written by the frame loop before each frame (feed_renderer_inputs).
struct ScenePassInputs {
    // The point-cloud edit tool is on: its shapes clip the frame (the
    // section waits) and the overlay lines show them.
    bool point_edit_mode = false;
    // The tools' clip shapes, which sync_clip_state turns into the frame's
    // clip settings. The frame loop writes these before it calls
    // sync_clip_state, ahead of the rest of this record.
    ClipToolInputs clip_tools;
    // Framebuffer pixels per window unit (the selection outline's width
    // scales with it); values below 1 count as 1.
    float framebuffer_scale = 1.0f;
    // The sky: empty for the default, a "proc:" name, or a media-library sky id.
    std::string sky_name;
    float sky_rotation = 0.0f;    // degrees about the vertical axis
    float sky_brightness = 1.0f;  // multiplier of the sky colour
    // For a media-library sky id: its panorama's GL texture and width as the
    // media library's texture cache has them now; 0 while the picture loads
    // or when the id names nothing.
    uint32_t sky_texture = 0;
    int32_t sky_texture_width = 0;
    // The headset shows its camera image behind the scene: the frame keeps
    // a transparent background and no sky.
    bool passthrough = false;
    // The scan points a moving part runs into (the live clash check), which
    // the overlay lines mark with small pulsing crosses.
    std::vector<glm::vec3> live_clash_points;
};
extern ScenePassInputs scene_pass_inputs;

// The sky the frame draws for scene_pass_inputs; false for none (the
// default sky, a passthrough frame, or a panorama still loading).
bool frame_sky(bool passthrough, SkyParams& sky);

// Drawn by draw_scene after the 3D content and before the overlay lines, in
// list order, with the frame's size: the spotlight, scene camera and sound
// markers, which keep their projected positions for picking. The shell sets
// the list at start-up; every frame through draw_scene runs it but the
// camera monitors' feeds, so the positions are those of the main view.
extern std::vector<void (*)(int width, int height)> scene_marker_steps;

// Selection highlight as the settings give it: style 0 tint, 1 outline.
// The shell copies its settings here; the scene pass reads it each frame.
struct SceneHighlight {
    int32_t style = 1;
    glm::vec3 color{1.0f, 0.55f, 0.12f};
};
extern SceneHighlight scene_highlight;

// Passes of the last frame drawn, for benchmarks and tests: how many clears
// the scene pass itself issued.
struct ScenePassStats {
    uint32_t clears = 0;
    bool outline_drawn = false;
};
extern ScenePassStats scene_pass_stats;

// Called after each step of draw_scene with the step's name, when set; the
// benchmark finishes the GPU work there to time each step.
extern void (*scene_pass_step_hook)(const char* step);
