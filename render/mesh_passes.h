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
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "render/clip_state.h"
#include "render/model_texture_set.h"

struct SceneMesh;

// The CAD model and mesh instance under the mouse cursor, -1 none; the main
// loop picks them each frame.
extern int32_t hovered_model;
extern int32_t hovered_node;

// What the mesh passes take from the tools, the clash check, the headset and
// the media library. The frame loop writes the values before each frame
// (feed_renderer_inputs) and sets the two hooks at start-up; the renderer
// only reads them. Whoever draws outside that order writes what it changes
// here itself: a still or video render sets hide_overlays around its own
// frames, a headset frame that moves its pointers refreshes vr_hovered_parts.
struct MeshPassInputs {
    // Set while a still or a video frame is rendered: the hover, the clash
    // partner, the live selection and the tool overlays stay out. The scene
    // pass and the overlay lines read it here too.
    uint8_t hide_overlays = 0;
    // (model, mesh instance) pairs the headset draws hovered; empty while VR is off.
    std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts;
    // Parts hit by the live clash check: low 32 bits the model index, high
    // 32 bits the mesh instance. Drawn pulsing (3).
    std::vector<uint64_t> live_clash_parts;
    // The second part of the clash result focused in the clash panel, -1 none.
    int32_t clash_partner_model = -1;
    int32_t clash_partner_node = -1;
    // uid of the callout (scene/items.h) whose part flashes, 0 none.
    int32_t highlighted_callout = 0;
    // A procedure plays: its current step may point at parts.
    bool procedure_playing = false;
    // While procedure_playing: sets to 3 the flags (per mesh instance of the
    // model) of the parts the current step points at. Null: none.
    void (*step_highlight_nodes)(int32_t model_index, std::vector<uint8_t>& flags) = nullptr;
    // The textures applied to a model and its parts; false when it has none
    // (out is left empty then). Null: every model is drawn untextured.
    bool (*build_model_texture_set)(const SceneMesh& model, ModelTextureSet& out) = nullptr;
};
extern MeshPassInputs mesh_pass_inputs;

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

// Raises the nodes of the flashing callout (mesh_pass_inputs.highlighted_callout)
// on this model (its part and the parts below it, or the whole model) to 2.
void mark_focused_item_nodes(int32_t model_index, std::vector<uint8_t>& flags);
