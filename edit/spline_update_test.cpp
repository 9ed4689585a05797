/*
 * Exercises the per-frame spline update end to end: each test puts models and a spline with uses
 * into the global scene, calls update_splines or one of its helpers, then reads back pivots, use
 * state and the model list. A use is set up in a local variable and copied into the spline, so
 * results are read from splines[0].uses and not from that local. The lastRide and cachedHash
 * fields decide whether a ride or rebuild has work to do, so several tests set them by hand to
 * force or hold back a step. The last test goes through the whole gizmo, with simulated mouse
 * frames instead of a direct call.
 */
#include "edit/spline_update.h"

#include <cmath>

#include <gtest/gtest.h>

#include <imgui.h>

#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "edit/spline_path.h"
#include "tests/support/headless_ui.h"
#include "edit/spline_tool_test_support.h"
#include "platform/status_message.h"
#include "scene/transforms.h"

namespace {

// A square loop of 2.5 m sides: 10 m around.
SceneSpline square_loop() {
    // The final true closes the loop and adds the fourth side; left open, the same points would
    // give only 7.5 m.
    SceneSpline s = spline_of(1, {{0, 0, 0}, {2.5f, 0, 0}, {2.5f, 2.5f, 0}, {0, 2.5f, 0}}, true);
    return s;
}

TEST_F(SplineToolTest, AnimationPositionByLoopMode) {
    SceneSpline loop = square_loop();
    SceneSpline line = spline_of(1, {{0, 0, 0}, {10, 0, 0}});
    const SplinePath& closed = spline_path(loop);
    const SplinePath& open = spline_path(line);
    ASSERT_NEAR(closed.length, 10.0f, 1e-4f);
    ASSERT_TRUE(closed.closed);
    ASSERT_NEAR(open.length, 10.0f, 1e-4f);
    struct Case {
        const char* what;
        const SplinePath* path;
        int32_t loop;
        float duration;
        double time;
        float s;
        bool playing;  // after the step
    };
    // Distances follow from time over duration on a 10 m path. The loop drops whole laps: 13 s of
    // 10 s is 1.3 laps, so 3 m. For ping-pong the duration is one way: with 4 s, time 6 is 2 s
    // into the way back, so 10 - 5 = 5 m, and time 7 is 3 s into it, so 2.5 m. A zero duration
    // counts as 0.1 s, which puts 0.05 s half way.
    const Case cases[] = {
        {"loop, 1 m/s", &closed, 1, 10.0f, 3.0, 3.0f, true},
        {"loop wraps", &closed, 1, 10.0f, 13.0, 3.0f, true},
        {"ping-pong going", &open, 2, 4.0f, 2.0, 5.0f, true},
        {"ping-pong at 6: the middle, coming back", &open, 2, 4.0f, 6.0, 5.0f, true},
        {"ping-pong at 7", &open, 2, 4.0f, 7.0, 2.5f, true},
        {"once, half way", &open, 0, 10.0f, 5.0, 5.0f, true},
        {"once, at the end it stops", &open, 0, 10.0f, 12.0, 10.0f, false},
        {"duration floored at 0.1", &open, 0, 0.0f, 0.05, 5.0f, true},
    };
    for (const Case& c : cases) {
        // A fresh use for each case, because reaching the end of a once-animation clears playing
        // in the use it was given.
        SplineUse use = new_spline_use(0);
        use.loop = c.loop;
        use.duration = c.duration;
        use.time = c.time;
        use.playing = true;
        EXPECT_NEAR(spline_animation_distance(use, *c.path), c.s, 1e-3f) << c.what;
        EXPECT_EQ(use.playing, c.playing) << c.what;
    }
    // Just short of a full loop the object stays short of the seam.
    SplineUse use = new_spline_use(0);
    use.duration = 10.0f;
    // At 1 m/s the plain distance would equal t, so the last steps, near 9.9999, are the ones that
    // would break the limit.
    for (double t = 9.99; t < 10.0; t += 0.0001) {
        use.time = t;
        EXPECT_LT(spline_animation_distance(use, closed), 9.9999f) << t;
    }
}

TEST_F(SplineToolTest, AnimateMovesTheObjectByTheFrameTimeAndAVideoFrame) {
    const int32_t crate = add_box_model("Crate");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse use = new_spline_use(0);
    use.object = "Crate";
    // With face and sit off nothing is turned or lifted, so the pivot itself must lie on the path.
    use.face = false;
    use.sit = false;
    use.playing = true;
    s.uses.push_back(use);
    // Four steps of 0.5 s make 2 s. The crate then stands at 2 m of 10, which also ties the
    // default duration to 10 s.
    for (int i = 0; i < 4; ++i) update_splines(0.5f);
    EXPECT_NEAR(splines[0].uses[0].time, 2.0, 1e-6);
    expect_vec_near(pivot_of(crate), {2.0f, 0.0f, 0.0f}, 1e-4f);
    EXPECT_TRUE(spline_animation_running());

    // A 30 fps video job steps 1/30 s a frame, whatever the frame took.
    video_job.active = true;
    update_splines(0.1f);
    EXPECT_NEAR(splines[0].uses[0].time, 2.0 + 1.0 / 30.0, 1e-6);
    // One frame is now a whole second, so the time goes from 2.033 to 3.033 although 0.1 s is
    // passed in.
    video_settings.fps = 0;  // 1 or less counts as 1
    update_splines(0.1f);
    EXPECT_NEAR(splines[0].uses[0].time, 3.0 + 1.0 / 30.0, 1e-6);
}

TEST_F(SplineToolTest, PresentationStartRestartsPlayWhenPresenting) {
    add_box_model("Crate");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse a = new_spline_use(0), b = new_spline_use(0);
    a.object = b.object = "Crate";
    // Both uses start at 4 s, so a restart can be told from a use that was left alone.
    a.time = b.time = 4.0;
    b.present = false;
    s.uses = {a, b};
    // This is the rising edge: the flag is on now but was off at the last update. Only the use
    // with present set restarts; the other keeps its time and stays stopped.
    spline_update_inputs.presenting = true;
    update_splines(0.25f);
    EXPECT_TRUE(splines[0].uses[0].playing);
    EXPECT_NEAR(splines[0].uses[0].time, 0.25, 1e-6) << "restarted from 0, then stepped";
    EXPECT_FALSE(splines[0].uses[1].playing);
    EXPECT_NEAR(splines[0].uses[1].time, 4.0, 1e-6);
    // A second restart would give 0.25 here, while plain playing gives 1.25.
    splines[0].uses[0].time = 1.0;
    update_splines(0.25f);  // still presenting: no new start
    EXPECT_NEAR(splines[0].uses[0].time, 1.25, 1e-6);
}

TEST_F(SplineToolTest, RidePlacesAtItsFractionAndOnlyWhenItChanges) {
    const int32_t crate = add_box_model("Crate", {3, 3, 3});
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse use = new_spline_use(1);
    use.object = "Crate";
    use.face = false;
    use.sit = false;
    // Beyond the end on purpose: the placement stops at the path's full 10 m, but lastRide must
    // keep the raw 1.5. Storing the limited value would leave the two unequal and place the object
    // again every frame.
    use.ride = 1.5f;
    s.uses.push_back(use);
    update_splines(0.016f);
    expect_vec_near(pivot_of(crate), {10, 0, 0}, 1e-4f);
    EXPECT_FLOAT_EQ(splines[0].uses[0].lastRide, 1.5f);
    // Moves the model behind the ride's back. As ride still equals lastRide, the update must leave
    // it there.
    scene_models[size_t(crate)].trsPos += glm::vec3(0, 5, 0);
    update_splines(0.016f);
    expect_vec_near(pivot_of(crate), {10, 5, 0}, 1e-4f);  // an unchanged ride moves nothing
    splines[0].uses[0].ride = 0.0f;
    update_splines(0.016f);
    expect_vec_near(pivot_of(crate), {0, 0, 0}, 1e-4f);
    // Sitting lifts the pivot by the captured bottom, plus the lift.
    splines[0].uses[0].sit = true;
    splines[0].uses[0].bottom = 0.5f;
    splines[0].uses[0].lift = 0.25f;
    // The ride is still 0, so lastRide is set to a value no longer equal to it; that makes the
    // update place the object again with the new sit values. The pivot ends at 0 + 0.5 + 0.25 =
    // 0.75.
    splines[0].uses[0].lastRide = -1.0f;
    update_splines(0.016f);
    expect_vec_near(pivot_of(crate), {0, 0, 0.75f}, 1e-4f);
}

TEST_F(SplineToolTest, FacingTurnsTheChosenAxisAlongThePath) {
    const int32_t crate = add_box_model("Crate");
    SceneSpline& s = add_line({0, 0, 0}, {0, 10, 0});  // along +Y
    SplineUse use = new_spline_use(1);
    use.object = "Crate";
    use.sit = false;
    use.faceAxis = 1;  // -X
    use.ride = 0.5f;
    s.uses.push_back(use);
    update_splines(0.016f);
    const glm::mat4 world = model_world_matrix(scene_models[size_t(crate)]);
    // A zero fourth component transforms a direction without the model's position. The model's -X
    // must point along the path's +Y, and the next check holds its Z axis upright.
    expect_vec_near(glm::vec3(world * glm::vec4(-1, 0, 0, 0)), {0, 1, 0}, 1e-4f);
    expect_vec_near(glm::vec3(world * glm::vec4(0, 0, 1, 0)), {0, 0, 1}, 1e-4f);
    expect_vec_near(pivot_of(crate), {0, 5, 0}, 1e-4f);

    // Without facing the object keeps its captured rotation and only moves.
    splines[0].uses[0].face = false;
    // A turn of 0.5 rad about Z takes the X axis to (cos 0.5, sin 0.5), about (0.878, 0.479). The
    // changed ride below is what triggers the new placement, at 0.2 of 10 m.
    splines[0].uses[0].rest = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1)));
    splines[0].uses[0].ride = 0.2f;
    update_splines(0.016f);
    const glm::mat4 kept = model_world_matrix(scene_models[size_t(crate)]);
    expect_vec_near(glm::vec3(kept * glm::vec4(1, 0, 0, 0)), {std::cos(0.5f), std::sin(0.5f), 0}, 1e-4f);
    expect_vec_near(pivot_of(crate), {0, 2, 0}, 1e-4f);
}

TEST_F(SplineToolTest, NothingMovesWhileAnImportRunsOrAScenePendsItsImports) {
    const int32_t crate = add_box_model("Crate", {0, 7, 0});
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse use = new_spline_use(1);
    use.object = "Crate";
    use.ride = 0.5f;
    s.uses.push_back(use);
    SceneMesh orphan = cube_at({0, 0, 0});
    // No use has the id 77, so this model is due for removal as soon as the update is allowed to
    // run.
    orphan.splineUseId = 77;
    scene_models.push_back(orphan);
    // Each condition is tried alone: first a queued import with no pending items, then a pending
    // item with no import. Either one must hold back both the ride and the removal.
    for (int which = 0; which < 2; ++which) {
        import_manager.queued = which == 0 ? 1 : 0;
        pending_scene_items.clear();
        if (which == 1) pending_scene_items.push_back(nlohmann::json::object());
        update_splines(0.1f);
        expect_vec_near(pivot_of(crate), {0, 7, 0}, 1e-5f);
        EXPECT_EQ(scene_models.size(), 2u) << "nothing removed either";
    }
    import_manager.queued = 0;
    pending_scene_items.clear();
    update_splines(0.1f);
    expect_vec_near(pivot_of(crate), {5, 0, 0}, 1e-4f);
    EXPECT_EQ(scene_models.size(), 1u) << "the model no use claims is gone";
}

TEST_F(SplineToolTest, GeneratedModelsOfAGoneUseAreRemoved) {
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse repeat = new_spline_use(3);
    repeat.object = "nothing";
    s.uses.push_back(repeat);
    const int32_t id = s.uses[0].id;
    // Built already: the key is current and the status set, so it is not rebuilt.
    spline_path(splines[0]);
    splines[0].uses[0].cachedHash = spline_use_rebuild_key(splines[0], splines[0].uses[0]);
    splines[0].uses[0].status = "built";
    // Two models share the live use's id, with an unclaimed one between them. Both claimed models
    // must stay in their order, and the plain model stays because it carries no use's id.
    for (int32_t use_id : {id, 4242, id}) {
        SceneMesh m = cube_at({0, 0, 0});
        m.splineUseId = use_id;
        scene_models.push_back(m);
    }
    SceneMesh plain = cube_at({1, 1, 1});
    plain.name = "plain";
    scene_models.push_back(plain);
    update_splines(0.016f);
    ASSERT_EQ(scene_models.size(), 3u);
    EXPECT_EQ(scene_models[0].splineUseId, id);
    EXPECT_EQ(scene_models[1].splineUseId, id);
    EXPECT_EQ(scene_models[2].name, "plain");
    // A use that changes kind no longer claims its model.
    splines[0].uses[0].kind = 1;
    update_splines(0.016f);
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].name, "plain");
}

// A repeat use of the named object along a spline whose path is sampled.
SplineUse repeat_of(const std::string& object, SceneSpline& s) {
    SplineUse use = new_spline_use(3);
    use.object = object;
    // Samples the path here so that the rebuild key taken later sees the path's current key.
    spline_path(s);
    return use;
}

// Compares rebuild keys before and after single changes. Fields that alter the built geometry must
// change the key, or the generated model would go stale; display fields must not, or each would
// cost a rebuild.
TEST_F(SplineToolTest, RebuildKeyFollowsEveryInputButTheHierarchysOwn) {
    const int32_t post = add_box_model("Post");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    const SplineUse use = repeat_of("Post", s);
    const uint64_t base = spline_use_rebuild_key(s, use);
    EXPECT_EQ(spline_use_rebuild_key(s, use), base) << "stable";
    struct Change {
        const char* what;
        void (*apply)(SplineUse&);
    };
    const Change changes[] = {
        {"radius", [](SplineUse& u) { u.radius *= 2.0f; }}, {"elbow", [](SplineUse& u) { u.elbow += 0.1f; }},
        {"sides", [](SplineUse& u) { u.sides += 1; }},     {"colour", [](SplineUse& u) { u.color.g = 0.1f; }},
        {"front", [](SplineUse& u) { u.forward = 2; }},    {"spacing", [](SplineUse& u) { u.spacing = 2.0f; }},
        {"count", [](SplineUse& u) { u.count = 3; }},      {"bend", [](SplineUse& u) { u.bend = true; }},
        {"start", [](SplineUse& u) { u.start = 1.0f; }},   {"height", [](SplineUse& u) { u.zOffset = 1.0f; }},
        {"object", [](SplineUse& u) { u.object = "Pole"; }}, {"node", [](SplineUse& u) { u.node = 0; }},
        {"kind", [](SplineUse& u) { u.kind = 2; }},
    };
    for (const Change& c : changes) {
        // Every change starts from the untouched use, so one change cannot hide that another is
        // ignored.
        SplineUse changed = use;
        c.apply(changed);
        EXPECT_NE(spline_use_rebuild_key(s, changed), base) << c.what;
    }
    SplineUse shown = use;
    shown.visible = false;
    shown.opacity = 0.5f;
    shown.folder = 2;
    EXPECT_EQ(spline_use_rebuild_key(s, shown), base) << "visibility, opacity and folder are not inputs";

    s.pts[1].y = 1.0f;
    // Samples the path again after the edited point; the key takes in the path through its stored
    // key.
    spline_path(s);
    const uint64_t moved_path = spline_use_rebuild_key(s, use);
    EXPECT_NE(moved_path, base) << "the path";
    scene_models[size_t(post)].trsPos.x = 1.0f;
    // From here the changes pile up, so each key is compared with the one just before it. Against
    // base, the moved path alone would make every check pass.
    const uint64_t moved_source = spline_use_rebuild_key(s, use);
    EXPECT_NE(moved_source, moved_path) << "the source's placement";
    // The copy has the same contents but is a new object, so the key has to notice the replacement
    // itself and not only different vertices.
    scene_models[size_t(post)].model = std::make_shared<MeshModel>(*scene_models[size_t(post)].model);
    EXPECT_NE(spline_use_rebuild_key(s, use), moved_source) << "a re-imported source";
}

TEST_F(SplineToolTest, TurningTheSourcePartTheOtherWayAboutZRebuilds) {
    const int32_t post = add_box_model("Post");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    const SplineUse use = repeat_of("Post", s);
    SceneMesh& m = scene_models[size_t(post)];
    // Turns of +30 and -30 degrees share the cosine 0.866 on the diagonal and differ only in the
    // sign of the 0.5 beside it. A key that left out those matrix entries would miss the turn.
    m.nodeEdits[0].euler.z = 30.0f;
    // The edit only reaches the node matrices through this call, so it has to come before the key
    // is taken.
    update_model_nodes(m);
    const uint64_t plus = spline_use_rebuild_key(s, use);
    m.nodeEdits[0].euler.z = -30.0f;
    update_model_nodes(m);
    EXPECT_NE(spline_use_rebuild_key(s, use), plus);
}

TEST_F(SplineToolTest, TheSelectionBecomesTheObject) {
    SplineUse use = new_spline_use(1);
    EXPECT_FALSE(use_selection_as_object(use, true));
    EXPECT_EQ(toast_text, "Select a CAD part, group or model first");
    make_layers({4});
    select_item(ItemKind::cloud, 0, -1);
    // Cleared so that the next check sees a message set by the second call and not the one left
    // from the first.
    toast_text.clear();
    EXPECT_FALSE(use_selection_as_object(use, true)) << "a point cloud";
    EXPECT_EQ(toast_text, "Select a CAD part, group or model first");
    const int32_t pipe = add_box_model("Pipe - a");
    scene_models[size_t(pipe)].splineUseId = 9;
    select_item(ItemKind::model, pipe, -1);
    EXPECT_FALSE(use_selection_as_object(use, true)) << "a generated model";
    EXPECT_TRUE(use.object.empty());

    const int32_t crane = add_box_model("Crane", {0, 0, 2});
    scene_models[size_t(crane)].trsEuler.z = 90.0f;
    select_item(ItemKind::part, crane, 0);
    // Values left from an earlier object. Taking a new one must reset them to -1 and 0, so that
    // the next update places or rebuilds for it.
    use.lastRide = 0.5f;
    use.cachedHash = 5;
    ASSERT_TRUE(use_selection_as_object(use, true));
    EXPECT_EQ(use.object, "Crane");
    EXPECT_EQ(use.node, 0);
    // Column 0 of the matrix is where the X axis goes; a turn of 90 degrees about Z sends it to
    // +Y, so its second entry is 1.
    EXPECT_NEAR(use.rest[0][1], 1.0f, 1e-5f) << "the part's rotation";
    EXPECT_NEAR(use.bottom, 0.5f, 1e-5f) << "pivot height above the lowest point";
    EXPECT_FLOAT_EQ(use.lastRide, -1.0f);
    EXPECT_EQ(use.cachedHash, 0u);
    select_item(ItemKind::model, crane, -1);
    SplineUse repeat = new_spline_use(3);
    ASSERT_TRUE(use_selection_as_object(repeat, false));
    EXPECT_EQ(repeat.node, -1);
    EXPECT_EQ(repeat.rest, glm::mat3(1.0f)) << "not captured";
}

TEST_F(SplineToolTest, ARiddenObjectMovedOffItsPathLandsBackOnIt) {
    const int32_t crate = add_box_model("Crate");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse other = new_spline_use(0);  // an animation of the same object does not count
    other.object = "Crate";
    SplineUse ride = new_spline_use(1);
    ride.object = "Crate";
    ride.face = false;
    ride.sit = false;
    s.uses = {other, ride};
    select_item(ItemKind::model, crate, -1);
    // The nearest point of the X axis to (6, 3, 2) is (6, 0, 0), which is 0.6 of the 10 m path.
    scene_models[size_t(crate)].trsPos = glm::vec3(6.0f, 3.0f, 2.0f);  // where a drag left it
    ASSERT_TRUE(ride_selection_along_spline());
    expect_vec_near(pivot_of(crate), {6, 0, 0}, 1e-4f);
    EXPECT_NEAR(splines[0].uses[1].ride, 0.6f, 1e-5f);
    // With lastRide equal to ride, the next update sees no change and does not place the object a
    // second time.
    EXPECT_FLOAT_EQ(splines[0].uses[1].lastRide, splines[0].uses[1].ride);
    // A part of the model is not the ridden object.
    select_item(ItemKind::part, crate, 0);
    EXPECT_FALSE(ride_selection_along_spline());
}

TEST_F(SplineToolTest, ARiddenModelDraggedWithTheGizmoSlidesAlongItsPath) {
    create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
    const int32_t crate = add_box_model("Crate");
    SceneSpline& s = add_line({-4, -4, 0}, {4, 4, 0});  // a diagonal through the crate
    SplineUse ride = new_spline_use(1);
    ride.object = "Crate";
    ride.face = false;
    ride.sit = false;
    // Half way along the diagonal is the origin, where the crate already stands. Both fields are
    // set so that no placement is pending.
    ride.ride = ride.lastRide = 0.5f;
    s.uses.push_back(ride);
    select_item(ItemKind::model, crate, -1);
    // Plays one UI frame. The mouse state goes in before NewFrame, which turns it into clicks and
    // movement, and the gizmo step must run between NewFrame and Render.
    const auto frame = [](glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        SelectionGizmoInput in;
        in.view = camera_view(main_camera);
        in.projection = camera_projection(main_camera, float(kEditViewWidth) / float(kEditViewHeight));
        selection_gizmo_step(in);
        ImGui::Render();
    };
    // The x arrow, dragged 100 pixels to the right and a little up.
    const glm::vec2 grab = pixel_of({0, 0, 0}) + glm::vec2(0.6f * gizmo::kAxisLengthPixels, 0.0f);
    // A frame with the button up comes first, so that the next one counts as a press on the arrow.
    frame(grab, false);
    frame(grab, true);
    for (int i = 1; i <= 10; ++i) frame(grab + glm::vec2(10.0f * float(i), 0.0f), true);
    // Releases at the last dragged position, so the release adds no movement.
    frame(grab + glm::vec2(100.0f, 0.0f), false);
    // The arrow alone would have moved it along x by d; on the path it
    // stands at the point nearest that, (d/2, d/2), and the ride follows.
    const glm::vec3 at = pivot_of(crate);
    // One metre along x covers this many pixels on screen; dividing the 100 pixels by it gives the
    // drag in metres.
    const float d = 100.0f / glm::length(pixel_of({1, 0, 0}) - pixel_of({0, 0, 0}));
    EXPECT_NEAR(at.x, d / 2.0f, 0.05f);
    EXPECT_NEAR(at.y, at.x, 1e-4f) << "back on the path";
    EXPECT_NEAR(at.z, 0.0f, 1e-4f);
    // The path runs from x = -4 to x = 4, so the fraction is (x + 4) / 8; a crate at x = 1 would
    // give 0.625.
    EXPECT_NEAR(splines[0].uses[0].ride, 0.5f + at.x / 8.0f, 1e-4f);
    EXPECT_TRUE(scene_modified);
    ImGui::DestroyContext();
}

}  // namespace
