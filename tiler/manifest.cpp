#include "tiler/manifest.h"

#include "tiler/events.h"
#include "tiler/file_io.h"

namespace tiler {

std::string bounds_json(const BoundingBox& b) {
    return "{\"min\":[" + format_float(b.min[0]) + "," + format_float(b.min[1]) + "," + format_float(b.min[2]) +
           "],\"max\":[" + format_float(b.max[0]) + "," + format_float(b.max[1]) + "," + format_float(b.max[2]) +
           "]}";
}

std::string manifest_text(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3],
                          bool z_up, bool colour, bool intensity) {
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
    s += "\"nodes\":[" + node_text + "]}";
    return s;
}

bool write_manifest(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3], bool z_up,
                    bool colour, bool intensity, const std::filesystem::path& out_dir, std::string& error) {
    const std::string text = manifest_text(nodes, bounds, origin, z_up, colour, intensity);
    OutFile out;
    if (!out.open(out_dir / "manifest.json")) {
        error = "cannot write manifest.json (" + out.error() + ")";
        return false;
    }
    out.write(text.data(), text.size());
    if (!out.close()) {
        error = out.error();
        return false;
    }
    return true;
}

}  // namespace tiler
