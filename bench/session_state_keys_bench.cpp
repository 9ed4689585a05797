// The live session's key walk: session_state_keys over a scene with 2,000
// review issues, 500 saved views and 50,000 edited parts (20 models of 2,500
// parts), against FNV-1a over the very bytes the walk feeds, taken once into
// one buffer, in the same run. The walk runs ten times a second on every
// copy, so it should cost little more than the hashing itself.
//   session_state_keys_bench
// Prints both times (best of 15) and their ratio; the target is at most 3x.

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_models.h"
#include "bench/best_of.h"
#include "collab/session_ops.h"
#include "present/saved_views.h"
#include "review/records.h"
#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "bench/machine_load.h"

namespace {

constexpr int kModels = 20;
constexpr int kPartsPerModel = 2500;
constexpr int kViews = 500;
constexpr int kIssues = 2000;

// A view as the panel saves one: every model's visibility, a few hidden
// parts and a 160 x 90 picture.
SavedView bench_view(uint32_t uid, const std::shared_ptr<ThumbnailBlock>& picture) {
    SavedView v;
    v.uid = uid;
    v.name = "View " + std::to_string(uid);
    v.target = glm::vec3(float(uid), 2.0f, 3.0f);
    v.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    v.distance = 12.0f;
    for (int m = 0; m < kModels; ++m) {
        ViewVisibility vis;
        vis.is_mesh = true;
        vis.name = "Model " + std::to_string(m);
        vis.hidden_nodes = {1, 7, 42};
        v.visibility.push_back(vis);
    }
    v.thumbnail = picture;
    return v;
}

void build_scene(const std::shared_ptr<ThumbnailBlock>& picture) {
    // One assembly of 2,500 parts under a root, shared by the 20 entries.
    auto tree = std::make_shared<MeshModel>();
    tree->tree.resize(kPartsPerModel);
    for (int i = 0; i < kPartsPerModel; ++i) {
        tree->tree[size_t(i)].name = "Part " + std::to_string(i);
        tree->tree[size_t(i)].parent = i == 0 ? -1 : 0;
        if (i > 0) tree->tree[0].children.push_back(i);
    }
    tree->roots = {0};
    for (int m = 0; m < kModels; ++m) {
        add_bench_model(tree, "Model " + std::to_string(m));
        SceneMesh& model = scene_models.back();
        for (int n = 0; n < kPartsPerModel; ++n)
            model.nodeEdits[size_t(n)].pos = glm::vec3(float(n) * 0.01f, 0.0f, float(m));
    }
    for (int v = 0; v < kViews; ++v) saved_views.push_back(bench_view(uint32_t(v + 1), picture));
    for (int i = 0; i < kIssues; ++i) {
        ReviewIssue issue;
        issue.uid = uint32_t(i + 1);
        issue.number = i + 1;
        issue.title = "Clearance at the pump flange " + std::to_string(i);
        issue.author = "Ann";
        issue.date = "2026-12-27 13:00";
        issue.assignee = "Bo";
        issue.pos = glm::vec3(float(i), 1.0f, 0.5f);
        for (int c = 0; c < 2; ++c) {
            IssueComment comment;
            comment.author = c ? "Bo" : "Ann";
            comment.date = "2026-12-27 13:05";
            comment.body = "The guard rail sits 40 mm too close to the flange; move it before the lift.";
            issue.comments.push_back(comment);
        }
        issue.view = bench_view(0, picture);
        review_issues.push_back(std::move(issue));
    }
}

}  // namespace

int main() {
    report_machine_load("session keys");
    auto picture = std::make_shared<ThumbnailBlock>();
    picture->width = 160;
    picture->height = 90;
    picture->pixels.assign(size_t(160) * 90 * 4, 0);
    for (size_t i = 0; i < picture->pixels.size(); ++i) picture->pixels[i] = uint8_t(i * 31 + 7);
    build_scene(picture);

    // The fed bytes, taken once.
    std::string fed;
    state_hash_tap = &fed;
    const size_t key_count = session_state_keys().size();
    state_hash_tap = nullptr;

    volatile uint64_t sink = 0;
    const double walk = best_of(15, [&] { sink = sink + session_state_keys().size(); });
    const double hash = best_of(15, [&] {
        StateHash st;
        st.bytes(fed.data(), fed.size());
        sink = sink + st.h;
    });
    std::printf("session_state_keys: %zu keys, %.2f MB fed\n", key_count, double(fed.size()) / 1e6);
    std::printf("  key walk         %8.3f ms\n", walk * 1e3);
    std::printf("  FNV of the bytes %8.3f ms\n", hash * 1e3);
    std::printf("  ratio            %8.2fx (target at most 3x)\n", walk / hash);
    return 0;
}
