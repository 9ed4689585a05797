/*
 * Writes media ids, a model's texture mappings and the sky settings as JSON and reads them back.
 * Reading is lenient: small helpers return a fallback for a missing or wrongly typed value, so a
 * damaged entry costs only itself. Both texture mappings and the sky pass their ids through the
 * media_ref functions, which decide between a bare id and one with a file reference. The readers
 * first reset their target to defaults and then apply what the JSON holds, so nothing of the
 * previous state survives.
 */
#include "document/media_refs.h"

#include <algorithm>
#include <cmath>

#include "document/file_reference.h"
#include "media/media_library.h"
#include "media/sky.h"
#include "scene/transforms.h"

using nlohmann::json;

namespace {

// Returns a reference into object, or to one shared null, so the result must not outlive object.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Unlike a tint component, a boolean is not a number here and gives the fallback.
double number_or(const json& object, const char* key, double fallback) {
    const json& v = member(object, key);
    return v.is_number() ? v.get<double>() : fallback;
}

// Booleans count as numbers in a tint, as the document form allows.
bool tint_component(const json& v, float& out) {
    // out is written only when the value fits.
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number()) return false;
    out = v.get<float>();
    return true;
}

// A floating number loses its fraction, so 2.9 reads as 2. The 9e18 bound lies below 2^63 (about
// 9.22e18), which keeps the cast to int64_t defined.
int64_t integer_or(const json& object, const char* key, int64_t fallback) {
    const json& v = member(object, key);
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::abs(d) < 9e18) return int64_t(d);
    }
    return fallback;
}

}  // namespace

json media_ref_to_json(const MediaLibrary& library, const std::string& id, const std::string* document_folder) {
    if (is_library_ref(id) || !document_folder) return json{{"ref", id}};
    // The id is stored beside the file's location so that a reader whose library lists it can use
    // the id and skip the file.
    json reference = file_reference_to_json(media_path_of(library, id), *document_folder);
    reference["ref"] = id;
    return reference;
}

std::string media_ref_from_json(const MediaLibrary& library, const json& reference,
                                const std::string* document_folder) {
    const json& ref = member(reference, "ref");
    const std::string id = ref.is_string() ? ref.get<std::string>() : std::string();
    // The library is asked before the disk, so a known id stays an id even when the saved path
    // also leads to a file.
    if (is_library_ref(id) || find_media_entry(library, id)) return id;
    if (!reference.is_object()) return id;
    const std::string found = resolve_file_reference(reference, document_folder ? *document_folder : std::string());
    return found.empty() ? id : found;
}

json media_ref_to_json(const std::string& id, const std::string* document_folder) {
    return media_ref_to_json(media_library, id, document_folder);
}
std::string media_ref_from_json(const json& reference, const std::string* document_folder) {
    return media_ref_from_json(media_library, reference, document_folder);
}

json texture_maps_to_json(const SceneMesh& model, const std::string* document_folder) {
    json list = json::array();
    auto element = [&](const TextureMapping& m, int64_t node) {
        json e{{"mapping", m.mapping},
               {"node", node},
               {"rotation", double(m.rotation)},
               {"tex", media_ref_to_json(m.ref, document_folder)},
               {"tile", double(m.tile)},
               {"tint", json::array({double(m.tint.x), double(m.tint.y), double(m.tint.z)})}};
        // The name is only written; texture_maps_from_json places a mapping by "node" alone.
        if (node >= 0 && size_t(node) < model.hierarchy.size()) e["name"] = model.hierarchy[size_t(node)].name;
        return e;
    };
    if (!model.modelTexture.ref.empty()) list.push_back(element(model.modelTexture, -1));
    for (size_t i = 0; i < model.nodeTextures.size(); ++i)
        if (!model.nodeTextures[i].ref.empty()) list.push_back(element(model.nodeTextures[i], int64_t(i)));
    return list;
}

void texture_maps_from_json(SceneMesh& model, const json& value, const std::string* document_folder) {
    model.modelTexture = TextureMapping{};
    // One slot per part, which makes the size of nodeTextures the upper bound for "node" below.
    model.nodeTextures.assign(model.hierarchy.size(), TextureMapping{});
    if (value.is_array()) {
        for (const json& e : value) {
            if (!e.is_object()) continue;
            TextureMapping m;
            const json& tex = member(e, "tex");
            // A "tex" that is plain text is not taken as an id; it reads as an empty object and
            // the mapping stays untextured.
            m.ref = media_ref_from_json(tex.is_object() ? tex : json::object(), document_folder);
            // Clamped while still 64 bits wide: 4294967296 gives 1, where narrowing first would
            // have wrapped it to 0.
            m.mapping = int32_t(std::clamp<int64_t>(integer_or(e, "mapping", 0), 0, 1));
            const double tile = number_or(e, "tile", 1.0);
            m.tile = std::isnan(tile) ? 0.01f : std::max(0.01f, float(tile));
            const double rotation = number_or(e, "rotation", 0.0);
            m.rotation = std::isfinite(rotation) ? float(rotation) : 0.0f;
            const json& tint = member(e, "tint");
            // Filled on the side because a tint can fail halfway: [1, "0", 0] sets t.x and then
            // stops, and m.tint keeps its default.
            glm::vec3 t{1.0f};
            if (tint.is_array() && tint.size() == 3 && tint_component(tint[0], t.x) && tint_component(tint[1], t.y) &&
                tint_component(tint[2], t.z))
                m.tint = t;
            // A missing or wrongly typed "node" becomes -1 and so means the whole model. With five
            // parts, 7 and -3 match neither branch and are dropped.
            const int64_t node = integer_or(e, "node", -1);
            if (node == -1) model.modelTexture = m;
            else if (node >= 0 && size_t(node) < model.nodeTextures.size()) model.nodeTextures[size_t(node)] = m;
        }
    }
    // Runs after the loop and also when value was no array, since the reset alone already changed
    // the mappings.
    update_model_nodes(model);
}

json environment_to_json(const std::string* document_folder) {
    return json{{"brightness", double(sky_brightness)},
                {"rotation", double(sky_rotation)},
                {"sky", media_ref_to_json(sky_name, document_folder)}};
}

// Sets the globals directly and not through set_sky_name, which marks the scene as modified.
void environment_from_json(const json& value, const std::string* document_folder) {
    sky_name.clear();
    sky_rotation = 0.0f;
    sky_brightness = 1.0f;
    const json& sky = member(value, "sky");
    if (!sky.is_null()) sky_name = media_ref_from_json(sky, document_folder);
    const double rotation = number_or(value, "rotation", 0.0);
    sky_rotation = std::isfinite(rotation) ? float(rotation) : 0.0f;
    const double brightness = number_or(value, "brightness", 1.0);
    sky_brightness = std::isfinite(brightness) ? float(brightness) : 1.0f;
}
