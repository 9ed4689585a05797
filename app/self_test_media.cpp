// The self-tests of explodes, procedures, lighting and audio: each drives
// the program's own operations on the open scene and returns its log lines;
// the steps in the fixed order log them (self_test_media.h).

#include "app/self_test_media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <glm/glm.hpp>

#include "app/command_line.h"
#include "app/self_test.h"
#include "app/self_test_text.h"
#include "edit/edit.h"
#include "edit/explode.h"
#include "edit/ui/procedure_editor.h"
#include "media/audio_engine.h"
#include "media/lighting.h"
#include "media/procedure_player.h"
#include "media/procedures.h"
#include "media/sound_sources.h"
#include "media/training_results.h"
#include "platform/uid.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/lighting_pass.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

// Routes the lines of these tests through the shared joiner, so their floats follow the run's
// current precision, including the rise from 6 to 12 digits.
template <class... T>
std::string text(const T&... parts) {
    return self_test_text(parts...);
}

int flag(bool b) { return b ? 1 : 0; }

// Waits for a CAD model, then disarms the option and logs what the check on
// the first model gives.
template <class Check>
void run_on_first_model(const char* option, Check check) {
    // With no model loaded the option stays armed, so a later call can still run the check. Once a
    // model exists, the option is disarmed before the check starts.
    if (scene_models.empty()) return;
    disarm_self_test(option);
    log_lines(check(0));
}

// World position of every mesh node of the model, in mesh-node order.
std::vector<glm::vec3> mesh_node_positions(const SceneMesh& m) {
    std::vector<glm::vec3> list;
    if (!m.model) return list;
    for (size_t i = 0; i < m.model->nodes.size(); ++i) {
        glm::mat4 world(1.0f);
        // A node without a world matrix gets a NaN position instead of being left out, so index i
        // still means mesh node i. Callers compare lists by index, and they word their comparisons
        // with NaN in mind.
        list.push_back(mesh_node_world_matrix(m, int32_t(i), world) ? glm::vec3(world[3]) : glm::vec3(NAN));
    }
    return list;
}

// The largest absolute matrix difference between two placement lists;
// infinity when their lengths differ.
float placement_error(const std::vector<glm::mat4>& a, const std::vector<glm::mat4>& b) {
    // Lists of different lengths can't be matched pair by pair. Infinity makes the callers' "below
    // 0.0001" conditions fail without a separate length check.
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, absolute_matrix_difference(a[i], b[i]));
    return largest;
}

}  // namespace

// Gives hierarchy indices, not mesh-node indices, in ascending order. A node counts when it has an
// instance and its geometry flag is set; nodes past the end of the flag list are left out. The
// result indexes nodeEdits and nodeHidden directly.
std::vector<int32_t> live_mesh_parts(const SceneMesh& m) {
    std::vector<int32_t> parts;
    for (size_t n = 0; n < m.hierarchy.size(); ++n)
        if (m.hierarchy[n].instance >= 0 && n < m.nodeHasGeometry.size() && m.nodeHasGeometry[n])
            parts.push_back(int32_t(n));
    return parts;
}

// ============================================================================
// --explode-test
// ============================================================================

namespace {

// One run of the depth check. Depth and spread are the inputs; the rest is measured. spread_inside
// is the largest difference between the move of a part in the sub-assembly and the move of its
// first part, so 0 means the group moved as one rigid piece.
struct DepthTrial {
    int32_t depth;
    float spread;
    size_t offsets = 0;
    float largest_move = 0.0f;
    float spread_inside = 0.0f;
};

// The sub-assembly of the depth check: the first node, depth first and a
// node before its children, below the explode's top level (the whole-model
// explode looks through single wrapper groups, so a wrapper above it is no
// sub-assembly), that has no mesh node of its own and holds at least three
// mesh nodes. -1 for none.
int32_t rigid_sub_assembly(const SceneMesh& m) {
    std::vector<int32_t> stack;
    const std::vector<int32_t> top = explodable_children(m, -1);
    // Pushed in reverse because the stack pops from the back: children 4, 5, 6 go in as 6, 5, 4
    // and come out as 4, 5, 6. The same trick below keeps the walk in tree order.
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
    // The guard caps the walk at twice the node count plus one pops, for example 21 for 10 nodes,
    // so a hierarchy that loops back on itself still ends.
    for (size_t guard = 0; !stack.empty() && guard <= m.hierarchy.size() * 2; ++guard) {
        const int32_t n = stack.back();
        stack.pop_back();
        if (n < 0 || size_t(n) >= m.hierarchy.size()) continue;
        std::vector<int32_t> held;
        collect_subtree_instances(m, n, held);
        // Tested before the children are pushed, so an outer group wins over a group nested inside
        // it.
        if (m.hierarchy[size_t(n)].instance < 0 && held.size() >= 3) return n;
        const std::vector<int32_t>& kids = m.hierarchy[size_t(n)].children;
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return -1;
}

}  // namespace

// Runs eight stages on one model, where later stages build on the placement earlier ones leave.
// The hand edit on the first live part, the "Test" explode and the numbered callouts stay in the
// scene afterwards; the trial explodes of stages 7 and 8 are collapsed and dropped. An invalid
// index or a model without data gives an empty list.
std::vector<std::string> explode_test_lines(int32_t mi) {
    std::vector<std::string> lines;
    if (mi < 0 || size_t(mi) >= scene_models.size() || !scene_models[size_t(mi)].model) return lines;
    auto model = [mi]() -> SceneMesh& { return scene_models[size_t(mi)]; };
    const std::vector<int32_t> parts = live_mesh_parts(model());
    // Without a live part p is -1 and edit_of_p gives null. The edits are then skipped,
    // hand_edit_kept stays false and the verdict is FAIL. For a valid p, nodeEdits must reach at
    // least to that index.
    const int32_t p = parts.empty() ? -1 : parts[0];
    auto edit_of_p = [&]() -> NodeEdit* { return p >= 0 ? &model().nodeEdits[size_t(p)] : nullptr; };
    if (NodeEdit* e = edit_of_p()) {
        // This edit goes in before the home placement is read, so a collapse has to return to the
        // edited pose. A collapse that reset parts to their unedited pose would show up as an
        // error.
        e->euler = glm::vec3(0.0f, 0.0f, 25.0f);
        e->pos = glm::vec3(0.3f, 0.0f, 0.0f);
    }
    update_model_nodes(model());
    const std::vector<glm::mat4> home = placement_list(model());
    const std::vector<glm::vec3> home_positions = mesh_node_positions(model());
    select_only(ItemKind::model, mi, -1);

    // 1. The automatic explode, sub-groups too.
    ExplodeState made;
    made.uid = int32_t(new_uid());
    made.name = "Test";
    made.model = model().name;
    made.node = -1;
    made.spread = 1.0f;
    made.dir = 0;
    made.depth = 1;
    made.lines = true;
    compute_explode_offsets(made);
    // The list receives a copy that already holds the computed offsets. From here on the test
    // works on that copy through test(), which looks it up by index; changes to the local variable
    // would have no effect.
    explodes.push_back(made);
    const int32_t index = int32_t(explodes.size() - 1);
    auto test = [index]() -> ExplodeState& { return explodes[size_t(index)]; };
    apply_explode_amount(test(), 1.0f);
    int32_t moved = 0;
    const std::vector<glm::vec3> out = mesh_node_positions(model());
    for (size_t i = 0; i < out.size() && i < home_positions.size(); ++i)
        if (!(glm::length(out[i] - home_positions[i]) <= 0.001f)) ++moved;
    lines.push_back(text("[explode] auto (sub-groups too): ", test().offsets.size(), " offsets, ", moved, " of ",
                         model().model->nodes.size(), " parts moved"));

    // 2. Animated half way.
    start_explode_animation(index, 0.5f, 1.0f);
    // Forty ticks of 0.05 add up to 2.0 of animation time, after which the applied amount must
    // stand at the target of 0.5, logged as 50 %.
    for (int i = 0; i < 40; ++i) tick_explode_animation(0.05f);
    const float amount = test().applied;
    const bool animated = std::fabs(amount - 0.5f) <= 0.0001f;
    lines.push_back(text("[explode] animated to ", amount * 100.0f, " %"));

    // 3. Collapsed onto home, the hand edit kept.
    apply_explode_amount(test(), 0.0f);
    // Compares whole matrices, so a wrong rotation is caught as well as a wrong position.
    const float collapse_error = placement_error(placement_list(model()), home);
    // Exact comparison works because 25 is representable as a float and the explode is expected to
    // leave the angle untouched.
    const bool hand_edit_kept = edit_of_p() && edit_of_p()->euler.z == 25.0f;
    // Also requires that something moved and that the animation arrived, since an explode that
    // moves nothing would collapse perfectly. This flag feeds into recorded, and recorded into
    // numbered, so an early failure carries through.
    const bool collapsed = collapse_error < 0.0001f && hand_edit_kept && moved >= 1 && animated;
    lines.push_back(text("[explode] collapsed: parts off home by ", collapse_error, ", hand edit kept ",
                         flag(hand_edit_kept)));

    // 4. A move made while exploded is recorded into the explode.
    test().mode = 1;
    apply_explode_amount(test(), 1.0f);
    // Copied after the explode is fully open, so the differences below contain the new move alone
    // and not the explode's own offsets.
    const std::vector<NodeEdit> before = model().nodeEdits;
    if (NodeEdit* e = edit_of_p()) e->pos += glm::vec3(0.0f, 0.0f, 2.0f);
    for (size_t n = 0; n < model().nodeEdits.size() && n < before.size(); ++n) {
        const glm::vec3 change = model().nodeEdits[n].pos - before[n].pos;
        // Adds the move to the node's offset, creating an entry if it had none. Raising p by 2
        // gives a change of (0, 0, 2), while untouched nodes give 0 and are skipped. At amount 0
        // the recorded move must then vanish along with the rest.
        if (glm::length(change) > 0.000001f) test().offsets[int32_t(n)] += change;
    }
    update_model_nodes(model());
    apply_explode_amount(test(), 0.0f);
    const float record_error = placement_error(placement_list(model()), home);
    // Opened again so that the logged z of the part includes the recorded lift, and so that the
    // callouts are added to the exploded model.
    apply_explode_amount(test(), 1.0f);
    const bool recorded = record_error < 0.0001f && collapsed;
    lines.push_back(text("[explode] recorded move: collapse back by ", record_error, ", recorded part lifted ",
                         edit_of_p() ? edit_of_p()->pos.z : 0.0f));

    // 5. Numbered callouts on the nodes the explode moves.
    int32_t added = 0;
    int32_t last_node = -1;
    for (const auto& [node, offset] : test().offsets) {
        Callout c;
        c.uid = int32_t(new_uid());
        c.model = model().name;
        c.node = node;
        // The number continues from the callouts already present: with two in the scene, the first
        // one added here gets 3.
        c.number = int32_t(callouts.size()) + 1;
        callouts.push_back(c);
        last_node = node;
        ++added;
    }
    glm::vec3 anchor(0.0f);
    // Looks up the position of the last node given a callout, as a sample for the group. With no
    // callouts added, last_node is still -1 and the lookup is skipped.
    const bool anchor_found = added > 0 && node_world_position(mi, last_node, anchor);
    const bool numbered = anchor_found && recorded;
    lines.push_back(text("[explode] ", added, " numbered callouts, anchor found ", flag(anchor_found)));

    // 6. Everything collapsed.
    clear_selection();
    scene_modified = true;
    // Covers the scene's other explodes too, not just the test's own, because the rest positions
    // read next must be free of explode offsets.
    for (ExplodeState& x : explodes) apply_explode_amount(x, 0.0f);

    // 7. The depth modes, each from home and back.
    const std::vector<glm::vec3> rest = mesh_node_positions(model());
    const int32_t sub = rigid_sub_assembly(model());
    std::vector<int32_t> sub_nodes;
    if (sub >= 0) collect_subtree_instances(model(), sub, sub_nodes);
    // The first three trials differ in depth at the same spread. The fourth repeats the first with
    // thirty times the spread, so their largest moves should have a ratio of 30.
    DepthTrial trials[] = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {0, 30.0f}};
    for (DepthTrial& t : trials) {
        ExplodeState trial;
        trial.uid = int32_t(new_uid());
        trial.model = model().name;
        trial.node = -1;
        trial.depth = t.depth;
        trial.spread = t.spread;
        compute_explode_offsets(trial);
        apply_explode_amount(trial, 1.0f);
        const std::vector<glm::vec3> now = mesh_node_positions(model());
        // The trial lives for one pass of the loop and is not in the scene's list, so it has to be
        // collapsed here. Otherwise its offsets would stay in the model and shift the start of the
        // next trial.
        apply_explode_amount(trial, 0.0f);
        t.offsets = trial.offsets.size();
        for (size_t i = 0; i < now.size() && i < rest.size(); ++i)
            t.largest_move = std::max(t.largest_move, glm::length(now[i] - rest[i]));
        // With no sub-assembly there is nothing to measure inside it. The depth check then fails
        // through its condition sub >= 0.
        if (sub_nodes.empty()) continue;
        const size_t first = size_t(sub_nodes[0]);
        for (int32_t n : sub_nodes) {
            if (size_t(n) >= now.size() || first >= now.size()) continue;
            const glm::vec3 move = now[size_t(n)] - rest[size_t(n)];
            const glm::vec3 first_move = now[first] - rest[first];
            // Moves are compared with that of the first part, not with zero. Two parts both moved
            // by (0, 0, 2) give 0; moves of (0, 0, 2) and (0, 0, 3) give 1.
            t.spread_inside = std::max(t.spread_inside, glm::length(move - first_move));
        }
    }
    // The tiny floor avoids a division by zero. If neither trial moved anything, the ratio is 0
    // and the check against 30 fails.
    const float ratio = trials[3].largest_move / std::max(0.000000001f, trials[0].largest_move);
    // At depth 0 the sub-assembly must stay rigid, while depths 1 and 2 must spread its parts
    // apart. Depth 2 must also give at least as many offsets as depth 0.
    const bool depths = sub >= 0 && trials[0].spread_inside < 0.0001f && trials[1].spread_inside > 0.001f &&
                        trials[2].spread_inside > 0.001f && trials[2].offsets >= trials[0].offsets &&
                        std::fabs(ratio - 30.0f) <= 0.01f;
    lines.push_back(text("[explode] depth: children only ", trials[0].offsets,
                         " offsets (a sub-assembly moves rigidly: spread inside ", trials[0].spread_inside,
                         "), nested ", trials[1].offsets, " (", trials[1].spread_inside, "), every part ",
                         trials[2].offsets, " (", trials[2].spread_inside, "); radius 30x moves ", ratio,
                         "x as far"));

    // 8. An explode of chosen parts moves those parts alone.
    std::vector<int32_t> chosen;
    for (int32_t n : parts)
        if (n % 7 == 0 && chosen.size() < 3) chosen.push_back(n);
    ExplodeState picked_explode;
    picked_explode.uid = int32_t(new_uid());
    picked_explode.model = model().name;
    picked_explode.node = -1;
    picked_explode.nodes = chosen;
    picked_explode.spread = 2.0f;
    compute_explode_offsets(picked_explode);
    apply_explode_amount(picked_explode, 1.0f);
    const std::vector<glm::vec3> spread_out = mesh_node_positions(model());
    int32_t picked = 0, others = 0;
    for (size_t i = 0; i < spread_out.size() && i < rest.size(); ++i) {
        // The negated comparison skips nodes with a NaN position as well as those that stayed put.
        if (!(glm::length(spread_out[i] - rest[i]) > 0.0001f)) continue;
        // The position lists are indexed by mesh node but the chosen parts by hierarchy node, so
        // the owner is looked up before comparing.
        const int32_t owner = model().model->nodes[i].treeNode;
        if (std::find(chosen.begin(), chosen.end(), owner) != chosen.end()) ++picked;
        else ++others;
    }
    apply_explode_amount(picked_explode, 0.0f);
    // Three moved mesh nodes for three offsets means one mesh node per chosen part, and no
    // unchosen part may have moved with them.
    const bool chosen_ok = picked_explode.offsets.size() == 3 && picked == 3 && others == 0;
    lines.push_back(text("[explode] 3 selected parts: offsets ", picked_explode.offsets.size(), ", picked moved ",
                         picked, ", others moved ", others));

    lines.push_back(text("[explode] ", collapsed && recorded && numbered && depths && chosen_ok ? "OK" : "FAIL"));
    return lines;
}

void explode_test_step() { run_on_first_model("--explode-test", explode_test_lines); }

// ============================================================================
// --proc-test
// ============================================================================

namespace {

// Plays the procedure player for seconds in ticks of 0.05 s.
void play_for(float seconds) {
    // Rounds down to whole ticks: 0.5 s gives 10 and 1.5 s gives 30. The steps last 1 s, so
    // playing 1.5 s runs past the end of a transition.
    const int ticks = int(seconds / 0.05f);
    for (int i = 0; i < ticks; ++i) update_procedure_player(0.05f);
}

}  // namespace

// Builds a four-step procedure by posing the scene and capturing it, then plays it in training
// mode with one wrong click and one bad placement on purpose. Part a is moved, b hidden, c is the
// right click target and d the wrong one, hence the minimum of four parts. The callout, the
// procedure and the training result remain afterwards.
std::vector<std::string> proc_test_lines(int32_t mi) {
    std::vector<std::string> lines;
    if (mi < 0 || size_t(mi) >= scene_models.size()) return lines;
    auto model = [mi]() -> SceneMesh& { return scene_models[size_t(mi)]; };
    const std::vector<int32_t> parts = live_mesh_parts(model());
    if (parts.size() < 4) {
        lines.push_back(text("[proc] the model has ", parts.size(), " live mesh part(s); the test needs 4"));
        lines.push_back("[proc] FAIL");
        return lines;
    }
    const int32_t a = parts[0], b = parts[1], c = parts[2], d = parts[3];
    // Scene units in one metre, so that distances below can be given in metres: with 0.001 metres
    // per unit, u is 1000. The floor guards against a zero scale.
    const float u = 1.0f / std::max(0.000001f, metres_per_unit);
    auto edit_a = [&]() -> NodeEdit& { return model().nodeEdits[size_t(a)]; };
    auto hidden = [&](int32_t n) {
        // The hidden list may be shorter than the hierarchy; a node past its end counts as shown.
        return size_t(n) < model().nodeHidden.size() && model().nodeHidden[size_t(n)] != 0;
    };

    // The hidden callout the second step shows.
    Callout label;
    label.uid = int32_t(new_uid());
    label.model = model().name;
    label.node = a;
    label.visible = false;
    callouts.push_back(label);
    auto label_shown = [&]() {
        // Searches the list by uid because the local label is a copy and doesn't see what the
        // player changes.
        for (const Callout& k : callouts)
            if (k.uid == label.uid) return k.visible;
        return false;
    };

    Procedure proc;
    proc.uid = new_uid();
    proc.name = "Test procedure";
    // Each call records the scene as it stands at that moment, so the edits between the calls
    // decide what a step holds. The returned reference points into proc.steps and may dangle after
    // the next call, so a step must be filled in before another is added.
    auto add_step = [&](const char* title) -> ProcedureStep& {
        ProcedureStep s;
        s.uid = new_uid();
        capture_step_state(s);
        s.title = title;
        s.duration = 1.0f;
        proc.steps.push_back(std::move(s));
        return proc.steps.back();
    };
    add_step("Start");
    edit_a().pos = glm::vec3(0.0f, 0.0f, u);
    // The list has to cover the hierarchy before b's entry is written.
    if (model().nodeHidden.size() < model().hierarchy.size()) model().nodeHidden.resize(model().hierarchy.size(), 0);
    model().nodeHidden[size_t(b)] = 1;
    for (Callout& k : callouts)
        if (k.uid == label.uid) k.visible = true;
    update_model_nodes(model());
    add_step("Lift A, hide B");
    // No edit comes between this step and the previous one, so it too holds A lifted and B hidden.
    ProcedureStep& click = add_step("Click C");
    click.advance = kAdvanceClick;
    click.targetModel = model().name;
    click.targetNode = c;
    // A returns to zero before the last capture, which makes zero the place where the trainee has
    // to put it.
    edit_a().pos = glm::vec3(0.0f);
    update_model_nodes(model());
    ProcedureStep& place = add_step("Put A back");
    place.advance = kAdvancePlace;
    place.targetModel = model().name;
    place.targetNode = a;
    place.tolerance = 0.05f;
    procedures.push_back(proc);
    const int32_t index = int32_t(procedures.size() - 1);
    // Moves A away from all the recorded poses, so that the first step has a distance to cover and
    // its halfway position can be told from both ends.
    edit_a().pos = glm::vec3(5.0f * u);
    update_model_nodes(model());

    // Played as a trainee would.
    ProcedurePlayer& player = procedure_player;
    player.procedure = index;
    player.playing = true;
    player.training = true;
    // A fresh result keeps counts from an earlier run out of the totals checked at the end. The
    // player is set up in full before the first step is entered.
    player.run = TrainingResult{};
    player.run.trainee = "Test trainee";
    player.run.procedure = proc.name;
    player.run.date = training_time_text();
    player.run.stepsTotal = int32_t(proc.steps.size());
    go_to_step(0, true);

    bool ok = true;
    play_for(0.5f);
    const glm::vec3 mid = edit_a().pos;
    // Half a second into a one-second step, A must be more than 0.1 m from both its start and its
    // goal. A part that jumped, or hadn't moved yet, fails.
    const bool in_middle = glm::length(mid - glm::vec3(5.0f * u)) > 0.1f * u && glm::length(mid) > 0.1f * u;
    play_for(1.0f);
    const bool home = glm::length(edit_a().pos) < 0.00001f;
    ok = ok && home && in_middle;
    lines.push_back(text("[proc] step 1: A back home ", flag(home), " (moving through the middle ", flag(in_middle),
                         ")"));

    procedure_next_step();
    play_for(1.5f);
    // The tolerance scales with the unit: at 1000 units per metre, A may be 0.1 units off its
    // height of 1000.
    const bool lifted = std::fabs(edit_a().pos.z - u) <= u * 0.0001f;
    ok = ok && lifted && hidden(b) && label_shown();
    lines.push_back(text("[proc] step 2: A lifted ", edit_a().pos.z, " m, B hidden ", flag(hidden(b)),
                         ", callout shown ", flag(label_shown())));

    procedure_prev_step();
    play_for(1.5f);
    const bool down = std::fabs(edit_a().pos.z) <= 0.00001f;
    // Going back must also restore visibility: B, hidden by step 2, has to be shown again.
    ok = ok && down && !hidden(b);
    lines.push_back(text("[proc] back to step 1: A ", edit_a().pos.z, ", B shown ", flag(!hidden(b))));
    procedure_next_step();
    play_for(1.5f);
    procedure_next_step();
    play_for(1.5f);
    // Steps count from zero, so 2 is "Click C".
    ok = ok && player.step == 2;

    // The click step: one wrong part, then the right one.
    const bool next_before = can_advance_step();
    // A click is a ray straight down from the middle of the part's world
    // box (its geometry as drawn), which lies inside the part whatever pivot
    // the part has been given.
    auto click_on = [&](int32_t node) {
        glm::vec3 lo(0.0f), hi(0.0f);
        // If the part has no world bounds, no click is sent and the counts checked below come out
        // wrong, which fails the test.
        if (item_world_bounds(ItemRef{ItemKind::part, mi, node, item_stamp}, lo, hi))
            check_pick_answer(0.5f * (lo + hi), glm::vec3(0.0f, 0.0f, -1.0f));
    };
    click_on(d);
    // Read before the right click, so the value belongs to the wrong click alone.
    const int32_t wrong_mistakes = player.stepMistakes;
    click_on(c);
    const bool clicked = player.answered;
    ok = ok && !next_before && clicked && wrong_mistakes == 1;
    lines.push_back(text("[proc] step 3 click: Next before ", flag(next_before), ", wrong click mistakes ",
                         wrong_mistakes, ", right click done ", flag(clicked), " (", player.feedback, ")"));

    // The place step: A starts where the previous step left it.
    procedure_next_step();
    play_for(1.5f);
    // The step's own recorded pose has A at zero, but A must still be at the lifted height here.
    // Otherwise the part would already be in place and the trainee would have nothing to do.
    const bool starts_up = player.step == 3 && std::fabs(edit_a().pos.z - u) <= u * 0.0001f;
    ok = ok && starts_up;
    lines.push_back(text("[proc] step 4 place: A starts at z ", edit_a().pos.z));
    const ProcedureStep& placing = procedures[size_t(index)].steps[3];
    // 0.3 m from the goal is well outside the tolerance of 0.05.
    edit_a().pos = glm::vec3(0.0f, 0.0f, 0.3f * u);
    update_model_nodes(model());
    check_part_placement(placing);
    // One mistake, although the wrong click was also one: the count is expected to restart with
    // each step.
    const bool rejected = !player.answered && player.stepMistakes == 1;
    // The distance is the root of 0.01² + 0.02², about 0.022 m, inside the tolerance of 0.05. The
    // part must then be moved exactly onto its goal, not just accepted where it lies.
    edit_a().pos = glm::vec3(0.01f * u, 0.0f, 0.02f * u);
    update_model_nodes(model());
    check_part_placement(placing);
    const bool snapped = player.answered && glm::length(edit_a().pos) < 0.000001f;
    ok = ok && rejected && snapped;
    lines.push_back(text("[proc] step 4: 0.3 m off rejected ", flag(rejected), ", 2 cm off snapped ", flag(snapped),
                         " (A z ", edit_a().pos.z, ")"));

    procedure_next_step();
    // One past the last step index, 3, stands for the summary page.
    const bool summary = player.step == 4;
    ok = ok && summary;
    lines.push_back(text("[proc] finished: summary page ", flag(summary)));

    stop_procedure(true);
    const TrainingResult last = training_results.empty() ? TrainingResult{} : training_results.back();
    // The two mistakes are the wrong click in step 3 and the rejected placement in step 4, so the
    // per-step counts must have been added up in the run.
    ok = ok && !training_results.empty() && last.completed && last.stepsDone == 4 && last.stepsTotal == 4 &&
         last.mistakes == 2;
    lines.push_back(text("[proc] result: ", last.trainee, ", completed ", flag(last.completed), ", ", last.stepsDone,
                         "/", last.stepsTotal, " steps, ", last.mistakes, " mistakes"));

    training_results.clear();
    // The list is emptied and the loaded flag reset before loading, so the check sees what was
    // stored and not what the run left in memory.
    results_loaded = false;
    load_training_results();
    ok = ok && !training_results.empty() && training_results.back().trainee == "Test trainee";
    lines.push_back(text("[proc] results file has ", training_results.size(), " run(s)"));
    scene_modified = true;
    lines.push_back(text("[proc] ", ok ? "OK" : "FAIL"));
    return lines;
}

void proc_test_step() { run_on_first_model("--proc-test", proc_test_lines); }

// ============================================================================
// --light-test
// ============================================================================

namespace {

// The frame's lighting block for a 320 x 180 frame seen by the main camera.
void fill_lighting_block() {
    // The inputs are refreshed from the current settings before the pass is prepared. The aspect
    // ratio 1.7777778 is 320 / 180 and has to change with the frame size.
    lighting_inputs = lighting_inputs_from(lighting, spotlights);
    prepare_lighting_pass(camera_view(main_camera), camera_projection(main_camera, 1.7777778f), 320, 180, nullptr);
    // Returns to the default framebuffer, so later drawing doesn't land in a target the pass left
    // bound.
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

// Adds lines only for failed checks, ahead of the verdict. The presets, the new spotlight and the
// saved view replace or extend what the scene had, and they are left in place with the weather at
// Clear.
std::vector<std::string> light_test_lines() {
    std::vector<std::string> lines;
    auto check = [&](bool passed, const std::string& label) {
        if (!passed) lines.push_back("[light] FAIL " + label);
    };
    apply_lighting_preset(2);
    weather_preset(1);
    glm::vec3 lo(0.0f), hi(0.0f);
    scene_bounds(lo, hi);
    add_spotlight(0.5f * (lo + hi));
    // Saved after the presets and the spotlight are set, because a later check expects the newest
    // view to carry lighting.
    add_saved_view();

    // The frame values checked below come from the latest fill, so each weather change needs
    // another call before its effect can be read.
    fill_lighting_block();
    check(lighting.sun && lighting.shadows && lighting.ground && lighting.ao,
          "Studio preset switches on sun, shadows, ground and ambient occlusion");
    check(frame_lighting.mode == 1, "scene light on");
    check(frame_lighting.sun_map != 0, "sun shadow map");
    check(frame_lighting.spot_map != 0 && frame_lighting.spot_count == 1, "spot shadow map");
    check(frame_lighting.ambient_occlusion != 0, "ambient occlusion");
    check(lighting_frame.ground_on != 0, "ground catcher");
    check(lighting.weather == 1 && lighting.visibility == 60.0f, "weather preset (Fog)");
    check(frame_lighting.fog_density > 0.0f, "fog density on");

    weather_preset(3);
    fill_lighting_block();
    check(lighting.wetness == 0.75f, "weather preset (Rain haze) sets wetness");
    check(frame_lighting.wetness > 0.0f, "scene light wetness on");

    weather_preset(0);
    fill_lighting_block();
    // Exact zero is required: Clear has to switch the fog off, not just thin it out.
    check(frame_lighting.fog_density == 0.0f, "fog density off (Clear)");
    check(frame_lighting.wetness == 0.0f, "wetness off (Clear)");

    const std::string written = lighting_to_json(lighting, spotlights).dump();
    std::vector<SpotLight> spots_read;
    const LightingSettings read = lighting_from_json(nlohmann::json::parse(written), spots_read);
    // Writes, reads and writes again, then compares the texts. A value that is dropped or altered
    // in reading shows up as a difference, without comparing field by field.
    check(lighting_to_json(read, spots_read).dump() == written, "JSON round trip");
    check(!saved_views.empty() && !saved_views.back().lighting.is_null(), "saved view keeps the lighting");

    float elevation = 0.0f, azimuth = 0.0f;
    sun_direction_at(51.5f, 172, 12.0f, 0.0f, elevation, azimuth);
    // At latitude 51.5 on day 172, near the June solstice, the noon sun stands at about 90 - 51.5
    // + 23.4 = 61.9 degrees, due south at azimuth 180.
    check(std::fabs(elevation - 62.0f) <= 1.5f && std::fabs(azimuth - 180.0f) <= 2.0f, "sun from time");

    // The list is still empty here if no check failed, so the verdict has to be worked out before
    // its own line is added.
    lines.push_back(std::string("[light] ") + (lines.empty() ? "OK" : "FAILED"));
    return lines;
}

void light_test_step() {
    run_on_first_model("--light-test", [](int32_t) { return light_test_lines(); });
}

// ============================================================================
// --audio-test
// ============================================================================

namespace {

// Writes the low byte first, as WAV files need, whatever the machine's own byte order: 44100 is
// 0xAC44 and becomes 44 AC 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

// A folder of this run's own in the temporary folder; "" when none could be made.
std::filesystem::path make_run_folder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::string pattern = (base / "korvan_audio_XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, so the pattern must
    // be a writable string. The unique name keeps runs at the same time out of each other's files.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

}  // namespace

// Builds a complete WAV in memory: half a second of a 440 Hz sine, 22050 samples at 44100 per
// second, at about a quarter of the 16-bit range.
std::string test_tone_wav() {
    constexpr uint32_t kSamples = 22050;
    std::string data;
    data.reserve(kSamples * 2);
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double v = std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / 44100.0) * 8000.0;
        // Converted to a signed integer first, because turning a negative double straight into an
        // unsigned type is undefined. A sample of -1 is then stored as 0xFFFF.
        put_u16(data, uint16_t(int16_t(v)));
    }
    std::string out = "RIFF";
    // The size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
    // data header make 36, plus 44100 bytes of samples gives 44136.
    put_u32(out, uint32_t(data.size()) + 36);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);      // PCM
    put_u16(out, 1);      // mono
    put_u32(out, 44100);  // sample rate
    // Sample rate times block align, 44100 * 2; it must change with the rate, the channels or the
    // sample width.
    put_u32(out, 88200);  // byte rate
    put_u16(out, 2);      // block align
    put_u16(out, 16);     // bits per sample
    out += "data";
    put_u32(out, uint32_t(data.size()));
    out += data;
    return out;
}

// Checks sound sources, decoding, playback gain and the clip library. Failed checks add a line and
// the run goes on, so one run reports several problems. The sources it adds are undone again, and
// the node's edit is reversed.
std::vector<std::string> audio_test_lines(int32_t mi) {
    std::vector<std::string> lines;
    bool ok = true;
    auto check = [&](bool passed, const std::string& label) {
        if (passed) return;
        lines.push_back("[audio] FAIL " + label);
        ok = false;
    };
    const bool have_model = mi >= 0 && size_t(mi) < scene_models.size();
    int32_t node = -1;
    if (have_model) {
        const SceneMesh& m = scene_models[size_t(mi)];
        for (size_t n = 0; n < m.hierarchy.size() && node < 0; ++n)
            if (m.hierarchy[n].instance >= 0) node = int32_t(n);
    }
    check(node >= 0, "found a node to attach to");

    // The sound list as the scene had it: the test compares with it, not with an empty list.
    const std::string sounds_before = sound_to_json(scene_sounds).dump();
    const size_t count_before = scene_sounds.size();
    int32_t added = 0;

    // Taken before the list changes, so that one undo removes one source. The undo calls further
    // down rely on this pairing.
    push_undo_sounds();
    SceneSound free_source;
    free_source.uid = new_uid();
    free_source.name = "Free";
    free_source.pos = glm::vec3(1.0f, 2.0f, 3.0f);
    scene_sounds.push_back(free_source);
    ++added;

    if (node >= 0) {
        push_undo_sounds();
        SceneSound attached;
        attached.uid = new_uid();
        attached.name = "Attached";
        const glm::vec3 at(node_world_matrix(mi, node)[3]);
        attach_sound_to_node(attached, mi, node, at);
        scene_sounds.push_back(attached);
        ++added;
        // Read before the node is moved, as the starting point for measuring how far the source
        // follows.
        const glm::vec3 p0 = sound_world_position(scene_sounds.back());
        // The node's world position moves by the edit turned into world space
        // by its parents and the model; the source must move with it.
        SceneMesh& m = scene_models[size_t(mi)];
        m.nodeEdits[size_t(node)].pos += glm::vec3(0.3f, 0.0f, 0.0f);
        update_model_nodes(m);
        const glm::vec3 p1 = sound_world_position(scene_sounds.back());
        const glm::vec3 node_moved = glm::vec3(node_world_matrix(mi, node)[3]) - at;
        // The second condition rules out an empty success: if neither the node nor the source
        // moved, the difference would be zero as well.
        check(glm::length((p1 - p0) - node_moved) <= 0.0001f && glm::length(node_moved) > 0.0f,
              "attached source follows its node");
        // Taken back by hand, because this edit was given no undo entry of its own.
        m.nodeEdits[size_t(node)].pos -= glm::vec3(0.3f, 0.0f, 0.0f);
        update_model_nodes(m);
    }
    check(scene_sounds.size() == count_before + size_t(added), "sources placed");

    bool round_trip = false;
    try {
        const std::string written = sound_to_json(scene_sounds).dump();
        // Parsing can throw. Catching it turns a bad text into a failed check and lets the undo
        // steps below still restore the sound list.
        round_trip = sound_to_json(sound_from_json(nlohmann::json::parse(written))).dump() == written;
    } catch (const std::exception&) {
        round_trip = false;
    }
    check(round_trip, "JSON round trip");

    undo();
    // With two sources in the scene and two added, the count goes from 4 to 3 here, and back to 2
    // after the second undo.
    check(scene_sounds.size() == count_before + size_t(added) - 1, "undo removes the last add");
    if (added > 1) undo();  // one undo per source added: a second would undo an earlier edit
    // Compares the written form with the one taken at the start, so a source that was altered
    // rather than removed is found too.
    check(sound_to_json(scene_sounds).dump() == sounds_before, "undo back to empty");

    // A missing device is logged but not counted as a failure; the gain part is skipped in that
    // case.
    lines.push_back(std::string("[audio] device ") + (audio.started ? "available" : "none (headless/CI - expected)"));

    const std::filesystem::path folder = make_run_folder();
    const std::string wav = folder.empty() ? std::string() : (folder / "korvan_audio_test.wav").string();
    if (!wav.empty()) {
        std::ofstream file(wav, std::ios::binary);
        // The inner block closes the stream at its end, so the samples are fully written before
        // the decoder opens the file.
        file << test_tone_wav();
    }
    DecodedAudio decoded;
    std::string error = wav.empty() ? "could not make a temporary folder" : "";
    // Without a path the decoder isn't called, and the message about the folder survives into the
    // failure line.
    const bool decoded_ok = !wav.empty() && decode_audio_file(wav, decoded, error);
    check(decoded_ok, "WMF decode of a synthesized WAV (" + error + ")");
    if (decoded_ok) {
        check(decoded.channels == 1, "decoded channel count");
        check(decoded.sample_rate == 44100, "decoded sample rate");
        check(!decoded.samples.empty(), "decoded samples non-empty");
    }

    if (audio.started && !wav.empty()) {
        AudioVoice voice;
        voice.uid = 777001;
        voice.clip = wav;
        voice.position = glm::vec3(0.0f);
        voice.volume = 1.0f;
        voice.radius = 10.0f;
        // Looping keeps the half-second tone sounding however long the two measurements take.
        voice.loop = voice.spatial = voice.on = true;
        const glm::vec3 forward(0.0f, 1.0f, 0.0f), up(0.0f, 0.0f, 1.0f);
        auto gain_at = [&](const glm::vec3& listener, float& gain) {
            update_audio(audio, {voice}, listener, forward, up);
            // Gives the running audio device time to take up the new listener position before the
            // gain is read.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            return sound_output_gain(audio, voice.uid, gain);
        };
        float near = -1.0f, far = -1.0f;
        const bool near_read = gain_at(glm::vec3(0.5f, 0.0f, 0.0f), near);
        const bool far_read = gain_at(glm::vec3(500.0f, 0.0f, 0.0f), far);
        // A failed read is put back to -1, so the log can't show a half-written value as a gain.
        if (!near_read) near = -1.0f;
        if (!far_read) far = -1.0f;
        lines.push_back(text("[audio] gain near=", near, " far=", far));
        check(near_read && far_read, "voice created and its output matrix is readable");
        if (near_read && far_read) {
            check(near > 0.3f, "close to the source: strong gain");
            // The listener stands 500 away from a source with radius 10, against 0.5 for the near
            // reading.
            check(far < 0.05f, "far beyond its radius: near-silent");
            check(near > far, "gain decreases as the listener moves away");
        }
        voice.on = false;
        // Passes the same voice switched off, so that the tone stops before its file is deleted
        // below.
        update_audio(audio, {voice}, glm::vec3(0.5f, 0.0f, 0.0f), forward, up);
    }

    std::string clip_error;
    const std::string clip = wav.empty() ? std::string() : import_audio_clip(audio, wav, clip_error);
    check(!clip.empty(), "add to the clip library (" + clip_error + ")");
    check(!clip.empty() && find_audio_clip(audio.clips, clip) != nullptr, "find() resolves the added clip");
    // Removes the clip again, so the library doesn't keep the test tone.
    if (!clip.empty()) check(remove_audio_clip(audio, clip), "remove() cleans it up");

    if (!folder.empty()) {
        std::error_code ignored;
        // Comes after the import, which still reads the WAV. The error code version keeps a failed
        // deletion from throwing or changing the verdict.
        std::filesystem::remove_all(folder, ignored);
    }
    lines.push_back(std::string("[audio] ") + (ok ? "OK" : "FAILED"));
    return lines;
}

void audio_test_step() { run_on_first_model("--audio-test", audio_test_lines); }
