#include "render/section_pass.h"

#include "render/camera.h"
#include "render/clip_state.h"
#include "render/gl_functions.h"
#include "render/mesh_layer.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"
#include "scene/transforms.h"

SectionPassInputs section_pass_inputs;
SectionPassStats section_pass_stats;

namespace {
const glm::vec4 kOutlineColour{0.05f, 0.05f, 0.05f, 1.0f};
const glm::vec4 kFrameColour{0.3f, 0.75f, 1.0f, 0.8f};
}  // namespace

void draw_section_cut(const glm::mat4& view, const glm::mat4& projection, int32_t w, int32_t h) {
    section_pass_stats = SectionPassStats{};
    const SectionPassInputs& in = section_pass_inputs;
    if (!in.caps || w <= 0 || h <= 0) return;
    const GlFunctionTable& gl = gl_functions;
    const glm::vec4 colour(in.cap_colour, 1.0f);
    for (size_t k = 0; k < in.planes.size(); ++k) {
        // The parity of the faces that cover each pixel, the model cut by this
        // plane: odd where the ray enters a solid through the cut.
        gl.glEnable(GL_STENCIL_TEST);
        gl.glStencilMask(0xFF);
        gl.glClearStencil(0);
        gl.glClear(GL_STENCIL_BUFFER_BIT);
        gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        gl.glDepthMask(GL_FALSE);
        gl.glDisable(GL_DEPTH_TEST);
        gl.glStencilFunc(GL_ALWAYS, 0, 1);
        gl.glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        ClipState clip;
        clip.plane_on = true;
        clip.plane_normal = glm::vec3(in.planes[k]);
        clip.plane_offset = in.planes[k].w;
        for (const SceneMesh& m : scene_models) {
            if (!m.visible || !m.layer || !m.model || m.opacity < 0.999f) continue;
            draw_mesh_layer(*m.layer, *m.model, model_world_matrix(m), view, projection, main_camera.eye, 1.0f, &clip,
                            &m.instanceMatrix, &m.instanceHidden, nullptr, 0, nullptr);
        }

        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.glStencilFunc(GL_NOTEQUAL, 0, 1);
        gl.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        if (in.cap_triangles.size() >= (k + 1) * 6) {
            const std::vector<glm::vec3> cap(in.cap_triangles.begin() + std::ptrdiff_t(k * 6),
                                             in.cap_triangles.begin() + std::ptrdiff_t(k * 6 + 6));
            draw_flat_triangles_over(main_splat_renderer, cap, colour, main_camera, w, h);
            ++section_pass_stats.caps_drawn;
        }
        gl.glDisable(GL_STENCIL_TEST);
    }
    gl.glDepthMask(GL_TRUE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
}

std::vector<glm::vec3> pulled_towards_eye(const std::vector<glm::vec3>& points, const glm::vec3& eye) {
    std::vector<glm::vec3> out = points;
    for (glm::vec3& p : out)
        if (glm::length(eye - p) > 0.0f) p += (eye - p) * 0.002f;
    return out;
}

void draw_section_overlay_lines(int32_t w, int32_t h) {
    const SectionPassInputs& in = section_pass_inputs;
    if (w <= 0 || h <= 0) return;
    if (!in.outline.empty())
        draw_lines(main_splat_renderer, pulled_towards_eye(in.outline, main_camera.eye), kOutlineColour, main_camera,
                   w, h, true);
    if (!in.frame.empty()) draw_lines(main_splat_renderer, in.frame, kFrameColour, main_camera, w, h, false);
}
