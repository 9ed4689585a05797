#include "tiler/manifest.h"

#include <cmath>

#include "platform/replace_file.h"
#include "tiler/events.h"

namespace tiler {

std::string bounds_json(const BoundingBox& b) {
    return "{\"min\":[" + format_float(b.min[0]) + "," + format_float(b.min[1]) + "," + format_float(b.min[2]) +
           "],\"max\":[" + format_float(b.max[0]) + "," + format_float(b.max[1]) + "," + format_float(b.max[2]) +
           "]}";
}

std::string manifest_text(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3],
                          bool z_up, bool colour, bool intensity, const SourceUnits* units) {
    std::string node_text;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TileNode& n = nodes[i];
        if (i) node_text += ",";
        node_text += "{\"id\":" + std::to_string(n.id) + ",\"parent\":" + std::to_string(n.parent) + ",\"children\":[";
        for (int o = 0; o < 8; ++o) {
            if (o) node_text += ",";
            node_text += std::to_string(n.children[static_cast<size_t>(o)]);
        }
        node_text += "],\"bounds\":" + bounds_json(n.bounds) + ",\"pointCount\":" + std::to_string(n.point_count) +
                     ",\"file\":\"" + json_escape(n.file) + "\"}";
    }
    std::string s = "{\"version\":1,\"format\":\"" + std::string(kTileFormat) + "\",";
    s += "\"bounds\":" + bounds_json(bounds) + ",";
    s += "\"origin\":[" + format_double(origin[0]) + "," + format_double(origin[1]) + "," + format_double(origin[2]) +
         "],";
    s += std::string("\"upAxis\":\"") + (z_up ? "z" : "y") + "\",";
    s += std::string("\"hasColour\":") + (colour ? "true" : "false") + ",";
    s += std::string("\"hasIntensity\":") + (intensity ? "true" : "false") + ",";
    if (units && units->converts()) {
        std::string parts;
        auto unit = [&](const char* key, const LengthUnit& u) {
            if (!u.stated) return;
            if (!parts.empty()) parts += ",";
            parts += std::string("\"") + key + "\":{\"name\":\"" + json_escape(u.name) +
                     "\",\"metres\":" + format_double(u.metres) + "}";
        };
        unit("horizontal", units->horizontal);
        unit("vertical", units->vertical);
        s += "\"sourceUnits\":{" + parts + "},";
    }
    s += "\"nodes\":[" + node_text + "]}";
    return s;
}

namespace {

bool box_finite(const BoundingBox& b) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(b.min[a]) || !std::isfinite(b.max[a])) return false;
    return true;
}

// JSON has no NaN or infinity: the number that would break the text, or
// empty when every number can be written.
std::string non_finite_number(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3]) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(origin[a])) return "the origin is " + format_double(origin[a]);
    if (!box_finite(bounds)) return "the bounds are " + bounds_json(bounds);
    for (const TileNode& n : nodes)
        if (!box_finite(n.bounds)) return "node " + std::to_string(n.id) + " has the bounds " + bounds_json(n.bounds);
    return {};
}

}  // namespace

bool write_manifest(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3], bool z_up,
                    bool colour, bool intensity, const std::filesystem::path& out_dir, std::string& error,
                    const SourceUnits* units) {
    if (const std::string bad = non_finite_number(nodes, bounds, origin); !bad.empty()) {
        error = "a number of the manifest is not finite (" + bad + ")";
        return false;
    }
    const std::string text = manifest_text(nodes, bounds, origin, z_up, colour, intensity, units);
    // Written under a temporary name, flushed to disk and renamed: a full
    // disk or a crash never leaves a short or empty manifest.json.
    ReplacingFile out;
    std::string why;
    if (!open_replacing_file(out, (out_dir / "manifest.json").string(), why)) {
        error = "cannot write manifest.json (" + why + ")";
        return false;
    }
    write_replacing_file(out, text.data(), text.size());
    if (!commit_replacing_file(out, why)) {
        error = why;
        return false;
    }
    return true;
}

}  // namespace tiler
