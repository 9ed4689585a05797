#include "import/tile_reader.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <tbb/parallel_for_each.h>

#include "platform/inside_folder.h"
#include "platform/json_read.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A manifest's file name may only name something inside the tile directory.
bool confined_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
    const fs::path p(name);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const fs::path& part : p)
        if (part == "..") return false;
    return true;
}

uint32_t load_u32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

float load_f32(const unsigned char* p) { return std::bit_cast<float>(load_u32(p)); }

struct TileJob {
    const std::string& dir;
    const std::vector<ManifestNode>& nodes;
    PointSet& points;
    bool colour = false, intensity = false, turn = false;
    size_t record = 12;
    size_t selected = 0;
    std::atomic<bool> failed{false};
    std::atomic<size_t> finished{0};
    std::atomic<float>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

// One selected node: one read of the whole tile, then every chosen record is
// sampled from memory into the node's own range of the PointSet.
void read_tile_file(TileJob& job, int32_t index) {
    // A cancelled import skips the tiles not yet started, so closing the
    // window during a large read does not wait for all of them.
    if (job.cancel && job.cancel->load(std::memory_order_relaxed)) {
        job.failed = true;
        return;
    }
    const ManifestNode& node = job.nodes[size_t(index)];
    const size_t bytes = size_t(node.point_count) * job.record;  // checked against the file before
    std::vector<unsigned char> buffer(bytes);
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen((fs::path(job.dir) / node.file).c_str(), "rb"),
                                                          &std::fclose);
        if (!f || std::fread(buffer.data(), 1, bytes, f.get()) != bytes) {
            job.failed = true;
            return;
        }
    }
    for (uint64_t k = 0; k < node.take; ++k) {
        const uint64_t src = uint64_t((unsigned __int128)k * node.point_count / node.take);
        const size_t dst = size_t(node.offset + k);
        const unsigned char* r = buffer.data() + src * job.record;
        const float x = load_f32(r), y = load_f32(r + 4), z = load_f32(r + 8);
        job.points.positions[dst] = job.turn ? glm::vec3(x, -z, y) : glm::vec3(x, y, z);
        size_t at = 12;
        if (job.colour) {
            job.points.colors[dst] = load_u32(r + at) | 0xFF000000u;
            at += 4;
        }
        if (job.intensity) job.points.intensities[dst] = load_f32(r + at);
    }
    const size_t done = ++job.finished;
    if (job.progress) job.progress->store(float(done) / float(job.selected), std::memory_order_relaxed);
}

// Removes the points with a coordinate or an intensity that is not finite,
// keeping the order of the rest, and counts them in dropped_non_finite.
void drop_non_finite_points(PointSet& points) {
    const size_t n = points.positions.size();
    const bool colours = points.colors.size() == n, intensities = points.intensities.size() == n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 p = points.positions[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
            (intensities && !std::isfinite(points.intensities[i])))
            continue;
        if (kept != i) {
            points.positions[kept] = p;
            if (colours) points.colors[kept] = points.colors[i];
            if (intensities) points.intensities[kept] = points.intensities[i];
        }
        ++kept;
    }
    points.dropped_non_finite += n - kept;
    points.positions.resize(kept);
    if (colours) points.colors.resize(kept);
    if (intensities) points.intensities.resize(kept);
}

PointReadResult fail(std::string text) {
    PointReadResult r;
    r.error = std::move(text);
    return r;
}

}  // namespace

std::string converted_units_note(const json& root) {
    if (!root.is_object() || !root.contains("sourceUnits") || !root["sourceUnits"].is_object()) return {};
    std::vector<std::string> names;
    bool feet = false;
    for (const char* key : {"horizontal", "vertical"}) {
        const json& units = root["sourceUnits"];
        if (!units.contains(key) || !units[key].is_object()) continue;
        const json& u = units[key];
        const double metres = u.contains("metres") && u["metres"].is_number() ? u["metres"].get<double>() : 1.0;
        if (metres == 1.0) continue;
        std::string name = u.contains("name") && u["name"].is_string() ? u["name"].get<std::string>() : "";
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("foot") != std::string::npos || lower.find("feet") != std::string::npos || lower == "ft") {
            feet = true;
            continue;
        }
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string text = feet ? "feet" : "";
    for (const std::string& n : names) text += (text.empty() ? "" : " and ") + n;
    return text.empty() ? std::string() : text + " converted to metres";
}

namespace {

PointReadResult read_manifest(const std::string& dir, uint64_t budget, PointSet& points,
                              std::atomic<float>* progress, const std::atomic<bool>* cancel) {
    std::ifstream in(fs::path(dir) / "manifest.json", std::ios::binary);
    if (!in) return fail("missing manifest.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json root;
    std::string error;
    if (!read_json_text(text, "manifest.json", root, error)) {
        if (json_nesting_depth(text) > kJsonMaxDepth) return fail(error);
        return fail("unrecognised tile manifest");
    }
    if (root.value("format", std::string()) != "vardo-tiles-v1")
        return fail("unrecognised tile manifest");

    const bool colour = root.value("hasColour", false);
    const bool intensity = root.value("hasIntensity", false);
    const bool turn = root.value("upAxis", std::string("y")) == "y";
    if (root.is_object() && root.contains("origin") && root["origin"].is_array() && root["origin"].size() == 3)
        points.origin = glm::dvec3(root["origin"][0].get<double>(), root["origin"][1].get<double>(),
                                   root["origin"][2].get<double>());
    points.units_note = converted_units_note(root);
    const size_t record = 12 + (colour ? 4 : 0) + (intensity ? 4 : 0);

    std::vector<ManifestNode> nodes;
    const json empty = json::array();
    const json& listed = root.contains("nodes") ? root["nodes"] : empty;
    // Ids may leave gaps, but an id far beyond the number of nodes listed
    // would only make us allocate records for nothing.
    const uint64_t max_id = uint64_t(listed.size()) * 16 + 1024;
    for (const json& n : listed) {
        ManifestNode node;
        node.point_count = n.value("pointCount", uint64_t(0));
        node.file = n.value("file", std::string());
        if (n.contains("children"))
            for (const json& c : n["children"]) {
                const int64_t v = c.get<int64_t>();  // a string or an object throws the library's type error
                if (v < 0) continue;                 // -1: no child in that octant
                if (uint64_t(v) > max_id) return fail("tile manifest has a bad child link: " + std::to_string(v));
                node.children.push_back(int32_t(v));
            }
        const uint64_t id = n.value("id", uint64_t(nodes.size()));
        if (id > max_id) return fail("tile manifest node id out of range: " + std::to_string(id));
        if (!node.file.empty() && !confined_name(node.file))
            return fail("tile manifest names a file outside the tile directory: " + node.file);
        if (id >= nodes.size()) nodes.resize(size_t(id) + 1);
        nodes[size_t(id)] = std::move(node);
    }
    if (nodes.empty()) return fail("tile manifest has no nodes");
    // A node naming itself as its child, or a child beyond the last id, is a
    // damaged manifest, not a smaller cloud.
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int32_t c : nodes[i].children)
            if (size_t(c) == i || size_t(c) >= nodes.size())
                return fail("tile manifest has a bad child link: node " + std::to_string(i) + " lists " +
                            std::to_string(c));

    // Breadth-first levels from node 0; a node reached twice stays at the
    // level where it was first reached.
    std::vector<std::vector<int32_t>> levels;
    nodes[0].depth = 0;
    levels.push_back({0});
    while (true) {
        std::vector<int32_t> next;
        for (int32_t i : levels.back())
            for (int32_t c : nodes[size_t(i)].children)
                if (size_t(c) < nodes.size() && nodes[size_t(c)].depth == -1) {
                    nodes[size_t(c)].depth = int32_t(levels.size());
                    next.push_back(c);
                }
        if (next.empty()) break;
        levels.push_back(std::move(next));
    }

    uint64_t source = 0;
    for (const ManifestNode& n : nodes)
        if (__builtin_add_overflow(source, n.point_count, &source)) return fail("tile manifest point counts overflow");
    points.source_points = source;

    // A budget of 0 means no limit, as for every other point reader.
    if (budget == 0) budget = std::numeric_limits<uint64_t>::max();
    std::vector<int32_t> selection;
    uint64_t taken = 0;
    for (const std::vector<int32_t>& level : levels) {
        uint64_t total = 0;
        for (int32_t i : level) total += nodes[size_t(i)].point_count;  // bounded by the sum above
        if (total == 0) continue;
        if (budget <= taken) break;
        const uint64_t remaining = budget - taken;
        const double share = total <= remaining ? 1.0 : double(remaining) / double(total);
        for (int32_t i : level) {
            ManifestNode& n = nodes[size_t(i)];
            const uint64_t take =
                share >= 1.0 ? n.point_count
                             : std::min<uint64_t>(n.point_count, uint64_t(std::floor(double(n.point_count) * share)));
            if (take == 0) continue;
            n.take = take;
            n.offset = taken;
            taken += take;
            selection.push_back(i);
        }
        if (share < 1.0) break;
    }

    // Every chosen tile must really hold its count before the point lists are
    // sized, so a manifest that claims more than the files hold costs nothing.
    for (int32_t i : selection) {
        const ManifestNode& n = nodes[size_t(i)];
        // The name passed as text; a symbolic link in the folder must not
        // lead out of it either.
        if (!resolves_inside_folder(dir, fs::path(dir) / n.file))
            return fail("tile manifest names a file outside the tile directory: " + n.file);
        std::error_code ec;
        const uint64_t size = fs::file_size(fs::path(dir) / n.file, ec);
        uint64_t need = 0;
        if (ec || __builtin_mul_overflow(n.point_count, uint64_t(record), &need) || size < need ||
            need > uint64_t(std::numeric_limits<size_t>::max()))
            return fail("a tile file is missing or truncated");
    }

    points.positions.assign(size_t(taken), glm::vec3(0.0f));
    if (colour) points.colors.assign(size_t(taken), 0u);
    if (intensity) points.intensities.assign(size_t(taken), 0.0f);
    TileJob job{dir, nodes, points};
    job.colour = colour;
    job.intensity = intensity;
    job.turn = turn;
    job.record = record;
    job.selected = selection.size();
    job.progress = progress;
    job.cancel = cancel;
    tbb::parallel_for_each(selection.begin(), selection.end(), [&](int32_t i) { read_tile_file(job, i); });
    if (cancel && cancel->load()) return fail("Cancelled");
    if (job.failed) return fail("a tile file is missing or truncated");
    drop_non_finite_points(points);
    PointReadResult ok;
    ok.ok = true;
    return ok;
}

}  // namespace

PointReadResult read_tile_manifest(const std::string& dir, uint64_t budget, PointSet& points,
                                   std::atomic<float>* progress, const std::atomic<bool>* cancel) {
    try {
        return read_manifest(dir, budget, points, progress, cancel);
    } catch (const json::exception& e) {
        // A member of the wrong type: the JSON library's own text says which.
        return fail(e.what());
    }
}
