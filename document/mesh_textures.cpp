/*
 * Holds a model's "textures" value inside the JSON object text of unreadKeys, beside whatever else
 * is kept there, so a read then a write hands back the same value.
 */
#include "document/mesh_textures.h"

using nlohmann::json;

json mesh_textures_to_json(const SceneMesh& model, const std::string& /*document_folder*/) {
    if (model.unreadKeys.empty()) return json::array();
    const json kept = json::parse(model.unreadKeys, nullptr, false);
    if (kept.is_object() && kept.contains("textures")) return kept["textures"];
    return json::array();
}

void mesh_textures_from_json(SceneMesh& model, const json& value, const std::string& /*document_folder*/) {
    if (value.is_null()) return;
    // Parsing with exceptions off gives a discarded value for malformed text, which the object
    // check below replaces with an empty object.
    json kept = model.unreadKeys.empty() ? json::object() : json::parse(model.unreadKeys, nullptr, false);
    if (!kept.is_object()) kept = json::object();
    kept["textures"] = value;
    model.unreadKeys = kept.dump();
}
