/*
 * Makes a model entry from a shape word and puts it into the scene. The word is looked up in a
 * fixed table for its default size and segment count, the builder makes the triangles, and the
 * upload gives them a GPU layer. Only a complete entry reaches scene_models, after which its
 * nodes, the scene bounds and the selection are brought up to date.
 */
#include "app/ui/primitives.h"

#include <glm/gtc/matrix_transform.hpp>

#include "edit/edit.h"
#include "import/import_handover.h"
#include "render/camera.h"
#include "render/mesh_layer.h"
#include "scene/bounds.h"
#include "scene/hierarchy.h"
#include "scene/selection.h"
#include "scene/transforms.h"

PrimitiveBuilder primitive_builder = &build_primitive_model;

const PrimitiveShape primitive_shapes[kPrimitiveShapeCount] = {
    {"box", "Box", {1.0f, 1.0f, 1.0f}, 32},
    {"cylinder", "Cylinder", {0.5f, 1.0f, 0.0f}, 32},
    {"sphere", "Sphere", {0.5f, 0.0f, 0.0f}, 24},
    {"cone", "Cone", {0.5f, 1.0f, 0.0f}, 32},
    {"plane", "Plane", {1.0f, 1.0f, 0.0f}, 32},
};

const PrimitiveShape* find_primitive_shape(const std::string& kind) {
    for (const PrimitiveShape& s : primitive_shapes)
        if (kind == s.kind) return &s;
    return nullptr;
}

bool create_mesh_layer(const std::string& kind, const glm::vec3& size, int32_t segments, const std::string& name,
                       SceneMesh& entry) {
    // Calling an empty std::function would throw, so a cleared builder is treated like a failed
    // build.
    std::shared_ptr<MeshModel> model = primitive_builder ? primitive_builder(kind, size, segments, name) : nullptr;
    if (!model) return false;
    auto layer = std::make_shared<MeshLayer>();
    if (!mesh_layer_upload(*layer, *model)) return false;
    // Written only after build and upload have both succeeded, which is what leaves entry
    // untouched on failure.
    entry.name = name;
    entry.model = std::move(model);
    entry.layer = std::move(layer);
    entry.primitive = kind;
    entry.params = size;
    entry.sides = segments;
    // Comes after entry.model is set, since the records are sized from it.
    init_model_node_records(entry);
    return true;
}

void add_primitive(const std::string& kind) {
    const PrimitiveShape* shape = find_primitive_shape(kind);
    if (!shape) return;
    SceneMesh entry;
    if (!create_mesh_layer(shape->kind, shape->size, shape->segments, unique_model_name(shape->name), entry)) return;
    entry.baseXf = glm::translate(glm::mat4(1.0f), main_camera.target);
    scene_models.push_back(std::move(entry));
    const int32_t index = int32_t(scene_models.size()) - 1;
    // Works on the element inside scene_models, because entry was moved from and no longer holds
    // the model.
    update_model_nodes(scene_models.back());
    update_scene_bounds_cache();
    // select_only clears the multi-selection and the light, camera and sound
    // selections, and makes the model the active one.
    select_only(ItemKind::model, index, -1);
    // Reached only when a model was added, so an unknown word or failed build does not mark the
    // scene as changed.
    scene_modified = true;
}
