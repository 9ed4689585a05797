/*
 * Draws a renderer's splats for one camera into the bound framebuffer. draw_splats updates the
 * sort, copies the sorted index list to the GPU when it or the thinning has changed, and then
 * takes one of three paths: plain points, quads prepared by a compute pre-pass, or quads computed
 * in the vertex shader. While the view moves it may draw fewer splats and into a smaller texture
 * that is stretched back at the end; at rest it uses the full list and size. What carries over
 * between frames, such as drawn_count and last_stride, lives in SplatRenderer.
 */
#include "render/splat_draw.h"

#include <algorithm>
#include <atomic>

#include <glm/gtc/type_ptr.hpp>

#include "platform/log.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/splat_renderer.h"

namespace {

// Each is said once per process, whichever renderer draws first.
std::atomic<bool> said_prepass{false};
std::atomic<bool> said_vertex_path{false};

// exchange sets the flag and returns its old value in one step, so even with several threads
// exactly one caller logs the line.
void say_once(std::atomic<bool>& said, const char* line) {
    if (!said.exchange(true)) log_line(line);
}

// focal is the focal length in pixels of the full-size viewport, per axis.
struct DrawMatrices {
    glm::mat4 view, projection, view_proj;
    glm::vec2 focal;
};

// Fills the index buffer with every stride-th entry of the sorted list; 10 entries with stride 3
// give entries 0, 3, 6 and 9. The buffer must already have room, since glBufferSubData cannot
// enlarge it.
void upload_index_buffer(SplatRenderer& r, int32_t stride) {
    const int32_t drawn = decimated_count(r.front_count, stride);
    if (drawn > 0) {
        const int32_t* data = r.front.data();
        if (stride > 1) {
            r.decimated.resize(size_t(drawn));
            // Stepping through the sorted list keeps its order, which blending depends on.
            for (int32_t k = 0; k < drawn; ++k) r.decimated[size_t(k)] = r.front[size_t(k) * size_t(stride)];
            data = r.decimated.data();
        }
        gl_functions.glBindBuffer(GL_ARRAY_BUFFER, r.index_buffer);
        gl_functions.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(drawn) * 4, data);
        gl_functions.glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Recorded even when the list is empty, so that drawn_count drops to 0 and the same request is
    // not repeated in the next frame.
    r.drawn_count = drawn;
    r.last_stride = stride;
    r.index_upload_needed = false;
}

// Leaves the reduced framebuffer bound, and draw_splats relies on that for everything it draws
// afterwards. The texture gets new storage only when the size changes.
void ensure_reduced_target(SplatRenderer& r, int32_t w, int32_t h) {
    const GlFunctionTable& gl = gl_functions;
    if (r.reduced_fbo == 0) {
        gl.glGenFramebuffers(1, &r.reduced_fbo);
        gl.glGenTextures(1, &r.reduced_texture);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, r.reduced_fbo);
    if (r.reduced_width != w || r.reduced_height != h) {
        gl.glBindTexture(GL_TEXTURE_2D, r.reduced_texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.reduced_texture, 0);
        r.reduced_width = w;
        r.reduced_height = h;
    }
}

// The uniforms the vertex path and the compute pre-pass share.
void set_projection_uniforms(const SplatRenderer& r, const SplatUniforms& u, const ViewportCamera& camera,
                             const DrawMatrices& m, int32_t w, int32_t h, int32_t sh_degree) {
    const GlFunctionTable& gl = gl_functions;
    gl.glUniformMatrix4fv(u.view, 1, GL_FALSE, glm::value_ptr(m.view));
    gl.glUniformMatrix4fv(u.view_proj, 1, GL_FALSE, glm::value_ptr(m.view_proj));
    gl.glUniform2f(u.viewport, float(w), float(h));
    gl.glUniform2f(u.focal, m.focal.x, m.focal.y);
    // Upper limit for a splat's radius, 0.3 of the shorter side: 324 pixels in a 1920 x 1080 view.
    gl.glUniform1f(u.max_radius, 0.3f * float(std::min(w, h)));
    gl.glUniform1i(u.sh_degree, sh_degree);
    gl.glUniform3fv(u.cam_pos, 1, glm::value_ptr(camera.eye));
    gl.glUniformMatrix4fv(u.xf, 1, GL_FALSE, glm::value_ptr(r.preview));
    gl.glUniform1i(u.xf_begin, r.preview_begin);
    gl.glUniform1i(u.xf_end, r.preview_end);
}

bool use_view_dependent_color(const SplatRenderer& r) {
    if (r.point_mode || !r.view_dependent_color || r.color_override) return false;
    if (r.store.sh.empty() || r.store.shDegree < 1) return false;
    const int64_t limit = max_texture_buffer_texels();
    // Allows six texels per splat in one buffer texture: a limit of 134217728 texels admits
    // 22369621 splats. The product is taken in 64 bits because large scans would overflow 32.
    return limit > 0 && 6 * int64_t(r.splat_count) <= limit;
}

}  // namespace

// Rounds up, because entry 0 is taken whatever the stride: one splat with stride 8 gives (1 - 1 +
// 8) / 8 = 1, so a list that is not empty never thins out to nothing.
int32_t decimated_count(int32_t front_count, int32_t stride) {
    if (front_count <= 0) return 0;
    if (stride <= 1) return front_count;
    return (front_count - 1 + stride) / stride;
}

void set_clip_state(SplatRenderer& r, const ClipState& state) {
    // Compared before the new state is stored. Only a different mask, or a new generation of the
    // same one, asks for another sort; other clip changes reach the shaders as uniforms in the
    // next draw.
    if (state.mask != r.clip.mask || state.mask_generation != r.clip.mask_generation) r.sort.resort_wanted = true;
    r.clip = state;
}

void forget_logged_splat_draw_paths() {
    said_prepass = false;
    said_vertex_path = false;
}

void draw_splats(SplatRenderer& r, const ViewportCamera& camera, int32_t w, int32_t h) {
    // The size check also protects the aspect ratio below from a division by zero.
    if (r.splat_count == 0 || r.splat_program == 0 || w <= 0 || h <= 0) return;
    const GlFunctionTable& gl = gl_functions;
    if (r.synchronous_sort) swap_in_finished_sort(r);

    DrawMatrices m;
    m.view = camera_view(camera);
    m.projection = camera_projection(camera, float(w) / float(h));
    // With a vertical field of 90 degrees projection[1][1] is 1, so a height of 1080 gives a focal
    // length of 540 pixels.
    m.focal = {m.projection[0][0] * float(w) / 2.0f, m.projection[1][1] * float(h) / 2.0f};
    m.view_proj = m.projection * m.view;

    // Has to run first, since its answer decides both the thinning and the reduced size.
    const bool moving = update_splat_sort(r, m.view, m.projection);
    const int32_t stride = moving && r.motion_stride > 1 ? r.motion_stride : 1;
    // A change of stride alone forces an upload, so the first frame at rest gets the full list
    // back.
    if (r.index_upload_needed || stride != r.last_stride) upload_index_buffer(r, stride);
    const int32_t drawn = r.drawn_count;

    // Reduced resolution while moving: drawn small, stretched back at the end
    // into whatever framebuffer the caller had bound.
    const float scale = std::clamp(r.motion_scale, 0.25f, 1.0f);
    // The reduced target has no depth buffer, so splats that must be hidden by scene geometry are
    // always drawn at full size.
    const bool reduced = moving && r.motion_scale < 0.999f && !r.depth_tested;
    GLint caller_draw = 0, caller_read = 0;
    int32_t rw = w, rh = h;
    if (reduced) {
        // Both bindings are saved before ensure_reduced_target replaces them.
        gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &caller_draw);
        gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &caller_read);
        rw = std::max(1, int32_t(float(w) * scale));
        rh = std::max(1, int32_t(float(h) * scale));
        ensure_reduced_target(r, rw, rh);
    }
    gl.glViewport(0, 0, rw, rh);

    if (r.depth_tested) {
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LESS);
    } else {
        // Without depth testing the splats start from an empty image; the depth-tested case draws
        // over what is already there and must not clear it.
        gl.glClearColor(0.0f, 0.0f, 0.0f, r.clear_alpha);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glDisable(GL_DEPTH_TEST);
    }
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBlendEquation(GL_FUNC_ADD);
    // Splats blend in sorted order, and depth writes would let one splat cut away parts of the
    // next.
    gl.glDepthMask(GL_FALSE);

    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_BUFFER, r.geometry_texture);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_BUFFER, r.color_texture);
    const bool sh = use_view_dependent_color(r);
    if (sh) {
        // Uploaded on first need, so a renderer that never shows view-dependent colour does not
        // pay for it. If the upload leaves the flag unset, the degree below falls back to 0.
        if (!r.sh_uploaded) upload_splat_sh(r);
        gl.glActiveTexture(GL_TEXTURE2);
        gl.glBindTexture(GL_TEXTURE_BUFFER, r.sh_texture);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    const int32_t sh_degree = sh && r.sh_uploaded ? r.store.shDegree : 0;

    if (r.point_mode) {
        gl.glEnable(GL_PROGRAM_POINT_SIZE);
        gl.glUseProgram(r.points_program);
        gl.glUniformMatrix4fv(r.points_view_proj, 1, GL_FALSE, glm::value_ptr(m.view_proj));
        // Point sizes count in pixels of the target, so they shrink with it: 4 at half width
        // becomes 2 and is stretched back to 4.
        gl.glUniform1f(r.points_point_size, r.point_size * float(rw) / float(w));
        gl.glUniformMatrix4fv(r.points_xf, 1, GL_FALSE, glm::value_ptr(r.preview));
        gl.glUniform1i(r.points_xf_begin, r.preview_begin);
        gl.glUniform1i(r.points_xf_end, r.preview_end);
        apply_clip_uniforms(r.clip, r.points_clip);
        bind_lighting_uniforms(r.points_program, r.lighting);
        gl.glBindVertexArray(r.points_vao);
        gl.glDrawArrays(GL_POINTS, 0, drawn);
        gl.glDisable(GL_PROGRAM_POINT_SIZE);
    } else if (r.prepass_program != 0 && r.prepass && drawn > 0) {
        gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, r.prepass_buffer);
        // The pre-pass buffer takes 48 bytes per drawn splat. 100000 splats need 4.8 million bytes
        // and get 6 million, so a slowly growing count does not reallocate in each frame.
        const int64_t need = 48 * int64_t(drawn);
        if (need > r.prepass_capacity) {
            const int64_t capacity = need + need / 4;  // grows ahead, never shrinks
            gl.glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(capacity), nullptr, GL_DYNAMIC_DRAW);
            r.prepass_capacity = capacity;
        }
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, r.prepass_buffer);
        // The same buffer that upload_index_buffer filled, now read by the compute shader as
        // storage.
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, r.index_buffer);
        gl.glUseProgram(r.prepass_program);
        // w and h stay full-size here even when the target is reduced; glViewport alone does the
        // shrinking.
        set_projection_uniforms(r, r.prepass_uniforms, camera, m, w, h, sh_degree);
        gl.glUniform1i(r.prepass_count, drawn);
        apply_clip_uniforms(r.clip, r.prepass_clip);
        bind_lighting_uniforms(r.prepass_program, r.lighting);
        say_once(said_prepass, "[renderer] drawing splats via the pre-pass");
        // Rounds up to groups of 256, so 257 splats take two groups.
        gl.glDispatchCompute(GLuint((drawn + 255) / 256), 1, 1);
        // Without the barrier the draw below could read the buffer before the compute shader's
        // writes are visible to it.
        gl.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        gl.glUseProgram(r.prepass_draw_program);
        gl.glUniform2f(r.prepass_draw_viewport, float(w), float(h));
        gl.glBindVertexArray(r.splat_vao);
        gl.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, drawn);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
        gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    } else {
        say_once(said_vertex_path, "[renderer] drawing splats via the vertex shader path");
        gl.glUseProgram(r.splat_program);
        set_projection_uniforms(r, r.splat_uniforms, camera, m, w, h, sh_degree);
        apply_clip_uniforms(r.clip, r.splat_clip);
        bind_lighting_uniforms(r.splat_program, r.lighting);
        gl.glBindVertexArray(r.splat_vao);
        if (drawn > 0) gl.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, drawn);
    }
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);

    if (sh) {
        gl.glActiveTexture(GL_TEXTURE2);
        gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    }
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_BUFFER, 0);
    // Fixed values, not the caller's earlier ones: depth test and depth writes on, blending off.
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);

    if (reduced) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, r.reduced_fbo);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(caller_draw));
        // The blit replaces the caller's pixels instead of blending with them, as the clear would
        // have done at full size.
        gl.glBlitFramebuffer(0, 0, rw, rh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(caller_read));
        gl.glViewport(0, 0, w, h);
    }
}
