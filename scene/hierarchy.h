#pragma once
// Edits of a CAD model's part tree (hierarchy and roots of its SceneMesh):
// moving a part under another, grouping, ungrouping and duplicating, the
// tests on trees and the naming rules for new groups and models.
//
// Nodes are never erased: a node taken out of the tree keeps its index and
// its per-node list entries, with parent -1 and listed nowhere. These
// operations record no undo step and leave item_stamp alone; the actions
// that call them push push_undo_model_tree first. Callers pass valid node
// indices. Main thread only.

#include <cstdint>
#include <string>

#include "scene/scene.h"

// Inserts node into parent's children (roots for parent < 0) in front of
// before, or at the end when before < 0 or not in the list. The node must
// not be in any list.
void attach_node(SceneMesh& model, int32_t node, int32_t parent, int32_t before);
// Removes every occurrence of node from its parent's list and sets parent -1.
void detach_node(SceneMesh& model, int32_t node);
// node equals ancestor or lies below it; false for node < 0.
bool node_is_under(const SceneMesh& model, int32_t node, int32_t ancestor);

// Moves node under new_parent (roots for -1) in front of before, keeping
// its placement in the scene. Refused (false, nothing changed) when the move
// would make a cycle or before is node itself.
bool reparent_node(SceneMesh& model, int32_t node, int32_t new_parent, int32_t before);

// Appends an empty group and links it in; returns its index.
int32_t insert_group_node(SceneMesh& model, int32_t parent, int32_t before, const std::string& name);
// "Group N" for the smallest N >= 1 that no node (linked or not) is named.
std::string next_group_name(const SceneMesh& model);
// Wraps node in a new group that takes its place; returns the group.
int32_t group_node(SceneMesh& model, int32_t node);
// Moves the group's children to where the group was, in order, and unlinks
// the empty group.
void ungroup_node(SceneMesh& model, int32_t group);
// Copies node's subtree right after it (giving the entry a private copy of
// a shared MeshModel first); the copy's root is named "<name> copy".
// Returns the copy's root.
int32_t duplicate_part(SceneMesh& model, int32_t node);

// The edited tree differs from the imported one (so the document stores it).
bool hierarchy_differs_from_source(const SceneMesh& model);
// Some imported node's top ancestor is not a root (a part was taken out).
bool hierarchy_is_partial(const SceneMesh& model);

// name, or "name N" for the smallest N >= 2 no model is named.
std::string unique_model_name(const std::string& name);
