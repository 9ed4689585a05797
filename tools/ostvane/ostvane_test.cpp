// Runs the ostvane program on fixtures written here (STEP made with
// OpenCASCADE, STL and OBJ as text) and reads its GLB back with our importer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

#include <nlohmann/json.hpp>

#include "import/gltf_import.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

// OpenCASCADE keeps session objects (STEP editors, driver tables, model
// statics) in globals it never frees; LeakSanitizer would report them on
// every run. Only leaks that pass through its libraries are silenced.
extern "C" const char* __lsan_default_suppressions() { return "leak:libTK\n"; }


namespace {

struct OstvaneRun {
    ChildResult child;
    std::vector<nlohmann::json> events;
};

OstvaneRun run_ostvane(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OSTVANE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    OstvaneRun r;
    r.child = run_child(argv, {}, 120.0);
    std::istringstream lines(r.child.out);
    std::string line;
    while (std::getline(lines, line)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // Standard output is protocol: every line must be one event object.
        EXPECT_TRUE(j.is_object() && j.contains("event")) << "not an event line: " << line;
        r.events.push_back(j);
    }
    return r;
}

std::string error_message(const OstvaneRun& r) {
    for (const auto& e : r.events)
        if (e.value("event", "") == "error") return e.value("message", "");
    return {};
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

// A STEP assembly "Fixture": a 10 x 20 x 30 mm red box "Plate" and two
// placed instances of one cylinder "Pin".
void write_step_assembly(const std::string& path, bool with_pins) {
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));  // keep the test log readable
    Handle(TDocStd_Document) doc;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());

    TDF_Label assembly = shapes->NewShape();
    TDataStd_Name::Set(assembly, "Fixture");
    TDF_Label plate = shapes->AddShape(BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape(), false);
    TDataStd_Name::Set(plate, "Plate");
    colours->SetColor(plate, Quantity_Color(1.0, 0.0, 0.0, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
    shapes->AddComponent(assembly, plate, TopLoc_Location());
    if (with_pins) {
        TDF_Label pin = shapes->AddShape(BRepPrimAPI_MakeCylinder(2.0, 8.0).Shape(), false);
        TDataStd_Name::Set(pin, "Pin");
        for (double x : {3.0, 7.0}) {
            gp_Trsf t;
            t.SetTranslation(gp_Vec(x, 5.0, 30.0));
            shapes->AddComponent(assembly, pin, TopLoc_Location(t));
        }
    }
    shapes->UpdateAssemblies();
    STEPCAFControl_Writer writer;
    writer.SetNameMode(true);
    writer.SetColorMode(true);
    ASSERT_TRUE(writer.Transfer(doc, STEPControl_AsIs));
    ASSERT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
    XCAFApp_Application::GetApplication()->Close(doc);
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

TEST_F(Ostvane, FailuresAreErrorEventsAndNonZeroExits) {
    std::ofstream(at("model.holvanic")) << "whatever is inside";
    std::ofstream(at("broken.step")) << "ISO-10303-21;\nthis is not really STEP\n";
    std::ofstream(at("notes.txt")) << "text";
    std::ofstream(at("empty.obj")) << "# nothing here\n";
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
