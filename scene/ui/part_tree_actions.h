#pragma once
// Part-tree actions offered by the Hierarchy's context menus and drops: new
// empty groups, ungrouping, deleting an empty group, restoring the imported
// tree, isolating an item and detaching parts into a model of their own.
// Each structural action records one undo step before it changes anything.
// Main thread only.
//
//   row menu / drop -> post_*()  -> deferred_action  -> *_action() after the tree
//
// A posted action may wait several frames (the Hierarchy tab not in front),
// and in that time models can be removed or a scene loaded. So every post
// remembers item_stamp, and the action does nothing when, as it runs, the
// stamp has moved on or its model or node is gone.

#include <cstdint>
#include <functional>
#include <vector>

#include "scene/item_ref.h"
#include "scene/scene.h"

// Posts body into deferred_action behind the guard above: it runs only while
// item_stamp is the one seen now and model (and node, when >= 0) exists.
void post_guarded_tree_action(int32_t model, int32_t node, std::function<void()> body);
// model is a model index and node (when >= 0) a node of its tree lists.
bool tree_target_exists(int32_t model, int32_t node);

// Some node below the imported node count has a top ancestor that is not
// among the model's roots (a part was detached or unlinked).
bool model_has_detached_part(const SceneMesh& model);
// Takes node out of the tree: out of its parent's children (or the roots),
// parent -1. It keeps its index and list entries but is no longer listed.
void unlink_tree_node(SceneMesh& model, int32_t node);

// ---- The deferred actions (also callable directly, e.g. by self-tests) ------
// Each checks its indices and does nothing for a vanished model or node.

void new_group_inside_action(int32_t model, int32_t node);
void new_model_group_action(int32_t model);
void ungroup_action(int32_t model, int32_t node);
void delete_empty_group_action(int32_t model, int32_t node);
// Imported names and nesting back, editor-made groups emptied and unlinked,
// every part kept where it is on screen. Edits and flags stay.
void reset_hierarchy_action(int32_t model);
void detach_parts_action(int32_t model, int32_t node, int32_t folder);

// The posts of the menus and drops, guarded as described above.
void post_new_group_inside(int32_t model, int32_t node);
void post_new_model_group(int32_t model);
void post_ungroup(int32_t model, int32_t node);
void post_delete_empty_group(int32_t model, int32_t node);
void post_reset_hierarchy(int32_t model);
void post_detach_part(int32_t model, int32_t node, int32_t folder);
// "Group" / "Group selected" and Ctrl+G on a part: the grouping of the part
// editing tools, through the same guard.
void post_group_selection(int32_t model, int32_t node);

// Shows only the item: kind 1 one cloud, 2 one model, 3 one part with its
// ancestors and subtree (its model's other parts hidden). No undo entry.
void isolate_item(ItemKind kind, int32_t object, int32_t node);

// Splits parts (none under another) out of model into a new model in folder;
// nothing moves on screen. Returns the new model's index, -1 when parts is
// empty or the model index is invalid. Records no undo step.
int32_t detach_parts(int32_t model, const std::vector<int32_t>& parts, int32_t folder);

// "Reset all part edits": every part edit of the model back to identity, as
// one undoable step.
void reset_all_part_edits(int32_t model);
