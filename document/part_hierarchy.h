#pragma once
// The edited part tree of a CAD model as one JSON object, stored relative to
// the imported tree so that it can be laid over a fresh import of the same
// file (a model entry's "hierarchy", and the part tree of a collaboration
// message):
//   "children" one list per node of the edited tree, in node order
//   "groups"   one element per added node: its name for a plain group, or
//              {"inst", "mesh", "name", "world"} for a copy of a part instance
//   "locked"   indices of locked nodes, ascending
//   "names"    {"<i>": name} for each imported node renamed by the user
//   "partial"  some imported node is taken out of the tree
//   "roots"    the root list in order
//
// model_hierarchy_from_json checks the whole value before it changes the
// model: a value it rejects leaves the record exactly as it was. It never
// raises, whatever the value holds.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "scene/scene.h"

// The object above; null when the tree is as imported (nothing to store).
nlohmann::json model_hierarchy_to_json(const SceneMesh& model);

// Lays the stored tree over the model's imported one and repairs what can
// be repaired (imported nodes no root reaches become roots unless "partial"
// says they were taken out). A value that is not an object restores the
// imported tree. False when the value is rejected: a missing or wrongly
// typed "roots" or "children", too few "children", a node index out of
// range or met twice. Group copies whose "inst" would grow the instance
// list past max_instance_count, or whose "mesh" or "world" does not fit,
// become plain groups.
bool model_hierarchy_from_json(SceneMesh& model, const nlohmann::json& value);

// How long a stored tree may make the model's instance list: twice the
// imported instance count plus the number of added nodes, so that neither
// a document nor a peer can make the list arbitrarily long.
size_t max_instance_count(const SceneMesh& model, size_t added_nodes);

// Resizes every per-node list of the record to count: identity edits, not
// hidden, not locked, no geometry, the centre of the geometry's bounds as
// pivot and no texture for new entries.
void resize_node_lists(SceneMesh& model, size_t count);
