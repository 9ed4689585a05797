/*
 * Plays every training step on the live scene, records each node's pose and visibility and the
 * labels after it, and then writes the JSON from those records. The scene is changed only inside
 * the block that holds PlayedStateRestore; the writing starts once everything is back. Any step
 * can add a group, so no number is known until the last step has been played, and the records are
 * therefore kept by node key. The records and the procedures are read with the same two indices,
 * so neither list may change in between.
 */
#include "web/page_training.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/procedure_player.h"
#include "media/procedures.h"
#include "present/camera_glide.h"
#include "present/viewport_edit.h"
#include "render/camera.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/transforms.h"
#include "scene/undo.h"

using nlohmann::json;

// Appends without clearing, so that task_parts can gather several highlights in one list.
// Overlapping subtrees put a key in twice.
void collect_part_instances(const std::string& name, int32_t node, std::vector<PageGroupKey>& out) {
    const int32_t mi = find_model_by_name(name);
    if (mi < 0) return;
    const SceneMesh& model = scene_models[size_t(mi)];
    std::vector<int32_t> instances;
    // The sign is tested before the cast, because -1 as size_t would be a huge number.
    if (node >= 0 && size_t(node) < model.hierarchy.size()) {
        collect_subtree_instances(model, node, instances);
    } else {
        for (int32_t r : model.roots) collect_subtree_instances(model, r, instances);
    }
    // A negative instance is no mesh node and would make a key that points outside the model.
    for (int32_t k : instances)
        if (k >= 0) out.push_back({mi, k});
}

namespace {

// Everything playing steps changes, taken at construction and put back at
// destruction, whichever way the export leaves.
class PlayedStateRestore {
public:
    PlayedStateRestore() {
        for (const SceneMesh& m : scene_models)
            models_.push_back({capture_tree_snap(m), m.trsPos, m.trsEuler, m.trsScale, m.visible});
        for (const ExplodeState& x : explodes) explode_factors_.push_back(x.applied);
        for (const Callout& c : callouts) callout_visible_.push_back(c.visible);
    }
    // A copy would put the state back a second time when it is destroyed, perhaps over later
    // changes.
    PlayedStateRestore(const PlayedStateRestore&) = delete;
    PlayedStateRestore& operator=(const PlayedStateRestore&) = delete;
    ~PlayedStateRestore() {
        // Entries are matched by index alone. Testing both sizes keeps the loop within bounds
        // should a list have become shorter while playing.
        for (size_t i = 0; i < models_.size() && i < scene_models.size(); ++i) {
            SceneMesh& m = scene_models[i];
            const Saved& s = models_[i];
            m.trsPos = s.pos;
            m.trsEuler = s.euler;
            m.trsScale = s.scale;
            m.visible = s.visible;
            restore_tree_snap(m, *s.tree);
        }
        for (size_t i = 0; i < explode_factors_.size() && i < explodes.size(); ++i) explodes[i].applied = explode_factors_[i];
        for (size_t i = 0; i < callout_visible_.size() && i < callouts.size(); ++i) callouts[i].visible = callout_visible_[i];
        procedure_player = player_;
        camera_flight = flight_;
        main_camera = camera_;
        // Comes after the models are restored, so that a flag raised on the way is overwritten as
        // well.
        scene_modified = modified_;
        // Set and not restored: masks built while a step was standing would no longer fit the
        // restored scene.
        point_masks_dirty = true;
    }

private:
    struct Saved {
        std::shared_ptr<const TreeSnap> tree;
        glm::vec3 pos, euler;
        float scale;
        bool visible;
    };
    std::vector<Saved> models_;
    std::vector<float> explode_factors_;
    std::vector<bool> callout_visible_;
    // These copies are taken by the member initialisers, which run before the constructor's body.
    ProcedurePlayer player_ = procedure_player;
    CameraFlight flight_ = camera_flight;
    ViewportCamera camera_ = main_camera;
    bool modified_ = scene_modified;
};

// A step's advance mode set to "next" for one call, so that the part a
// trainee would place is posed too; put back however the call leaves.
struct AdvanceAsNext {
    // The order of these two members matters: the reference is bound first, and saved then reads
    // the step's own mode through it. The step must stay in place while this object lives.
    int32_t& advance;
    int32_t saved = advance;
    explicit AdvanceAsNext(int32_t& a) : advance(a) { advance = kAdvanceNext; }
    AdvanceAsNext(const AdvanceAsNext&) = delete;
    AdvanceAsNext& operator=(const AdvanceAsNext&) = delete;
    ~AdvanceAsNext() { advance = saved; }
};

struct NodeState {
    glm::mat4 pose{1.0f};
    bool visible = true;
};

// Holds every node, changed or not, because a node this step leaves alone may become a group
// through another step and then needs its pose here too.
struct StepRecord {
    std::map<PageGroupKey, NodeState> nodes;
    json labels = json::array();
};

std::map<PageGroupKey, NodeState> take_node_states() {
    std::map<PageGroupKey, NodeState> out;
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        const SceneMesh& m = scene_models[mi];
        // An entry without a loaded model has no mesh nodes to list.
        if (!m.model) continue;
        for (size_t k = 0; k < m.model->nodes.size(); ++k)
            out[{int32_t(mi), int32_t(k)}] = {node_export_matrix(m, k), node_export_visible(m, k)};
    }
    return out;
}

bool pose_differs(const glm::mat4& a, const glm::mat4& base) {
    // Rounding errors grow with the coordinates, so the tolerance does too: 1e-5 near the origin,
    // but 0.005 for a node 500 units away. It applies to all sixteen matrix elements.
    const float tolerance = 1e-5f * std::max(1.0f, glm::length(glm::vec3(base[3])));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (std::fabs(a[c][r] - base[c][r]) > tolerance) return true;
    return false;
}

json step_labels() {
    json labels = json::array();
    for (const Callout& c : callouts) {
        if (!c.visible) continue;
        const int32_t mi = find_model_by_name(c.model);
        // The position is read while the step stands, so the label of a moved part is written at
        // the part's new place.
        glm::vec3 at(0.0f);
        if (mi < 0 || !node_world_position(mi, c.node, at)) continue;
        const SceneMesh& model = scene_models[size_t(mi)];
        std::string text;
        // A number wins over the text: callout 3 named "Valve" is labelled "3". Without either,
        // the node's name serves, and for a whole model the model's name.
        if (c.number > 0) text = std::to_string(c.number);
        else if (!c.text.empty()) text = c.text;
        else if (c.node >= 0 && size_t(c.node) < model.hierarchy.size()) text = node_name_or_number(model, c.node);
        else text = model.name;
        labels.push_back({{"t", text}, {"p", json::array({at.x, at.y, at.z})}});
    }
    return labels;
}

// With targets false these are the highlighted parts. With targets true they are the parts to pick
// or place, and the list is empty for a step that advances in another way.
std::vector<PageGroupKey> task_parts(const ProcedureStep& s, bool targets) {
    std::vector<PageGroupKey> out;
    if (!targets) {
        for (const auto& [model, node] : s.highlight) collect_part_instances(model, node, out);
    } else if (s.advance == kAdvanceClick || s.advance == kAdvancePlace) {
        collect_part_instances(s.targetModel, s.targetNode, out);
    }
    return out;
}

// A key without a group is skipped, such as a highlighted part that is hidden at export and in
// every step.
json group_numbers(const std::vector<PageGroupKey>& keys, const PageGroupMap& map) {
    json out = json::array();
    for (const PageGroupKey& k : keys) {
        const auto g = map.find(k);
        if (g != map.end()) out.push_back(g->second);
    }
    return out;
}

json vec3_array(const glm::vec3& v) { return json::array({v.x, v.y, v.z}); }

}  // namespace

json web_training_json(PageGroupSet& groups, PageGroupMap& map) {
    std::map<PageGroupKey, NodeState> baseline;
    std::vector<std::vector<StepRecord>> played(procedures.size());
    PageGroupSet wanted;      // keys the steps name or change
    PageGroupSet ever_shown;  // keys shown after some step
    {
        PlayedStateRestore restore;
        // Taken once, before the first step, so the steps of all procedures are compared with the
        // pose at export and not with the step before.
        baseline = take_node_states();
        for (size_t p = 0; p < procedures.size(); ++p) {
            // go_to_step receives only a step number, so the procedure has to be chosen first.
            procedure_player.procedure = int32_t(p);
            for (size_t s = 0; s < procedures[p].steps.size(); ++s) {
                {
                    // The inner block ends this override before task_parts reads the mode below;
                    // with "next" still set, a pick or place step would seem to have no target.
                    AdvanceAsNext next(procedures[p].steps[s].advance);
                    go_to_step(int32_t(s), false);
                }
                const ProcedureStep& step = procedures[p].steps[s];
                StepRecord record;
                record.nodes = take_node_states();
                for (const auto& [key, now] : record.nodes) {
                    const auto base = baseline.find(key);
                    if (base == baseline.end()) continue;
                    // Noted for unchanged nodes as well, since the filter after playing needs to
                    // know whether a wanted node was visible after any step.
                    if (now.visible) ever_shown.insert(key);
                    if (now.visible != base->second.visible || pose_differs(now.pose, base->second.pose)) wanted.insert(key);
                }
                for (bool targets : {false, true})
                    for (const PageGroupKey& k : task_parts(step, targets)) wanted.insert(k);
                record.labels = step_labels();
                played[p].push_back(std::move(record));
            }
        }
    }
    // A part hidden at export reaches the page only when a step shows it.
    for (const PageGroupKey& k : wanted) {
        const auto base = baseline.find(k);
        if (base != baseline.end() && (base->second.visible || ever_shown.count(k))) groups.insert(k);
    }
    // The set may already hold keys from explodes and callouts. Numbering them all together gives
    // the whole page one set of numbers.
    number_page_groups(groups, map);

    // Turns the map round, from number to key. This works because the numbers run from 0 without
    // gaps.
    std::vector<PageGroupKey> ordered(map.size());
    for (const auto& [key, number] : map) ordered[size_t(number)] = key;
    // The placing tolerance is in metres and the page in scene units: 0.05 m at 0.5 metres per
    // unit is written as 0.1.
    const float per_unit = std::max(1e-6f, metres_per_unit);
    json procs = json::array();
    for (size_t p = 0; p < procedures.size(); ++p) {
        json steps = json::array();
        for (size_t s = 0; s < procedures[p].steps.size(); ++s) {
            const ProcedureStep& step = procedures[p].steps[s];
            const StepRecord& record = played[p][s];
            // Both arrays follow the group numbers, with 16 values per group in d and one in v, so
            // group 2 starts at d[32].
            json d = json::array(), v = json::array();
            for (const PageGroupKey& key : ordered) {
                const auto base = baseline.find(key);
                const auto now = record.nodes.find(key);
                const bool known = base != baseline.end() && now != record.nodes.end();
                // The delta takes a point from its place at export to its place in this step: a
                // part moved from x = 2 to x = 5 gets a translation of 3. A key without a record
                // still gets an identity matrix and counts as hidden, which keeps the later groups
                // at their index.
                const glm::mat4 delta = known ? now->second.pose * glm::inverse(base->second.pose) : glm::mat4(1.0f);
                // Written column by column, so a group's translation is at values 12 to 14 of its
                // sixteen.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r) d.push_back(round_to_micro(delta[c][r]));
                v.push_back(known ? now->second.visible : false);
            }
            // Stays null for a step that stores no camera.
            json cam = nullptr;
            if (step.cam)
                cam = {{"target", vec3_array(step.camTarget)}, {"dir", vec3_array(step.camDir)},
                       {"up", vec3_array(step.camUp)}, {"dist", step.camDist}};
            // The mode written here is the step's own, as the override used for playing has been
            // undone.
            steps.push_back({{"title", step.title},
                             {"text", step.text},
                             {"dur", step.duration},
                             {"adv", step.advance},
                             {"wait", step.wait},
                             {"tol", step.tolerance / per_unit},
                             {"q", step.question},
                             {"opts", step.options},
                             {"correct", step.correct},
                             {"d", std::move(d)},
                             {"v", std::move(v)},
                             {"hl", group_numbers(task_parts(step, false), map)},
                             {"tgt", group_numbers(task_parts(step, true), map)},
                             {"labels", record.labels},
                             {"cam", std::move(cam)}});
        }
        procs.push_back({{"name", procedures[p].name}, {"steps", std::move(steps)}});
    }
    // The count includes groups that no step touches, and it equals the length of each step's v.
    return {{"groups", map.size()}, {"procs", std::move(procs)}};
}
