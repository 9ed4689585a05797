// The self-tests of joints, undo, sizes and box selection (self_test_joints.h).

#include "app/self_test_joints.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include <glm/gtc/quaternion.hpp>

#include "analysis/measurement.h"
#include "app/self_test.h"
#include "app/self_test_text.h"
#include "document/part_edit_sections.h"
#include "edit/box_select.h"
#include "edit/joints.h"
#include "platform/log.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/hierarchy.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

// Runs scripted edits on one model of the open scene, compares the state they produce with values
// worked out here, and turns each comparison into a report line and a bool for the closing
// verdict. The edits go through the program's own calls and so share its joints, selection, undo
// and redo stacks, scale_about and main_camera. Order matters for that reason: later blocks start
// from the joint values, selection or stack depth that earlier ones left. Measuring helpers give
// NaN when there is nothing to measure, which makes the comparisons that use it fail. The step
// functions at the end run each test on model 0.
template <class... T>
std::string line(const T&... parts) {
    return self_test_text(parts...);
}

// "x y z", each in the log's form.
std::string xyz(const glm::vec3& v) { return line(v.x, " ", v.y, " ", v.z); }

// The two leading blanks let the verdict follow the last value of a line directly.
const char* ok_bad(bool ok) { return ok ? "  ok" : "  BAD"; }
const char* yes_no(bool yes) { return yes ? "yes" : "no"; }

float metres_per_scene_unit() { return std::max(1e-6f, metres_per_unit); }
float units_per_metre() { return 1.0f / metres_per_scene_unit(); }

// Within a: the gap is at most tolerance. NaN is never within.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }
// For points the tolerance bounds the straight distance, not each component.
bool within(const glm::vec3& a, const glm::vec3& b, float tolerance) { return glm::length(a - b) <= tolerance; }

// |a - b| <= 0.1 % of max(1, |b|), per component for vectors.
bool near(float a, float b) { return std::fabs(a - b) <= 0.001f * std::max(1.0f, std::fabs(b)); }
bool near(const glm::vec3& a, const glm::vec3& b) { return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z); }

// Tree nodes with a mesh instance and no children, in node order.
std::vector<int32_t> leaf_parts(const SceneMesh& m) {
    // A node with both a mesh and children is left out. The order matters to the callers, which
    // take the first entries as the parts to edit.
    std::vector<int32_t> leaves;
    for (size_t n = 0; n < m.hierarchy.size(); ++n)
        if (m.hierarchy[n].instance >= 0 && m.hierarchy[n].children.empty()) leaves.push_back(int32_t(n));
    return leaves;
}

// The world position of a part's pivot; NaN when it has none, so that every
// comparison with it fails.
glm::vec3 pivot_position(int32_t model, int32_t node) {
    glm::vec3 p;
    return node_world_position(model, node, p) ? p : glm::vec3(NAN);
}

}  // namespace

// ============================================================================
// --joint-test
// ============================================================================

std::vector<std::string> joint_test_lines(int32_t mi) {
    if (!model_at(mi)) return {};
    const std::vector<int32_t> leaves = leaf_parts(scene_models[size_t(mi)]);
    if (leaves.size() < 2)
        return {line("[joint] the test needs two leaf parts, the model has ", leaves.size()), "[joint] FAIL"};
    // Slider values are in metres but positions are in scene units. Multiplying by k converts, so
    // a tolerance of 0.001 * k is one millimetre at any scene scale.
    const float k = units_per_metre();
    const int32_t a = leaves[0], b = leaves[1];
    // Joints are addressed by index: creating one may move the list.
    auto value_of = [](int32_t j) { return joint_value(joints[size_t(j)]); };
    auto drive = [](int32_t j, float v) { set_joint_value(joints[size_t(j)], v, true); };

    // Hinge on B: turn, stop at the limit, undo of a value.
    const int32_t hinge = create_joint(mi, b, kJointHinge);
    glm::vec3 origin, axis;
    // Axis and pivot are read while the hinge is still at 0, because the expected turned position
    // is built from this rest pose.
    joint_world_axis(joints[size_t(hinge)], origin, axis);
    const glm::vec3 p0 = pivot_position(mi, b);
    drive(hinge, 30.0f);
    const float at30 = value_of(hinge);
    // 0.5235988 radians are 30 degrees. Turning the pivot's offset from the hinge origin about the
    // axis gives the expected place without relying on the value the joint reports.
    const glm::vec3 turned = origin + glm::angleAxis(0.5235988f, axis) * (p0 - origin);
    const bool part_turned = within(pivot_position(mi, b), turned, 0.001f * k);
    // 200 lies beyond the limit a new hinge is expected to have, so the value must stop at 90.
    drive(hinge, 200.0f);
    const float at200 = value_of(hinge);
    // The snapshot has to be taken with the hinge at 0 and before the next drive. Undo then has to
    // bring 45 back to 0.
    drive(hinge, 0.0f);
    push_undo_model_tree(mi);
    drive(hinge, 45.0f);
    undo();
    const float undone = value_of(hinge);
    const bool hinge_ok =
        within(at30, 30.0f, 0.01f) && part_turned && within(at200, 90.0f, 0.01f) && within(undone, 0.0f, 0.01f);

    // Slider on A.
    const int32_t slider = create_joint(mi, a, kJointSlider);
    // The slider is expected to run along z: half a metre moves the pivot by 0.5 * k units, which
    // is 2 units when k is 4.
    const glm::vec3 q0 = pivot_position(mi, a);
    drive(slider, 0.5f);
    const float at_half = value_of(slider);
    const bool slider_ok =
        within(at_half, 0.5f, 0.0001f) && within(pivot_position(mi, a), q0 + glm::vec3(0.0f, 0.0f, 0.5f * k), 0.001f * k);
    // A goes back to rest so that B is hung on it in an undisturbed pose.
    drive(slider, 0.0f);

    // B hung on A keeps its place, then rides A's slider.
    const glm::mat4 old_frame = joint_parent_frame(joints[size_t(hinge)]);
    const glm::vec3 b0 = pivot_position(mi, b);
    reparent_node(scene_models[size_t(mi)], b, a, -1);
    update_model_nodes(scene_models[size_t(mi)]);
    transform_joint_frame(joints[size_t(hinge)], old_frame);
    const bool stays = within(pivot_position(mi, b), b0, 0.001f * k) && within(value_of(hinge), 0.0f, 0.01f);
    drive(slider, 0.3f);
    // Riding counts only if B also stayed put while it was hung, so this one bool stands for both
    // checks in the verdict.
    const bool rides = stays && within(pivot_position(mi, b), b0 + glm::vec3(0.0f, 0.0f, 0.3f * k), 0.001f * k);

    // Reach over the chain: a corner of B posed by the hinge at 40 degrees is
    // the target, found again from both joints at 0.
    const std::vector<int32_t> chain = joint_chain_of_node(mi, b);
    glm::vec3 lo(0.0f), hi(0.0f);
    item_world_bounds(ItemRef{ItemKind::part, mi, b, item_stamp}, lo, hi);
    // The matrices are multiplied afresh at each call, because every drive of a joint moves B.
    auto frame_of_b = [mi, b] {
        const SceneMesh& m = scene_models[size_t(mi)];
        return model_world_matrix(m) * node_chain_matrix(m, b) * node_local_matrix(m, b);
    };
    // The upper corner of B's world box is converted into B's own frame, where it stays the same
    // point of the part however the joints move.
    const glm::vec3 grab = glm::vec3(glm::inverse(frame_of_b()) * glm::vec4(hi, 1.0f));
    // The slider still stands at 0.3 m from the ride check, so the target belongs to slider 0.3 m
    // and hinge 40 degrees. Both are then set to 0, which makes the solver find the pose from
    // rest.
    drive(hinge, 40.0f);
    const glm::vec3 target = glm::vec3(frame_of_b() * glm::vec4(grab, 1.0f));
    drive(slider, 0.0f);
    drive(hinge, 0.0f);
    const float left = solve_joint_chain_reach(mi, chain, b, grab, target, 40);
    const float slider_reached = value_of(slider), hinge_reached = value_of(hinge);
    // Only the chain length and a remaining distance under two millimetres decide. The joint
    // values reached are printed but not judged, as another pose could also meet the target.
    const bool reach_ok = chain.size() == 2 && left < 0.002f * k;

    // Sweep, then the joint list through its JSON form.
    drive(slider, 0.0f);
    // A value other than 0 shows that the sweep puts the joint back where it was, not merely at
    // its rest position.
    drive(hinge, 10.0f);
    sweep_joint_clearance(hinge, 12);
    const float after_sweep = value_of(hinge);
    // Twelve steps have thirteen positions, since both ends count.
    const bool sweep_ok = joint_sweep.positions == 13 && !joint_sweep.tracks.empty() && within(after_sweep, 10.0f, 0.01f);
    // The count is taken first because reading the JSON form replaces the joint list.
    const size_t count = joints.size();
    const PartEditRead read = joint_from_json(joint_to_json());
    // The index is tested before value_of uses it, so a list that came back shorter gives a failed
    // check and not an access past its end.
    const bool same = read.ok && joints.size() == count && size_t(hinge) < joints.size() &&
                      within(value_of(hinge), 10.0f, 0.01f);

    std::vector<std::string> lines;
    lines.push_back(line("[joint] hinge: 30 deg reads ", at30, ", part where the turn puts it ", yes_no(part_turned),
                         "; 200 deg stops at ", at200, "; undo back to ", undone, ok_bad(hinge_ok)));
    lines.push_back(line("[joint] slider: 0.5 m reads ", at_half, ok_bad(slider_ok)));
    lines.push_back(line("[joint] B hung on A stays put ", yes_no(stays), ", rides A's slider ", yes_no(rides),
                         ok_bad(rides)));
    // The solver's remainder is in scene units, and dividing by k prints it in metres.
    lines.push_back(line("[joint] IK over ", chain.size(), " joints: ", left / k, " m from the target (slider ",
                         slider_reached, " m, hinge ", hinge_reached, " deg)", ok_bad(reach_ok)));
    lines.push_back(line("[joint] sweep: ", joint_sweep.positions, " steps, ", joint_sweep.hits.size(),
                         " parts hit, back at ", after_sweep, " deg; JSON round trip ", same ? "same" : "different",
                         ok_bad(sweep_ok && same)));
    const bool all = hinge_ok && slider_ok && rides && reach_ok && sweep_ok && same;
    lines.push_back(std::string("[joint] ") + (all ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// --undo-test
// ============================================================================

std::vector<std::string> undo_test_lines(int32_t mi) {
    if (!model_at(mi)) return {};
    const std::vector<int32_t> leaves = leaf_parts(scene_models[size_t(mi)]);
    if (leaves.empty()) return {"[undo] the model has no leaf part to edit", "[undo] FAIL"};
    const float k = units_per_metre();
    const int32_t p = leaves[0];
    // Undo may replace the model's lists, so positions are read afresh.
    auto part_position = [mi, p] { return scene_models[size_t(mi)].nodeEdits[size_t(p)].pos; };
    auto model_position = [mi] { return scene_models[size_t(mi)].trsPos; };
    auto move_part = [mi, p](const glm::vec3& by) {
        SceneMesh& m = scene_models[size_t(mi)];
        m.nodeEdits[size_t(p)].pos += by;
        update_model_nodes(m);
    };
    // The tolerance grows with the scene's units: 4 units per metre allow 0.00004, and scenes with
    // fewer than one unit per metre keep 0.00001.
    const float same_tolerance = 1e-5f * std::max(1.0f, k);
    auto same_point = [same_tolerance](const glm::vec3& a, const glm::vec3& b) {
        return glm::length(a - b) < same_tolerance;
    };

    const glm::vec3 p0 = part_position(), m0 = model_position();
    const size_t c0 = measurements.size();

    // Three edits of three kinds: a part move, a model move, a new measurement.
    select_only(ItemKind::part, mi, p);
    push_undo_selection_move();
    move_part(glm::vec3(k, 0.0f, 0.0f));
    const glm::vec3 p1 = part_position();
    select_only(ItemKind::model, mi, -1);
    push_undo_selection_move();
    scene_models[size_t(mi)].trsPos += glm::vec3(0.0f, 2.0f * k, 0.0f);
    const glm::vec3 m1 = model_position();
    // The list is recorded before the measurement is added, so that undo brings back the old
    // count.
    push_undo_measurements();
    add_measurement(compute_measurement(0, {glm::vec3(0.0f), glm::vec3(k, 0.0f, 0.0f)}, metres_per_unit));

    // Undo goes from the newest edit to the oldest: measurement, model, part. Each push emptied
    // the redo stack, so exactly three entries must be on it afterwards.
    for (int i = 0; i < 3; ++i) undo();
    const bool undone = same_point(part_position(), p0) && same_point(model_position(), m0) &&
                        measurements.size() == c0 && redo_stack.size() == 3;
    // Redo runs the other way and must use up all three entries while reaching the recorded
    // positions p1 and m1.
    for (int i = 0; i < 3; ++i) redo();
    const bool redone = same_point(part_position(), p1) && same_point(model_position(), m1) &&
                        measurements.size() == c0 + 1 && redo_stack.empty();
    std::vector<std::string> lines;
    lines.push_back(line("[undo] 3 edits undone ", undone ? "ok" : "BAD", ", redone ", redone ? "ok" : "BAD",
                         " (part ", part_position().x, ", model ", model_position().y, ", ", measurements.size(),
                         " measurements)"));

    // A new edit after an undo empties the redo stack; the entry it pushed
    // stood for nothing and is taken off again.
    undo();
    const size_t redo_depth = redo_stack.size();
    select_only(ItemKind::part, mi, p);
    push_undo_selection_move();
    const bool cleared = redo_depth == 1 && redo_stack.empty();
    if (!undo_stack.empty()) undo_stack.pop_back();
    lines.push_back(line("[undo] a new edit clears redo ", cleared ? "ok" : "BAD"));

    // A move with spring back on glides home and leaves no undo step.
    spring_back = true;
    // The depth is taken before the push, so an equal depth at the end proves that the pushed
    // entry was removed again. The part is still selected from the block above.
    const size_t u0 = undo_stack.size();
    const glm::vec3 ps = part_position();
    push_undo_selection_move();
    move_part(glm::vec3(0.0f, 0.0f, 3.0f * k));
    // Ending the move with spring_back set must start the glide, which is why running is read
    // before the first tick.
    commit_move_undo();
    const bool animated = pose_animation.running;
    // Moving the start time back makes a single tick see the glide as finished, so the test need
    // not wait for it.
    pose_animation.start -= 10.0;
    tick_pose_animation();
    const bool home = same_point(part_position(), ps);
    const bool sprang = animated && !pose_animation.running && home && undo_stack.size() == u0;
    // Spring back is off from here on, whatever it was before the test.
    spring_back = false;
    lines.push_back(line("[undo] spring back: part home ", yes_no(home), ", undo steps ", u0, " -> ",
                         undo_stack.size(), ok_bad(sprang)));

    clear_selection();
    lines.push_back(std::string("[undo] ") + (undone && redone && cleared && sprang ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// --size-test
// ============================================================================

namespace {

// The selection's box extents in metres; NaN without a valid selection.
glm::vec3 selection_size() {
    // The box comes with its own rotation, so the extents of a turned part are measured along its
    // own axes. A 2 x 4 x 1 m part turned by 30 degrees still measures 2 x 4 x 1.
    glm::vec3 lo, hi;
    glm::mat3 rotation;
    if (!selection_box(lo, hi, rotation)) return glm::vec3(NAN);
    return (hi - lo) * metres_per_scene_unit();
}

float selection_low_z() {
    glm::vec3 lo, hi;
    glm::mat3 rotation;
    return selection_box(lo, hi, rotation) ? lo.z : NAN;
}

// The NaN defaults make a box that was never filled fail the comparisons made with it.
struct Box {
    glm::vec3 lo{NAN}, hi{NAN};
};

Box selection_bounds() {
    Box b;
    // A fresh NaN box is returned here, so values a failed call may have written are dropped.
    if (!selection_world_bounds(b.lo, b.hi)) return Box{};
    return b;
}

// Where the primary selection's pivot sits in the world: the gizmo's origin.
glm::vec3 selection_pivot_point() {
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    if (!item_gizmo_frame(selection, gizmo, parent, pivot)) return glm::vec3(NAN);
    // The fourth column of the gizmo matrix is its translation, hence the pivot's world position.
    return glm::vec3(gizmo[3]);
}

// Scales the selection and, when that was done, undoes it again: a refused
// scaling must not undo an older edit instead.
bool scale_and_undo(float factor, const std::function<void()>& measure) {
    // The measuring callback runs between scaling and undo, the only moment when the scaled state
    // exists. It runs after a refusal too, and the returned false then fails the check.
    const bool scaled = scale_selection(factor, false);
    measure();
    if (scaled) undo();
    return scaled;
}

}  // namespace

std::vector<std::string> size_test_lines(int32_t mi) {
    if (!model_at(mi)) return {};
    const float k = units_per_metre();
    std::vector<std::string> lines;
    bool all = true;
    scale_about = kScaleAboutBase;

    // The model scaled to a longest side of 3.7 m stands where it stood.
    select_only(ItemKind::model, mi, -1);
    const glm::vec3 s0 = selection_size();
    const Box b0 = selection_bounds();
    // The factor comes from the longest side: a 6 x 6 x 2 m model is scaled by about 0.617 and
    // becomes 3.7 x 3.7 x 1.23 m.
    const float l0 = std::max({s0.x, s0.y, s0.z});
    float l1 = NAN;
    Box b1;
    const bool scaled = scale_and_undo(3.7f / l0, [&] {
        const glm::vec3 s1 = selection_size();
        l1 = std::max({s1.x, s1.y, s1.z});
        b1 = selection_bounds();
    });
    // Scaling about the base keeps the lowest z and the centre in x and y, so only those are
    // compared. The centre in z has to move with the height.
    const glm::vec2 c0 = 0.5f * glm::vec2(b0.lo + b0.hi), c1 = 0.5f * glm::vec2(b1.lo + b1.hi);
    // The allowed drift is 0.1 % of the new longest side in scene units, but at least 0.001.
    const float keep = 0.001f * std::max(k * l1, 1.0f);
    const bool longest_ok = scaled && near(l1, 3.7f) && std::fabs(b1.lo.z - b0.lo.z) < keep && glm::length(c1 - c0) < keep;
    lines.push_back(line("[size] model longest ", l0, " m -> ", l1, " m (want 3.7), base z ", b0.lo.z, " -> ", b1.lo.z,
                         ok_bad(longest_ok)));
    const glm::vec3 s2 = selection_size();
    const bool undo_ok = near(s2, s0);
    lines.push_back(line("[size] undo -> ", xyz(s2), ok_bad(undo_ok)));
    all = all && longest_ok && undo_ok;

    // A and B: the first two childless nodes whose subtree holds one instance.
    int32_t a = -1, b = -1;
    const SceneMesh& m = scene_models[size_t(mi)];
    // The conditional picks which variable to assign: the first match fills a, the second fills b,
    // and a filled b ends the loop. A childless node without exactly one instance is passed over.
    for (int32_t n = 0; n < int32_t(m.hierarchy.size()) && b < 0; ++n) {
        if (!m.hierarchy[size_t(n)].children.empty()) continue;
        std::vector<int32_t> instances;
        collect_subtree_instances(m, n, instances);
        if (instances.size() != 1) continue;
        (a < 0 ? a : b) = n;
    }
    if (b >= 0) {
        // A rotated part scales along its own axes and leaves its neighbour alone.
        scene_models[size_t(mi)].nodeEdits[size_t(a)].euler = glm::vec3(0.0f, 0.0f, 30.0f);
        // The turn was written straight into the node, so the derived matrices need this refresh
        // before anything is measured. No undo entry is pushed, and the part keeps its 30 degrees
        // after the test.
        update_model_nodes(scene_models[size_t(mi)]);
        select_only(ItemKind::part, mi, a);
        const glm::vec3 sa0 = selection_size();
        select_only(ItemKind::part, mi, b);
        const Box bb0 = selection_bounds();
        select_only(ItemKind::part, mi, a);
        // scale_and_undo does not fit here, because B has to be selected and measured while A is
        // still three times its size. The undo follows further down, only if the scaling was done.
        const bool tripled = scale_selection(3.0f, false);
        const glm::vec3 sa1 = selection_size();
        select_only(ItemKind::part, mi, b);
        const Box bb1 = selection_bounds();
        const bool neighbour_still = glm::length(bb1.lo - bb0.lo) + glm::length(bb1.hi - bb0.hi) < 1e-5f;
        const bool rotated_ok = tripled && near(sa1, 3.0f * sa0) && neighbour_still;
        lines.push_back(line("[size] rotated part x3: ", xyz(sa0), " -> ", xyz(sa1), ", other part still",
                             ok_bad(rotated_ok)));
        select_only(ItemKind::part, mi, a);
        if (tripled) undo();
        const glm::vec3 sa2 = selection_size();
        const bool part_undo_ok = near(sa2, sa0);
        lines.push_back(line("[size] undo -> ", xyz(sa2), ok_bad(part_undo_ok)));

        // Two parts halved about their common base.
        select_only(ItemKind::part, mi, a);
        // A is put into multi_selection before B becomes the primary selection. The count read
        // during the scaling must be 2, which shows that both parts were scaled together.
        multi_selection.push_back(selection);
        select_item(ItemKind::part, mi, b);
        const glm::vec3 t0 = selection_size();
        const float base0 = selection_low_z();
        glm::vec3 t1(NAN);
        float base1 = NAN;
        size_t n = 0;
        const bool halved = scale_and_undo(0.5f, [&] {
            t1 = selection_size();
            base1 = selection_low_z();
            n = selected_items().size();
        });
        const glm::vec3 t2 = selection_size();
        const bool two_ok =
            halved && n == 2 && near(t1, 0.5f * t0) && std::fabs(base1 - base0) < 0.0001f && near(t2, t0);
        lines.push_back(line("[size] two parts /2: ", xyz(t0), " -> ", xyz(t1), ", base z ", base0, " -> ", base1,
                             ", undo ", t2.x, ok_bad(two_ok)));
        all = all && rotated_ok && part_undo_ok && two_ok;
    } else {
        // One suitable part may have been found. Resetting a keeps it out of the item list below,
        // so the pivot checks then cover the model alone.
        a = -1;
        lines.push_back("[size] (no two single-instance parts: part checks skipped)");
    }

    struct Item {
        const char* word;
        ItemKind kind;
        int32_t node;
    };
    std::vector<Item> items = {{"model", ItemKind::model, -1}};
    if (a >= 0) items.push_back({"part", ItemKind::part, a});

    // A pivot moved into the item scales with it, about the base centre.
    for (const Item& item : items) {
        select_only(item.kind, mi, item.node);
        const Box box = selection_bounds();
        const glm::vec3 c = 0.5f * (box.lo + box.hi);
        // At 30 % of the box the pivot lies off both the centre and the base, so scaling about the
        // base centre has to move it.
        set_selection_pivot(box.lo + 0.3f * (box.hi - box.lo), false);
        const glm::vec3 p1 = selection_pivot_point();
        glm::vec3 p2(NAN);
        const bool done = scale_and_undo(2.5f, [&] { p2 = selection_pivot_point(); });
        // The fixed point is the centre in x and y at the lowest z. For a box from -3 to 3 in x
        // and 0 to 2 in z the pivot starts at x -1.2 and z 0.6, and a factor of 2.5 must take it
        // to -3 and 1.5.
        const glm::vec3 want(c.x + 2.5f * (p1.x - c.x), c.y + 2.5f * (p1.y - c.y),
                             box.lo.z + 2.5f * (p1.z - box.lo.z));
        // The error is relative to the box diagonal, so one limit serves items of any size. The
        // floor avoids dividing by zero for a box without extent.
        const float error = glm::length(p2 - want) / std::max(1e-6f, glm::length(box.hi - box.lo));
        const bool ok = done && error < 0.0001f;
        lines.push_back(line("[size] ", item.word, " pivot ", xyz(p1), " -> ", xyz(p2), " (want ", xyz(want),
                             ") rel err ", error, ok_bad(ok)));
        all = all && ok;
    }

    // Scaled about its pivot, an item keeps the pivot where it is.
    scale_about = kScaleAboutPivot;
    for (const Item& item : items) {
        select_only(item.kind, mi, item.node);
        const Box box = selection_bounds();
        set_selection_pivot(box.lo + 0.2f * (box.hi - box.lo), false);
        const glm::vec3 p1 = selection_pivot_point();
        const float sx0 = selection_size().x;
        glm::vec3 p2(NAN), e1(NAN);
        const bool done = scale_and_undo(4.0f, [&] {
            p2 = selection_pivot_point();
            e1 = selection_size();
        });
        const float moved = glm::length(p2 - p1) / std::max(1e-6f, glm::length(e1));
        // A pivot that stays put would also result from scaling that changed nothing, so the x
        // extent must have grown fourfold as well.
        const bool ok = done && moved < 1e-5f &&
                        std::fabs(e1.x - 4.0f * sx0) <= 0.001f * std::max(1.0f, std::fabs(4.0f * sx0));
        lines.push_back(line("[size] about pivot, ", item.word, " x4: pivot moved ", moved, " (rel), size ", sx0,
                             " -> ", e1.x, ok_bad(ok)));
        all = all && ok;
    }

    clear_selection();
    lines.push_back(std::string("[size] ") + (all ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// --box-test
// ============================================================================

std::vector<std::string> box_test_lines(int32_t mi) {
    const SceneMesh* model = model_at(mi);
    if (!model) return {};
    constexpr int kWidth = 1280, kHeight = 720;
    const glm::vec2 view{float(kWidth), float(kHeight)};
    // The viewport is set before the camera is framed, so that the model is fitted to this view.
    // Both settings remain after the test.
    set_camera_viewport(float(kWidth), float(kHeight));
    glm::vec3 lo, hi;
    model_world_bounds(*model, lo, hi);
    frame_camera_on_box(main_camera, lo, hi);
    // A zero marks an instance that can be picked. The number is only printed and does not enter
    // the verdict.
    const size_t pickable = size_t(std::count(model->instanceBlocked.begin(), model->instanceBlocked.end(), 0));

    // One rectangle in window pixels, applied as a finished drag.
    auto count = [&](glm::vec2 from, glm::vec2 to, bool ctrl) {
        // Marking the box as finished makes each call a complete drag. Without Ctrl it replaces
        // the selection, so the counts do not add up from one rectangle to the next.
        BoxSelection box;
        box.start = from;
        box.end = to;
        box.ctrl = ctrl;
        box.finished = true;
        commit_box_selection(box, kWidth, kHeight, view);
        return selected_items().size();
    };
    // Ten pixels beyond each edge take in parts that touch the border of the view.
    const size_t whole = count({-10.0f, -10.0f}, {1290.0f, 730.0f}, false);
    // This is the central fifth of the view in each direction, 256 x 144 pixels around (640, 360).
    const size_t middle = count({512.0f, 288.0f}, {768.0f, 432.0f}, false);
    const size_t left = count({0.0f, 0.0f}, {640.0f, 720.0f}, false);
    // Ctrl adds to the selection the left half has just made, so these two calls must stay next to
    // each other and in this order.
    const size_t right = count({640.0f, 0.0f}, {1280.0f, 720.0f}, true);
    // The rectangle lies wholly outside the view and must select nothing. Coming last, it also
    // leaves the selection empty.
    const size_t empty = count({-500.0f, -500.0f}, {-400.0f, -400.0f}, false);
    // The two halves together may miss up to two parts: with 4 in the whole view, 2 are enough.
    // Adding 2 on the left avoids an unsigned subtraction that would wrap for small counts. The
    // middle must hold some parts but not all, so a model with one part fails.
    const bool ok = whole > 0 && middle > 0 && middle < whole && left < whole && right + 2 >= whole && empty == 0;
    return {line("[box] pickable parts ", pickable, ": whole view ", whole, ", middle ", middle, ", left half ", left,
                 " + Ctrl right half ", right, ", empty box ", empty),
            std::string("[box] ") + (ok ? "OK" : "FAIL")};
}

// ============================================================================
// The steps in the fixed order
// ============================================================================

namespace {

// Each needs a CAD model and waits, armed, until there is one.
void run_on_first_model(const char* option, std::vector<std::string> (*lines)(int32_t)) {
    // Returning before the option is disarmed is what keeps the test waiting for a model.
    if (scene_models.empty()) return;
    // Disarming comes before the run, so a later pass does not start the same test again.
    disarm_self_test(option);
    log_lines(lines(0));
}

}  // namespace

void joint_test_step() { run_on_first_model("--joint-test", joint_test_lines); }
void undo_test_step() { run_on_first_model("--undo-test", undo_test_lines); }
void size_test_step() { run_on_first_model("--size-test", size_test_lines); }
void box_test_step() { run_on_first_model("--box-test", box_test_lines); }
