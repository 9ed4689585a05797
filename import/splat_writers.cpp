#include "import/splat_writers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "import/ply_file.h"
#include "platform/replace_file.h"
#include "platform/log.h"
#include "scene/sh_rotation.h"

namespace {

// printf into a string of whatever length the text needs.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

void put_float(unsigned char* row, size_t offset, float v) { std::memcpy(row + offset, &v, 4); }
void put_double(unsigned char* row, size_t offset, double v) { std::memcpy(row + offset, &v, 8); }

float opacity_logit(float opacity) {
    constexpr float kTop = 0.99999988f;  // the largest float below 1 but one
    float a = opacity < kTop ? opacity : kTop;  // NaN does not compare below: kTop
    a = std::max(a, 1e-7f);
    return std::log(a / (1.0f - a));
}

bool masked(const PointMask& mask, bool use, size_t i) { return use && mask.test(i); }

constexpr uint64_t kMaxItems = uint64_t(std::numeric_limits<int32_t>::max());

}  // namespace

uint8_t dc_to_byte(float f_dc) {
    float v = f_dc * 0.2820948f + 0.5f;
    v = v < 0.0f ? 0.0f : std::min(v, 1.0f);
    return uint8_t(std::trunc(v * 255.0f + 0.5f));
}

namespace {

// The splat PLY of set without its masked splats; false, with the reason
// logged, when it cannot be formed.
bool splat_ply_file(const SplatSet& set, const PointMask& mask, const glm::dvec3& origin, PlyFile& ply,
                    uint64_t& count) {
    // SH only when the blocks really pair up with the splats.
    const bool sh = !set.sh.empty() && set.sh.size() == set.splats.size() && set.shDegree >= 1 && set.shDegree <= 3;
    const int m = sh ? (set.shDegree + 1) * (set.shDegree + 1) - 1 : 0;
    const int k_rest = 3 * m;
    const bool use_mask = !mask.empty();
    count = 0;
    for (size_t i = 0; i < set.splats.size(); ++i) count += !masked(mask, use_mask, i);
    if (count > kMaxItems) {
        log_error("save_ply error: " + std::to_string(count) + " splats are more than one file can hold");
        return false;
    }

    ply.format = PlyFormat::BinaryLittleEndian;
    if (origin != glm::dvec3(0.0))
        ply.comments.push_back(format_text("tarnwick_origin %.6f %.6f %.6f", origin.x, origin.y, origin.z));
    PlyElement vertex;
    vertex.name = "vertex";
    for (const char* p : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2"}) add_ply_property(vertex, p, PlyType::Float32);
    for (int k = 0; k < k_rest; ++k) add_ply_property(vertex, "f_rest_" + std::to_string(k), PlyType::Float32);
    for (const char* p : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        add_ply_property(vertex, p, PlyType::Float32);
    try {
        resize_ply_rows(vertex, count);
    } catch (const std::exception& e) {
        log_error(std::string("save_ply error: ") + e.what());
        return false;
    }
    size_t row_index = 0;
    for (size_t i = 0; i < set.splats.size(); ++i) {
        if (masked(mask, use_mask, i)) continue;
        const SplatRecord& s = set.splats[i];
        unsigned char* row = vertex.rows.data() + row_index++ * vertex.stride;
        size_t at = 0;
        auto put = [&](float v) {
            put_float(row, at, v);
            at += 4;
        };
        put(s.position.x), put(s.position.y), put(s.position.z);
        put(s.color.x), put(s.color.y), put(s.color.z);
        for (int c = 0; c < 3 && sh; ++c)
            for (int k = 0; k < m; ++k) put(sh_half_to_float(set.sh[i], k, c));
        put(opacity_logit(s.opacity));
        for (int a = 0; a < 3; ++a) put(std::log(std::max(s.scale[a], 1e-10f)));
        put(s.rotation.w), put(s.rotation.x), put(s.rotation.y), put(s.rotation.z);
    }
    ply.elements.push_back(std::move(vertex));
    return true;
}

}  // namespace

int32_t save_ply(const std::string& path, const SplatSet& set, const PointMask& mask, const glm::dvec3& origin) {
    PlyFile ply;
    uint64_t count = 0;
    if (!splat_ply_file(set, mask, origin, ply, count)) return -1;
    std::string error;
    if (!write_ply(path, ply, PlyFormat::BinaryLittleEndian, error)) {
        log_error("save_ply error: " + error);
        return -1;
    }
    log_line("Exported " + std::to_string(count) + " splats to: " + path);
    return int32_t(count);
}

int32_t save_ply_into(ReplacingFile& out, const SplatSet& set, const PointMask& mask, const glm::dvec3& origin) {
    PlyFile ply;
    uint64_t count = 0;
    if (!splat_ply_file(set, mask, origin, ply, count)) return -1;
    std::string error;
    if (!write_ply_into(out, ply, PlyFormat::BinaryLittleEndian, error) || !finish_replacing_file(out, error)) {
        log_error("save_ply error: " + error);
        return -1;
    }
    log_line("Exported " + std::to_string(count) + " splats to: " + out.target);
    return int32_t(count);
}

int32_t save_ply_points(const std::string& path, const std::vector<SplatRecord>& splats, const PointMask& mask,
                        float scale, const glm::dvec3& origin, std::atomic<uint64_t>* made) {
    const bool use_mask = mask.size() == splats.size();
    uint64_t count = 0;
    for (size_t i = 0; i < splats.size(); ++i) count += !masked(mask, use_mask, i);
    if (count > kMaxItems) {
        log_error("save_ply_points error: " + std::to_string(count) + " points are more than one file can hold");
        return -1;
    }
    const bool as_float = origin == glm::dvec3(0.0);
    const PlyType coord = as_float ? PlyType::Float32 : PlyType::Float64;
    PlyFile ply;
    PlyElement vertex;
    vertex.name = "vertex";
    for (const char* p : {"x", "y", "z"}) add_ply_property(vertex, p, coord);
    for (const char* p : {"red", "green", "blue"}) add_ply_property(vertex, p, PlyType::UInt8);
    try {
        resize_ply_rows(vertex, count);
    } catch (const std::exception& e) {
        log_error(std::string("save_ply_points error: ") + e.what());
        return -1;
    }
    const size_t cw = as_float ? 4 : 8;
    size_t row_index = 0;
    for (size_t i = 0; i < splats.size(); ++i) {
        if (masked(mask, use_mask, i)) continue;
        const SplatRecord& s = splats[i];
        unsigned char* row = vertex.rows.data() + row_index++ * vertex.stride;
        for (int a = 0; a < 3; ++a) {
            const double v = double(s.position[a]) * double(scale) + origin[a];
            if (as_float) put_float(row, size_t(a) * cw, float(v));
            else put_double(row, size_t(a) * cw, v);
        }
        for (int c = 0; c < 3; ++c) row[3 * cw + size_t(c)] = dc_to_byte(s.color[c]);
        if (made && (row_index & 0xFFFF) == 0) made->store(row_index);
    }
    ply.elements.push_back(std::move(vertex));
    std::string error;
    if (!write_ply(path, ply, PlyFormat::BinaryLittleEndian, error)) {
        log_error("save_ply_points error: " + error);
        return -1;
    }
    if (made) made->store(count);
    log_line("Exported " + std::to_string(count) + " points to PLY: " + path);
    return int32_t(count);
}

int32_t save_pts(const std::string& path, const std::vector<SplatRecord>& splats, const PointMask& mask, float scale,
                 const glm::dvec3& origin, std::atomic<uint64_t>* made) {
    const bool use_mask = mask.size() == splats.size();
    uint64_t count = 0;
    for (size_t i = 0; i < splats.size(); ++i) count += !masked(mask, use_mask, i);
    if (count > kMaxItems) {
        log_error("save_pts: " + std::to_string(count) + " points are more than one file can hold: " + path);
        return -1;
    }
    ReplacingFile out;
    std::string error;
    if (!open_replacing_file(out, path, error)) {
        log_error("save_pts: cannot open " + path);
        log_error("  " + error);
        return -1;
    }
    std::string text = format_text("%zu\n", size_t(count));
    uint64_t written = 0;
    for (size_t i = 0; i < splats.size(); ++i) {
        if (masked(mask, use_mask, i)) continue;
        if (made && (++written & 0xFFFF) == 0) made->store(written);
        const SplatRecord& s = splats[i];
        const int r = dc_to_byte(s.color.x), g = dc_to_byte(s.color.y), b = dc_to_byte(s.color.z);
        const int intensity = int(std::trunc(0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b)));
        // The line grows with the numbers: a huge coordinate is written whole.
        text += format_text("%.4f %.4f %.4f %d %d %d %d\n", double(s.position.x) * double(scale) + origin.x,
                            double(s.position.y) * double(scale) + origin.y,
                            double(s.position.z) * double(scale) + origin.z, intensity, r, g, b);
        if (text.size() >= (1u << 20)) {
            write_replacing_file(out, text.data(), text.size());
            text.clear();
        }
    }
    write_replacing_file(out, text.data(), text.size());
    if (!commit_replacing_file(out, error)) {
        log_error("save_pts: write error on " + path);
        log_error("  " + error);
        return -1;
    }
    if (made) made->store(count);
    log_line("Exported " + std::to_string(count) + " points to PTS: " + path);
    return int32_t(count);
}
