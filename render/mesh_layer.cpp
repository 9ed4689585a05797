/*
 * Turns a mesh model into GL buffers and textures, decides per node what gets drawn and how, and
 * issues the draw calls for the shaded pass and the depth or normal pass. An upload has to come
 * first: it builds the shading program, without which the shaded draw returns at once. Model and
 * layer are passed together to each draw and share their indices, so a primitive or image that
 * cannot be used keeps an entry with a GL name of 0. Layers destroyed without being released leave
 * their names in a queue, which the next upload empties where a context is current.
 */
#include "render/mesh_layer.h"

#include "render/image_texture.h"

#include <cmath>
#include <mutex>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/mesh_shaders.h"
#include "render/render.h"

// Pixels covered by one unit at a clip-space w of 1; an extent times this over w gives its size on
// screen for the small-part test.
float mesh_focal_px = 1.0f;
// Both counters add up over draws of the shaded pass, and nothing in the drawing code sets them
// back, so whoever wants a count per frame has to zero them.
uint64_t mesh_nodes_drawn = 0;
uint64_t mesh_nodes_culled = 0;
// Any value but 0 makes draw_mesh_layer draw only nodes with highlight 1 or 2. It stays in force
// until it is set back.
uint8_t mesh_mask_mode = 0;
glm::vec3 mesh_selection_color{1.0f, 0.55f, 0.12f};

// [SECTION] Release queue
// [SECTION] Upload
// [SECTION] Decisions
// [SECTION] Drawing

// ---- [SECTION] Release queue ------------------------------------------------------

namespace {

// GL names whose layers are gone, waiting for a thread that has the context current.
struct ReleaseQueue {
    std::mutex lock;  // a layer may lose its last owner off the main thread
    std::vector<GLuint> vertex_arrays;
    std::vector<GLuint> buffers;
    std::vector<GLuint> textures;
};

// Never destroyed: layers held by globals die during static destruction, in
// an order we do not control, and must still find the queue alive.
ReleaseQueue& release_queue() {
    static ReleaseQueue* queue = new ReleaseQueue;
    return *queue;
}

// Absent buffers have the name 0. Keeping them out makes the queue length a true object count: a
// cube without uvs adds four names, not five.
void push_nonzero(std::vector<GLuint>& list, GLuint name) {
    if (name != 0) list.push_back(name);
}

}  // namespace

// Makes no GL call, because the last owner may let go on a thread without a context or after the
// window has closed. The names are only noted down for release_queued_mesh_objects.
MeshLayer::~MeshLayer() {
    // A layer that was released or never filled returns here without taking the lock.
    if (primitives.empty() && textures.empty()) return;
    ReleaseQueue& q = release_queue();
    std::lock_guard<std::mutex> guard(q.lock);
    for (const MeshLayerPrimitive& p : primitives) {
        push_nonzero(q.vertex_arrays, p.vao);
        push_nonzero(q.buffers, p.position_buffer);
        push_nonzero(q.buffers, p.normal_buffer);
        push_nonzero(q.buffers, p.uv_buffer);
        push_nonzero(q.buffers, p.index_buffer);
    }
    for (GLuint t : textures) push_nonzero(q.textures, t);
}

// Must run on the thread that has the context current.
void release_queued_mesh_objects() {
    ReleaseQueue& q = release_queue();
    std::vector<GLuint> arrays, buffers, textures;
    {
        // Swapping the lists out keeps the lock short: the GL calls run after it is given up, so a
        // layer dying on another thread does not wait for the driver. Names added meanwhile stay
        // for the next call.
        std::lock_guard<std::mutex> guard(q.lock);
        arrays.swap(q.vertex_arrays);
        buffers.swap(q.buffers);
        textures.swap(q.textures);
    }
    if (!arrays.empty()) gl_functions.glDeleteVertexArrays(GLsizei(arrays.size()), arrays.data());
    if (!buffers.empty()) gl_functions.glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    if (!textures.empty()) gl_functions.glDeleteTextures(GLsizei(textures.size()), textures.data());
}

size_t queued_mesh_object_count() {
    ReleaseQueue& q = release_queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.vertex_arrays.size() + q.buffers.size() + q.textures.size();
}

// Frees the queued objects and the programs, but not the objects of layers still alive; those have
// to be released first, while the context exists.
void release_mesh_renderer() {
    release_queued_mesh_objects();
    release_mesh_programs();
}

// ---- [SECTION] Upload ---------------------------------------------------------------

void release_mesh_layer(MeshLayer& layer) {
    // Deletes at once instead of queueing, so the context has to be current.
    for (MeshLayerPrimitive& p : layer.primitives) {
        if (p.vao) gl_functions.glDeleteVertexArrays(1, &p.vao);
        GLuint buffers[4] = {p.position_buffer, p.normal_buffer, p.uv_buffer, p.index_buffer};
        for (GLuint b : buffers)
            if (b) gl_functions.glDeleteBuffers(1, &b);
    }
    // Emptying the lists matters as much as deleting: otherwise the destructor would queue the
    // same names again, and by then GL may have given them to new objects.
    layer.primitives.clear();
    for (GLuint t : layer.textures)
        if (t) gl_functions.glDeleteTextures(1, &t);
    layer.textures.clear();
}

namespace {

GLuint upload_image(const MeshImage& image, size_t index) {
    // Computed in 64 bits, as 32768 x 32768 x 4 is already 2^32. Negative sizes count as 0, since
    // converting them to unsigned would give a huge number.
    const uint64_t need = uint64_t(std::max(image.width, 0)) * uint64_t(std::max(image.height, 0)) * 4u;
    // The sizes are tested separately because a width or height of 0 needs 0 bytes, which any
    // pixel buffer would satisfy.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < need) {
        // Drawn with the base colour instead, as a missing texture would be.
        log_line("[mesh] image " + std::to_string(index) + " has no usable pixels (" + std::to_string(image.width) +
                 " x " + std::to_string(image.height) + ", " + std::to_string(image.pixels.size()) +
                 " bytes); drawn without it");
        return 0;
    }
    const GLuint texture = create_image_texture(image.pixels.data(), image.width, image.height, true, TextureEdges::Repeat);
    return texture;
}

// Expects the target vertex array to be bound: glVertexAttribPointer records the buffer bound at
// that moment in it. A stride of 0 means tightly packed, which the static_assert on the glm types
// guards.
GLuint upload_attribute(GLuint location, const void* data, size_t bytes, GLint components) {
    GLuint buffer = 0;
    gl_functions.glGenBuffers(1, &buffer);
    gl_functions.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_functions.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    gl_functions.glEnableVertexAttribArray(location);
    gl_functions.glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    return buffer;
}

// A bad index would make the GPU read past the vertex buffers.
bool indices_fit(const MeshPrimitive& p) {
    // Checks against the positions alone; normals and uvs are uploaded only when their count
    // equals that of the positions, so the same bound covers them.
    const size_t n = p.positions.size();
    for (uint32_t i : p.indices)
        if (i >= n) return false;
    return true;
}

// On an early return out keeps its zeros, and a vertex array of 0 is what both draw loops skip.
void upload_primitive(const MeshPrimitive& p, size_t index, MeshLayerPrimitive& out) {
    if (p.indices.size() < 3) return;  // nothing to draw
    if (!indices_fit(p)) {
        log_line("[mesh] primitive " + std::to_string(index) + " has an index past its " +
                 std::to_string(p.positions.size()) + " vertices; it is not drawn");
        return;
    }
    // An attribute is used only with one value per vertex. A shorter array would be read past its
    // end, so 23 normals for 24 vertices count as none.
    const bool normals = !p.normals.empty() && p.normals.size() == p.positions.size();
    const bool uvs = !p.texcoords.empty() && p.texcoords.size() == p.positions.size();
    if (!p.normals.empty() && !normals)
        log_line("[mesh] primitive " + std::to_string(index) + " has " + std::to_string(p.normals.size()) +
                 " normals for " + std::to_string(p.positions.size()) + " vertices; drawn faceted");
    if (!p.texcoords.empty() && !uvs)
        log_line("[mesh] primitive " + std::to_string(index) + " has " + std::to_string(p.texcoords.size()) +
                 " texture coordinates for " + std::to_string(p.positions.size()) + " vertices; drawn untextured");

    gl_functions.glGenVertexArrays(1, &out.vao);
    // Has to be bound before any buffer is set up, because the attribute pointers and the index
    // buffer binding are stored in the vertex array.
    gl_functions.glBindVertexArray(out.vao);
    out.position_buffer = upload_attribute(0, p.positions.data(), p.positions.size() * sizeof(glm::vec3), 3);
    out.has_normals = normals;
    out.has_uvs = uvs;
    if (normals) out.normal_buffer = upload_attribute(1, p.normals.data(), p.normals.size() * sizeof(glm::vec3), 3);
    if (uvs) out.uv_buffer = upload_attribute(2, p.texcoords.data(), p.texcoords.size() * sizeof(glm::vec2), 2);
    gl_functions.glGenBuffers(1, &out.index_buffer);
    gl_functions.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, out.index_buffer);
    // Whole triangles only: a stray last index or two would be ignored by
    // the driver anyway, but the count says what is drawn.
    const size_t count = p.indices.size() - p.indices.size() % 3;
    // Uses the rounded count, so 38 indices upload as 36. With fewer than 3 the method has already
    // returned, so the count here is at least 3.
    gl_functions.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * sizeof(uint32_t)), p.indices.data(),
                              GL_STATIC_DRAW);
    out.index_count = uint32_t(count);
}

static_assert(sizeof(glm::vec3) == 12 && sizeof(glm::vec2) == 8, "vertex attributes are tightly packed floats");

}  // namespace

// Replaces whatever the layer held. If the program cannot be built it returns false and the layer
// is left empty, since the old contents are already gone; bad images or primitives are only logged
// and do not make it fail.
bool upload_mesh_layer(MeshLayer& layer, const MeshModel& model) {
    release_mesh_layer(layer);
    release_queued_mesh_objects();
    if (!ensure_mesh_program()) return false;

    layer.textures.resize(model.images.size(), 0);
    // One entry per image, with 0 for a failed one, because materials refer to textures by this
    // index.
    for (size_t i = 0; i < model.images.size(); ++i) layer.textures[i] = upload_image(model.images[i], i);
    gl_functions.glBindTexture(GL_TEXTURE_2D, 0);

    layer.primitives.assign(model.primitives.size(), MeshLayerPrimitive{});
    for (size_t i = 0; i < model.primitives.size(); ++i) upload_primitive(model.primitives[i], i, layer.primitives[i]);
    // The vertex array is unbound first: an index buffer bound later by other code would otherwise
    // replace the one recorded in the last primitive.
    gl_functions.glBindVertexArray(0);
    gl_functions.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// ---- [SECTION] Decisions ---------------------------------------------------------------

std::array<glm::vec4, 6> frustum_planes(const glm::mat4& m) {
    // glm stores columns, so m[c][r] is column c, row r, and a row has to be gathered across the
    // four columns.
    auto row = [&m](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // A point is inside when -w <= x, y, z <= w in clip space, and each sum or difference of rows
    // is one of these tests: r3 + r0 is x >= -w. The planes are not normalised, which is enough
    // for a sign test but not for measuring distances.
    return {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
}

// The box is given in the space that frame maps to the world. A box that touches a plane, or lies
// just past a corner of the frustum, still counts as drawn; the test may keep too much but does
// not drop a visible box.
int32_t cull_mesh_node(const std::array<glm::vec4, 6>& planes, const glm::mat4& view_projection,
                       const glm::mat4& frame, const glm::vec3& box_min, const glm::vec3& box_max, float min_pixels,
                       float focal_px) {
    const glm::vec3 c = glm::vec3(frame * glm::vec4((box_min + box_max) * 0.5f, 1.0f));
    glm::mat3 a(frame);
    // With absolute values the matrix turns half sizes into the half sizes of the upright box
    // around the turned one. A cube with halves of 0.5 turned 45 degrees about z gets 0.707 in x
    // and y.
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 3; ++r) a[col][r] = std::fabs(a[col][r]);
    const glm::vec3 e = a * ((box_max - box_min) * 0.5f);
    for (const glm::vec4& p : planes) {
        // The farthest the box extends from its centre along the plane's normal. Both sides of the
        // comparison carry the same unnormalised scale, so it cancels out.
        const float reach = std::fabs(p.x) * e.x + std::fabs(p.y) * e.y + std::fabs(p.z) * e.z;
        if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -reach) return kMeshOutsideFrustum;
    }
    if (min_pixels > 0.0f) {
        const float w = (view_projection * glm::vec4(c, 1.0f)).w;
        // For a perspective view w is the depth in front of the eye. A half diagonal of 0.1 with a
        // focal length of 800 at depth 40 covers 2 pixels and is dropped at a minimum of 3. A
        // centre at or behind the eye skips the test, as dividing by w would mean nothing there.
        if (w > 1e-6f && min_pixels > glm::length(e) * focal_px / w) return kMeshTooSmall;
    }
    return kMeshDrawn;
}

// One bit per active test, so crop and slice together give 5. A normal or axis near zero has no
// direction to test against, so its bit stays clear and it clips nothing.
int32_t mesh_clip_flags(const ClipState* clip) {
    if (!clip) return 0;
    int32_t flags = 0;
    if (clip->crop_on) flags |= 1;
    if (clip->plane_on && glm::length(clip->plane_normal) > 1e-6f) flags |= 2;
    if (clip->slice_on && glm::length(clip->slice_normal) > 1e-6f) flags |= 4;
    if (clip->cylinder_on && glm::length(clip->cylinder_axis) > 1e-6f) flags |= 8;
    return flags;
}

// Needs no GL, only the model and the inputs, and both draw methods get their node list here. The
// result keeps node order, and only nodes rejected by the frustum or size test add to culled;
// hidden and masked-out ones do not.
std::vector<MeshNodeDraw> plan_mesh_nodes(const MeshModel& model, const glm::mat4& world,
                                          const glm::mat4& view_projection, const MeshNodeInputs& in,
                                          uint64_t& culled) {
    std::vector<MeshNodeDraw> draws;
    const std::array<glm::vec4, 6> planes = frustum_planes(view_projection);
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const MeshNode& node = model.nodes[i];
        // The per-node lists may be missing or shorter than the node list; nodes past the end
        // count as visible, unedited and not highlighted.
        if (in.node_hidden && i < in.node_hidden->size() && (*in.node_hidden)[i] != 0) continue;
        // The edit applies before the world matrix, so it moves the part within the model's own
        // space.
        const glm::mat4 frame = (in.node_edits && i < in.node_edits->size()) ? world * (*in.node_edits)[i] : world;
        int32_t h = 0;
        // A highlight on the whole model wins over the per-node values, even over a hover of 1.
        if (in.whole_highlight)
            h = 2;
        else if (in.node_highlight && i < in.node_highlight->size())
            h = (*in.node_highlight)[i];
        if (in.mask_mode && h != 1 && h != 2) continue;
        if (!in.cull_disabled) {
            // Highlighted parts are never dropped for being small.
            const float min_px = h != 0 ? 0.0f : in.min_pixels;
            // Takes frame and not frame * node.matrix: the node's bounds already include its own
            // matrix, and applying it again would test the box in the wrong place.
            if (cull_mesh_node(planes, view_projection, frame, node.boundsMin, node.boundsMax, min_px, in.focal_px) !=
                kMeshDrawn) {
                ++culled;
                continue;
            }
        }
        MeshNodeDraw d;
        d.node = int32_t(i);
        d.model = frame * node.matrix;
        d.highlight = h;
        if (in.textures && i < in.textures->node_slot.size()) {
            const int32_t s = in.textures->node_slot[i];
            // A slot counts only once its texture exists. While it is 0 the node keeps its own
            // material, so a texture still loading does not show as black.
            if (s >= 0 && size_t(s) < in.textures->slots.size() && in.textures->slots[size_t(s)].texture != 0)
                d.slot = s;
        }
        draws.push_back(d);
    }
    return draws;
}

// Expects layer_textures in the order of the model's images, and slot to be null for a node
// without an applied texture. A primitive without a valid material keeps the default base.
MeshPrimitiveLook primitive_look(const MeshModel& model, int32_t primitive, const MeshLayerPrimitive& gpu,
                                 const std::vector<uint32_t>& layer_textures, const TextureSlot* slot) {
    MeshPrimitiveLook look;
    const MeshMaterial* material = nullptr;
    if (primitive >= 0 && size_t(primitive) < model.primitives.size()) {
        const int32_t m = model.primitives[size_t(primitive)].material;
        if (m >= 0 && size_t(m) < model.materials.size()) material = &model.materials[size_t(m)];
    }
    if (material) look.base = material->baseColor;
    if (slot) {
        // Mapping 1 needs uvs; a primitive that has none falls back to overlay 1, the projected
        // mapping, instead of sampling one single point.
        look.overlay = (slot->mapping == 1 && gpu.has_uvs) ? 2 : 1;
        return look;  // never both textures
    }
    // Without uvs, or with an image that failed to upload, the primitive is drawn in its base
    // colour alone.
    if (material && gpu.has_uvs && material->texture >= 0 && size_t(material->texture) < layer_textures.size() &&
        layer_textures[size_t(material->texture)] != 0) {
        look.texture = layer_textures[size_t(material->texture)];
        look.uv_transform = material->uvTransform;
    }
    return look;
}

// ---- [SECTION] Drawing --------------------------------------------------------------------

namespace {

// This and the setters below skip a location of -1, so a uniform that is not active in the program
// costs no call.
void set_int(GLint location, int32_t v) {
    if (location >= 0) gl_functions.glUniform1i(location, v);
}
void set_float(GLint location, float v) {
    if (location >= 0) gl_functions.glUniform1f(location, v);
}
void set_vec2(GLint location, const glm::vec2& v) {
    if (location >= 0) gl_functions.glUniform2fv(location, 1, glm::value_ptr(v));
}
void set_vec3(GLint location, const glm::vec3& v) {
    if (location >= 0) gl_functions.glUniform3fv(location, 1, glm::value_ptr(v));
}
void set_vec4(GLint location, const glm::vec4& v) {
    if (location >= 0) gl_functions.glUniform4fv(location, 1, glm::value_ptr(v));
}
void set_mat3(GLint location, const glm::mat3& m) {
    if (location >= 0) gl_functions.glUniformMatrix3fv(location, 1, GL_FALSE, glm::value_ptr(m));
}
void set_mat4(GLint location, const glm::mat4& m) {
    if (location >= 0) gl_functions.glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(m));
}

// The clip uniforms of both programs: u_clip from mesh_clip_flags, and the
// values of the active tests as the splats receive them.
void apply_mesh_clip(const ClipState* clip, GLint flags_location, const ClipUniforms& uniforms) {
    const int32_t flags = mesh_clip_flags(clip);
    // The flags are sent even when they are 0, because uniforms keep their value in the program
    // and the clip of the previous model would stay on. A null clip gives 0 as well, so it is not
    // dereferenced below.
    set_int(flags_location, flags);
    if (flags != 0) apply_clip_uniforms(*clip, uniforms);
}

void draw_primitive(const MeshLayerPrimitive& p) {
    gl_functions.glBindVertexArray(p.vao);
    gl_functions.glDrawElements(GL_TRIANGLES, GLsizei(p.index_count), GL_UNSIGNED_INT, nullptr);
}

// Null for a node without geometry or with a group past the end; the callers then go on to the
// next node.
const std::vector<int32_t>* group_of(const MeshModel& model, const MeshNode& node) {
    if (node.group < 0 || size_t(node.group) >= model.groupPrimitives.size()) return nullptr;
    return &model.groupPrimitives[size_t(node.group)];
}

}  // namespace

void draw_mesh_layer(const MeshLayer& layer, const MeshModel& model, const glm::mat4& world, const glm::mat4& view,
                     const glm::mat4& projection, const glm::vec3& eye, float opacity, const ClipState* clip,
                     const std::vector<glm::mat4>* node_edits, const std::vector<uint8_t>* node_hidden,
                     const std::vector<uint8_t>* node_highlight, uint8_t whole_highlight,
                     const ModelTextureSet* textures) {
    // Does not build the program itself; the upload that filled the layer has done so.
    if (layer.primitives.empty() || mesh_program.program == 0) return;
    const MeshProgram& u = mesh_program;
    const glm::mat4 vp = projection * view;

    gl_functions.glUseProgram(u.program);
    set_mat4(u.vp, vp);
    set_vec3(u.cam, eye);
    set_float(u.opacity, opacity);
    set_float(u.pulse, highlight_pulse);
    set_int(u.mask, mesh_mask_mode ? 1 : 0);
    set_vec3(u.selcol, mesh_selection_color);
    set_int(u.tex, 0);
    set_int(u.otex, 1);
    set_int(u.ovr, 0);
    bind_lighting_uniforms(u.program, mesh_lighting);
    apply_mesh_clip(clip, u.clip, u.clip_uniforms);
    // Unit 0 is the active one throughout the loop, because the model textures below are bound
    // without choosing a unit.
    gl_functions.glActiveTexture(GL_TEXTURE0);

    MeshNodeInputs in;
    in.node_edits = node_edits;
    in.node_hidden = node_hidden;
    in.node_highlight = node_highlight;
    in.whole_highlight = whole_highlight != 0;
    in.mask_mode = mesh_mask_mode != 0;
    in.min_pixels = tiny_part_cull;
    in.focal_px = mesh_focal_px;
    in.cull_disabled = mesh_cull_disabled;
    in.textures = textures;
    const std::vector<MeshNodeDraw> draws = plan_mesh_nodes(model, world, vp, in, mesh_nodes_culled);

    for (const MeshNodeDraw& d : draws) {
        ++mesh_nodes_drawn;
        const MeshNode& node = model.nodes[size_t(d.node)];
        set_int(u.highlight, d.highlight);
        set_mat4(u.model, d.model);
        // Normals need the inverse transpose: with a scale of 2 along x their x part has to shrink
        // to half, or slanted faces would be lit as if they were not stretched.
        set_mat3(u.nmat, glm::transpose(glm::inverse(glm::mat3(d.model))));

        const TextureSlot* slot = d.slot >= 0 ? &textures->slots[size_t(d.slot)] : nullptr;
        if (slot) {
            // Leaves out world and the node edits, so the projected texture sticks to a part when
            // the model or the part is moved.
            set_mat4(u.tframe, textures->frame * node.matrix);
            // Keeps the tile size above 0 for a scale of zero or less.
            set_float(u.otile, std::max(1e-6f, slot->scale));
            set_vec2(u.orot, glm::vec2(std::cos(slot->rotation), std::sin(slot->rotation)));
            set_vec3(u.otint, slot->tint);
            gl_functions.glActiveTexture(GL_TEXTURE1);
            gl_functions.glBindTexture(GL_TEXTURE_2D, slot->texture);
            gl_functions.glActiveTexture(GL_TEXTURE0);
            set_float(u.owet, slot->wet ? 1.0f : 0.0f);
        } else {
            // Has to be cleared for nodes without a slot, or the value of an earlier node would
            // carry over.
            set_float(u.owet, 0.0f);
        }

        const std::vector<int32_t>* group = group_of(model, node);
        if (!group) continue;
        for (int32_t pi : *group) {
            // The model's group lists are not checked at upload, so an index outside the layer is
            // skipped here.
            if (pi < 0 || size_t(pi) >= layer.primitives.size()) continue;
            const MeshLayerPrimitive& p = layer.primitives[size_t(pi)];
            if (p.vao == 0) continue;
            const MeshPrimitiveLook look = primitive_look(model, pi, p, layer.textures, slot);
            set_vec4(u.base, look.base);
            // Set for each primitive, since those of one node can differ: with uv mapping one may
            // have uvs (2) and the next none (1).
            set_int(u.ovr, look.overlay);
            set_int(u.has_tex, look.texture != 0 ? 1 : 0);
            if (look.texture != 0) {
                gl_functions.glBindTexture(GL_TEXTURE_2D, look.texture);
                set_mat3(u.uvxf, look.uv_transform);
            }
            draw_primitive(p);
        }
    }

    // Leaves no vertex array, texture or program bound, with unit 0 active, so later code does not
    // change or draw with these by accident.
    gl_functions.glBindVertexArray(0);
    gl_functions.glActiveTexture(GL_TEXTURE1);
    gl_functions.glBindTexture(GL_TEXTURE_2D, 0);
    gl_functions.glActiveTexture(GL_TEXTURE0);
    gl_functions.glBindTexture(GL_TEXTURE_2D, 0);
    gl_functions.glUseProgram(0);
}

// Takes the product of projection and view ready-made and view apart, as the program has a uniform
// for each. Materials, textures and lighting play no part.
void draw_mesh_layer_geometry(const MeshLayer& layer, const MeshModel& model, const glm::mat4& world,
                              const glm::mat4& view, const glm::mat4& view_projection, int32_t mode,
                              const ClipState* clip, const std::vector<glm::mat4>* node_edits,
                              const std::vector<uint8_t>* node_hidden) {
    if (layer.primitives.empty()) return;
    if (!ensure_mesh_geometry_program()) return;  // tried again at the next call
    const MeshGeometryProgram& u = mesh_geometry_program;
    gl_functions.glUseProgram(u.program);
    set_mat4(u.vp, view_projection);
    set_mat4(u.view, view);
    set_int(u.mode, mode);
    apply_mesh_clip(clip, u.clip, u.clip_uniforms);

    // tiny_part_cull is not passed on here, nor are highlight and mask, so a part dropped for its
    // size in the shaded pass can still write depth or cast a shadow.
    MeshNodeInputs in;
    in.node_edits = node_edits;
    in.node_hidden = node_hidden;
    in.cull_disabled = mesh_cull_disabled;
    uint64_t ignored = 0;  // the depth passes keep no counters
    for (const MeshNodeDraw& d : plan_mesh_nodes(model, world, view_projection, in, ignored)) {
        const std::vector<int32_t>* group = group_of(model, model.nodes[size_t(d.node)]);
        if (!group) continue;
        set_mat4(u.model, d.model);
        for (int32_t pi : *group) {
            if (pi < 0 || size_t(pi) >= layer.primitives.size()) continue;
            const MeshLayerPrimitive& p = layer.primitives[size_t(pi)];
            if (p.vao != 0) draw_primitive(p);
        }
    }
    gl_functions.glBindVertexArray(0);
    gl_functions.glUseProgram(0);
}
