#pragma once
// Typed reads of members of JSON objects that arrive from files and peers.
// A missing (or null) member gives the fallback; a member of the wrong JSON
// type raises JsonMemberError naming the key and what was expected, so the
// caller of a whole reader decides what a damaged value means. Numbers are
// narrowed safely: floats clamp to the float range, integers to their type's
// range (fractions cut towards zero), so no value read here is undefined.
// Booleans also read as the numbers 0 and 1.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

class JsonMemberError : public std::runtime_error {
public:
    JsonMemberError(const std::string& key, const char* expected, const nlohmann::json& found)
        : std::runtime_error(key + ": expected " + expected + ", found " + kind_of(found)) {}

    static std::string kind_of(const nlohmann::json& v) {
        if (v.is_string()) return "text";
        if (v.is_boolean()) return "true or false";
        if (v.is_number()) return "a number";
        if (v.is_array()) return "a list";
        if (v.is_object()) return "an object";
        return "nothing";
    }
};

namespace json_members {

// The member, or null when object is no object or lacks key; never inserts.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

inline double number_of(const nlohmann::json& v, const std::string& key) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (!v.is_number()) throw JsonMemberError(key, "a number", v);
    return v.get<double>();
}

inline float to_float(double d) {
    if (std::isnan(d)) return 0.0f;
    const double m = double(std::numeric_limits<float>::max());
    return float(std::clamp(d, -m, m));
}

template <class Int>
Int to_integer(const nlohmann::json& v, const std::string& key) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u > uint64_t(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max() : Int(u);
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < int64_t(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
        if (i > 0 && uint64_t(i) > uint64_t(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
        return Int(i);
    }
    const double d = std::trunc(number_of(v, key));
    if (!(d >= double(std::numeric_limits<Int>::min()))) return std::numeric_limits<Int>::min();
    if (!(d <= double(std::numeric_limits<Int>::max()))) return std::numeric_limits<Int>::max();
    return Int(d);
}

inline bool boolean(const nlohmann::json& object, const char* key, bool fallback) {
    const nlohmann::json& v = member(object, key);
    if (v.is_null()) return fallback;
    if (!v.is_boolean()) throw JsonMemberError(key, "true or false", v);
    return v.get<bool>();
}

inline float number(const nlohmann::json& object, const char* key, float fallback) {
    const nlohmann::json& v = member(object, key);
    return v.is_null() ? fallback : to_float(number_of(v, key));
}

template <class Int>
Int integer(const nlohmann::json& object, const char* key, Int fallback) {
    const nlohmann::json& v = member(object, key);
    return v.is_null() ? fallback : to_integer<Int>(v, key);
}

inline std::string text(const nlohmann::json& object, const char* key, const std::string& fallback) {
    const nlohmann::json& v = member(object, key);
    if (v.is_null()) return fallback;
    if (!v.is_string()) throw JsonMemberError(key, "text", v);
    return v.get<std::string>();
}

// A member that must be an object when present; null when missing.
inline const nlohmann::json& object_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json& v = member(object, key);
    if (!v.is_null() && !v.is_object()) throw JsonMemberError(key, "an object", v);
    return v;
}

// A member that must be a list when present; null when missing.
inline const nlohmann::json& array_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json& v = member(object, key);
    if (!v.is_null() && !v.is_array()) throw JsonMemberError(key, "a list", v);
    return v;
}

// Three numbers from a list of exactly three; anything else gives fallback.
// With strict_elements a three-element list holding something that is not
// a number raises; without, it gives fallback too.
inline glm::vec3 vec3(const nlohmann::json& object, const char* key, glm::vec3 fallback, bool strict_elements) {
    const nlohmann::json& v = member(object, key);
    if (!v.is_array() || v.size() != 3) return fallback;
    glm::vec3 out;
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json& e = v[size_t(i)];
        if (!e.is_number()) {
            if (strict_elements) throw JsonMemberError(std::string(key) + "[" + std::to_string(i) + "]", "a number", e);
            return fallback;
        }
        out[i] = to_float(e.get<double>());
    }
    return out;
}

inline nlohmann::json vec3_json(const glm::vec3& v) { return nlohmann::json::array({double(v.x), double(v.y), double(v.z)}); }

}  // namespace json_members
