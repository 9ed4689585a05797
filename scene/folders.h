#pragma once
// Folders of the Hierarchy. A folder has a name and an optional parent; the
// index in scene_folders is its identity. Membership lives on the items: the
// folder field of every SceneCloud and SceneMesh (-1 = top level). Every
// operation that removes a folder renumbers all references at once.
// Main thread only.
//
// Invariants: every parent and item folder index is -1 or a valid index;
// following parents from any folder ends at -1.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scene/item_ref.h"

struct SceneFolder {
    std::string name;    // shown in the tree; need not be unique, may be empty
    int32_t parent = -1; // -1 top level
};

// Everything folder-related, for undo.
struct FolderSnap {
    std::vector<SceneFolder> folders;
    std::vector<int32_t> cloud_folders;  // per cloud, in cloud order
    std::vector<int32_t> model_folders;  // per model, in model order
};

extern std::vector<SceneFolder> scene_folders;

// Rename state shared with the Hierarchy rows.
extern int32_t folder_rename_index;  // -1 none
extern bool rename_focus;            // the rename field takes focus on its next draw
extern char rename_buffer[128];

// The one structural edit posted from inside the Hierarchy tree, run by the
// panel right after the tree is drawn; a later post replaces an earlier one.
extern std::function<void()> deferred_action;

// "Folder N" for the smallest N >= 1 no folder is named exactly.
std::string next_folder_name();

// Clouds (kind 1) then models (kind 2) in F or any folder below it.
std::vector<ItemRef> items_in_folder(int32_t folder);

std::shared_ptr<const FolderSnap> capture_folder_snap();
// Puts the folders and every item's membership back (items beyond the
// snapshot's lists go to the top level).
void restore_folder_snap(const FolderSnap& snap);

void post_new_folder(int32_t parent, bool move_selection);
// post_new_folder(folder of the selected cloud or model, or -1, true).
void post_new_folder_for_selection();

// The deferred actions. Each records its undo step first.
void make_new_folder(int32_t parent, bool move_selection);
void move_folder(int32_t folder, int32_t parent);
// Commits the rename field: nothing when the text is the current name.
void rename_folder(int32_t folder, const std::string& text);
// Contents and subfolders move up to the folder's parent.
void delete_folder(int32_t folder);

// {"clouds": [...], "folders": [{"name", "parent"}...], "meshes": [...]}
nlohmann::json folders_to_json();

// Reads the object back (replacing scene_folders, repairing broken and
// cyclic parents) and, with read_item_folders, every item's folder. The
// section may come from a collaboration peer, so a malformed shape (a value
// that is not an object, a "folders" element that is not an object, a
// "clouds" or "meshes" value that is not an array, a name that is not text,
// a parent that is not a number) is refused: false, the reason in error,
// and nothing changed.
bool folders_from_json(const nlohmann::json& value, bool read_item_folders, std::string& error);

// The collaboration state's "f" section: null puts everything at the top
// level with no folders; anything else goes through folders_from_json. A
// refused section is logged and leaves the folders as they were.
bool apply_folders_section(const nlohmann::json& section);

// A document entry's "folder" (default -1) clamped to [-1, folder count - 1];
// anything that is not an integer counts as -1.
int32_t folder_index_from_entry(const nlohmann::json& entry);
