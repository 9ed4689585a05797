#pragma once
// The model the editing self-tests run on: a glTF file of boxes in nested
// groups, every leaf part with a mesh of its own (no mesh is used twice), in
// metres with Y up. Header-only.
//
//   Site
//     Bay                      group at the origin
//       Container              2.4 x 2.6 x 6 box
//       Aircraft               3 x 1 x 3 box
//       Fork_Lifter            1 x 2 x 1.5 box
//     Rack                     group at (0, 0, -6)
//       Shelf_A, Shelf_B, Shelf_C
//     Pump                     group at (6, 0, 3)
//       Pump_Motor             group
//         Rotor, Stator
//       Base_Plate
//
// `write_flat_fixture_gltf` writes the opposite case: one box part at the
// root and nothing else, so tests that need groups or several parts fail.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct FixtureBox {
    std::string name;
    float centre[3];
    float size[3];
};

struct FixtureGroup {
    std::string name;
    float translation[3];
    std::vector<FixtureBox> boxes;
    std::vector<FixtureGroup> groups;
};

namespace fixture_detail {

// Appends one box mesh (its own positions and indices) to the glTF document and
// its bytes to `bin`; returns the mesh index.
inline int add_box_mesh(nlohmann::json& doc, std::string& bin, const FixtureBox& box) {
    float corners[8][3];
    for (int i = 0; i < 8; ++i) {
        const float sign[3] = {(i & 1) ? .5f : -.5f, (i & 2) ? .5f : -.5f, (i & 4) ? .5f : -.5f};
        for (int a = 0; a < 3; ++a) corners[i][a] = box.centre[a] + sign[a] * box.size[a];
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

inline int add_group(nlohmann::json& doc, std::string& bin, const FixtureGroup& group) {
    nlohmann::json children = nlohmann::json::array();
    for (const FixtureBox& box : group.boxes) {
        const int mesh = add_box_mesh(doc, bin, box);
        children.push_back(doc["nodes"].size());
        doc["nodes"].push_back({{"name", box.name}, {"mesh", mesh}});
    }
    for (const FixtureGroup& sub : group.groups) children.push_back(add_group(doc, bin, sub));
    const int index = int(doc["nodes"].size());
    doc["nodes"].push_back({{"name", group.name},
                            {"translation", {group.translation[0], group.translation[1], group.translation[2]}},
                            {"children", children}});
    return index;
}

inline std::string write_gltf(const std::string& dir, const std::string& stem, const FixtureGroup& root) {
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}},
                          {"bufferViews", nlohmann::json::array()},
                          {"accessors", nlohmann::json::array()},
                          {"meshes", nlohmann::json::array()},
                          {"nodes", nlohmann::json::array()}};
    std::string bin;
    const int top = add_group(doc, bin, root);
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
    const FixtureGroup site{
        "Site",
        {0, 0, 0},
        {},
        {
            {"Bay",
             {0, 0, 0},
             {{"Container", {-4, 1.3f, 0}, {2.4f, 2.6f, 6}},
              {"Aircraft", {0, 0.5f, 0}, {3, 1, 3}},
              {"Fork_Lifter", {4, 1, 0}, {1, 2, 1.5f}}},
             {}},
            {"Rack",
             {0, 0, -6},
             {{"Shelf_A", {-2, 0.5f, 0}, {1.5f, 1, 0.8f}},
              {"Shelf_B", {0, 0.5f, 0}, {1.5f, 1, 0.8f}},
              {"Shelf_C", {2, 0.5f, 0}, {1.5f, 1, 0.8f}}},
             {}},
            {"Pump",
             {6, 0, 3},
             {{"Base_Plate", {0, 0.05f, 0}, {2, 0.1f, 1.2f}}},
             {{"Pump_Motor",
               {0, 0.1f, 0},
               {{"Rotor", {-0.4f, 0.4f, 0}, {0.6f, 0.6f, 0.6f}}, {"Stator", {0.4f, 0.4f, 0}, {0.8f, 0.8f, 0.8f}}},
               {}}}},
        }};
    return fixture_detail::write_gltf(dir, stem, site);
}

// Writes <dir>/<stem>.gltf with one box part at the root and returns its path.
inline std::string write_flat_fixture_gltf(const std::string& dir, const std::string& stem = "flat") {
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}},
                          {"bufferViews", nlohmann::json::array()},
                          {"accessors", nlohmann::json::array()},
                          {"meshes", nlohmann::json::array()},
                          {"nodes", nlohmann::json::array()}};
    std::string bin;
    const int mesh = fixture_detail::add_box_mesh(doc, bin, {"Block", {0, 0.5f, 0}, {1, 1, 1}});
    doc["nodes"].push_back({{"name", "Block"}, {"mesh", mesh}});
    doc["buffers"] = {{{"uri", stem + ".bin"}, {"byteLength", bin.size()}}};
    doc["scenes"] = {{{"nodes", {0}}}};
    doc["scene"] = 0;
    std::ofstream(dir + "/" + stem + ".bin", std::ios::binary) << bin;
    std::ofstream(dir + "/" + stem + ".gltf") << doc.dump();
    return dir + "/" + stem + ".gltf";
}
