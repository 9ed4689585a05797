/*
 * Builds one cube mesh in memory and points each part's node at it, so the .bin stays at 168 bytes
 * (96 of positions, 72 of indices) however many parts there are. The bytes are put together first
 * because the JSON records their length.
 */
#pragma once
// Test models: a glTF file of unit cubes, one named root node per part at its
// own translation, beside its .bin file. Header-only.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The translation is also the cube's centre: x = 2 spans 1.5 to 2.5.
struct CubePart {
    std::string name;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Writes <dir>/<stem>.gltf and <dir>/<stem>.bin and returns the .gltf path.
inline std::string write_cube_parts_gltf(const std::string& dir, const std::string& stem,
                                         const std::vector<CubePart>& parts) {
    using nlohmann::json;
    const float corners[8][3] = {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f},
                                 {-.5f, -.5f, .5f},  {.5f, -.5f, .5f},  {.5f, .5f, .5f},  {-.5f, .5f, .5f}};
    // Two triangles per face, counter-clockwise seen from outside, which glTF takes as the front.
    const uint16_t faces[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    std::string bin(reinterpret_cast<const char*>(corners), sizeof corners);
    bin.append(reinterpret_cast<const char*>(faces), sizeof faces);
    // The accessors must stay in step with the arrays above: 5126 is float, 5123 is uint16_t, and
    // min and max are the corners' bounds.
    json doc = {{"asset", {{"version", "2.0"}}},
                {"buffers", {{{"uri", stem + ".bin"}, {"byteLength", bin.size()}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", sizeof corners}},
                  {{"buffer", 0}, {"byteOffset", sizeof corners}, {"byteLength", sizeof faces}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                   {"min", {-.5, -.5, -.5}}, {"max", {.5, .5, .5}}},
                  {{"bufferView", 1}, {"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}}}},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}}};
    json roots = json::array();
    for (size_t i = 0; i < parts.size(); ++i) {
        doc["nodes"].push_back(
            {{"name", parts[i].name}, {"mesh", 0}, {"translation", {parts[i].x, parts[i].y, parts[i].z}}});
        // Nodes are added in the order of parts, so part i is node i.
        roots.push_back(i);
    }
    doc["scenes"] = {{{"nodes", roots}}};
    doc["scene"] = 0;
    // Each temporary stream closes at the end of its statement, so both files are flushed before
    // the path is returned.
    std::ofstream(dir + "/" + stem + ".bin", std::ios::binary) << bin;
    std::ofstream(dir + "/" + stem + ".gltf") << doc.dump();
    return dir + "/" + stem + ".gltf";
}
