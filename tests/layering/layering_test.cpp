#include "tests/layering/layering.h"

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using layering::Library;

// A small layered tree: platform <- scene <- render <- shell_ui (app/ui/) <- app.
struct Tree {
    std::vector<Library> libraries;
    std::map<std::string, std::string> files;  // relative to /src

    Library& library(const std::string& name) {
        for (Library& l : libraries)
            if (l.name == name) return l;
        throw std::logic_error("no library " + name);
    }
};

Tree clean_tree() {
    Tree t;
    t.libraries = {
        {"platform", false, "/src/platform", {"log.cpp"}, {"glfw", "Threads::Threads"}},
        {"scene", false, "/src/scene", {"scene.cpp"}, {"platform", "glm::glm"}},
        {"render", false, "/src/render", {"/src/render/render.cpp"}, {"scene", "platform", "glfw"}},
        {"shell_ui", false, "/src/app/ui", {"panel.cpp"}, {"render", "PkgConfig::IMGUI"}},
        {"app", false, "/src/app", {"main_loop.cpp"}, {"shell_ui"}},
        {"test_support", true, "/src/tests", {"support/gl_window.cpp"}, {"render", "app"}},
    };
    t.files = {
        {"platform/log.h", "#pragma once\n"},
        {"platform/log.cpp", "#include \"platform/log.h\"\n"},
        {"scene/scene.h", "#pragma once\n#include <glm/glm.hpp>\n"},
        {"scene/scene.cpp", "#include \"scene/scene.h\"\n#include \"platform/log.h\"\n"},
        {"scene/CMakeLists.txt", "korvan_library(scene\n  SOURCES scene.cpp\n  LIBS platform glm::glm)\n"},
        {"render/render.h", "#pragma once\n#include \"scene/scene.h\"\n"},
        {"render/render.cpp", "#include \"render/render.h\"\n  #  include \"platform/log.h\"\n"},
        {"render/CMakeLists.txt",
         "# render draws what scene holds; it links nothing of app\n"
         "korvan_library(render\n"
         "  SOURCES render.cpp\n"
         "  LIBS scene platform glfw)\n"
         "korvan_test(render_tests SOURCES render_test.cpp LIBS render app)\n"
         "target_link_libraries(render PUBLIC app)\n"},
        {"app/ui/panel.h", "#pragma once\n"},
        {"app/ui/panel.cpp", "#include \"app/ui/panel.h\"\n#include \"render/render.h\"\n#include <imgui.h>\n"},
        {"app/main_loop.cpp", "#include \"app/ui/panel.h\"\n"},
        {"tests/support/gl_window.h", "#pragma once\n#include \"app/ui/panel.h\"\n"},
        {"tests/support/gl_window.cpp", "#include \"tests/support/gl_window.h\"\n"},
        {"tests/support/headless_ui.h", "#pragma once\n#include <imgui.h>\n"},
    };
    return t;
}

layering::ReadFile reader(const Tree& tree) {
    return [&tree](const std::string& path) -> std::optional<std::string> {
        auto it = tree.files.find(path);
        if (it == tree.files.end()) return std::nullopt;
        return it->second;
    };
}

struct Case {
    const char* name;
    std::function<void(Tree&)> plant;
    std::vector<std::string> expected;  // each violation in order, by a part of its text
};

const Case kCases[] = {
    {"clean graph", [](Tree&) {}, {}},
    {"upward include",
     [](Tree& t) { t.files["scene/scene.cpp"] += "#include \"render/render.h\"\n"; },
     {"scene/scene.cpp:3: upward include: scene (layer 1, scene) includes \"render/render.h\" of render (layer 2, core)",
      "cycle: render -> scene -> render (render -> scene at render/render.h:2; scene -> render at "
      "scene/scene.cpp:3)"}},
    {"upward link, found in its CMakeLists.txt",
     [](Tree& t) { t.library("render").links.push_back("app"); },
     {"render/CMakeLists.txt:6: upward link: render (layer 2, core) links app (layer 4, app)",
      "cycle: app -> shell_ui -> render -> app (app -> shell_ui at app/main_loop.cpp:1; shell_ui -> render at "
      "app/ui/panel.cpp:2; render -> app at render/CMakeLists.txt:6)"}},
    {"cycle between two cores",
     [](Tree& t) {
         t.libraries.push_back({"edit", false, "/src/edit", {"edit.cpp"}, {"scene"}});
         t.libraries.push_back({"vr", false, "/src/vr", {"vr.cpp"}, {"edit"}});
         t.files["edit/edit.h"] = "#pragma once\n";
         t.files["edit/edit.cpp"] = "#include \"edit/edit.h\"\n#include \"vr/vr.h\"\n";
         t.files["vr/vr.h"] = "#pragma once\n";
         t.files["vr/vr.cpp"] = "#include \"vr/vr.h\"\n";
         t.files["vr/CMakeLists.txt"] = "korvan_library(vr SOURCES vr.cpp LIBS edit)\n";
     },
     {"cycle: edit -> vr -> edit (edit -> vr at edit/edit.cpp:2; vr -> edit at vr/CMakeLists.txt:1)"}},
    {"test header included from production",
     [](Tree& t) { t.files["render/render.cpp"] += "#include \"tests/support/headless_ui.h\"\n"; },
     {"render/render.cpp:3: test include: render (layer 2, core) includes \"tests/support/headless_ui.h\" of the "
      "test library test_support"}},
    {"ImGui and GLFW in the scene layer",
     [](Tree& t) {
         t.files["scene/scene.h"] += "#include <imgui.h>\n";
         t.library("scene").links.push_back("glfw");
         t.files["scene/CMakeLists.txt"] = "korvan_library(scene\n  SOURCES scene.cpp\n  LIBS platform glm::glm glfw)\n";
     },
     {"scene/scene.h:3: forbidden include: scene (layer 1, scene) includes <imgui.h>",
      "scene/CMakeLists.txt:3: forbidden link: scene (layer 1, scene) links glfw"}},
    {"a header of a shared folder belongs to the library that reaches it",
     [](Tree& t) {
         t.library("shell_ui").sources.push_back("../toolbar.cpp");
         t.files["app/toolbar.cpp"] = "#include \"app/easing.h\"\n";
         t.files["app/easing.h"] = "#pragma once\n";
         t.files["render/render.cpp"] += "#include \"app/easing.h\"\n";
     },
     {"render/render.cpp:3: upward include: render (layer 2, core) includes \"app/easing.h\" of shell_ui (layer 3, "
      "ui)",
      "cycle: render -> shell_ui -> render"}},
    {"a header of no library",
     [](Tree& t) {
         t.files["render/shaders/common.h"] = "#pragma once\n";
         t.files["render/render.h"] += "#include \"render/shaders/common.h\"\n";
     },
     {"render/render.h:3: unowned include: render (layer 2, core) includes \"render/shaders/common.h\", which belongs "
      "to no library"}},
};

TEST(Layering, PlantedViolationsAreFoundAndNothingElse) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Tree tree = clean_tree();
        c.plant(tree);
        const layering::Result result = layering::check(tree.libraries, "/src/", reader(tree));
        std::string all;
        for (const layering::Violation& v : result.violations) all += v.text + "\n";
        ASSERT_EQ(result.violations.size(), c.expected.size()) << all;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NE(result.violations[i].text.find(c.expected[i]), std::string::npos) << all;
    }
}

TEST(Layering, CleanTreeCountsItsLibrariesAndEdges) {
    Tree tree = clean_tree();
    const layering::Result result = layering::check(tree.libraries, "/src", reader(tree));
    EXPECT_EQ(result.libraries, 5u);  // test_support is test code
    // scene -> platform, render -> scene, render -> platform, shell_ui -> render, app -> shell_ui
    EXPECT_EQ(result.edges, 5u);
    EXPECT_TRUE(result.violations.empty());
}

TEST(Layering, LayerFollowsFromTheName) {
    const std::pair<const char*, int> names[] = {
        {"platform", 0}, {"scene", 1},      {"render", 2},      {"copc_index", 2}, {"sample_scan", 2},
        {"ui", 2},       {"app_core", 2},   {"scene_ui", 3},    {"shell_ui", 3},   {"app", 4},
    };
    for (const auto& [name, layer] : names) EXPECT_EQ(layering::layer_of(name), layer) << name;
}

TEST(Layering, DescriptionKeepsTargetsAndDropsGeneratorWrappers) {
    std::istringstream text(
        "library render production\n"
        "source_dir /src/render\n"
        "sources render.cpp;/build/render/generated.cpp\n"
        "links scene;$<LINK_ONLY:platform>;::@(0x55d0);$<$<CONFIG:Debug>:TBB::tbb>;::@;glfw\n"
        "\n"
        "library test_support test\n"
        "source_dir /src/tests\n"
        "sources support/gl_window.cpp\n"
        "links \n");
    const std::vector<Library> libraries = layering::parse_description(text);
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[0].name, "render");
    EXPECT_FALSE(libraries[0].test);
    EXPECT_EQ(libraries[0].source_dir, "/src/render");
    EXPECT_EQ(libraries[0].sources, (std::vector<std::string>{"render.cpp", "/build/render/generated.cpp"}));
    EXPECT_EQ(libraries[0].links, (std::vector<std::string>{"scene", "platform", "TBB::tbb", "glfw"}));
    EXPECT_TRUE(libraries[1].test);
    EXPECT_TRUE(libraries[1].links.empty());

    for (const char* bad : {"sources a.cpp\n", "library scene\n", "library scene production\nlink x\n"}) {
        std::istringstream in(bad);
        EXPECT_THROW(layering::parse_description(in), std::runtime_error) << bad;
    }
}

}  // namespace
