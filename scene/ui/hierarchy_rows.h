#pragma once
// The rows of the Hierarchy tree: folders, clouds (point-cloud and splat
// layers), CAD models and their parts. Each row shows its label, eye toggle,
// hover text, rename field and context menu, and changes the selection on a
// click. Rows never change the scene lists while the tree is drawn: entries
// that restructure post a deferred action, removals become requests that
// the panel carries out after the tree. Main thread, inside a UI frame.
//
//   draw_folder_row -> draw_cloud_row / draw_model_row -> draw_node_row (recursive)

#include <cstdint>
#include <string>
#include <vector>

#include "scene/item_ref.h"
#include "scene/scene.h"
// node_display_name, the part name other subsystems show and write.
#include "scene/transforms.h"

// Where each row was drawn, for tests that click and drag rows through the
// UI's input; nothing is recorded while this is null (the default).
enum DrawnRowKind : uint32_t { kRowFolder = 10, kRowLight = 11, kRowCamera = 12, kRowSound = 13, kRowEmpty = 20 };
struct DrawnRow {
    uint32_t kind = 0;  // an ItemKind (1 cloud, 2 model, 3 part) or a DrawnRowKind
    int32_t object = -1;
    int32_t node = -1;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
extern std::vector<DrawnRow>* drawn_row_log;
// Appends the last item's rectangle to drawn_row_log when it is set.
void log_drawn_row(uint32_t kind, int32_t object, int32_t node);

// The model and node whose name is being edited, -1 none.
extern int32_t node_rename_model;
extern int32_t node_rename_node;

// Copies text into rename_buffer, cut to at most 127 bytes at a UTF-8
// character boundary, so a cut name stays valid UTF-8.
void copy_name_to_rename_buffer(const std::string& text);
// The longest prefix of text of at most max_bytes that ends on a character
// boundary (continuation bytes 10xxxxxx never end it).
std::string cut_utf8(const std::string& text, size_t max_bytes);

// F2 on a part: start editing its name.
void begin_node_rename(int32_t model, int32_t node);

// Case-insensitive (ASCII) substring test; true for an empty filter.
bool name_matches_filter(const std::string& name, const char* filter);
// The folder's name, or the name of any cloud or model inside it at any depth.
bool folder_passes_filter(int32_t folder);
// The node's name matches, or that of a node below it.
bool node_matches_filter(int32_t model, int32_t node);
// node_matches_filter for every node of the model in one walk (the filter
// must not walk a subtree again for every row).
std::vector<uint8_t> node_filter_matches(const SceneMesh& model, const char* filter);

// A cloud's count: as it is below 1,000, "%.0fk" below 1,000,000, else "%.1fM".
std::string format_splat_count(uint64_t count);

// The parts a model entry holds: the distinct mesh instances that its own
// part tree places. A model detached from another shares that one's
// geometry but holds only the parts that were detached.
size_t model_part_count(const SceneMesh& model);

// The row label of a part without marks: its name or "node N".
std::string node_row_label(const SceneMesh& model, int32_t node);

// The bytes the renderer uploads for the model's buffers and textures.
uint64_t model_gpu_bytes(const MeshModel& model);

// The selection step of a click on a cloud, model or part row, with the
// modifier keys of the click.
void click_tree_row(ItemKind kind, int32_t object, int32_t node, bool shift, bool ctrl);
// A click on a folder's label (not its arrow).
void click_folder_row(int32_t folder, bool ctrl);

// The rows. open_path: the nodes whose branches open for a reveal.
void draw_folder_row(int32_t folder);
void draw_cloud_row(int32_t cloud);
void draw_model_row(int32_t model);
void draw_node_row(int32_t model, int32_t node, const std::vector<int32_t>& open_path);

// The rename field's commit for a part: nothing when the text equals the
// name, else one undo step and the new name.
void rename_node(int32_t model, int32_t node, const std::string& text);
