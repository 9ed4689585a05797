#pragma once
// The CAD models of the scene in the frame's passes: the opaque and the
// translucent shaded passes, the depth / normal pass of shadow maps and
// ambient occlusion, and which parts of a model are drawn hovered, selected
// or pulsing.
//
//   draw_scene -> draw_meshes_pass(opaque) ... draw_meshes_pass(translucent)
//   prepare_lighting_pass -> draw_meshes_depth
//   each model: mesh_highlight_flags -> draw_mesh_layer
//
// Main thread only, within one frame.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "render/clip_state.h"

struct SceneMesh;

// The CAD model and mesh instance under the mouse cursor, -1 none; the main
// loop picks them each frame.
extern int32_t hovered_model;
extern int32_t hovered_node;

enum MeshPass : int32_t { kMeshPassOpaque = 0, kMeshPassTranslucent = 1 };

// Made by the scene pass for both shaded passes.
struct MeshPassContext {
    bool selection_live = false;  // a valid selection, and not a still or video frame
    bool outline_style = false;   // selection shown by the outline pass instead of tint
    bool outline_wanted = false;  // written here: some model asked for the outline pass
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    const ClipState* clip = nullptr;  // none: nothing clipped
};

// Opaque means an opacity of at least 0.999.
bool mesh_is_opaque(const SceneMesh& entry);
// Visible, with a model and a layer, and of the pass's kind.
bool mesh_in_pass(const SceneMesh& entry, int32_t pass);

// Every model of the pass in scene order, with full shading and highlights.
void draw_meshes_pass(MeshPassContext& context, int32_t pass);

// The opaque models with the geometry program (mode 0 depth only, 1 view-space
// normals). Translucent models cast no shadow and receive no occlusion.
void draw_meshes_depth(const glm::mat4& view, const glm::mat4& view_projection, int32_t mode,
                       const ClipState* clip);

// Per mesh instance of the model: 0 none, 1 hovered, 2 selected, 3 pulsing
// red (collision, training target); whole draws every node as selected.
struct MeshHighlight {
    std::vector<uint8_t> flags;
    bool whole = false;
};
MeshHighlight mesh_highlight_flags(bool selection_live, int32_t model_index);

// In outline style the hover and selection tints give way to the outline
// pass: flags 1 and 2 and the whole flag are cleared; pulsing parts (3) stay.
// True when anything was cleared, i.e. the outline pass has work.
bool hand_highlights_to_outline(MeshHighlight& highlight);

// Raises the nodes of the flashing callout on this model (its part and the
// parts below it, or the whole model) to 2.
void mark_focused_item_nodes(int32_t model_index, std::vector<uint8_t>& flags);
