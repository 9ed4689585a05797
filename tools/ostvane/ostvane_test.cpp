// Runs the ostvane program on fixtures written here (STEP made with
// OpenCASCADE, STL, OBJ and FBX written byte by byte) and reads its GLB back,
// with our importer and, for the placement, straight from the GLB's JSON.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include "import/gltf_import.h"
#include "tests/support/temp_dir.h"
#include "tools/ostvane/cad_fixtures.h"
#include "tools/ostvane/obj_scan.h"

namespace fs = std::filesystem;

// OpenCASCADE keeps session objects (STEP editors, driver tables, model
// statics) in globals it never frees; LeakSanitizer would report them on
// every run. Only leaks that pass through its libraries are silenced.
extern "C" const char* __lsan_default_suppressions() { return "leak:libTK\n"; }


namespace {

OstvaneRun run_ostvane(const std::vector<std::string>& args) {
    OstvaneRun r = run_ostvane_program(args);
    EXPECT_EQ(r.protocol_fault, "") << "standard output must hold only event lines";
    return r;
}

std::shared_ptr<MeshModel> read_glb(const std::string& path) {
    std::string error;
    auto model = import_gltf(path, error, nullptr);
    EXPECT_TRUE(model) << error;
    return model;
}

// The tree-node names of the model, in tree order.
std::vector<std::string> names(const MeshModel& m) {
    std::vector<std::string> out;
    for (const ModelTreeNode& n : m.tree) out.push_back(n.name);
    return out;
}

bool has_name(const MeshModel& m, const std::string& name) {
    auto all = names(m);
    return std::find(all.begin(), all.end(), name) != all.end();
}

uint64_t triangles_of_node_named(const MeshModel& m, const std::string& name) {
    for (const MeshNode& n : m.nodes) {
        if (m.tree[size_t(n.treeNode)].name != name) continue;
        uint64_t t = 0;
        for (int32_t p : m.groupPrimitives[size_t(n.group)]) t += m.primitives[size_t(p)].indices.size() / 3;
        return t;
    }
    return 0;
}

struct Bounds {
    glm::dvec3 min{std::numeric_limits<double>::infinity()};
    glm::dvec3 max{-std::numeric_limits<double>::infinity()};
};

// The world bounds of a GLB file in its own frame (glTF: +Y up), from its
// node transforms and the min and max of each POSITION accessor.
Bounds glb_bounds(const std::string& path) {
    Bounds b;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t json_length = 0;
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) {
        ADD_FAILURE() << path << " is not a GLB file";
        return b;
    }
    std::memcpy(&json_length, bytes.data() + 12, 4);
    const nlohmann::json doc = nlohmann::json::parse(bytes.substr(20, json_length));
    struct Visit {
        int node;
        glm::dmat4 parent;
    };
    std::vector<Visit> stack;
    for (int n : doc["scenes"][doc.value("scene", 0)]["nodes"]) stack.push_back({n, glm::dmat4(1.0)});
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const nlohmann::json& node = doc["nodes"][size_t(v.node)];
        glm::dmat4 local(1.0);
        if (node.contains("matrix")) {
            const std::vector<double> m = node["matrix"];
            local = glm::make_mat4(m.data());
        } else {
            const std::vector<double> t = node.value("translation", std::vector<double>{0, 0, 0});
            const std::vector<double> r = node.value("rotation", std::vector<double>{0, 0, 0, 1});
            const std::vector<double> s = node.value("scale", std::vector<double>{1, 1, 1});
            local = glm::translate(glm::dmat4(1.0), glm::dvec3(t[0], t[1], t[2])) *
                    glm::mat4_cast(glm::dquat(r[3], r[0], r[1], r[2])) *
                    glm::scale(glm::dmat4(1.0), glm::dvec3(s[0], s[1], s[2]));
        }
        const glm::dmat4 world = v.parent * local;
        if (node.contains("mesh")) {
            for (const nlohmann::json& prim : doc["meshes"][size_t(node["mesh"])]["primitives"]) {
                const nlohmann::json& acc = doc["accessors"][size_t(prim["attributes"]["POSITION"])];
                const std::vector<double> lo = acc["min"], hi = acc["max"];
                for (int c = 0; c < 8; ++c) {
                    const glm::dvec4 p(c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2], 1.0);
                    const glm::dvec3 w = glm::dvec3(world * p);
                    b.min = glm::min(b.min, w);
                    b.max = glm::max(b.max, w);
                }
            }
        }
        for (int c : node.value("children", std::vector<int>{})) stack.push_back({c, world});
    }
    return b;
}

class Ostvane : public ::testing::Test {
protected:
    TempDir tmp;
    std::string at(const std::string& name) const { return (tmp.path / name).string(); }
};

}  // namespace

TEST_F(Ostvane, StepAssemblyKeepsNamesColoursAndInstances) {
    write_step_assembly(at("fixture.step"), true);
    OstvaneRun r = run_ostvane({at("fixture.step"), "-o", at("fixture.glb")});
    ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().value("event", ""), "done");
    EXPECT_FALSE(fs::exists(at("fixture.glb.part")));

    auto model = read_glb(at("fixture.glb"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(has_name(*model, "Fixture")) << testing::PrintToString(names(*model));
    EXPECT_TRUE(has_name(*model, "Plate")) << testing::PrintToString(names(*model));
    EXPECT_TRUE(has_name(*model, "Pin")) << testing::PrintToString(names(*model));
    EXPECT_EQ(triangles_of_node_named(*model, "Plate"), 12u) << "a box meshes into 12 triangles";
    // Both placed pins arrive as their own nodes with the same geometry (the
    // glTF writer gives each instance its own mesh entry).
    size_t pins = 0;
    uint64_t pin_triangles = 0;
    for (const MeshNode& n : model->nodes) {
        if (model->tree[size_t(n.treeNode)].name != "Pin") continue;
        ++pins;
        uint64_t t = 0;
        for (int32_t p : model->groupPrimitives[size_t(n.group)]) t += model->primitives[size_t(p)].indices.size() / 3;
        if (pin_triangles) {
            EXPECT_EQ(t, pin_triangles);
        }
        pin_triangles = t;
        EXPECT_GT(t, 12u) << "a cylinder needs more triangles than a box";
    }
    EXPECT_EQ(pins, 2u);
    // The red of the plate survives as a material colour.
    bool red = false;
    for (const MeshMaterial& m : model->materials)
        red |= m.baseColor.r > 0.9f && m.baseColor.g < 0.1f && m.baseColor.b < 0.1f;
    EXPECT_TRUE(red);
}

TEST_F(Ostvane, StepBoxInMetresAndZUp) {
    write_step_assembly(at("box.STP"), false);
    OstvaneRun r = run_ostvane({at("box.STP"), "-o", at("box.glb")});
    ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
    auto model = read_glb(at("box.glb"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->triangleCount, 12u);
    // 10 x 20 x 30 mm, Z up in the file, comes back as metres with Z up.
    const glm::vec3 size = model->boundsMax - model->boundsMin;
    EXPECT_NEAR(size.x, 0.010f, 1e-6f);
    EXPECT_NEAR(size.y, 0.020f, 1e-6f);
    EXPECT_NEAR(size.z, 0.030f, 1e-6f);
}

TEST_F(Ostvane, StlAndObjThroughAssimp) {
    // A tetrahedron as ASCII STL.
    std::ofstream(at("part.stl")) << "solid wedge\n"
                                     "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n"
                                     "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\nendloop\nendfacet\n"
                                     "facet normal -1 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendloop\nendfacet\n"
                                     "facet normal 1 1 1\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nendloop\nendfacet\n"
                                     "endsolid wedge\n";
    OstvaneRun stl = run_ostvane({at("part.stl"), "-o", at("stl.glb")});
    ASSERT_EQ(stl.child.exit_code, 0) << stl.child.err;
    auto m = read_glb(at("stl.glb"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangleCount, 4u);
    EXPECT_TRUE(has_name(*m, "wedge")) << testing::PrintToString(names(*m));

    // Two named objects, one of them a quad that must be triangulated.
    std::ofstream(at("part.obj")) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 2\nv 1 0 2\nv 0 1 2\n"
                                     "o Bracket\nf 1 2 3 4\n"
                                     "o Pin\nf 5 6 7\n";
    OstvaneRun obj = run_ostvane({at("part.obj"), "-o", at("obj.glb")});
    ASSERT_EQ(obj.child.exit_code, 0) << obj.child.err;
    m = read_glb(at("obj.glb"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangleCount, 3u);
    EXPECT_EQ(triangles_of_node_named(*m, "Bracket"), 2u) << testing::PrintToString(names(*m));
    EXPECT_EQ(triangles_of_node_named(*m, "Pin"), 1u);
}

// A box of 20 x 30 x 106 mm, 106 mm tall: however each format writes it,
// the GLB holds it in metres with its height along +Y, and korvan (+Z up)
// shows it standing as in the file.
TEST_F(Ostvane, MeshFilesComeOutInMetresWithYUp) {
    // In glTF's frame, a Z-up box of 20 x 30 x 106 mm: +Y is the file's +Z,
    // +Z its -Y.
    const glm::dvec3 z_up_min(0, 0, -0.030), z_up_max(0.020, 0.106, 0);
    const glm::dvec3 y_up_max(0.020, 0.106, 0.030);
    FbxGlobals max_style;  // millimetres, Z up, front -Y (3ds Max)
    max_style.up_axis = 2;
    max_style.front_axis = 1;
    max_style.front_sign = -1;
    max_style.unit_scale_factor = 0.1;
    FbxGlobals inches;
    inches.unit_scale_factor = 2.54;
    FbxGlobals x_up;  // metres, +X up, right -Y, front +Z
    x_up.up_axis = 0;
    x_up.coord_axis = 1;
    x_up.coord_sign = -1;
    x_up.unit_scale_factor = 100;
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> write;
        glm::dvec3 min, max;
    };
    const Case cases[] = {
        {"STL text: millimetres, Z up", "box.stl",
         [](const std::string& p) { write_stl_ascii(p, "box", {20, 30, 106}); }, z_up_min, z_up_max},
        {"binary STL: millimetres, Z up", "binary.stl",
         [](const std::string& p) { write_stl_binary(p, {20, 30, 106}); }, z_up_min, z_up_max},
        {"OBJ that says nothing: metres, Y up", "plain.obj",
         [](const std::string& p) { write_obj_box(p, {"a box"}, {0.020, 0.106, 0.030}); }, {0, 0, 0}, y_up_max},
        {"OBJ that notes millimetres and Z up", "noted.obj",
         [](const std::string& p) { write_obj_box(p, {"File units = millimeters", "Up axis: Z"}, {20, 30, 106}); },
         z_up_min, z_up_max},
        {"OBJ that notes centimetres", "cm.obj",
         [](const std::string& p) { write_obj_box(p, {"Units: cm"}, {2, 10.6, 3}); }, {0, 0, 0}, y_up_max},
        {"FBX text in the default frame: centimetres, Y up", "cm.fbx",
         [](const std::string& p) { write_fbx_ascii(p, {2, 10.6, 3}, FbxGlobals{}); }, {0, 0, 0}, y_up_max},
        {"FBX text: millimetres, Z up", "max.fbx",
         [&](const std::string& p) { write_fbx_ascii(p, {20, 30, 106}, max_style); }, z_up_min, z_up_max},
        {"binary FBX: inches, Y up", "inches.fbx",
         [&](const std::string& p) { write_fbx_binary(p, {1, 4, 2}, inches); }, {0, 0, 0}, {0.0254, 0.1016, 0.0508}},
        {"binary FBX: metres, X up", "x_up.fbx",
         [&](const std::string& p) { write_fbx_binary(p, {0.106, 0.020, 0.030}, x_up); }, {-0.020, 0, 0},
         {0, 0.106, 0.030}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write(at(c.file));
        const std::string glb = at(std::string(c.file) + ".glb");
        OstvaneRun r = run_ostvane({at(c.file), "-o", glb});
        ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
        const Bounds b = glb_bounds(glb);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.min[k], c.min[k], 1e-6) << "axis " << k;
            EXPECT_NEAR(b.max[k], c.max[k], 1e-6) << "axis " << k;
        }
        auto model = read_glb(glb);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->triangleCount, 12u);
    }
    // korvan's importer turns glTF's +Y up into its own +Z up: the STL box
    // stands as it stood in the file, in metres.
    auto model = read_glb(at("box.stl.glb"));
    ASSERT_TRUE(model);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(model->boundsMin[k], 0.0f, 1e-6f) << "axis " << k;
        EXPECT_NEAR(model->boundsMax[k], glm::vec3(0.020f, 0.030f, 0.106f)[k], 1e-6f) << "axis " << k;
    }
}

TEST_F(Ostvane, ObjFaceOfManyCornersWithinTheLineBoundConverts) {
    // One polygon of 1,500 corners on a circle, written as "v/vt/vn":
    // about 12,000 characters on one line.
    std::string obj = "vt 0 0\nvn 0 0 1\n";
    const int corners = 1500;
    for (int i = 0; i < corners; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / corners;
        obj += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    }
    std::string face = "f";
    for (int i = 1; i <= corners; ++i) face += " " + std::to_string(i) + "/1/1";
    ASSERT_GT(face.size(), 10000u);
    ASSERT_LE(face.size(), kMaxObjLineLength);
    std::ofstream(at("disc.obj")) << obj << face << "\n";
    OstvaneRun r = run_ostvane({at("disc.obj"), "-o", at("disc.glb")});
    ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
    auto m = read_glb(at("disc.glb"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->triangleCount, uint64_t(corners - 2));
}

// Names in a file may hold bytes that are not UTF-8 (a damaged file, an old
// code page); the GLB's JSON must be UTF-8, so they come out mended.
TEST_F(Ostvane, NamesThatAreNotUtf8AreMended) {
    const std::string mended = "Bra\xEF\xBF\xBD" "cket";  // the stray byte becomes U+FFFD
    std::ofstream(at("latin1.obj")) << "mtllib latin1.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                       "o Bra\xFC" "cket\nusemtl St\xE4hl\nf 1 2 3\n";
    std::ofstream(at("latin1.mtl")) << "newmtl St\xE4hl\nKd 0.5 0.5 0.5\n";
    write_stl_ascii(at("latin1.stl"), "Bra\xFC" "cket", {1, 1, 1});
    for (const char* file : {"latin1.obj", "latin1.stl"}) {
        SCOPED_TRACE(file);
        const std::string glb = at(std::string(file) + ".glb");
        OstvaneRun r = run_ostvane({at(file), "-o", glb});
        ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
        auto m = read_glb(glb);
        ASSERT_TRUE(m);
        EXPECT_TRUE(has_name(*m, mended)) << testing::PrintToString(names(*m));
    }
}

// A damaged real ("1E4" for "0.") moves an edge's line far from the edge's
// vertices. The shape healing then divides by zero, and with floating-point
// traps off it loops for ever on the not-a-number result.
TEST_F(Ostvane, StepEdgeFarFromItsLineEndsTheRun) {
    write_step_assembly(at("assembly.step"), true);
    std::ifstream in(at("assembly.step"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    bool moved = false;
    for (size_t i = 0; i < lines.size() && !moved; ++i) {
        const size_t line_at = lines[i].find(" = LINE('',#");
        if (line_at == std::string::npos) continue;
        const size_t ref = line_at + 11;
        const std::string point = lines[i].substr(ref, lines[i].find(',', ref) - ref);
        for (std::string& p : lines)
            if (p == point + " = CARTESIAN_POINT('',(0.,20.,0.));") {
                p = point + " = CARTESIAN_POINT('',(1E4,20.,0.));";
                moved = true;
            }
    }
    ASSERT_TRUE(moved) << "the fixture has no line through (0, 20, 0) any more";
    std::ofstream out(at("far.step"));
    for (const std::string& line : lines) out << line << "\n";
    out.close();

    const OstvaneRun r = run_ostvane_program({at("far.step"), "-o", at("far.glb")}, 20.0);
    ASSERT_FALSE(r.child.timed_out) << "still converting after 20 s";
    // The translator drops the face it could not heal and converts the rest.
    ASSERT_EQ(r.child.exit_code, 0) << r.child.err;
    EXPECT_TRUE(read_glb(at("far.glb")));
}

TEST_F(Ostvane, FailuresAreErrorEventsAndNonZeroExits) {
    std::ofstream(at("model.holvanic")) << "whatever is inside";
    std::ofstream(at("broken.step")) << "ISO-10303-21;\nthis is not really STEP\n";
    std::ofstream(at("notes.txt")) << "text";
    std::ofstream(at("empty.obj")) << "# nothing here\n";
    // A face line of 20,000 digits on line 5 (the parser would need seconds
    // to minutes for it).
    std::ofstream(at("long.obj")) << "# one long line\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 " << std::string(20000, '3')
                                  << "\n";
    // A STEP box whose colour style lost one of its entities: the reader
    // follows the missing reference and faults inside the library.
    write_step_assembly(at("box.step"), false);
    {
        std::ifstream in(at("box.step"));
        std::ofstream out(at("lost_entity.step"));
        std::string line;
        while (std::getline(in, line))
            if (line.find("= FILL_AREA_STYLE_COLOUR(") == std::string::npos) out << line << "\n";
    }
    // The same box with 200,000 extra tokens in one point: read as it
    // stands, that took 20 GB and 24 s.
    {
        std::ifstream in(at("box.step"));
        std::ofstream out(at("huge_entity.step"));
        bool grown = false;
        for (std::string line; std::getline(in, line);) {
            const size_t point = line.find("= CARTESIAN_POINT('',(");
            if (!grown && point != std::string::npos) {
                std::string extra;
                for (int i = 0; i < 200000; ++i) extra += "0.,";
                line.insert(point + 22, extra);
                grown = true;
            }
            out << line << "\n";
        }
        ASSERT_TRUE(grown);
    }
    FbxGlobals two_on_one_axis;
    two_on_one_axis.front_axis = two_on_one_axis.up_axis;
    write_fbx_ascii(at("bad_axes.fbx"), {1, 1, 1}, two_on_one_axis);
    // A binary FBX whose first property has the type code 0xFF: the
    // library's message quotes that byte, and the event line must stay JSON.
    write_fbx_binary(at("bad_type.fbx"), {1, 1, 1}, FbxGlobals{});
    {
        std::ifstream in(at("bad_type.fbx"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t name = bytes.find("FBXHeaderVersion");
        ASSERT_NE(name, std::string::npos);
        bytes[name + 16] = '\xFF';
        std::ofstream(at("bad_type.fbx"), std::ios::binary) << bytes;
    }
    write_stl_ascii(at("infinite.stl"), "part", {1, 1, 1});
    {
        std::ifstream in(at("infinite.stl"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("vertex 0 0 0"), 12, "vertex 1e400 0 0");
        std::ofstream(at("infinite.stl")) << text;
    }
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message_part;
    };
    const Case cases[] = {
        {{at("model.holvanic"), "-o", at("out.glb")}, 3, "closed format"},
        {{at("broken.step"), "-o", at("out.glb")}, 1, "STEP file could not be read"},
        {{at("missing.stl"), "-o", at("out.glb")}, 1, "does not exist"},
        {{at("notes.txt"), "-o", at("out.glb")}, 3, "\".txt\""},
        {{at("empty.obj"), "-o", at("out.glb")}, 1, ""},
        {{at("long.obj"), "-o", at("out.glb")}, 1, "Line 5 of the OBJ file holds more than 16384 characters"},
        {{at("lost_entity.step"), "-o", at("out.glb")}, 1, "The STEP file is damaged"},
        {{at("huge_entity.step"), "-o", at("out.glb")}, 1, "of the STEP file holds more than 50000 parameters of one entity"},
        {{at("bad_axes.fbx"), "-o", at("out.glb")}, 1, "do not name three different axes"},
        {{at("infinite.stl"), "-o", at("out.glb")}, 1, "not finite"},
        {{at("bad_type.fbx"), "-o", at("out.glb")}, 1, "The file could not be read"},
        {{at("broken.step")}, 2, "-o"},
        {{at("broken.step"), "-o"}, 2, "-o"},
    };
    for (const Case& c : cases) {
        OstvaneRun r = run_ostvane(c.args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.child.exit_code, c.exit_code) << what << r.child.err;
        const std::string msg = error_message(r);
        EXPECT_FALSE(msg.empty()) << what;
        EXPECT_NE(msg.find(c.message_part), std::string::npos) << what << ": " << msg;
        EXPECT_NE(r.child.err.find("ostvane: " + msg), std::string::npos) << what;
        EXPECT_FALSE(fs::exists(at("out.glb"))) << what;
        EXPECT_FALSE(fs::exists(at("out.glb.part"))) << what;
    }
}
