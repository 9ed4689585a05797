#pragma once
// The GPU side of one MeshModel: a vertex array with its buffers per triangle
// primitive and one texture per decoded image, and the drawing of a layer node
// by node with the mesh program (shaded) or the geometry program (depth and
// normals), clipped by the edit tools and culled by frustum and size.
//
//   upload_mesh_layer -> (each frame) plan_mesh_nodes -> draw_mesh_layer
//
// Main thread only. A MeshLayer is shared by every SceneMesh that shows the
// same model; when the last one lets go, its GL names go to a release queue
// that the renderer empties with the context current (never GL in a
// destructor: the context may already be gone).

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "render/clip_state.h"
#include "render/model_texture_set.h"
#include "scene/mesh_model.h"

struct MeshLayerPrimitive {
    uint32_t vao = 0;  // 0: nothing to draw (no indices, or refused at upload)
    uint32_t position_buffer = 0;
    uint32_t normal_buffer = 0;
    uint32_t uv_buffer = 0;
    uint32_t index_buffer = 0;
    uint32_t index_count = 0;
    uint8_t has_normals = 0;
    uint8_t has_uvs = 0;
};

struct MeshLayer {
    std::vector<MeshLayerPrimitive> primitives;  // one per MeshPrimitive, same order
    std::vector<uint32_t> textures;              // one per MeshImage, same order; 0 for an unusable image

    MeshLayer() = default;
    // GL names are not values: a copy would free them twice.
    MeshLayer(const MeshLayer&) = delete;
    MeshLayer& operator=(const MeshLayer&) = delete;
    // Queues whatever GL names are left for release_queued_mesh_objects.
    ~MeshLayer();
};

// ---- Per-frame values --------------------------------------------------------
// The small-part threshold and the highlight pulse are tiny_part_cull and
// highlight_pulse, "--no-cull" is mesh_cull_disabled (render/render.h).

extern float mesh_focal_px;             // projection[1][1] * height / 2, for the size test
extern uint64_t mesh_nodes_drawn;       // the scene pass resets both each frame
extern uint64_t mesh_nodes_culled;
extern uint8_t mesh_mask_mode;          // draw the outline mask instead of shading
extern glm::vec3 mesh_selection_color;  // u_selcol

// ---- Upload and release --------------------------------------------------------

// Frees the layer's old GL objects, builds the mesh program if needed and
// uploads every image and primitive. False only when the mesh program cannot
// be built (nothing is uploaded then). A primitive whose lists do not fit
// together (an index past its positions, normals or uvs of another length)
// is logged and left undrawn or drawn without that attribute.
bool upload_mesh_layer(MeshLayer& layer, const MeshModel& model);

// Deletes every vertex array, buffer and texture of the layer and empties
// both lists.
void release_mesh_layer(MeshLayer& layer);

// Deletes the GL names of layers destroyed since the last call. The renderer
// calls it with the context current (each upload and each mesh pass).
void release_queued_mesh_objects();
size_t queued_mesh_object_count();

// Everything the mesh drawing owns for the current context: queued names and
// both programs. For shutdown and for test windows, before the context goes.
void release_mesh_renderer();

// ---- Drawing -------------------------------------------------------------------

// Draws with the mesh program into the bound framebuffer. clip, node_edits,
// node_hidden, node_highlight and textures may be null ("none"); the lists
// may be shorter than the model's nodes (missing entries: identity, shown,
// not highlighted). Depth test, blending and depth writes are the caller's.
void draw_mesh_layer(const MeshLayer& layer, const MeshModel& model, const glm::mat4& world, const glm::mat4& view,
                     const glm::mat4& projection, const glm::vec3& eye, float opacity, const ClipState* clip,
                     const std::vector<glm::mat4>* node_edits, const std::vector<uint8_t>* node_hidden,
                     const std::vector<uint8_t>* node_highlight, uint8_t whole_highlight,
                     const ModelTextureSet* textures);

// Draws with the geometry program: mode 0 depth only (colour (0, 0, 0, 0)),
// 1 view-space normals. Frustum culling only, no counters.
void draw_mesh_layer_geometry(const MeshLayer& layer, const MeshModel& model, const glm::mat4& world,
                              const glm::mat4& view, const glm::mat4& view_projection, int32_t mode,
                              const ClipState* clip, const std::vector<glm::mat4>* node_edits,
                              const std::vector<uint8_t>* node_hidden);

// ---- Decisions (no GL) ----------------------------------------------------------

// Rows r0..r3 of m: r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2 (left,
// right, bottom, top, near, far), not normalised; a point p is inside plane
// (a, b, c, d) when a p.x + b p.y + c p.z + d >= 0.
std::array<glm::vec4, 6> frustum_planes(const glm::mat4& view_projection);

enum MeshCull : int32_t { kMeshDrawn = 0, kMeshOutsideFrustum = 1, kMeshTooSmall = 2 };
// The node's model-frame box placed by frame: outside some plane, or (with
// min_pixels > 0) projecting smaller than min_pixels.
int32_t cull_mesh_node(const std::array<glm::vec4, 6>& planes, const glm::mat4& view_projection,
                       const glm::mat4& frame, const glm::vec3& box_min, const glm::vec3& box_max,
                       float min_pixels, float focal_px);

// The u_clip bits of a clip state: 1 crop, 2 plane, 4 slice, 8 cylinder. A
// plane, slice or cylinder whose direction has no length clips nothing here
// (the splats take (0, 1, 0) for it instead). 0 for none.
int32_t mesh_clip_flags(const ClipState* clip);

// One node to draw.
struct MeshNodeDraw {
    int32_t node = 0;
    glm::mat4 model{1.0f};  // world x edit x node matrix
    int32_t highlight = 0;  // 0 none, 1 hovered, 2 selected, 3 pulsing red
    int32_t slot = -1;      // applied texture slot, -1 none
};

struct MeshNodeInputs {
    const std::vector<glm::mat4>* node_edits = nullptr;
    const std::vector<uint8_t>* node_hidden = nullptr;
    const std::vector<uint8_t>* node_highlight = nullptr;
    bool whole_highlight = false;
    bool mask_mode = false;     // only hovered and selected nodes
    float min_pixels = 0.0f;    // for nodes that are not highlighted
    float focal_px = 1.0f;
    bool cull_disabled = false;
    const ModelTextureSet* textures = nullptr;
};

// The nodes of the model that draw_mesh_layer draws, in node order, with
// their matrices, highlights and texture slots. culled counts those that
// culling dropped.
std::vector<MeshNodeDraw> plan_mesh_nodes(const MeshModel& model, const glm::mat4& world,
                                          const glm::mat4& view_projection, const MeshNodeInputs& in,
                                          uint64_t& culled);

// How one primitive of a node is shaded.
struct MeshPrimitiveLook {
    glm::vec4 base{0.8f, 0.8f, 0.8f, 1.0f};
    uint32_t texture = 0;  // the model's own texture (u_has_tex), 0 none
    glm::mat3 uv_transform{1.0f};
    int32_t overlay = 0;   // u_ovr: 0 none, 1 box projection, 2 model UVs
};
// slot is the node's applied texture or null. An applied texture replaces
// the model's own; a UV-mapped one falls back to box projection on a
// primitive without uvs.
MeshPrimitiveLook primitive_look(const MeshModel& model, int32_t primitive, const MeshLayerPrimitive& gpu,
                                 const std::vector<uint32_t>& layer_textures, const TextureSlot* slot);
