#pragma once
// Media ids in scene documents and the JSON forms that hold them: the sky
// ("environment") and the texture mappings of a model entry ("textures").
//
// A library id (empty, "media:..." or "proc:...") is written as {"ref": id};
// any other (a "user:" id or a plain path) also carries the file reference
// ("absPath", "path") of its file, so a document opened where the user's
// library lacks the image still finds the file. Reading keeps an id the
// library knows; otherwise it takes the file the reference finds, or the
// "ref" text when none is found.

#include <string>

#include <nlohmann/json.hpp>

#include "scene/scene.h"

struct MediaLibrary;

nlohmann::json media_ref_to_json(const MediaLibrary& library, const std::string& id,
                                 const std::string* document_folder);
std::string media_ref_from_json(const MediaLibrary& library, const nlohmann::json& reference,
                                const std::string* document_folder);

// The model's textured mappings, model-wide first ("node" -1), then each
// part's in index order ("node" the part, "name" its name); untextured
// ones are left out. Without a folder (session state) "tex" is {"ref": id}.
nlohmann::json texture_maps_to_json(const SceneMesh& model, const std::string* document_folder);

// Replaces every mapping of the model from the array (anything else reads
// as empty): "mapping" clamped to 0..1, "tile" floored at 0.01, "tint" only
// from three numbers, "node" -1 the model, a part index, else ignored; a
// later element for the same target wins; wrongly typed values read as
// their defaults. Updates the model's nodes. Never raises.
void texture_maps_from_json(SceneMesh& model, const nlohmann::json& value, const std::string* document_folder);

// The program's library in the calls above.
nlohmann::json media_ref_to_json(const std::string& id, const std::string* document_folder);
std::string media_ref_from_json(const nlohmann::json& reference, const std::string* document_folder);

// The sky in its document form {"brightness", "rotation", "sky"}, and back:
// defaults first (no sky, rotation 0, brightness 1), then what the object
// holds; a value that is not an object reads as an empty one.
nlohmann::json environment_to_json(const std::string* document_folder);
void environment_from_json(const nlohmann::json& value, const std::string* document_folder);
