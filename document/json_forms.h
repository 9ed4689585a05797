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
// array) gives the default without complaint, and so does an array whose
// numbers are not finite once narrowed to float (1e308 read as a float). A
// right-sized array with an element that is not a number or a boolean raises
// DocumentValueError ("[1]: expected a number, found text"); the caller
// decides what a damaged section means.
//
// Typed reads of a document's values go through member_or and the *_member
// readers below, so that a wrongly typed value is reported as where it stands
// and what was expected ("camera.dist: expected a number, found text"), never
// as the JSON library's own text.

#include <exception>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <glm/glm.hpp>

// [SECTION] Wrongly typed values

// A value of the wrong JSON type in a document. where() is its place, keys
// joined by dots and list positions in brackets ("clouds[2].name").
class DocumentValueError : public std::exception {
public:
    DocumentValueError(std::string where, std::string expected, const nlohmann::json& found);
    // Puts the key or list position ("[2]") that holds the value in front.
    void within(const std::string& outer);
    const std::string& where() const { return where_; }
    // "<where>: expected <expected>, found <found>"
    const char* what() const noexcept override { return message_.c_str(); }

private:
    void compose();
    std::string where_, expected_, found_, message_;
};

// "[i]", the place of a list element for DocumentValueError::within.
std::string json_index(size_t i);

// Runs read(); a DocumentValueError it raises gets `outer` in front of its
// place, so nested readers name the whole path without passing it down.
template <class F>
decltype(auto) read_within(const std::string& outer, F&& read) {
    try {
        return read();
    } catch (DocumentValueError& e) {
        e.within(outer);
        throw;
    }
}

// The value of key in object, or null when object is not an object or lacks
// the key; never inserts. Lets readers pass a missing key to the readers above.
const nlohmann::json& json_member(const nlohmann::json& object, const char* key);

// What a member read expects, in words: "text", "true or false", "a number".
template <class T>
const char* json_expected_name() {
    if constexpr (std::is_same_v<T, std::string>) return "text";
    else if constexpr (std::is_same_v<T, bool>) return "true or false";
    else return "a number";
}

// The member under key, fallback when it is missing or null. A present value
// of another type raises DocumentValueError naming key: text takes only a
// string, bool only a boolean, numbers take a number or a boolean (0 or 1).
template <class T>
T member_or(const nlohmann::json& object, const char* key, T fallback) {
    const nlohmann::json& v = json_member(object, key);
    if (v.is_null()) return fallback;
    bool fits;
    if constexpr (std::is_same_v<T, std::string>) fits = v.is_string();
    else if constexpr (std::is_same_v<T, bool>) fits = v.is_boolean();
    else fits = v.is_number() || v.is_boolean();
    if (!fits) throw DocumentValueError(key, json_expected_name<T>(), v);
    // The library converts a boolean only to some number types; do it here
    // for all of them.
    if constexpr (!std::is_same_v<T, std::string> && !std::is_same_v<T, bool>)
        if (v.is_boolean()) return T(v.get<bool>() ? 1 : 0);
    return v.get<T>();
}

// The array or object under key; an empty one when the key is missing or
// null, DocumentValueError naming key for any other value.
const nlohmann::json& array_member(const nlohmann::json& object, const char* key);
const nlohmann::json& object_member(const nlohmann::json& object, const char* key);
// The same for a value that is not a member (a section, a list element);
// errors carry no place, for the caller to put in front.
const nlohmann::json& array_or_empty(const nlohmann::json& value);

// [SECTION] Vector and matrix forms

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

// The readers above on a member, an error naming key ("target[1]: ...").
glm::vec3 vec3_member(const nlohmann::json& object, const char* key);
glm::vec3 vec3_member_or(const nlohmann::json& object, const char* key, const glm::vec3& fallback);
glm::vec2 vec2_member_or(const nlohmann::json& object, const char* key, const glm::vec2& fallback);
glm::dvec3 dvec3_member(const nlohmann::json& object, const char* key);
glm::mat4 mat4_member(const nlohmann::json& object, const char* key);

// One element as a number: a boolean is 0 or 1, integers and floating
// numbers convert; anything else raises DocumentValueError (no place).
double json_number(const nlohmann::json& element);

// A float member: fallback when missing, null, or not finite once narrowed
// to float; wrongly typed values raise as member_or does.
float float_member_or(const nlohmann::json& object, const char* key, float fallback);

// [SECTION] Finite numbers only

// JSON has no form for NaN or infinity (the library writes null, which no
// reader takes), so a document holds finite numbers only. The writer passes
// values whose default is not zero through these, and everything else
// through replace_non_finite_numbers once the document is built. Each
// replaced value is logged as "[scene] <where> was not a finite number; saved
// as its default".
double finite_or(double v, double fallback, const char* where);
glm::vec3 finite_or(const glm::vec3& v, const glm::vec3& fallback, const char* where);
glm::vec2 finite_or(const glm::vec2& v, const glm::vec2& fallback, const char* where);

// Replaces every number in value that is not finite by its reader's default:
// an array of 2, 3 or 16 numbers as a whole by zeros (the identity for 16),
// any other number by 0. Logs each place; returns how many were replaced.
size_t replace_non_finite_numbers(nlohmann::json& value);
