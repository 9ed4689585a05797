/*
 * Turns the lighting inputs into one LightingState per call of prepare_lighting_pass and hands
 * copies to the scene, mesh and splat renderers. The function first fits the light frusta to the
 * scene bounds, then hashes whatever can move a shadow, and redraws the sun or spot maps when
 * their hash differs from the one kept in lighting_frame or their texture is gone. Shadow draws
 * are bracketed: an ensure function saves the caller's framebuffer and viewport and opens the
 * depth pass, and end_depth_pass restores them. Occlusion, ground catcher, fog and wetness follow,
 * and the finished record is published last.
 */
#include "render/lighting_pass.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/log.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/mesh_passes.h"
#include "render/splat_renderer.h"
#include "render/ssao.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/transforms.h"

LightingFrame lighting_frame;
LightingInputs lighting_inputs;
int32_t graphics_level = 1;
uint64_t shadow_map_renders = 0;

namespace {

// GL objects kept between frames, plus one slot for the caller's binding, so depth passes can't
// nest. A size of 0 means nothing is allocated yet; a size different from the requested one makes
// the ensure functions reallocate the texture.
struct ShadowTargets {
    GLuint sun_framebuffer = 0, sun_texture = 0;
    GLuint spot_framebuffer = 0, spot_texture = 0;  // 2D array of 4 layers
    int32_t sun_size = 0, spot_size = 0;
    GLint saved_framebuffer = 0;
    GLint saved_viewport[4] = {0, 0, 0, 0};
};
ShadowTargets shadow_targets;

constexpr float kPi = 3.14159265358979f;

// 64-bit FNV-1a over the bytes of the shadow casters' inputs.
struct Fnv {
    // The running hash depends on order, so inputs must be fed in the same sequence every frame.
    // Copying the struct forks the hash, which is how the sun and the spots share one geometry
    // prefix.
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    }
    template <typename T>
    void value(const T& v) {
        // Hashes the raw object bytes, so T must have no padding: indeterminate padding bytes
        // would make equal values hash differently and force needless redraws.
        bytes(&v, sizeof(T));
    }
};

// Nearly opaque meshes cast full shadows and more transparent ones cast none. The test also
// guarantees a non-null layer and model to the code that runs after it.
bool is_caster(const SceneMesh& m) { return m.visible && m.layer && m.model && m.opacity >= 0.999f; }

// Feeds the clip state field by field rather than as one block, which keeps struct padding out of
// the hash. The mask counts just as present or absent; a change of its contents shows through
// mask_generation.
void hash_clip(Fnv& f, const ClipState& c) {
    f.value(c.mask_generation);
    f.value(uint8_t(c.mask != nullptr));
    f.value(uint8_t(c.crop_on));
    f.value(c.crop_centre);
    f.value(c.crop_size);
    f.value(c.crop_rotation);
    f.value(uint8_t(c.plane_on));
    f.value(c.plane_normal);
    f.value(c.plane_offset);
    f.value(uint8_t(c.plane_flipped));
    f.value(uint8_t(c.plane_natural_color));
    f.value(c.plane_ghost);
    f.value(uint8_t(c.slice_on));
    f.value(c.slice_point);
    f.value(c.slice_normal);
    f.value(c.slice_half_thickness);
    f.value(uint8_t(c.cylinder_on));
    f.value(c.cylinder_centre);
    f.value(c.cylinder_axis);
    f.value(c.cylinder_radius);
    f.value(c.cylinder_height);
    f.value(uint8_t(c.cut_away));
}

// The texture must already be bound to target. Comparison with linear filtering blends
// neighbouring depth tests instead of raw depths. The border depth of 1.0 passes the less-or-equal
// test, so points outside the map's sides count as lit rather than shadowed.
void set_shadow_texture_parameters(GLenum target) {
    GlFunctionTable& gl = gl_functions;
    const float border[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    gl.glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
    gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

// Has to run before the ensure functions bind anything of their own, or end_depth_pass would
// restore the shadow framebuffer instead of the caller's.
void save_binding() {
    gl_functions.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &shadow_targets.saved_framebuffer);
    gl_functions.glGetIntegerv(GL_VIEWPORT, shadow_targets.saved_viewport);
}

void begin_depth_pass(GLuint framebuffer, int32_t size) {
    GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glViewport(0, 0, size, size);
    // glClear obeys the depth mask, so writing must be enabled before the clear or the old depths
    // would survive.
    gl.glDepthMask(GL_TRUE);
    gl.glClear(GL_DEPTH_BUFFER_BIT);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes stored depths away from the light, more on steep slopes, so that surfaces don't
    // shadow themselves.
    gl.glPolygonOffset(1.5f, 3.0f);
}

// Closes what a successful ensure call opened. Polygon offset goes off here so that later draws,
// such as the occlusion depth draw, aren't shifted; blending and the depth settings stay as
// begin_depth_pass left them.
void end_depth_pass() {
    GlFunctionTable& gl = gl_functions;
    const ShadowTargets& t = shadow_targets;
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(t.saved_framebuffer));
    gl.glViewport(t.saved_viewport[0], t.saved_viewport[1], t.saved_viewport[2], t.saved_viewport[3]);
}

// Returning true means a depth pass is open and the caller must finish it with end_depth_pass. On
// false the caller's framebuffer is bound again and no pass is open.
bool ensure_sun_shadow_target(int32_t size) {
    GlFunctionTable& gl = gl_functions;
    ShadowTargets& t = shadow_targets;
    save_binding();
    if (size != t.sun_size) {
        if (t.sun_texture) gl.glDeleteTextures(1, &t.sun_texture);
        gl.glGenTextures(1, &t.sun_texture);
        gl.glBindTexture(GL_TEXTURE_2D, t.sun_texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                        nullptr);
        set_shadow_texture_parameters(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        if (!t.sun_framebuffer) gl.glGenFramebuffers(1, &t.sun_framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, t.sun_framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.sun_texture, 0);
        // The framebuffer has depth but no colour attachment, so drawing and reading of colour are
        // switched off.
        gl.glDrawBuffer(GL_NONE);
        gl.glReadBuffer(GL_NONE);
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        // Restores before the status test because release_shadow_targets below also clears the
        // saved binding.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(t.saved_framebuffer));
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            log_line("[lighting] sun shadow target incomplete");
            release_shadow_targets();
            return false;
        }
        // Recorded after the completeness check, so a failed attempt leaves 0 here and the next
        // call allocates again.
        t.sun_size = size;
    }
    begin_depth_pass(t.sun_framebuffer, size);
    return true;
}

// The same contract as the sun version: true leaves a depth pass open for end_depth_pass. The
// layer must lie in 0..kMaxSpotLights - 1.
bool ensure_spot_shadow_layer(int32_t layer, int32_t size) {
    GlFunctionTable& gl = gl_functions;
    ShadowTargets& t = shadow_targets;
    save_binding();
    if (size != t.spot_size) {
        if (t.spot_texture) gl.glDeleteTextures(1, &t.spot_texture);
        gl.glGenTextures(1, &t.spot_texture);
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY, t.spot_texture);
        gl.glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT24, size, size, kMaxSpotLights, 0,
                        GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        set_shadow_texture_parameters(GL_TEXTURE_2D_ARRAY);
        gl.glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        if (!t.spot_framebuffer) gl.glGenFramebuffers(1, &t.spot_framebuffer);
        t.spot_size = size;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.spot_framebuffer);
    // One framebuffer serves the whole array: the requested layer is attached on every call, so
    // the clear in begin_depth_pass wipes that layer and leaves the others intact.
    gl.glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, t.spot_texture, 0, layer);
    gl.glDrawBuffer(GL_NONE);
    gl.glReadBuffer(GL_NONE);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(t.saved_framebuffer));
        log_line("[lighting] spot shadow target incomplete");
        return false;
    }
    begin_depth_pass(t.spot_framebuffer, size);
    return true;
}

// lookAt breaks down when the up vector is parallel to the view direction, so for directions
// within about 11 degrees of vertical +Y replaces +Z.
glm::vec3 light_up(const glm::vec3& direction) {
    return std::abs(direction.z) > 0.98f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
}

}  // namespace

// Levels outside 0..2 are held to the nearest one, so -1 gives the low setting and 7 the high one.
// Levels 1 and 2 share map sizes and differ in the occlusion resolution.
GraphicsQuality graphics_quality(int32_t level) {
    switch (std::clamp(level, 0, 2)) {
        case 0: return {2048, 1024, true};
        case 1: return {4096, 2048, true};
        default: return {4096, 2048, false};
    }
}

void occlusion_size(int32_t w, int32_t h, int32_t level, int32_t& out_w, int32_t& out_h) {
    // Halving rounds down, so 1921 gives 960, and the floor of 1 keeps a one-pixel or empty frame
    // from asking for a zero-sized target.
    const bool half = graphics_quality(level).half_occlusion;
    out_w = std::max(1, half ? w / 2 : w);
    out_h = std::max(1, half ? h / 2 : h);
}

// Elevation 45 and azimuth 35 give about (0.41, 0.58, 0.71).
glm::vec3 sun_direction_from_angles(float elevation, float azimuth) {
    const float el = elevation * kPi / 180.0f;
    const float az = azimuth * kPi / 180.0f;
    return glm::normalize(glm::vec3(std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)));
}

// Fades from 0 at z = -0.03 to 1 at z = 0.12, which is an elevation of about 7 degrees.
float sun_horizon_fade(const glm::vec3& d) { return std::clamp((d.z + 0.03f) / 0.15f, 0.0f, 1.0f); }

// Needs the GL context to be current. Resetting the texture names to 0 makes the next pre-pass
// redraw whichever maps it needs, even though the hashes in lighting_frame still match.
void release_shadow_targets() {
    GlFunctionTable& gl = gl_functions;
    ShadowTargets& t = shadow_targets;
    if (t.sun_framebuffer) gl.glDeleteFramebuffers(1, &t.sun_framebuffer);
    if (t.spot_framebuffer) gl.glDeleteFramebuffers(1, &t.spot_framebuffer);
    if (t.sun_texture) gl.glDeleteTextures(1, &t.sun_texture);
    if (t.spot_texture) gl.glDeleteTextures(1, &t.spot_texture);
    t = ShadowTargets{};
}

// Builds the record in a local and copies it out at the end, so readers never see it half filled.
// A null clip leaves clipping out of the shadow hash, and a zero w or h skips occlusion.
void prepare_lighting_pass(const glm::mat4& view, const glm::mat4& projection, int32_t w, int32_t h,
                           const ClipState* clip) {
    const LightingInputs& s = lighting_inputs;
    const GraphicsQuality quality = graphics_quality(graphics_level);
    LightingState state;
    const int32_t spots_on = std::clamp(s.spot_count, 0, kMaxSpotLights);
    const bool lit = s.sun || spots_on > 0;
    state.mode = lit ? 1 : 0;

    // Where the scene is: the light frusta and the ground catcher follow it.
    LightingFrame& frame = lighting_frame;
    glm::vec3 lo, hi;
    const bool have_bounds = scene_bounds(lo, hi);
    if (have_bounds) {
        frame.scene_centre = (lo + hi) * 0.5f;
        // Half the box diagonal plus 5 percent: a 6 x 8 x 0 box has diagonal 10 and gives 5.25.
        // The minimum keeps the light frusta from collapsing for a single point.
        frame.scene_radius = std::max(1e-4f, glm::length(hi - lo) * 0.5f * 1.05f);
        frame.ground_height = lo.z;
    } else {
        frame.scene_centre = glm::vec3(0.0f);
        frame.scene_radius = 1.0f;
        frame.ground_height = 0.0f;
    }
    const glm::vec3 centre = frame.scene_centre;
    const float R = frame.scene_radius;

    // The shadow casters and everything that moves their shadows.
    bool any_caster = false;
    Fnv geometry;
    geometry.value(centre);
    geometry.value(R);
    for (const SceneMesh& m : scene_models) {
        if (!is_caster(m)) {
            // A marker is hashed for non-casters too, so hiding or showing a model changes the
            // hash.
            geometry.value(uint8_t(0));
            continue;
        }
        any_caster = true;
        geometry.value(uint8_t(1));
        geometry.value(model_world_matrix(m));
        if (!m.instanceMatrix.empty()) geometry.bytes(m.instanceMatrix.data(), m.instanceMatrix.size() * sizeof(glm::mat4));
        if (!m.instanceHidden.empty()) geometry.bytes(m.instanceHidden.data(), m.instanceHidden.size());
    }
    if (clip) hash_clip(geometry, *clip);

    bool any_spot_layer = false;
    if (lit) {
        const glm::vec3 sun_dir = sun_direction_from_angles(s.elevation, s.azimuth);
        const float fade = sun_horizon_fade(sun_dir);
        state.sun_direction = sun_dir;
        state.sun_color = s.sun ? s.sunColor * s.sunIntensity * fade : glm::vec3(0.0f);
        state.ambient = s.ambient * glm::vec3(0.82f, 0.88f, 1.0f);
        state.softness = s.softness;

        // Below z = 0.02, about 1 degree of elevation, the map is dropped while the sun colour is
        // still at about a third of its strength.
        if (s.sun && s.shadows && any_caster && sun_dir.z > 0.02f) {
            const glm::vec3 eye = centre + 2.0f * R * sun_dir;
            const glm::mat4 light_view = glm::lookAt(eye, centre, light_up(sun_dir));
            // The eye stands 2R from the centre, so the scene sphere spans depths R to 3R, inside
            // the near and far planes at 0.05R and 4R.
            const glm::mat4 light_projection = glm::ortho(-R, R, -R, R, 0.05f * R, 4.0f * R);
            state.sun_view_projection = light_projection * light_view;
            // Two and a half texels in world units: with R = 10 and a 4096 map, 20 / 4096 x 2.5 is
            // about 0.012.
            state.sun_bias = (2.0f * R / float(quality.sun_map)) * 2.5f;
            Fnv sun = geometry;
            // The direction is the one sun input the map depends on besides the geometry; colour
            // and intensity changes reuse the old map.
            sun.value(sun_dir);
            if (sun.h != frame.sun_hash || shadow_targets.sun_texture == 0) {
                if (ensure_sun_shadow_target(quality.sun_map)) {
                    draw_meshes_depth(light_view, state.sun_view_projection, 0, clip);
                    end_depth_pass();
                    ++shadow_map_renders;
                }
                frame.sun_hash = sun.h;  // also after a failure: no map, so the next frame tries again
            }
            state.sun_map = shadow_targets.sun_texture;
        }

        // Up to four spotlights in list order.
        Fnv spot_hash = geometry;
        glm::mat4 spot_views[kMaxSpotLights];
        for (int32_t k = 0; k < spots_on; ++k) {
            const SpotLight& l = s.spots[k];
            const int i = state.spot_count++;
            const glm::vec3 d = l.aim - l.pos;
            // The floor avoids dividing by zero when a light aims at its own position; the
            // direction then comes out as zero.
            const float L = std::max(1e-5f, glm::length(d));
            const glm::vec3 dir = d / L;
            const float a = std::clamp(l.angle, 1.0f, 85.0f) * kPi / 180.0f;
            const float soft = std::clamp(l.soft, 0.0f, 1.0f);
            const float range = std::max(0.5f * R, 2.2f * L);
            state.spot_position[i] = l.pos;
            state.spot_direction[i] = dir;
            state.spot_color[i] = l.intensity * l.color;
            // Softness moves the inner cone: at 0 it equals the outer angle, at 1 it shrinks to a
            // tenth of it. The layer starts at -1, meaning no shadow, and is replaced below for
            // casting lights.
            state.spot_parameters[i] = glm::vec4(std::cos(a), std::cos((1.0f - 0.9f * soft) * a), range, -1.0f);
            if (l.shadows && any_caster) {
                spot_views[i] = glm::lookAt(l.pos, l.pos + dir, light_up(dir));
                // The field of view is the full cone plus about 10 degrees, leaving room at the
                // edge for filtering. The cap of 3.0 radians stays below pi, where the projection
                // fails, yet still covers the widest cone of 170 degrees.
                const glm::mat4 p = glm::perspective(std::min(3.0f, 2.0f * a + 0.17f), 1.0f, 0.01f * range, range);
                state.spot_view_projection[i] = p * spot_views[i];
                // Three texels measured at the aim distance: a 45 degree angle, L = 4 and a 2048
                // map give 3 x 8 / 2048, about 0.012.
                state.spot_bias[i] = 3.0f * (2.0f * std::tan(a) * L) / float(quality.spot_map);
                state.spot_parameters[i].w = float(i);
                // The matrix already carries position, aim, angle and range, so colour, intensity
                // or softness changes don't trigger a redraw.
                spot_hash.value(state.spot_view_projection[i]);
                any_spot_layer = true;
            }
        }
        if (any_spot_layer) {
            if (spot_hash.h != frame.spot_hash || shadow_targets.spot_texture == 0) {
                for (int i = 0; i < state.spot_count; ++i) {
                    // Lights without shadows keep their slot, so the layer number equals the
                    // light's index and some layers may go unused.
                    if (state.spot_parameters[i].w < 0.0f) continue;
                    if (!ensure_spot_shadow_layer(i, quality.spot_map)) continue;
                    draw_meshes_depth(spot_views[i], state.spot_view_projection[i], 0, clip);
                    end_depth_pass();
                    ++shadow_map_renders;
                }
                frame.spot_hash = spot_hash.h;
            }
            state.spot_map = shadow_targets.spot_texture;
        }

        const float sun_gain = s.sun ? s.sunIntensity * 0.75f * fade : 0.0f;
        // With intensity 1, ambient 0.35 and no fade the sum is 1.10 and is held to 1.05; the
        // lower limit keeps scans faintly visible in the dark.
        state.scan_gain = std::clamp(sun_gain + s.ambient, 0.12f, 1.05f);
        // Ranges upward from 0.35 as ambient outweighs the sun: intensity 1 and ambient 0.35 give
        // about 0.45. The 0.01 floor keeps the divisor above zero when both are 0.
        state.scan_shadow = 0.4f * s.ambient / (std::max(0.01f, s.sun ? s.sunIntensity : 0.0f) + s.ambient) + 0.35f;
    }

    // Ambient occlusion; none in headset eyes or camera monitors.
    if (s.ao && any_caster && !main_camera.explicit_matrices && w > 0 && h > 0) {
        int32_t ow = 0, oh = 0;
        occlusion_size(w, h, graphics_level, ow, oh);
        if (ensure_ssao_targets(ow, oh)) {
            draw_meshes_depth(view, projection * view, 1, clip);
            // The sampling radius follows the scene size: R = 10 with aoSize 1 gives 0.35 world
            // units.
            run_ssao(projection, R * 0.035f * s.aoSize, s.aoStrength);
            state.ambient_occlusion = ssao_occlusion_texture();
            // Uses the full frame size even when the target is halved, because it maps frame
            // pixels to 0..1 texture coordinates.
            state.occlusion_scale = glm::vec2(1.0f / float(w), 1.0f / float(h));
        }
    }

    // A sun without a shadow map doesn't bring up the catcher, but a spotlight does, even one that
    // casts no shadows.
    frame.ground_on = (have_bounds && s.ground && (state.sun_map != 0 || state.spot_count > 0)) ? 1 : 0;

    state.camera = main_camera.eye;
    if (s.visibility > 0.0f) {
        state.fog_color = s.fogColor;
        // Chosen so that exp(-density x visibility) is 0.02: a visibility of 100 gives a density
        // of about 0.039. A visibility of 0 skips the division and leaves the density at 0.
        state.fog_density = -std::log(0.02f) / s.visibility;
    }
    state.wetness = s.wetness;

    frame_lighting = state;
    mesh_lighting = state;
    main_splat_renderer.lighting = state;
}

void release_lighting_resources() { release_shadow_targets(); }
