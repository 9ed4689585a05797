#pragma once
// Simple shapes added from the toolbar's "Add primitive" menu, and the
// making of a primitive's model entry, which a scene document that holds one
// also goes through. Main thread only, with the GL context current (the
// model is uploaded).
//
//   add_primitive("sphere") -> create_mesh_layer -> primitive_builder
//                                                -> mesh_layer_upload

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "scene/scene.h"

// Builds the triangles of a primitive (kind, size, segments, name); an empty
// pointer when it cannot. part editing's build_primitive_model by default;
// a seam so that tests can give their own shapes.
using PrimitiveBuilder = std::function<std::shared_ptr<MeshModel>(
    const std::string& kind, const glm::vec3& size, int32_t segments, const std::string& name)>;
extern PrimitiveBuilder primitive_builder;

// What "Add primitive" makes of each kind word.
struct PrimitiveShape {
    const char* kind;      // "box", "cylinder", "sphere", "cone", "plane"
    const char* name;      // the menu entry, and the model's name before the unique-name rule
    glm::vec3 size;        // box edges; cylinder and cone radius, height; sphere radius; plane width, depth
    int32_t segments;
};
inline constexpr int kPrimitiveShapeCount = 5;
extern const PrimitiveShape primitive_shapes[kPrimitiveShapeCount];
// The shape of a kind word (matched exactly), or null.
const PrimitiveShape* find_primitive_shape(const std::string& kind);

// Builds the primitive's model and its GPU layer into entry: name, shared
// model and layer, primitive kind, size and segment count, and per-node
// records sized to the model. False, with entry unchanged, when the build
// gives no model or the upload fails.
bool create_mesh_layer(const std::string& kind, const glm::vec3& size, int32_t segments, const std::string& name,
                       SceneMesh& entry);

// Adds a primitive of the kind at the camera's target point under a unique
// model name and makes it the only selection. Any other word, or a failed
// build, adds nothing and says nothing.
void add_primitive(const std::string& kind);
