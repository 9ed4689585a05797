#pragma once
// Vectors and matrices as JSON values, the one shape every section of a
// scene document (and the collaboration messages that reuse the sections)
// stores them in:
//   vec3 / dvec3  [x, y, z]
//   vec2          [x, y]
//   mat4          16 numbers, column by column (translation at 12, 13, 14)
//
// Readers take the value of a key even when the key is missing: anything but
// an array of exactly the right size (null, object, number, a short or long
// array) gives the default without complaint. A right-sized array with an
// element that is not a number or a boolean raises nlohmann::json's
// type_error ("type must be number, but is string"); the caller decides what
// a damaged section means.

#include <nlohmann/json.hpp>
#include <glm/glm.hpp>

nlohmann::json vec2_to_json(const glm::vec2& v);
nlohmann::json vec3_to_json(const glm::vec3& v);
nlohmann::json dvec3_to_json(const glm::dvec3& v);
nlohmann::json mat4_to_json(const glm::mat4& m);

// (0, 0) unless an array of exactly 2 elements.
glm::vec2 vec2_from_json_or(const nlohmann::json& value, const glm::vec2& fallback);
// (0, 0, 0) unless an array of exactly 3 elements.
glm::vec3 vec3_from_json(const nlohmann::json& value);
glm::vec3 vec3_from_json_or(const nlohmann::json& value, const glm::vec3& fallback);
glm::dvec3 dvec3_from_json(const nlohmann::json& value);
// The identity unless an array of exactly 16 elements.
glm::mat4 mat4_from_json(const nlohmann::json& value);

// One element as a number: a boolean is 0 or 1, integers and floating
// numbers convert; anything else raises the library's type_error.
double json_number(const nlohmann::json& element);

// The value of key in object, or null when object is not an object or lacks
// the key; never inserts. Lets readers pass a missing key to the readers above.
const nlohmann::json& json_member(const nlohmann::json& object, const char* key);
