#pragma once
// Undo and redo by snapshots. Before an edit the editing code pushes an
// UndoEntry holding the state it is about to change (a whole item list, one
// model's part tree, the folders, or the transform of one or several items).
// Undo pops the newest entry, captures the current state of the same things
// into a counter-entry for redo, then writes the entry's state back. Entries
// that can no longer be applied (made under an older item_stamp, or naming a
// vanished item) are dropped silently and the next one is tried.
// Main thread only.
//
//   push_undo_*()  ->  undo_stack  --undo()-->  capture_inverse_entry + apply_undo_entry  ->  redo_stack
//
// Snapshots are immutable once made and shared between entries, so pushing,
// popping and copying entries never copies a list.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "scene/folders.h"
#include "scene/item_ref.h"
#include "scene/items.h"
#include "scene/scene.h"

// One model's editable tree state, as copies.
struct TreeSnap {
    std::vector<ModelTreeNode> hierarchy;
    std::vector<int32_t> roots;
    std::vector<NodeEdit> nodeEdits;
    std::vector<uint8_t> nodeHidden;
    std::vector<uint8_t> nodeLocked;
    std::vector<uint8_t> nodeHasGeometry;
    std::vector<glm::vec3> nodePivot;
    std::vector<TextureMapping> nodeTextures;
};

struct UndoEntry {
    ItemRef target;                         // what the entry is about; its stamp is item_stamp at capture
    NodeEdit nodeEdit;                      // a part's edit (kind 3 target)
    std::shared_ptr<const TreeSnap> tree;   // part tree of model target.object
    std::vector<UndoEntry> subEntries;      // per-item entries of a multi-item step
    std::vector<ItemRef> selection;         // selection to restore after a multi-item step
    std::vector<std::pair<ItemKind, int32_t>> addedItems;  // (kind, index) the step added; undo removes them
    // What the undo and redo messages call a multi-item step ("detach");
    // empty: "duplicate" when the step added items, else "move".
    std::string label;
    std::shared_ptr<const FolderSnap> folders;
    std::shared_ptr<const std::vector<SceneSpline>> splines;
    std::shared_ptr<const std::vector<ExplodeState>> explodes;
    std::shared_ptr<const std::vector<Callout>> callouts;
    std::shared_ptr<const std::vector<MeasResult>> measurements;
    std::shared_ptr<const std::vector<Joint>> joints;
    std::shared_ptr<const std::vector<SpotLight>> spotlights;
    std::shared_ptr<const std::vector<SceneCamera>> cameras;
    std::shared_ptr<const std::vector<SceneSound>> sounds;
    glm::vec3 pos{0.0f};     // a model's trsPos or a layer's editPos
    glm::vec3 euler{0.0f};   // trsEuler or editEuler, degrees
    float scale = 1.0f;      // trsScale or editScale
    glm::vec3 pivot{0.0f};   // the model's pivot offset or the layer's pivot
    bool hasPivot = false;   // the layer's
    glm::mat4 matrix{1.0f};  // a layer's effective matrix
    // A model entry that also restores the model's visible flag (a
    // procedure step's entry); moves leave visibility alone.
    bool hasVisible = false;
    bool visible = true;
};

inline constexpr size_t kUndoLimit = 100;

extern std::vector<UndoEntry> undo_stack;  // newest last, at most kUndoLimit
extern std::vector<UndoEntry> redo_stack;  // newest last, no limit

// With spring_back on, a part or model dragged with the gizmo glides back
// to where it was when the drag ends, and the drag leaves no undo step.
extern bool spring_back;
// Set by part editing while the selection gizmo is being dragged; a running
// return animation stops at once then.
extern bool drag_in_progress;
// Set by part editing while the gizmo moves the pivot ("Edit pivot"); such a
// drag never springs back.
extern bool pivot_edit_mode;

// Appends a copy, drops the oldest beyond kUndoLimit, empties redo_stack.
void push_undo(const UndoEntry& entry);

// ---- Recording operations ---------------------------------------------------
// Each builds one entry stamped with the current item_stamp and pushes it.

void push_undo_callouts();
void push_undo_cameras();
void push_undo_explodes(int32_t model);  // the list alone for a model not in the scene
void push_undo_folders();
void push_undo_joints(int32_t model);    // also the model's tree when the index is valid
void push_undo_lights();
void push_undo_measurements();
void push_undo_sounds();
void push_undo_splines();
void push_undo_model_tree(int32_t model);  // nothing for an invalid model
// The primary selection's transform; nothing without a valid primary.
void push_undo_selection_move();
// One sub-entry per top selected item plus the selection; nothing when
// none is selected.
void push_undo_selection_trees();

// ---- Capture and apply -------------------------------------------------------

// The transform of one item (ref must be valid).
UndoEntry capture_item_transform(const ItemRef& ref);
std::shared_ptr<const TreeSnap> capture_tree_snap(const SceneMesh& model);
// Assigns the tree lists back and recomputes the instance lists.
void restore_tree_snap(SceneMesh& model, const TreeSnap& snap);

// What undoing or redoing e will replace; false when that cannot be captured
// (stale stamp, vanished item, or a step that added items).
bool capture_inverse_entry(const UndoEntry& e, UndoEntry& inverse);

// Writes e's state back. False (nothing changed) when e is stale or names a
// vanished item; label says what kind of edit it was ("move", "joint edit", ...).
bool apply_undo_entry(const UndoEntry& e, std::string& label);

// Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y: report through the status message.
void undo();
void redo();

// ---- Spring back -------------------------------------------------------------

// Seconds on the steady clock of the return animation: the time
// commit_move_undo and tick_pose_animation use. Only differences matter.
double pose_animation_clock();

// The eased return of parts and models after a drag: each pair is (pose at
// the end of the drag, pose to return to).
struct PoseAnimation {
    bool running = false;
    double start = 0.0;      // pose_animation_clock seconds
    double duration = 0.35;  // seconds
    std::vector<std::pair<UndoEntry, UndoEntry>> pairs;
};
extern PoseAnimation pose_animation;

// Called when a gizmo or selection drag ends. With spring_back on (and the
// gizmo not moving the pivot) it takes back the entry pushed when the drag
// began and starts the return animation; layers go back at once.
void commit_move_undo();
void commit_move_undo_at(double now);

// Called by remove_cloud and remove_model once the item is gone and
// item_stamp has moved on: the animation's other items are re-stamped (and,
// after a model, renumbered) so they still finish; the removed model's own
// pairs stay stale and are skipped from then on.
void keep_pose_animation_after_removal(ItemKind kind, int32_t index, uint32_t stamp_before);

// One frame of the return animation (pose_animation_clock; the second form
// takes the time for tests). Stops at once while a gizmo drag is in progress.
void tick_pose_animation();
void tick_pose_animation_at(double now);
