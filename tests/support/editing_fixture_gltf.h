#pragma once
// The model the editing self-tests run on: a glTF file of boxes in nested
// groups, every leaf part with a mesh of its own (no mesh is used twice), in
// metres with Y up. Header-only.
//
//   Site                       (tree node indices in depth-first order)
//     Bay                      1, a group at the origin
//       Container              2, a 2.4 x 2.6 x 6 box
//       Aircraft               3, a 3 x 1 x 3 box
//       Fork_Lifter            4, a 1 x 2 x 1.5 box
//     Rack                     5, a group at (0, 0, -6)
//       Shelf_A, Shelf_B, Shelf_C   6, 7, 8
//     Pump                     9, a group at (6, 0, 3)
//       Base_Plate             10
//       Pump_Motor             11, a group
//         Rotor, Stator        12, 13
//     Crate_A                  14
//     Yard                     15, a group at (-6, 0, 6)
//       Bin_1 ... Bin_6        16 ... 21
//
// Parts sit at nodes 7, 14 and 21, so a test that picks parts at every
// seventh node finds three.
//
// `write_flat_fixture_gltf` writes the opposite case: one box part at the
// root and nothing else, so tests that need groups or several parts fail.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A box part (`group` false: `at` is its centre, `size` its size) or a
// group (`at` is its translation), children in file order.
struct FixtureNode {
    std::string name;
    bool group = false;
    float at[3] = {0, 0, 0};
    float size[3] = {1, 1, 1};
    std::vector<FixtureNode> children;
};

inline FixtureNode fixture_box(std::string name, float x, float y, float z, float sx, float sy, float sz) {
    return FixtureNode{std::move(name), false, {x, y, z}, {sx, sy, sz}, {}};
}

inline FixtureNode fixture_group(std::string name, float x, float y, float z, std::vector<FixtureNode> children) {
    return FixtureNode{std::move(name), true, {x, y, z}, {1, 1, 1}, std::move(children)};
}

namespace fixture_detail {

// Appends one box mesh (its own positions and indices) to the glTF document and
// its bytes to `bin`; returns the mesh index.
inline int add_box_mesh(nlohmann::json& doc, std::string& bin, const FixtureNode& box) {
    float corners[8][3];
    for (int i = 0; i < 8; ++i) {
        const float sign[3] = {(i & 1) ? .5f : -.5f, (i & 2) ? .5f : -.5f, (i & 4) ? .5f : -.5f};
        for (int a = 0; a < 3; ++a) corners[i][a] = box.at[a] + sign[a] * box.size[a];
    }
    // Corner i has x from bit 0, y from bit 1, z from bit 2; faces wind outwards.
    const uint16_t faces[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const size_t at = bin.size();
    bin.append(reinterpret_cast<const char*>(corners), sizeof corners);
    bin.append(reinterpret_cast<const char*>(faces), sizeof faces);
    const int view = int(doc["bufferViews"].size());
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", sizeof corners}});
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at + sizeof corners}, {"byteLength", sizeof faces}});
    const int accessor = int(doc["accessors"].size());
    doc["accessors"].push_back({{"bufferView", view},
                                {"componentType", 5126},
                                {"count", 8},
                                {"type", "VEC3"},
                                {"min", {corners[0][0], corners[0][1], corners[0][2]}},
                                {"max", {corners[7][0], corners[7][1], corners[7][2]}}});
    doc["accessors"].push_back({{"bufferView", view + 1}, {"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}});
    const int mesh = int(doc["meshes"].size());
    doc["meshes"].push_back(
        {{"name", box.name}, {"primitives", {{{"attributes", {{"POSITION", accessor}}}, {"indices", accessor + 1}}}}});
    return mesh;
}

// Appends the node and its subtree; returns the node's index in the file.
inline int add_node(nlohmann::json& doc, std::string& bin, const FixtureNode& node) {
    if (!node.group) {
        const int mesh = add_box_mesh(doc, bin, node);
        doc["nodes"].push_back({{"name", node.name}, {"mesh", mesh}});
        return int(doc["nodes"].size()) - 1;
    }
    nlohmann::json children = nlohmann::json::array();
    for (const FixtureNode& child : node.children) children.push_back(add_node(doc, bin, child));
    doc["nodes"].push_back(
        {{"name", node.name}, {"translation", {node.at[0], node.at[1], node.at[2]}}, {"children", children}});
    return int(doc["nodes"].size()) - 1;
}

inline std::string write_gltf(const std::string& dir, const std::string& stem, const FixtureNode& root) {
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}},
                          {"bufferViews", nlohmann::json::array()},
                          {"accessors", nlohmann::json::array()},
                          {"meshes", nlohmann::json::array()},
                          {"nodes", nlohmann::json::array()}};
    std::string bin;
    const int top = add_node(doc, bin, root);
    doc["buffers"] = {{{"uri", stem + ".bin"}, {"byteLength", bin.size()}}};
    doc["scenes"] = {{{"nodes", {top}}}};
    doc["scene"] = 0;
    std::ofstream(dir + "/" + stem + ".bin", std::ios::binary) << bin;
    std::ofstream(dir + "/" + stem + ".gltf") << doc.dump();
    return dir + "/" + stem + ".gltf";
}

}  // namespace fixture_detail

// Writes <dir>/<stem>.gltf and <dir>/<stem>.bin with the tree above and
// returns the .gltf path.
inline std::string write_editing_fixture_gltf(const std::string& dir, const std::string& stem = "plant") {
    std::vector<FixtureNode> bins;
    for (int i = 0; i < 6; ++i)
        bins.push_back(fixture_box("Bin_" + std::to_string(i + 1), float(i) * 0.8f, 0.3f, 0, 0.6f, 0.6f, 0.6f));
    const FixtureNode site = fixture_group(
        "Site", 0, 0, 0,
        {fixture_group("Bay", 0, 0, 0,
                       {fixture_box("Container", -4, 1.3f, 0, 2.4f, 2.6f, 6), fixture_box("Aircraft", 0, 0.5f, 0, 3, 1, 3),
                        fixture_box("Fork_Lifter", 4, 1, 0, 1, 2, 1.5f)}),
         fixture_group("Rack", 0, 0, -6,
                       {fixture_box("Shelf_A", -2, 0.5f, 0, 1.5f, 1, 0.8f), fixture_box("Shelf_B", 0, 0.5f, 0, 1.5f, 1, 0.8f),
                        fixture_box("Shelf_C", 2, 0.5f, 0, 1.5f, 1, 0.8f)}),
         fixture_group("Pump", 6, 0, 3,
                       {fixture_box("Base_Plate", 0, 0.05f, 0, 2, 0.1f, 1.2f),
                        fixture_group("Pump_Motor", 0, 0.1f, 0,
                                      {fixture_box("Rotor", -0.4f, 0.4f, 0, 0.6f, 0.6f, 0.6f),
                                       fixture_box("Stator", 0.4f, 0.4f, 0, 0.8f, 0.8f, 0.8f)})}),
         fixture_box("Crate_A", -7, 0.5f, -3, 1, 1, 1), fixture_group("Yard", -6, 0, 6, bins)});
    return fixture_detail::write_gltf(dir, stem, site);
}

// Writes <dir>/<stem>.gltf with one box part at the root and returns its path.
inline std::string write_flat_fixture_gltf(const std::string& dir, const std::string& stem = "flat") {
    return fixture_detail::write_gltf(dir, stem, fixture_box("Block", 0, 0.5f, 0, 1, 1, 1));
}
