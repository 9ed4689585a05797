#pragma once
// One "meshes" entry of a scene document: where the model's geometry comes
// from (a file reference or a primitive) and everything edited on top of it:
// name, visibility, opacity, folder, transforms, pivot, bounding-box
// override, the edited part tree (document/part_hierarchy.h), per-part edits
// and hidden flags, and the texture mappings (document/media_refs.h).
// Geometry itself is never stored.
//
// scene_mesh_from_json lays a saved entry over a model that was just
// imported or rebuilt and adds what no longer fits to load_messages:
//   "<model>: part count changed, part edits skipped"
//   "<model>: hierarchy could not be restored"
//   "<model>: <n> part name(s) differ from the saved scene"
// A model whose part count changed keeps the entry's part keys and the next
// save writes them back unchanged until the user edits the model's parts, so
// saving a scene whose source file changed loses none of its part edits.

#include <string>

#include <nlohmann/json.hpp>

#include "scene/scene.h"

nlohmann::json scene_mesh_to_json(const SceneMesh& model, const std::string& document_folder);

// Raises DocumentValueError naming the first wrongly typed key of the
// entry (the load then fails with the old scene untouched); checks the
// values scene_mesh_from_json reads, except "hierarchy", whose damage the
// part tree's own reader reports, and "textures".
void check_mesh_entry(const nlohmann::json& entry);

// Applies entry to the model (its geometry and per-node records as the
// import made them). The entry is checked first: a wrongly typed value
// raises DocumentValueError with the model unchanged.
void scene_mesh_from_json(SceneMesh& model, const nlohmann::json& entry, const std::string& document_folder);

// Adds the kept keys of an item's document entry (its unreadKeys) that the
// writer did not write itself.
void add_unread_keys(nlohmann::json& entry, const std::string& unread);
