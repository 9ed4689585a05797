#pragma once
// Handing a finished import to the scene: the splats of a splat or point
// import become the scene's only layer or are added as a new one, a CAD
// model is added as a model, and the scene's clouds can be taken out
// together. Main thread only, with
// the GL context current (the model upload needs it).

#include <cstdint>
#include <string>

#include "import/import.h"
#include "render/camera.h"
#include "scene/scene.h"

struct MeshLayer;

// Uploads a model's geometry; the renderer's upload by default, tests put
// their own here.
extern bool (*mesh_layer_upload)(MeshLayer& layer, const MeshModel& model);

// The graphics card's texture-buffer limit in texels, below 1 for none. The
// renderer answers by default; tests put a small limit here.
extern int64_t (*texture_buffer_limit_query)();

// Moves what the scene holds into the frame of another origin when a point
// file gives the scene its origin beside models and other items already
// there (from the old origin to the new one). Set at start-up; unset, the
// items keep their scene coordinates.
extern void (*scene_origin_moving)(const glm::dvec3& from, const glm::dvec3& to);

// Appends a finished splat or point import as a new layer, moving its splats
// into the scene's georeference frame unless its origin lies more than 50,000
// units away. Refused with a status message when the store would outgrow the
// GPU texture buffer. While the store holds no splats at all the result goes
// to load_splats_into_scene instead. The result's splats may be shifted in
// place.
void add_imported_cloud(ImportResult& result);

// While a splat PLY is read: once its header has announced the splats, has
// the renderer make the GPU storage the hand-over will fill (for the whole
// store the import leaves: the new splats, plus the present ones when it
// adds a layer), so that the driver allocates it during the read rather
// than at the hand-over. Once per job; nothing for other files, for
// Compare references, or when the store would not fit the texture buffer.
void reserve_import_upload(ImportManager& manager);
// Frees that storage again (the import failed or was cancelled).
void release_import_upload_reserve();

// Removes every point-cloud and splat layer and what is bound to their
// points; the scene then has no origin and no scan name.
void clear_scene_clouds();

// Sizes and initialises a model record's per-node and per-part lists from
// its MeshModel (edits neutral, flags clear, instance textures -1), then
// recomputes its bounds.
void init_model_node_records(SceneMesh& model);

// What the load lines add when the reader left records out for values that
// are not finite: ", 1 record with non-finite values dropped", ", 3 records
// ..."; empty for none.
std::string dropped_records_note(uint64_t dropped);

// oblique_view_direction and oblique_view_up, the view of a newly framed
// scene, live with the camera (render/camera.h).
