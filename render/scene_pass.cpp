/*
 * Draws one frame in a fixed order: lighting, clear and sky, opaque meshes, ground, splats,
 * translucent meshes, selection outline, then markers and overlay lines. draw_scene takes its
 * inputs from globals such as scene_pass_inputs and clip_state_mirror, and later steps build on
 * the colour and depth that earlier ones left, so the order matters. draw_scene_supersampled wraps
 * it: it draws into offscreen_target at a scaled size and blits the result to the framebuffer that
 * was bound on entry.
 */
#include "render/scene_pass.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "render/backdrop.h"
#include "render/camera.h"
#include "render/clip_state.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/lighting_pass.h"
#include "render/mesh_layer.h"
#include "render/mesh_passes.h"
#include "render/overlay_lines.h"
#include "render/section_pass.h"
#include "render/sky_pass.h"
#include "render/splat_draw.h"
#include "render/splat_renderer.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

OffscreenTarget offscreen_target;
SceneHighlight scene_highlight;
ScenePassInputs scene_pass_inputs;
std::vector<void (*)(int width, int height)> scene_marker_steps;
ScenePassStats scene_pass_stats;
void (*scene_pass_step_hook)(const char* step) = nullptr;

namespace {

// Steps that had nothing to draw still report, so once draw_scene is past the backdrop and has a
// positive size, the names arrive in the same order.
void step_done(const char* step) {
    if (scene_pass_step_hook) scene_pass_step_hook(step);
}

// The table lives as long as the program, which lets builtin_skies and find_builtin_sky hand out
// views and pointers into it.
constexpr std::array<BuiltinSky, 5> kBuiltinSkies{{
    {"", "Default", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {"proc:grey", "Dark grey", {0.2f, 0.2f, 0.21f}, {0.15f, 0.15f, 0.16f}, {0.09f, 0.09f, 0.1f}},
    {"proc:studio", "Studio", {0.91f, 0.89f, 0.88f}, {0.78f, 0.76f, 0.75f}, {0.52f, 0.51f, 0.5f}},
    {"proc:white", "White", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    {"proc:blue", "Blue sky", {0.24f, 0.45f, 0.78f}, {0.76f, 0.84f, 0.93f}, {0.36f, 0.34f, 0.31f}},
}};

// The hover halo: a light blue that reads against both the tint colours and
// dark scans.
constexpr glm::vec4 kHoverOutline{0.35f, 0.7f, 1.0f, 0.9f};

// Scales below 1, including 0, count as 1, so outlines do not get thinner than their base width.
float ui_framebuffer_scale() { return std::max(1.0f, scene_pass_inputs.framebuffer_scale); }

bool any_model_shown() {
    return std::any_of(scene_models.begin(), scene_models.end(), [](const SceneMesh& m) { return m.visible; });
}

// The preview of a layer being moved: the first layer whose edit transform
// is not yet baked into its splats.
void update_splat_preview() {
    for (const SceneCloud& cloud : scene_clouds) {
        if (cloud.splatCount == 0 || !cloud_transform_changed(cloud)) continue;
        set_splat_preview_transform(main_splat_renderer, int32_t(cloud.firstSplat), int32_t(cloud.splatCount),
                                    edit_transform_matrix(cloud));
        return;
    }
    // With no layer being moved, an empty range replaces whatever preview an earlier frame set.
    set_splat_preview_transform(main_splat_renderer, 0, 0, glm::mat4(1.0f));
}

void draw_outline(int w, int h, bool selection_live, const glm::mat4& view, const glm::mat4& projection,
                  const ClipState* clip) {
    begin_outline_mask(w, h);
    // This global must go back to 0 after the loop, or the next ordinary mesh pass would run in
    // mask mode.
    mesh_mask_mode = 1;
    for (int32_t i = 0; i < int32_t(scene_models.size()); ++i) {
        const SceneMesh& entry = scene_models[size_t(i)];
        if (!entry.visible || !entry.layer || !entry.model) continue;
        const MeshHighlight highlight = mesh_highlight_flags(selection_live, i);
        // The mask takes the frame's own matrices, clip state and hidden instances, so the
        // silhouette lines up with the meshes already drawn.
        draw_mesh_layer(*entry.layer, *entry.model, model_world_matrix(entry), view, projection, main_camera.eye,
                        1.0f, clip, &entry.instanceMatrix, &entry.instanceHidden, &highlight.flags,
                        highlight.whole ? 1 : 0, nullptr);
    }
    mesh_mask_mode = 0;
    end_outline_mask();
    gl_functions.glViewport(0, 0, w, h);
    // The width of 2.5 grows with the display scale: 5 at a scale of 2.
    composite_outline(w, h, glm::vec4(scene_highlight.color, 1.0f), kHoverOutline, 2.5f * ui_framebuffer_scale());
    scene_pass_stats.outline_drawn = true;
}

void draw_scene_markers(int w, int h) {
    // Runs the steps in list order and skips null entries.
    for (auto* step : scene_marker_steps)
        if (step) step(w, h);
}

}  // namespace

std::span<const BuiltinSky> builtin_skies() { return kBuiltinSkies; }

const BuiltinSky* find_builtin_sky(std::string_view name) {
    for (const BuiltinSky& sky : kBuiltinSkies)
        if (sky.name == name) return &sky;
    return nullptr;
}

bool frame_sky(bool passthrough, SkyParams& sky) {
    const ScenePassInputs& in = scene_pass_inputs;
    // The reset comes first so that no value of an earlier frame survives. After a false return
    // the caller must not draw the sky, even though rotation and brightness may be filled in.
    sky = SkyParams{};
    if (passthrough || in.sky_name.empty()) return false;
    sky.rotation = in.sky_rotation;
    sky.brightness = in.sky_brightness;
    // Built-in skies need no texture, so they are looked up before the texture check, which would
    // reject them while sky_texture is 0.
    if (const BuiltinSky* builtin = find_builtin_sky(in.sky_name)) {
        sky.mode = 0;
        sky.top = builtin->top;
        sky.horizon = builtin->horizon;
        sky.bottom = builtin->bottom;
        return true;
    }
    if (in.sky_texture == 0) return false;  // still loading or missing: no sky this frame
    sky.mode = 1;
    sky.texture = in.sky_texture;
    sky.texture_width = in.sky_texture_width;
    return true;
}

int32_t supersampled_size(int32_t n, float factor) {
    // Rounds to the nearest pixel: 1001 at a factor of 1.5 is 1501.5 and becomes 1502. The floor
    // of 1 avoids asking for an empty target.
    return std::max<int32_t>(1, int32_t(std::lround(double(n) * double(factor))));
}

void draw_scene(int w, int h, bool skip_splats, bool with_markers) {
    scene_pass_stats = ScenePassStats{};
    // The backdrop stands in for the whole frame: once it has drawn, no markers, overlay lines or
    // step reports follow.
    if (draw_empty_scene_backdrop(w, h)) return;

    if (w > 0 && h > 0) {
        GlFunctionTable& gl = gl_functions;
        const bool models_shown = any_model_shown();

        gl.glViewport(0, 0, w, h);
        const float aspect = float(w) / float(h);
        const glm::mat4 view = camera_view(main_camera);
        const glm::mat4 projection = camera_projection(main_camera, aspect);
        // For a perspective projection, [1][1] is the cotangent of half the vertical field of
        // view, so this is the pixel height of one unit at distance 1. With 90 degrees and h =
        // 1000 it is 500.
        mesh_focal_px = projection[1][1] * float(h) * 0.5f;
        mesh_nodes_drawn = 0;
        mesh_nodes_culled = 0;

        // A headset passthrough frame shows the camera image behind the scene
        // (alpha 0) and no sky.
        const bool passthrough = scene_pass_inputs.passthrough;
        SkyParams sky;
        const bool sky_drawn = frame_sky(passthrough, sky);

        // Stays null unless point editing, the slice or the section is on. Lighting, mesh passes
        // and outline share this one pointer, so they are all cut alike.
        const ClipState* clip = (scene_pass_inputs.point_edit_mode || clip_state_mirror.slice_on ||
                                 scene_pass_inputs.clip_tools.section.on)
                                    ? &clip_state_mirror
                                    : nullptr;

        prepare_lighting_pass(view, projection, w, h, clip);
        // Set again so that the drawing below does not depend on the viewport the lighting step
        // left.
        gl.glViewport(0, 0, w, h);
        step_done("lighting");

        const bool splats_loaded = main_splat_renderer.splat_count > 0;
        const bool ground_on = lighting_frame.ground_on != 0;
        // The clear is left out only when splats are the sole content: loaded, with no model, sky,
        // ground or passthrough.
        if (models_shown || sky_drawn || !splats_loaded || passthrough || ground_on) {
            if (passthrough)
                gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            else if (splats_loaded)
                gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            else
                gl.glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            // glClear obeys the depth mask; with writes off, the old depth values would stay.
            gl.glDepthMask(GL_TRUE);
            gl.glClearDepth(1.0);
            gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ++scene_pass_stats.clears;
            if (sky_drawn) draw_sky(view, projection, camera_fov_y(main_camera, aspect), h, sky);
        }
        step_done("clear and sky");

        MeshPassContext context;
        const bool hide_overlays = mesh_pass_inputs.hide_overlays != 0;
        context.selection_live = item_ref_is_valid(selection) && !hide_overlays;
        context.outline_style = scene_highlight.style == 1 && !hide_overlays;
        // Nothing in this function raises the flag again; the outline step relies on the mesh
        // passes to do so.
        context.outline_wanted = false;
        context.view = view;
        context.projection = projection;
        context.clip = clip;
        mesh_selection_color = scene_highlight.color;

        if (models_shown) {
            gl.glEnable(GL_DEPTH_TEST);
            gl.glDepthFunc(GL_LESS);
            gl.glDisable(GL_BLEND);
            draw_meshes_pass(context, kMeshPassOpaque);
            draw_section_cut(view, projection, w, h);
        }
        step_done("opaque meshes");

        if (ground_on)
            draw_ground(view, projection, lighting_frame.scene_centre, lighting_frame.scene_radius * 1.3f,
                        lighting_frame.ground_height, lighting_inputs.groundStrength, frame_lighting);
        step_done("ground");

        // In each of these cases the clear above has run, so splats are not tested against stale
        // depth.
        main_splat_renderer.depth_tested = models_shown || sky_drawn || ground_on;
        update_splat_preview();
        // skip_splats leaves out only the draw; the depth flag and the preview transform are still
        // brought up to date.
        if (!skip_splats) draw_splats(main_splat_renderer, main_camera, w, h);
        step_done("splats");

        if (models_shown) {
            gl.glEnable(GL_DEPTH_TEST);
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Translucent surfaces are tested against the depth already there but do not write it,
            // so one does not block another drawn later behind it. Writes are turned back on
            // afterwards for the steps that follow.
            gl.glDepthMask(GL_FALSE);
            draw_meshes_pass(context, kMeshPassTranslucent);
            gl.glDepthMask(GL_TRUE);
            gl.glDisable(GL_BLEND);
        }
        step_done("translucent meshes");

        if (context.outline_style && context.outline_wanted)
            draw_outline(w, h, context.selection_live, view, projection, clip);
        step_done("outline");
    }

    // This sits outside the size check, so a marker step can be called with a zero width or
    // height.
    if (with_markers) draw_scene_markers(w, h);
    draw_scene_overlay_lines(w, h);
    step_done("markers and overlays");
}

bool ensure_offscreen_target(int32_t w, int32_t h) {
    OffscreenTarget& t = offscreen_target;
    // The size is stored only after the completeness check, so a failed build is not mistaken for
    // a usable target.
    if (t.framebuffer != 0 && t.width == w && t.height == h) return true;
    // Releasing before the size check means a zero or negative size also frees the old target.
    release_offscreen_target();
    if (w <= 0 || h <= 0) return false;
    GlFunctionTable& gl = gl_functions;
    gl.glGenFramebuffers(1, &t.framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    gl.glGenRenderbuffers(1, &t.color);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, t.color);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.color);
    gl.glGenRenderbuffers(1, &t.depth_stencil);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, t.depth_stencil);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth_stencil);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        release_offscreen_target();
        return false;
    }
    t.width = w;
    t.height = h;
    return true;
}

void release_offscreen_target() {
    OffscreenTarget& t = offscreen_target;
    GlFunctionTable& gl = gl_functions;
    if (t.framebuffer) gl.glDeleteFramebuffers(1, &t.framebuffer);
    if (t.color) gl.glDeleteRenderbuffers(1, &t.color);
    if (t.depth_stencil) gl.glDeleteRenderbuffers(1, &t.depth_stencil);
    // Going back to zero names makes a second release do nothing and forces
    // ensure_offscreen_target to build anew.
    t = OffscreenTarget{};
}

void draw_scene_supersampled(int w, int h, float factor) {
    const int32_t big_w = supersampled_size(w, factor);
    const int32_t big_h = supersampled_size(h, factor);
    GlFunctionTable& gl = gl_functions;
    GLint saved_framebuffer = 0;
    GLint saved_viewport[4] = {0, 0, 0, 0};
    // Must be read before ensure_offscreen_target, which leaves framebuffer 0 bound after a build.
    // The caller's own target may be a different one.
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_framebuffer);
    gl.glGetIntegerv(GL_VIEWPORT, saved_viewport);
    if (!ensure_offscreen_target(big_w, big_h)) {
        // Without an offscreen target the frame is still drawn, at plain size, into the caller's
        // framebuffer.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer));
        draw_scene(w, h, false);
        return;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, offscreen_target.framebuffer);
    draw_scene(big_w, big_h, false);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen_target.framebuffer);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saved_framebuffer));
    // At a factor of 2 each output pixel blends a 2 x 2 block. Only colour is copied, as GL does
    // not allow linear filtering for depth, so the caller's depth buffer does not receive the
    // scene.
    gl.glBlitFramebuffer(0, 0, big_w, big_h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer));
    gl.glViewport(saved_viewport[0], saved_viewport[1], saved_viewport[2], saved_viewport[3]);
}
