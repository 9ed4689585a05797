#pragma once
// The "textures" key of a CAD model's document entry: the texture mappings
// of the model and its parts. The writer and reader of the model entry call
// only these two; the mappings' own JSON form lives with the texture code.
//
// Until that form is linked in, the value a document holds is kept on the
// model as read (with its unread keys) and written back unchanged, and a
// model made here writes an empty list.

#include <string>

#include <nlohmann/json.hpp>

#include "scene/scene.h"

nlohmann::json mesh_textures_to_json(const SceneMesh& model, const std::string& document_folder);

// value is the entry's "textures" (null when the entry has none, which
// leaves the model's mappings alone).
void mesh_textures_from_json(SceneMesh& model, const nlohmann::json& value, const std::string& document_folder);
