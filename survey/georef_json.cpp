/*
 * Turns the global georeference into JSON and back. Writing reads the globals directly, while
 * reading parses and checks the whole value into locals and assigns the globals only at the end,
 * so an exception on the way leaves the old state in place. Small helpers read the members and
 * name them in their errors; the enclosing levels put their own place in front as the exception
 * passes through.
 */
#include "survey/georef_json.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/json_members.h"
#include "survey/calibration.h"
#include "survey/coord_systems.h"

using nlohmann::json;
namespace jm = json_members;

namespace {

// JSON has no NaN or infinity, so such a value is written as 0, which read_doubles accepts again.
json doubles_json(const double* v, size_t n) {
    json a = json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(std::isfinite(v[i]) ? v[i] : 0.0);
    return a;
}

// n numbers under key into out; a missing key leaves out as it is.
void read_doubles(const json& object, const char* key, double* out, size_t n) {
    const json& v = jm::array_member(object, key);
    if (v.is_null()) return;
    if (v.size() != n) throw JsonMemberError(key, (std::to_string(n) + " numbers").c_str(), v);
    for (size_t i = 0; i < n; ++i) {
        const double d = jm::number_of(v[i], std::string(key) + "[" + std::to_string(i) + "]");
        if (!std::isfinite(d)) throw JsonMemberError(std::string(key) + "[" + std::to_string(i) + "]", "a finite number", v[i]);
        // Elements are stored as they are checked, so a bad one leaves those before it already in
        // out. The callers pass arrays inside local values, which the exception discards.
        out[i] = d;
    }
}

glm::vec3 read_vec3(const json& object, const char* key) {
    double d[3] = {0.0, 0.0, 0.0};
    read_doubles(object, key, d, 3);
    return glm::vec3(jm::to_float(d[0]), jm::to_float(d[1]), jm::to_float(d[2]));
}

json vec3_json(const glm::vec3& v) {
    const double d[3] = {double(v.x), double(v.y), double(v.z)};
    return doubles_json(d, 3);
}

// The member of an element, named with the element's place.
template <class F>
auto within(const std::string& place, F&& read) {
    try {
        // Calls nest, and each adds its prefix on the way out: weight becomes
        // controlPoints[2].weight and then geoAlign.controlPoints[2].weight.
        return read();
    } catch (const std::exception& e) {
        throw std::runtime_error(place + "." + e.what());
    }
}

json control_point_json(const ControlPoint& p) {
    return json{{"enabled", p.enabled},
                {"entered", doubles_json(p.entered, 3)},
                {"model", vec3_json(p.model)},
                {"projected", doubles_json(p.projected, 3)},
                {"weight", double(p.weight)}};
}

ControlPoint control_point_from_json(const json& e) {
    ControlPoint p;
    // The set flag is not part of the JSON; being listed is what makes a point set.
    p.set = true;
    p.model = read_vec3(e, "model");
    read_doubles(e, "entered", p.entered, 3);
    read_doubles(e, "projected", p.projected, 3);
    p.weight = jm::number(e, "weight", 1.0f);
    p.enabled = jm::boolean(e, "enabled", true);
    return p;
}

json geo_align_json(const AppliedGeoAlign& a) {
    json rotation = json::array();
    // glm indexes the column first, so element [c][r] lands at c * 3 + r. A quarter turn about z
    // is written as 0, 1, 0, -1, 0, 0, 0, 0, 1.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) rotation.push_back(double(a.fit.rotation[c][r]));
    json points = json::array();
    for (const ControlPoint& p : a.points) points.push_back(control_point_json(p));
    // The origin stays in double, as a float near 5000000 can only step by 0.5.
    const double origin[3] = {a.origin.x, a.origin.y, a.origin.z};
    return json{{"controlPoints", points},
                {"heightWeight", double(a.height_weight)},
                {"levelSolve", a.level_solve},
                {"origin", doubles_json(origin, 3)},
                {"rms", double(a.fit.rms)},
                {"rms3d", double(a.rms_3d)},
                {"rmsH", double(a.rms_h)},
                {"rmsXY", double(a.rms_xy)},
                {"rotation", rotation},
                {"scale", double(a.fit.scale)},
                {"translation", vec3_json(a.fit.translation)}};
}

AppliedGeoAlign geo_align_from_json(const json& g) {
    AppliedGeoAlign a;
    a.applied = true;
    // Neither flag is stored: the presence of geoAlign stands for both.
    a.fit.valid = true;
    a.fit.scale = jm::number(g, "scale", 1.0f);
    // The negated comparison also rejects NaN; the second test rejects infinity.
    if (!(a.fit.scale > 0.0f) || !std::isfinite(a.fit.scale))
        throw JsonMemberError("scale", "a finite positive number", jm::member(g, "scale"));
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    read_doubles(g, "rotation", rotation, 9);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) a.fit.rotation[c][r] = float(rotation[c * 3 + r]);
    a.fit.translation = read_vec3(g, "translation");
    a.fit.rms = jm::number(g, "rms", 0.0f);
    double origin[3] = {0.0, 0.0, 0.0};
    read_doubles(g, "origin", origin, 3);
    a.origin = glm::dvec3(origin[0], origin[1], origin[2]);
    a.height_weight = jm::number(g, "heightWeight", 1.0f);
    a.level_solve = jm::boolean(g, "levelSolve", false);
    a.rms_3d = jm::number(g, "rms3d", 0.0f);
    a.rms_xy = jm::number(g, "rmsXY", 0.0f);
    a.rms_h = jm::number(g, "rmsH", 0.0f);
    const json& list = jm::array_member(g, "controlPoints");
    if (list.is_array())
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string place = "controlPoints[" + std::to_string(i) + "]";
            if (!list[i].is_object()) throw JsonMemberError(place, "an object", list[i]);
            a.points.push_back(within(place, [&] { return control_point_from_json(list[i]); }));
        }
    return a;
}

}  // namespace

json georeference_to_json() {
    json g{{"coordSystem", coord_system}, {"georeferenced", georeferenced}, {"utmNorth", utm_north}, {"utmZone", utm_zone}};
    if (applied_geo_align.applied) g["geoAlign"] = geo_align_json(applied_geo_align);
    return g;
}

void georeference_from_json(const json& value) {
    const int32_t system = jm::integer<int32_t>(value, "coordSystem", 0);
    // The limit follows kCoordSystemCount, while the 6 in the message is fixed text to keep in
    // step with it.
    if (system < 0 || system >= kCoordSystemCount)
        throw JsonMemberError("coordSystem", "a coordinate system from 0 to 6", jm::member(value, "coordSystem"));
    const int32_t zone = jm::integer<int32_t>(value, "utmZone", 0);
    // 0 is accepted beside the real zones 1 to 60, as it is the value of a missing member.
    if (zone < 0 || zone > 60) throw JsonMemberError("utmZone", "a UTM zone from 0 to 60", jm::member(value, "utmZone"));
    const bool north = jm::boolean(value, "utmNorth", true);
    const bool on = jm::boolean(value, "georeferenced", false);
    const json& g = jm::object_member(value, "geoAlign");
    // A missing geoAlign gives a default value, so an earlier applied fit is cleared rather than
    // kept.
    AppliedGeoAlign applied = g.is_null() ? AppliedGeoAlign{} : within("geoAlign", [&] { return geo_align_from_json(g); });
    // From here on there are only assignments, so the five globals change together.
    coord_system = system;
    utm_zone = zone;
    utm_north = north;
    georeferenced = on;
    applied_geo_align = std::move(applied);
}
