#pragma once
// The ".korvan" reader, in two halves because the clouds and models of a
// document come back through the import pipeline:
//
// load_scene_file -> parse, check "format" -> trial run of every reader on a
//   saved copy of the scene (a wrongly typed value ends the load here, with
//   the old scene untouched) -> clear -> name-based sections -> queue one
//   import per cloud and model -> read_scene_sections when none was queued
// import result (completion step) -> apply its entry -> count down
//   -> read_scene_sections when the last one landed
//
// Nothing of a document is lost by opening and saving it: entries whose
// files are missing stay in missing_scene_entries, the top-level keys this
// build does not read in kept_scene_keys, and an entry's unread keys on its
// cloud or model (unreadKeys); the next save writes them all back.
//
// A wrongly typed value is reported as where it stands and what was
// expected: "Scene load failed: site.korvan: camera.dist: expected a number,
// found text".

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern nlohmann::json scene_document;     // the document of the last load
extern std::string scene_folder;          // its absolute folder, base of its file references
extern int32_t pending_scene_item_count;  // queued document imports still to land
extern std::vector<std::string> load_messages;  // problems of the current load

// A cloud or model entry of the open document whose file could not be
// found; kept (in document order within its kind) until the next load.
struct MissingSceneEntry {
    bool is_mesh = false;
    nlohmann::json entry;
};
extern std::vector<MissingSceneEntry> missing_scene_entries;

// The top-level keys of the open document that this build does not read
// (the kept rows of the section table and keys no row knows), as read; an
// object, empty when none. Emptied when something that is not a document
// replaces the scene.
extern nlohmann::json kept_scene_keys;

// The keys of a cloud entry that this build does not read, as JSON object
// text for the cloud's unreadKeys ("" when there are none). Model entries
// keep theirs the same way (document/mesh_entry.h).
std::string unread_cloud_keys(const nlohmann::json& entry);

// For each entry of the open document's "meshes" list, in its order, the
// index into scene_models of the model it became; -1 while its import has
// not landed and for an entry that gave no model. The sections that name
// models by their place in that list ("sounds", "cameras") map it through
// here, since rebuilt primitives come first and imports land in any order.
extern std::vector<int32_t> document_mesh_models;
// The model of the document's meshes entry at position, or -1.
int32_t model_of_document_mesh(int32_t position);

// The second half of the reader: scene-level sections, the load report,
// the saved mark.
void read_scene_sections();

// Checks every key of a document cloud entry that the completion step
// reads; raises DocumentValueError naming a wrongly typed one.
void check_cloud_entry(const nlohmann::json& entry);
