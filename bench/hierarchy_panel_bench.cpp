// Drawing the Hierarchy tab headless for a CAD model of 20,000 parts: every
// branch open, then with a filter that matches one deep part, each against
// 20,000 plain text rows drawn the same way (same window, same frame loop).
// Target: at most 3x the plain rows. Run build/bench/hierarchy_panel_bench.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "import/import_handover.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/scene.h"
#include "scene/bounds.h"
#include "scene/transforms.h"
#include "tests/support/headless_ui.h"
#include "bench/machine_load.h"

namespace {

constexpr int kParts = 20000;

// 20 assemblies of 10 subassemblies of 100 parts; one part deep in the
// last subassembly is named "Needle".
SceneMesh make_big_model() {
    auto g = std::make_shared<MeshModel>();
    MeshPrimitive cube;
    cube.positions = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}};
    cube.indices = {0, 1, 2};
    cube.boundsMin = glm::vec3(-0.5f);
    cube.boundsMax = glm::vec3(0.5f);
    g->primitives.push_back(cube);
    g->groupPrimitives.push_back({0});
    auto add = [&](const std::string& name, int32_t parent, bool mesh) {
        const int32_t i = int32_t(g->tree.size());
        ModelTreeNode n;
        n.name = name;
        n.parent = parent;
        if (mesh) {
            MeshNode m;
            m.treeNode = i;
            m.group = 0;
            m.boundsMin = cube.boundsMin;
            m.boundsMax = cube.boundsMax;
            n.instance = int32_t(g->nodes.size());
            g->nodes.push_back(m);
        }
        g->tree.push_back(n);
        if (parent < 0)
            g->roots.push_back(i);
        else
            g->tree[size_t(parent)].children.push_back(i);
        return i;
    };
    int made = 0;
    for (int a = 0; a < 20; ++a) {
        const int32_t asm_node = add("Assembly " + std::to_string(a), -1, false);
        for (int s = 0; s < 10; ++s) {
            const int32_t sub = add("Sub " + std::to_string(s), asm_node, false);
            for (int p = 0; p < 100; ++p, ++made)
                add(made == kParts - 7 ? "Needle" : "Bolt " + std::to_string(made), sub, true);
        }
    }
    g->boundsMin = glm::vec3(-0.5f);
    g->boundsMax = glm::vec3(0.5f);
    SceneMesh m;
    m.name = "Plant";
    m.model = g;
    init_model_node_records(m);
    update_model_nodes(m);
    return m;
}

struct Ui {
    Ui() { create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f); }
    ~Ui() { ImGui::DestroyContext(); }
};

template <typename F>
void frame(F draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 780));
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
}

// The reference: as many plain text rows in the same child region.
void plain_rows() {
    ImGui::BeginChild("##tree", ImVec2(0, -40));
    for (int i = 0; i < kParts; ++i) ImGui::Text("Bolt %d", i);
    ImGui::EndChild();
}

// Milliseconds per frame of each case, for the ratio printed at the end.
double plain_ms = 0, open_ms = 0, filter_ms = 0;

template <typename F>
void timed_frames(benchmark::State& state, F draw, double& ms) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) frame(draw);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms = state.iterations() ? took.count() / double(state.iterations()) : 0.0;
}

struct Scene {
    Ui ui;
    Scene() {
        scene_models.clear();
        scene_models.push_back(make_big_model());
        // One frame with a filter that matches every part opens every
        // branch; the open state stays after the filter is cleared.
        std::strcpy(hierarchy_filter, "o");
        frame(draw_hierarchy_tab);
        hierarchy_filter[0] = '\0';
        frame(draw_hierarchy_tab);
    }
    ~Scene() { scene_models.clear(); }
};

void BM_PlainTextRows(benchmark::State& state) {
    Ui ui;
    timed_frames(state, plain_rows, plain_ms);
}

void BM_HierarchyAllOpen(benchmark::State& state) {
    Scene s;
    timed_frames(state, draw_hierarchy_tab, open_ms);
    state.counters["rows"] = double(tree_rows.size());
}

void BM_HierarchyFilterOneDeepPart(benchmark::State& state) {
    Scene s;
    std::strcpy(hierarchy_filter, "needle");
    timed_frames(state, draw_hierarchy_tab, filter_ms);
    state.counters["rows"] = double(tree_rows.size());
    hierarchy_filter[0] = '\0';
}

BENCHMARK(BM_PlainTextRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyAllOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyFilterOneDeepPart)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("hierarchy");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (plain_ms > 0)
        std::printf("[hierarchy] %d parts: all open %.2f ms (%.2fx plain rows), filtered %.2f ms (%.2fx), "
                    "plain %.2f ms; target at most 3x\n",
                    kParts, open_ms, open_ms / plain_ms, filter_ms, filter_ms / plain_ms, plain_ms);
    return 0;
}
