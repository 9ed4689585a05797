#include "survey/gravity_plane.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "render/gravity_pass.h"
#include "platform/json_read.h"


namespace {

using nlohmann::json;

// A JSON number or boolean as a float; throws on anything else.
float number_of(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    if (!v.is_number()) throw std::runtime_error("not a number");
    return v.get<float>();
}

int32_t integer_of(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (!v.is_number()) throw std::runtime_error("not a number");
    return v.get<int32_t>();
}

glm::vec3 vec3_of(const json& v) {
    if (!v.is_array() || v.size() < 3) throw std::runtime_error("not a 3-vector");
    return glm::vec3(number_of(v[0]), number_of(v[1]), number_of(v[2]));
}

std::string text_of(const json& v, size_t limit) {
    if (!v.is_string()) throw std::runtime_error("not a string");
    std::string s = v.get<std::string>();
    if (s.size() > limit) s.resize(limit);
    return s;
}

float optional_number(const json& obj, const char* key, float fallback) {
    return obj.contains(key) ? number_of(obj.at(key)) : fallback;
}
int32_t optional_integer(const json& obj, const char* key, int32_t fallback) {
    return obj.contains(key) ? integer_of(obj.at(key)) : fallback;
}
std::string optional_text(const json& obj, const char* key, size_t limit, const char* fallback) {
    return obj.contains(key) ? text_of(obj.at(key), limit) : std::string(fallback);
}

void append_vectors(const json& list, std::vector<glm::vec3>& out) {
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const json& v : list) out.push_back(vec3_of(v));
}

void read_seabed(const json& root, GravityPlaneState& g) {
    const json& est = root.at("seabed_estimate");
    if (!est.is_object()) throw std::runtime_error("seabed_estimate");
    const glm::vec3 n = vec3_of(est.at("normal"));
    const glm::vec3 p = vec3_of(est.at("plane_point"));
    g.normal = g.file_normal = n;
    g.plane_point = p;
    g.tilt_deg = optional_number(root, "tilt_deg", 0.0f);
    g.azimuth_deg = optional_number(root, "azimuth_deg", 0.0f);
    g.seabed_fit = optional_number(est, "confidence", 0.0f);
    g.residual = optional_number(est, "residual_error", 0.0f);
    g.inliers = optional_integer(est, "num_inliers", 0);
    g.total = optional_integer(est, "num_total", 0);
    g.source = optional_text(root, "estimation_source", 63, "unknown");
    g.confidence_score = 0.0f;
    g.confidence_level = "---";
    if (root.contains("confidence")) {
        const json& c = root.at("confidence");
        if (!c.is_object()) throw std::runtime_error("confidence");
        g.confidence_score = optional_number(c, "score", 0.0f);
        g.confidence_level = optional_text(c, "level", 15, "---");
    }
}

void read_camera_pose_form(const json& root, GravityPlaneState& g) {
    const json& tp = root.at("tilt_pose");
    if (!tp.is_object()) throw std::runtime_error("tilt_pose");
    const glm::vec3 n = vec3_of(tp.at("seabed_normal"));
    g.normal = g.file_normal = n;
    g.plane_point = glm::vec3(0.0f);
    g.total = optional_integer(tp, "num_cameras_used", 0);
    g.source = optional_text(tp, "estimation_method", 63, "unknown");
    g.azimuth_deg = g.seabed_fit = g.residual = 0.0f;
    g.inliers = 0;
    g.confidence_score = 0.0f;
    g.confidence_level = "---";
    const float len = glm::length(n);
    const float ny = len > 0.0f ? n.y / len : 0.0f;
    g.tilt_deg = std::acos(std::clamp(ny, -1.0f, 1.0f)) * 57.29578f;
    if (root.contains("camera_poses")) {
        const json& cp = root.at("camera_poses");
        if (!cp.is_object()) throw std::runtime_error("camera_poses");
        append_vectors(cp.at("camera_centers"), g.camera_centres);
        if (cp.contains("up_vectors")) append_vectors(cp.at("up_vectors"), g.camera_ups);
        if (cp.contains("right_vectors")) append_vectors(cp.at("right_vectors"), g.camera_rights);
    }
}

}  // namespace

bool parse_gravity_plane_json(const std::string& path, GravityPlaneState& g) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    try {
        json root;
        std::string error;
        if (!read_json_text(text.str(), path, root, error) || !root.is_object()) return false;
        g.camera_centres.clear();
        g.camera_ups.clear();
        g.camera_rights.clear();
        if (root.contains("tilt_pose"))
            read_camera_pose_form(root, g);
        else
            read_seabed(root, g);
    } catch (const std::exception&) {
        return false;
    }
    const size_t cut = path.find_last_of("/\\");
    g.file_name = cut == std::string::npos ? path : path.substr(cut + 1);
    g.loaded = true;
    g.height_offset = 0.0f;
    return true;
}

bool read_gravity_plane_json(const std::string& path) {
    GravityPlaneState fresh = gravity_plane;
    if (!parse_gravity_plane_json(path, fresh)) return false;
    gravity_plane = std::move(fresh);
    return true;
}

glm::vec3 gravity_normal_rotated_90(const glm::vec3& normal) {
    if (glm::length(normal) <= 0.0f) return normal;
    const glm::vec3 n = glm::normalize(normal);
    const glm::vec3 a = std::fabs(n.y) >= 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 c = glm::normalize(glm::cross(n, a));
    const glm::vec3 b = glm::normalize(glm::cross(n, c));
    return glm::vec3(glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), b) * glm::vec4(n, 0.0f));
}

glm::vec3 gravity_plane_unit_normal() {
    const float len = glm::length(gravity_plane.normal);
    return len > 0.0f ? gravity_plane.normal / len : glm::vec3(0, 0, 1);
}

glm::vec3 gravity_plane_point() {
    return gravity_plane.plane_point + gravity_plane.normal * gravity_plane.height_offset;
}

void clear_gravity_plane() {
    gravity_plane.loaded = false;
    gravity_plane.file_name.clear();
    gravity_plane.camera_centres.clear();
    gravity_plane.camera_ups.clear();
    gravity_plane.camera_rights.clear();
    gravity_plane.show_camera_poses = false;
}

void fill_gravity_pass_inputs(GravityPassInputs& in) {
    const GravityPlaneState& g = gravity_plane;
    in.plane_shown = g.loaded;
    in.point = gravity_plane_point();
    in.normal = gravity_plane_unit_normal();
    in.poses_shown = g.loaded && g.show_camera_poses && !g.camera_centres.empty();
    if (in.poses_shown) {
        in.camera_centres = g.camera_centres;
        in.camera_ups = g.camera_ups;
        in.camera_rights = g.camera_rights;
    } else {
        in.camera_centres.clear();
        in.camera_ups.clear();
        in.camera_rights.clear();
    }
}
