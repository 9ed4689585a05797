#pragma once
// Drag and drop in the Hierarchy tree: clouds and models into folders,
// folders into folders, parts within their model, and parts out of it into
// a model of their own. Drops post a deferred action; nothing changes while
// the tree is drawn. Main thread, inside a UI frame.
//
// Payloads (the type names are fixed strings):
//   "KV_LAYER"  8 bytes  uint32 kind (1 cloud, 2 model) | int32 index
//   "KV_NODE"   8 bytes  int32 model | int32 node
//   "KV_FOLDER" 4 bytes  int32 folder

#include <cstdint>

#include "scene/item_ref.h"

struct LayerPayload {
    ItemKind kind = ItemKind::none;  // cloud or model
    int32_t index = -1;
};
static_assert(sizeof(LayerPayload) == 8, "KV_LAYER carries 8 bytes");
struct NodePayload {
    int32_t model = -1;
    int32_t node = -1;
};
static_assert(sizeof(NodePayload) == 8, "KV_NODE carries 8 bytes");

inline constexpr char kPayloadLayer[] = "KV_LAYER";
inline constexpr char kPayloadNode[] = "KV_NODE";
inline constexpr char kPayloadFolder[] = "KV_FOLDER";

// Drag sources, attached right after the row's tree node.
void layer_drag_source(ItemKind kind, int32_t index, const char* preview);
void node_drag_source(int32_t model, int32_t node, const char* preview);
void folder_drag_source(int32_t folder, const char* preview);

// Drop targets, attached right after the row's tree node (or the empty space).
void drop_on_folder(int32_t folder, bool accept_parts);
void drop_node_on_row(int32_t model, int32_t node);

// Where a part dropped on a row goes.
enum class DropZone { Before, Into, After };
// The quarter rule on a row from top to bottom (y grows downwards).
DropZone node_drop_zone(float top, float bottom, float mouse_y);
struct NodeDropTarget {
    int32_t parent = -1;
    int32_t before = -1;
    bool valid = false;
};
// Destination and validity of dragged (dragged_model, dragged) dropped on
// row (model, node) in zone; node -1 is the model row.
NodeDropTarget node_drop_target(int32_t dragged_model, int32_t dragged, int32_t model, int32_t node, DropZone zone);

// The hover text of a refused part drop, and the indicator's colour.
const char* node_drop_refusal_text(int32_t dragged_model, int32_t model);
uint32_t node_drop_indicator_color(bool valid);  // packed RGBA as the UI library draws it

// folder may not move under target (target is folder or lies below it).
bool folder_move_refused(int32_t folder, int32_t target);

// The deferred actions the drops post (each guarded by item_stamp).
void move_layers_to_folder(ItemKind kind, int32_t index, int32_t folder);
void post_move_layers_to_folder(ItemKind kind, int32_t index, int32_t folder);
void post_move_folder(int32_t folder, int32_t parent);
void post_delete_folder(int32_t folder);
// "Move to model root" and part drops.
void post_move_nodes(int32_t model, int32_t node, int32_t new_parent, int32_t before);
void move_nodes_action(int32_t model, int32_t node, int32_t new_parent, int32_t before);
