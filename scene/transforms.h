#pragma once
// Where every placed thing of the scene sits: Euler and TRS conventions,
// model, part and instance matrices, and the item-level transforms the gizmo
// and the selection use. Main thread only.
//
// Conventions: matrices are column-major and act on column vectors (p' = M p).
// Euler angles are degrees; R(e) = Rx(e.x) Ry(e.y) Rz(e.z), so the z rotation
// acts first. A TRS (t, e, s) is T(t) R(e) S(s).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "scene/item_ref.h"
#include "scene/scene.h"

// Set when a part could not be placed exactly (its new ancestors' non-uniform
// scale would need shear). Never cleared here: callers clear it before an
// operation and read it after.
extern bool placement_approximated;

// ---- Euler and TRS ---------------------------------------------------------

glm::mat3 euler_degrees_to_matrix(const glm::vec3& euler);
// Inverse of the above for a rotation matrix; components below 0.0001 in
// magnitude come back as exactly 0.
glm::vec3 matrix_to_euler_degrees(const glm::mat3& m);
glm::mat4 compose_trs_degrees(const glm::vec3& t, const glm::vec3& euler, const glm::vec3& s);

struct TrsDegrees {
    glm::vec3 t{0.0f};
    glm::vec3 euler{0.0f};
    glm::vec3 s{1.0f};
};
// Translation, Euler angles and per-axis scale of M. Shear is not represented
// and not reported; callers that care compare the result with M.
TrsDegrees decompose_trs_degrees(const glm::mat4& m);

// ---- Models ----------------------------------------------------------------

// baseXf times the centre of the geometry bounds, plus the pivot offset.
glm::vec3 model_pivot_point(const SceneMesh& model);
// T(P + trsPos) R(trsEuler) S(trsScale) T(-P) baseXf, P the pivot point.
glm::mat4 model_world_matrix(const SceneMesh& model);
// Premultiplies every model's world matrix by M (folded into baseXf; the user
// TRS is reset, the pivot offset kept).
void transform_all_models(const glm::mat4& m);

// ---- Parts (tree nodes) -----------------------------------------------------

bool node_edit_is_set(const NodeEdit& edit);
bool node_edit_or_offset_set(const NodeEdit& edit);
// Two node edits blended at t, the pose blend of procedure moves and of the
// spring-back return: position, scale and pivot offset linearly, rotation
// along the shorter arc between the quaternions of the two Euler triples
// (t <= 0 gives a's angles, t >= 1 b's exactly).
NodeEdit blend_node_edits(const NodeEdit& a, const NodeEdit& b, float t);
// The node's own edit about its pivot; identity for an unset edit.
glm::mat4 node_local_matrix(const SceneMesh& model, int32_t node);
// Product of the ancestors' local matrices, root leftmost; identity for a root.
glm::mat4 node_chain_matrix(const SceneMesh& model, int32_t node);
// model_world_matrix x chain x local. Indices must be valid.
glm::mat4 node_world_matrix(int32_t model_index, int32_t node);
// World position of a part's pivot (node >= 0, needs geometry), or of the
// model's bounds centre (node < 0, needs valid bounds).
bool node_world_position(int32_t model_index, int32_t node, glm::vec3& out);
// Sets the node's edit so that chain x local equals M (a placement in model
// space), keeping its pivot offset; sets placement_approximated when that
// needs shear.
void set_node_local_from_matrix(SceneMesh& model, int32_t node, const glm::mat4& m);
// Appends the mesh instances of the node's subtree in pre-order.
void collect_subtree_instances(const SceneMesh& model, int32_t node, std::vector<int32_t>& list);
bool node_or_ancestor_locked(const SceneMesh& model, int32_t node);
// The node's name, or "node N" (N = index + 1) when it has none.
std::string node_name_or_number(const SceneMesh& model, int32_t node);
// The part name other subsystems show and write for a mesh node: its
// hierarchy node's name, else the mesh node's own name, else the model's
// name; "?" for a model index outside scene_models.
std::string node_display_name(int32_t model, int32_t mesh_node);

// Recomputes the per-instance lists (matrix, hidden, blocked, texture) with one
// walk over the edited tree. Instances the walk does not reach end up hidden
// and blocked and keep their last matrix.
void update_model_nodes(SceneMesh& model);

// ---- Items ------------------------------------------------------------------

// Kind 1: the layer's effective matrix; kind 2 with node = a mesh instance:
// model world x instanceMatrix[node]. False for anything else.
bool world_matrix_of_ref(uint32_t kind, int32_t object, int32_t node, glm::mat4& out);
// World box of a cloud, model or part. False for an invalid reference or a
// part without mesh instances.
bool item_world_bounds(const ItemRef& ref, glm::vec3& min, glm::vec3& max);
// The frame the transform gizmo works in, for a model or part.
bool item_gizmo_frame(const ItemRef& ref, glm::mat4& gizmo, glm::mat4& parent, glm::vec3& pivot);
// Writes a moved gizmo back; parent and pivot as item_gizmo_frame gave them.
void apply_item_transform(const ItemRef& ref, const glm::mat4& gizmo, const glm::mat4& parent,
                          const glm::vec3& pivot);
// Collaboration lock keys: "c:3", "m:2", "n:2:7"; empty for an invalid reference.
std::string item_lock_key(const ItemRef& ref);
std::string node_lock_key(int32_t model, int32_t node);

// ---- Math -------------------------------------------------------------------

// How far p moves when the TRS (t, e, s) about centre c is applied.
glm::vec3 trs_point_offset(const glm::vec3& c, const glm::vec3& t, const glm::vec3& euler,
                           const glm::vec3& s, const glm::vec3& p);

// Jacobi eigen decomposition of a symmetric 3x3 matrix (nine floats, row or
// column order alike). Eigenvalues ascending; eigenvector k is vectors[k],
// vectors[k + 3], vectors[k + 6].
void eigen_decompose_3x3(const float a[9], float values[3], float vectors[9]);
