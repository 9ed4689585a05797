#include "document/json_forms.h"

using nlohmann::json;

namespace {

const json kNull;

}  // namespace

double json_number(const json& element) {
    // Booleans are accepted because older writers stored flags inside point
    // arrays; get<double>() already converts them, but says so explicitly.
    if (element.is_boolean()) return element.get<bool>() ? 1.0 : 0.0;
    // get<double>() raises type_error 302 "type must be number, but is ..."
    // for strings, null, objects and arrays.
    return element.get<double>();
}

const json& json_member(const json& object, const char* key) {
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

json vec2_to_json(const glm::vec2& v) { return json::array({double(v.x), double(v.y)}); }

json vec3_to_json(const glm::vec3& v) { return json::array({double(v.x), double(v.y), double(v.z)}); }

json dvec3_to_json(const glm::dvec3& v) { return json::array({v.x, v.y, v.z}); }

json mat4_to_json(const glm::mat4& m) {
    json a = json::array();
    // glm stores columns, so m[c][r] walks the storage order.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) a.push_back(double(m[c][r]));
    return a;
}

glm::vec2 vec2_from_json_or(const json& value, const glm::vec2& fallback) {
    if (!value.is_array() || value.size() != 2) return fallback;
    return {float(json_number(value[0])), float(json_number(value[1]))};
}

glm::vec3 vec3_from_json_or(const json& value, const glm::vec3& fallback) {
    if (!value.is_array() || value.size() != 3) return fallback;
    return {float(json_number(value[0])), float(json_number(value[1])), float(json_number(value[2]))};
}

glm::vec3 vec3_from_json(const json& value) { return vec3_from_json_or(value, glm::vec3(0.0f)); }

glm::dvec3 dvec3_from_json(const json& value) {
    if (!value.is_array() || value.size() != 3) return glm::dvec3(0.0);
    return {json_number(value[0]), json_number(value[1]), json_number(value[2])};
}

glm::mat4 mat4_from_json(const json& value) {
    glm::mat4 m(1.0f);
    if (!value.is_array() || value.size() != 16) return m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m[c][r] = float(json_number(value[size_t(c * 4 + r)]));
    return m;
}
