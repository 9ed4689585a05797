#include "scene/scene.h"

#include "scene/scene_hooks.h"
#include "scene/splat_store.h"

std::vector<SceneCloud> scene_clouds;
std::vector<SceneMesh> scene_models;
bool scene_modified = false;
uint32_t edit_generation = 0;
uint32_t item_stamp = 0;
uint32_t saved_generation = 0;
bool point_masks_dirty = false;
glm::dvec3 scene_origin{0.0};
float metres_per_unit = 1.0f;
std::string scan_name;
SplatSet scene_splats;
uint64_t splat_positions_generation = 0;
constinit SceneHooks scene_hooks;

void replace_scene_splats(SplatSet&& next) {
    scene_splats = std::move(next);
    ++splat_positions_generation;
    if (scene_hooks.splats_replaced) scene_hooks.splats_replaced();
}

SceneMesh* model_at(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < scene_models.size() ? &scene_models[static_cast<size_t>(index)]
                                                                          : nullptr;
}

int32_t part_of_mesh_instance(const SceneMesh& m, int32_t node) {
    if (!m.model || node < 0 || size_t(node) >= m.model->nodes.size()) return -1;
    const int32_t part = m.model->nodes[size_t(node)].treeNode;
    return part >= 0 && size_t(part) < m.hierarchy.size() ? part : -1;
}

const char* cloud_kind_text(CloudKind kind) { return kind == CloudKind::points ? "points" : "splats"; }

CloudKind parse_cloud_kind(std::string_view text) { return text == "points" ? CloudKind::points : CloudKind::splats; }
