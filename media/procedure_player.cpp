/*
 * Plays a procedure as a state machine held in one global, procedure_player. Starting it saves an
 * undo entry and enters a step; go_to_step works out the pose each part should have and either
 * sets it at once or leaves moves that the frame update blends. The click and placement checks
 * only record an answer, and the frame update leaves the step after a short delay. Entering a step
 * clears its clock and mistakes, so these must be added to the run first.
 */
#include "media/procedure_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "media/media.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

ProcedurePlayer procedure_player;
ProcedureHooks procedure_hooks;

// Time stamps all come from here, so an injected clock controls waits, flashes and step times
// alike. The part moves run on the frame's dt instead.
double procedure_now() {
    if (procedure_hooks.now) return procedure_hooks.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

ProcedurePlayer& P = procedure_player;

// The player keeps an index, not a pointer, and checks it on each call, so a changed procedure
// list gives null rather than a stale address.
Procedure* current_procedure() {
    if (P.procedure < 0 || size_t(P.procedure) >= procedures.size()) return nullptr;
    return &procedures[size_t(P.procedure)];
}

bool valid_model(int32_t m) { return m >= 0 && size_t(m) < scene_models.size(); }

// The model's single scale factor is spread over three axes, so a model can be compared and
// blended like a part.
NodeEdit model_pose(const SceneMesh& m) {
    NodeEdit e;
    e.pos = m.trsPos;
    e.euler = m.trsEuler;
    e.scale = glm::vec3(m.trsScale);
    return e;
}

// A negative node means the model's own transform, which takes only scale.x and no pivot offset. A
// part index out of range is ignored, but the model index must be valid. Callers run
// update_model_nodes afterwards.
void set_item_pose(int32_t model, int32_t node, const NodeEdit& pose) {
    SceneMesh& m = scene_models[size_t(model)];
    if (node >= 0) {
        if (size_t(node) < m.nodeEdits.size()) m.nodeEdits[size_t(node)] = pose;
        return;
    }
    m.trsPos = pose.pos;
    m.trsEuler = pose.euler;
    m.trsScale = pose.scale.x;
}

// Poses this close produce no move, so a step that changes nothing settles at once instead of
// animating for its full duration.
bool same_pose(const NodeEdit& a, const NodeEdit& b) {
    return glm::length(a.pos - b.pos) < 1e-6f && glm::length(a.euler - b.euler) < 1e-4f &&
           glm::length(a.scale - b.scale) < 1e-6f && glm::length(a.pivotOffset - b.pivotOffset) < 1e-6f;
}

// A step played again is found by its index and added to, so stepsDone counts distinct steps: 10 s
// and later 4 s on the same step give one result of 14 s.
void close_current_step() {
    const ProcedureStep* s = current_step();
    if (!P.training || !s) return;
    const float dt = float(procedure_now() - P.stepStart);
    P.run.seconds += dt;
    P.run.mistakes += P.stepMistakes;
    for (TrainingStepResult& r : P.run.steps)
        if (r.step == P.step) {
            r.seconds += dt;
            r.mistakes += P.stepMistakes;
            return;
        }
    // A step without a title is named by its position counted from one, so index 0 becomes "Step
    // 1".
    P.run.steps.push_back(TrainingStepResult{s->title.empty() ? "Step " + std::to_string(P.step + 1) : s->title, dt,
                                             P.stepMistakes, P.step});
    P.run.stepsDone += 1;
}

}  // namespace

// The outer entry has no target and only carries sub-entries: two for each model, then one for the
// callouts and one for the explodes.
void push_procedure_undo() {
    UndoEntry e;
    e.target = ItemRef{ItemKind::none, -1, -1, item_stamp};
    e.label = "procedure step";
    for (size_t i = 0; i < scene_models.size(); ++i) {
        // go_to_step passes over these models too, so there is nothing of theirs to restore.
        if (scene_models[i].splineUseId != 0) continue;
        UndoEntry tree;
        tree.target = ItemRef{ItemKind::model, int32_t(i), -1, item_stamp};
        tree.tree = capture_tree_snap(scene_models[i]);
        e.subEntries.push_back(std::move(tree));
        UndoEntry placed = capture_item_transform(ItemRef{ItemKind::model, int32_t(i), -1, item_stamp});
        placed.hasVisible = true;
        placed.visible = scene_models[i].visible;
        e.subEntries.push_back(std::move(placed));
    }
    UndoEntry shown;
    shown.target = e.target;
    // The list is copied, so callouts switched during play do not alter the snapshot.
    shown.callouts = std::make_shared<const std::vector<Callout>>(callouts);
    e.subEntries.push_back(std::move(shown));
    UndoEntry opened;
    opened.target = e.target;
    opened.explodes = std::make_shared<const std::vector<ExplodeState>>(explodes);
    e.subEntries.push_back(std::move(opened));
    e.selection = {selection};
    push_undo(e);
}

// The summary page needs no case of its own: P.step equals the step count there and fails the
// range test.
const ProcedureStep* current_step() {
    const Procedure* p = current_procedure();
    if (!P.playing || !p || P.step < 0 || size_t(P.step) >= p->steps.size()) return nullptr;
    return &p->steps[size_t(P.step)];
}

int32_t current_step_advance() {
    const ProcedureStep* s = current_step();
    return s ? s->advance : -1;
}

// Next and auto steps can be left at any time, so a press of Next cuts an auto step's wait short.
// Other modes hold until an answer is recorded.
bool can_advance_step() {
    const ProcedureStep* s = current_step();
    return s && (s->advance == kAdvanceNext || s->advance == kAdvanceAuto || P.answered);
}

bool procedure_on_summary_page() {
    const Procedure* p = current_procedure();
    return P.playing && p && P.step >= int32_t(p->steps.size());
}

void start_procedure(int32_t procedure, int32_t step, bool training) {
    if (procedure < 0 || size_t(procedure) >= procedures.size() || procedures[size_t(procedure)].steps.empty()) return;
    const Procedure& p = procedures[size_t(procedure)];
    // Taken before the selection is cleared and before the first step moves anything, so it holds
    // what the user had.
    push_procedure_undo();
    P.procedure = procedure;
    P.playing = true;
    P.training = training;
    P.run = TrainingResult{};
    if (training) {
        P.run.trainee = P.traineeName;
        P.run.procedure = p.name;
        P.run.date = training_time_text();
        P.run.stepsTotal = int32_t(p.steps.size());
        if (procedure_hooks.enter_presentation) procedure_hooks.enter_presentation();
    }
    selection = ItemRef{ItemKind::none, -1, -1, 0};
    // The step is clamped: asking for 9 in a procedure of 4 steps starts at index 3. A preview
    // from the first step snaps into place, while a later start or a training run animates.
    go_to_step(std::clamp(step, 0, int32_t(p.steps.size()) - 1), step > 0 || training);
}

void go_to_step(int32_t n, bool animate) {
    const Procedure* p = current_procedure();
    if (!p || n < 0 || size_t(n) >= p->steps.size()) return;
    const ProcedureStep& s = p->steps[size_t(n)];
    const double now = procedure_now();
    // The step's own state is reset before the early return below, so a step without a captured
    // state also starts with a fresh clock and no answer.
    P.step = n;
    P.stepStart = now;
    P.answered = false;
    P.stepMistakes = 0;
    P.feedback.clear();
    P.chosenOption = -1;
    P.wrongInstance = -1;
    P.moves.clear();
    P.deferredHides.clear();
    if (s.cam && procedure_hooks.fly_camera) procedure_hooks.fly_camera(s.camTarget, s.camDir, s.camUp, s.camDist);
    // Such a step leaves parts, callouts and explodes as they are. It counts as settled now, so an
    // auto step's wait begins at once.
    if (!s.state) {
        P.animating = false;
        P.settledTime = now;
        return;
    }
    for (Callout& c : callouts)
        c.visible = std::find(s.callouts.begin(), s.callouts.end(), uint32_t(c.uid)) != s.callouts.end();
    // An explode the step does not list keeps its amount, whereas a callout it does not list is
    // hidden.
    for (ExplodeState& x : explodes)
        for (const auto& [uid, amount] : s.explodes)
            if (uint32_t(x.uid) == uid) x.applied = amount;

    // On a place step the user has to move the target part, so drive leaves it where it is. On
    // other steps this is -1, which equals no model index.
    const int32_t place_model = s.advance == kAdvancePlace ? find_model_by_name(s.targetModel) : -1;
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        SceneMesh& m = scene_models[mi];
        if (m.splineUseId != 0) continue;
        const size_t count = m.nodeEdits.size();
        // A part the step has no pose for goes to the default pose, with its own pivot offset, and
        // is shown. The part poses therefore do not depend on which steps were played before.
        std::vector<NodeEdit> targets(count);
        std::vector<uint8_t> hidden(count, 0);
        for (size_t i = 0; i < count; ++i) targets[i].pivotOffset = m.nodeEdits[i].pivotOffset;
        NodeEdit model_target;
        bool model_hidden = false;
        for (const StepPose& pose : s.poses) {
            if (pose.model != m.name) continue;
            if (pose.node == -1) {
                model_target = pose.edit;
                // model_pose carries no pivot offset, so one left here would count as a difference
                // that no move could remove.
                model_target.pivotOffset = glm::vec3(0.0f);
                model_hidden = pose.hidden;
            } else if (pose.node >= 0 && size_t(pose.node) < count) {
                targets[size_t(pose.node)] = pose.edit;
                hidden[size_t(pose.node)] = pose.hidden ? 1 : 0;
            }
        }
        auto drive = [&](int32_t node, const NodeEdit& from, const NodeEdit& to) {
            if (same_pose(from, to)) return;
            if (int32_t(mi) == place_model && node == s.targetNode) return;
            if (animate) P.moves.push_back(PartMove{int32_t(mi), node, from, to});
            else set_item_pose(int32_t(mi), node, to);
        };
        // Moves start from the current poses, so a step entered in the middle of an animation
        // carries on from where the parts are.
        drive(-1, model_pose(m), model_target);
        for (size_t i = 0; i < count; ++i) drive(int32_t(i), m.nodeEdits[i], targets[i]);
        // Showing takes effect at once, but hiding waits for the end of an animated step, so a
        // part can be seen moving away before it disappears.
        if (!model_hidden) m.visible = true;
        else if (animate) P.deferredHides.emplace_back(int32_t(mi), -1);
        else m.visible = false;
        // nodeHidden may be shorter than nodeEdits; growing it keeps the loop below in range.
        if (m.nodeHidden.size() < count) m.nodeHidden.resize(count, 0);
        for (size_t i = 0; i < count; ++i) {
            if (!hidden[i]) m.nodeHidden[i] = 0;
            else if (animate && !m.nodeHidden[i]) P.deferredHides.emplace_back(int32_t(mi), int32_t(i));
            else m.nodeHidden[i] = 1;
        }
        update_model_nodes(m);
    }
    point_masks_dirty = true;
    P.moveClock = 0.0f;
    // The lower limit keeps the division by moveDuration in the frame update away from zero.
    P.moveDuration = std::max(s.duration, 0.05f);
    scene_modified = true;
    if (animate && (!P.moves.empty() || !P.deferredHides.empty())) {
        P.animating = true;
    } else {
        P.animating = false;
        P.settledTime = now;
    }
}

void procedure_next_step() {
    if (!current_step() || !can_advance_step()) return;
    close_current_step();
    const Procedure* p = current_procedure();
    if (size_t(P.step) + 1 < p->steps.size()) {
        go_to_step(P.step + 1, true);
        return;
    }
    // The step count stands for the summary page. A training run stays there, still playing, until
    // stop_procedure is called; a preview ends here.
    P.step = int32_t(p->steps.size());
    if (!P.training) stop_procedure(true);
}

void procedure_prev_step() {
    const Procedure* p = current_procedure();
    if (!p || P.step < 1) return;
    // From the summary page this returns to the last step, not the one before it: with 4 steps, 4
    // goes to 3.
    if (size_t(P.step) < p->steps.size()) go_to_step(P.step - 1, true);
    else go_to_step(int32_t(p->steps.size()) - 1, false);
}

void stop_procedure(bool completed) {
    if (!P.playing) return;
    const bool was_training = P.training;
    // A run stopped early is stored as well, with completed false.
    if (was_training) {
        P.run.completed = completed;
        training_results.push_back(P.run);
        save_training_results();
    }
    P.moves.clear();
    P.playing = false;
    // The mode is asked for first, so the exit hook is not called when presentation has already
    // been left.
    if (was_training && procedure_hooks.presentation_on && procedure_hooks.presentation_on() &&
        procedure_hooks.exit_presentation)
        procedure_hooks.exit_presentation();
    P.training = false;
}

void check_pick_answer(const glm::vec3& origin, const glm::vec3& direction) {
    const ProcedureStep* s = current_step();
    if (!s || s->advance != kAdvanceClick || P.answered) return;
    float distance = 0.0f;
    int32_t model = -1, instance = -1;
    // A click that hits no part is not a mistake.
    if (!pick_cad_part(origin, direction, distance, model, instance, true)) return;
    bool right = false;
    if (valid_model(model) && scene_models[size_t(model)].name == s->targetModel) {
        const SceneMesh& m = scene_models[size_t(model)];
        // A negative target node accepts any part of the model.
        if (s->targetNode < 0) {
            right = true;
        } else {
            // The hierarchy node that draws the hit instance, then up through its parents.
            int32_t node = -1;
            for (size_t i = 0; i < m.hierarchy.size(); ++i)
                if (m.hierarchy[i].instance == instance) node = int32_t(i);
            // Climbing makes a click on any piece of a target group count: with target 1 and a hit
            // on its child 3, the walk visits 3, then 1. The guard ends the loop if the parent
            // links form a cycle.
            for (int guard = 0; node >= 0 && size_t(node) < m.hierarchy.size() && guard <= int(m.hierarchy.size()); ++guard) {
                if (node == s->targetNode) {
                    right = true;
                    break;
                }
                node = m.hierarchy[size_t(node)].parent;
            }
        }
    }
    const double now = procedure_now();
    if (right) {
        P.answered = true;
        P.answeredTime = now;
        P.feedback = "Correct";
    } else {
        P.stepMistakes += 1;
        // step_highlight_nodes reads these to mark the wrongly picked part for 0.8 s.
        P.wrongModel = model;
        P.wrongInstance = instance;
        P.wrongFlashUntil = now + 0.8;
        P.feedback = "Not that one - try again";
    }
}

// Without a captured pose the goal is the default one with the part's own pivot offset, the same
// rule as in go_to_step. The model index is written even when the result is false.
bool resolve_step_target(const ProcedureStep& step, int32_t& model, NodeEdit& goal) {
    model = find_model_by_name(step.targetModel);
    if (!valid_model(model) || scene_models[size_t(model)].splineUseId != 0) return false;
    const SceneMesh& m = scene_models[size_t(model)];
    if (step.targetNode < 0 || size_t(step.targetNode) >= m.nodeEdits.size()) return false;
    goal = NodeEdit{};
    goal.pivotOffset = m.nodeEdits[size_t(step.targetNode)].pivotOffset;
    for (const StepPose& p : step.poses)
        if (p.model == step.targetModel && p.node == step.targetNode) goal = p.edit;
    return true;
}

// Finds where the goal would put the part's pivot without moving the part: the offsets are summed
// first, then carried through the node chain and the model's matrix. The model index must be
// valid.
glm::vec3 step_target_position(int32_t model, int32_t node, const NodeEdit& goal) {
    const SceneMesh& m = scene_models[size_t(model)];
    const glm::vec3 pivot = size_t(node) < m.nodePivot.size() ? m.nodePivot[size_t(node)] : glm::vec3(0.0f);
    const glm::vec4 p = model_world_matrix(m) * node_chain_matrix(m, node) * glm::vec4(pivot + goal.pivotOffset + goal.pos, 1.0f);
    return glm::vec3(p);
}

void check_part_placement(const ProcedureStep& step) {
    int32_t model = -1;
    NodeEdit goal;
    if (P.answered || !resolve_step_target(step, model, goal)) return;
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    if (!item_gizmo_frame(ItemRef{ItemKind::part, model, step.targetNode, item_stamp}, gizmo, parent, pivot)) return;
    // Only the position is compared. On success the whole goal pose is written, so the part also
    // takes the goal's rotation and scale.
    const float d = glm::length(glm::vec3(gizmo[3]) - step_target_position(model, step.targetNode, goal));
    const float tolerance = std::max(step.tolerance, 0.0001f);
    // The tolerance is in metres and d in scene units. At 0.001 m per unit the scale is 1000, so a
    // tolerance of 0.02 allows 20 units, and a miss of 350 units reads as 0.35 m.
    const float scale = 1.0f / std::max(metres_per_unit, 1e-6f);
    if (tolerance * scale >= d) {
        SceneMesh& m = scene_models[size_t(model)];
        m.nodeEdits[size_t(step.targetNode)] = goal;
        update_model_nodes(m);
        P.answered = true;
        P.answeredTime = procedure_now();
        P.feedback = "In place";
    } else {
        P.stepMistakes += 1;
        char text[64];
        std::snprintf(text, sizeof text, "Not there yet (%.2f m off)", double(d / scale));
        P.feedback = text;
    }
}

void update_procedure_player(float dt) {
    // Comes before the early return, so posted results are taken in even when nothing plays.
    merge_posted_results();
    // go_to_step can animate without playing, so either flag keeps the update going.
    if (!P.playing && !P.animating) return;
    if (P.animating) {
        P.moveClock += dt;
        const float u = std::clamp(P.moveClock / P.moveDuration, 0.0f, 1.0f);
        // Eases in and out: u = 0.25 gives 2.5 * 0.0625 = 0.156, and u = 1 gives exactly 1.
        const float w = (3.0f - 2.0f * u) * u * u;
        // Collects the models that moved, so each one's nodes are updated once however many parts
        // it moved.
        std::vector<int32_t> touched;
        for (const PartMove& mv : P.moves) {
            if (!valid_model(mv.model)) continue;
            set_item_pose(mv.model, mv.node, blend_node_edits(mv.from, mv.to, w));
            if (std::find(touched.begin(), touched.end(), mv.model) == touched.end()) touched.push_back(mv.model);
        }
        for (int32_t m : touched) update_model_nodes(scene_models[size_t(m)]);
        if (P.moveClock >= P.moveDuration) {
            for (const auto& [mi, node] : P.deferredHides) {
                if (!valid_model(mi)) continue;
                SceneMesh& m = scene_models[size_t(mi)];
                if (node < 0) m.visible = false;
                else if (size_t(node) < m.nodeHidden.size()) m.nodeHidden[size_t(node)] = 1;
                update_model_nodes(m);
            }
            P.deferredHides.clear();
            point_masks_dirty = true;
            P.animating = false;
            P.settledTime = procedure_now();
        }
    }
    const ProcedureStep* s = current_step();
    if (!s) return;
    const double now = procedure_now();
    if (s->advance == kAdvanceAuto) {
        // The wait counts from the end of the moves: a 2 s animation with a 3 s wait leaves after
        // about 5 s.
        if (!P.animating && now - P.settledTime >= double(s->wait)) procedure_next_step();
    } else if (P.answered && s->advance >= kAdvanceClick && now - P.answeredTime >= 1.2) {
        // The 1.2 s delay leaves the feedback on show for a moment. The condition relies on the
        // modes that need an answer being numbered from kAdvanceClick up.
        procedure_next_step();
    }
}

// Flags are indexed by mesh instance. They are only ever raised here, so the caller sizes and
// clears them.
void step_highlight_nodes(int32_t model_index, std::vector<uint8_t>& flags) {
    const ProcedureStep* s = current_step();
    if (!s || !valid_model(model_index)) return;
    const SceneMesh& m = scene_models[size_t(model_index)];
    std::vector<int32_t> instances;
    for (const auto& [name, node] : s->highlight) {
        if (name != m.name) continue;
        if (node >= 0 && size_t(node) < m.hierarchy.size()) {
            collect_subtree_instances(m, node, instances);
        } else {
            // A node outside the hierarchy, such as -1, stands for the whole model.
            for (int32_t root : m.roots) collect_subtree_instances(m, root, instances);
        }
    }
    for (int32_t i : instances)
        if (i >= 0 && size_t(i) < flags.size()) flags[size_t(i)] = 3;
    // wrongInstance is -1 from the start of a step until a wrong pick, so the default wrongModel
    // of 0 marks nothing.
    if (model_index == P.wrongModel && procedure_now() < P.wrongFlashUntil && P.wrongInstance >= 0 &&
        size_t(P.wrongInstance) < flags.size())
        flags[size_t(P.wrongInstance)] = 3;
}
