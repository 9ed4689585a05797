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
// Entries whose files are missing stay in missing_scene_entries and are
// written back by the next save, so a save after such a load loses nothing.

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

// The second half of the reader: scene-level sections, the load report,
// the saved mark.
void read_scene_sections();

// Checks every key of a document cloud entry that the completion step
// reads; raises the library's type_error for a wrongly typed one.
void check_cloud_entry(const nlohmann::json& entry);
