/*
 * Checks the self-tests themselves by giving them small hand-made inputs and comparing exact log
 * text, verdicts and the global state left behind. The plain tests cover calculations and text
 * that need no scene; the fixture tests build small models in scene_models and either call a check
 * directly or arm it through launch and let run_self_tests drive it. An option stays armed until
 * its check has run or has said that it cannot run, and the second case turns batch_exit_code to
 * 2. Tests that read the exit code therefore call reset_batch_failure first, and the fixtures put
 * shared globals back in TearDown.
 */
#include "app/self_test.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "app/batch_exports.h"
#include "app/command_line.h"
#include "app/self_test_text.h"
#include "app/ui/graphics_presets.h"
#include "import/import.h"
#include "import/import_handover.h"
#include "import/triangle_tree.h"
#include "present/walk.h"
#include "render/camera.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/undo.h"

// Both results are zero-based positions in sorted times. The expected values fit n / 2 for the
// median and 95 * n / 100 rounded down for p95: 21 frames give 10 and 19, because 19.95 drops to
// 19. One frame must give 0 twice, its only valid index.
TEST(SelfTestBench, MedianAndP95Indices) {
    struct Case { size_t n, median, p95; };
    const Case cases[] = {{1, 0, 0},   {2, 1, 1},    {10, 5, 9},   {19, 9, 18},
                          {20, 10, 19}, {21, 10, 19}, {100, 50, 95}, {101, 50, 95}};
    for (const Case& c : cases) {
        EXPECT_EQ(median_index(c.n), c.median) << c.n;
        EXPECT_EQ(p95_index(c.n), c.p95) << c.n;
    }
}

TEST(SelfTestBench, SummarySortsItsTimes) {
    // The times are shuffled on purpose. Left unsorted, index 5 would hold 2 and index 9 would
    // hold 5, so the median and p95 below can only match after a sort.
    const FrameTimes t = summarize_frame_times({7, 3, 10, 1, 9, 2, 8, 4, 6, 5});
    EXPECT_DOUBLE_EQ(t.average, 5.5);
    EXPECT_DOUBLE_EQ(t.median, 6.0);  // the 6th smallest
    EXPECT_DOUBLE_EQ(t.p95, 10.0);    // the largest
    // With no frames there is nothing to divide by and no element to index, so the summary has to
    // answer with zeros.
    const FrameTimes none = summarize_frame_times({});
    EXPECT_EQ(none.average, 0.0);
    EXPECT_EQ(none.p95, 0.0);
}

TEST(SelfTestBench, LineFormat) {
    BenchReport r;
    r.frames = 10;
    // In the order average, median, p95. The values show rounding to two decimals: 4.126 prints as
    // 4.13, 3.5 is padded to 3.50 and 9.999 carries over to 10.00.
    r.times = {4.126, 3.5, 9.999};
    r.splats = 400;
    r.triangles = 12;
    r.parts_drawn = 3;
    r.parts_skipped = 1;
    EXPECT_EQ(bench_line(r), "[bench] 10 frames 1920x1080: avg 4.13 ms, median 3.50, p95 10.00 (splats 400, "
                             "triangles 12; parts drawn 3, skipped 1 per frame)");
    // Only the first 33 characters are compared: they show that the extra text follows the picture
    // size directly, where the colon stood before, and leave its further wording free.
    r.inside = true;
    EXPECT_EQ(bench_line(r).substr(0, 33), "[bench] 10 frames 1920x1080 insid");
}

TEST(SelfTestBench, CameraTurnsOnTheSpotAboutZ) {
    CameraPose base;
    base.target = glm::vec3(1.0f, 2.0f, 3.0f);
    // The view dips below the horizon, so a turn about the camera's own up axis instead of Z would
    // change the height of the view direction and fail the test.
    base.rotation = look_rotation(glm::normalize(glm::vec3(1.0f, 0.0f, -0.3f)), glm::vec3(0.0f, 0.0f, 1.0f));
    base.distance = 4.0f;
    // A camera looks along its local -Z, so the eye lies at the given distance from the target
    // along local +Z.
    auto eye = [](const CameraPose& p) { return p.target + (p.rotation * glm::vec3(0, 0, 1)) * p.distance; };
    const int frames = 10;
    // The turn starts ten frames before frame 0. With 10 frames, i = -10 gives no turn, i = 0 half
    // a turn (10 of 20 steps) and i = 10 the full circle.
    for (int i = -10; i <= frames; ++i) {
        const CameraPose p = bench_camera_pose(i, frames, base);
        // The eye stays put while the rotation changes at a constant distance, so the pose has to
        // move its target around the eye.
        expect_vec_near(eye(p), eye(base), 1e-4f);
        EXPECT_FLOAT_EQ(p.distance, base.distance);
        // The view direction keeps its height and turns by the frame's angle.
        const glm::vec3 d0 = base.rotation * glm::vec3(0, 0, -1);
        const glm::vec3 d = p.rotation * glm::vec3(0, 0, -1);
        EXPECT_NEAR(d.z, d0.z, 1e-5f);
        const float want = float(i + 10) * 2.0f * 3.14159265f / float(frames + 10);
        const float got = std::atan2(d.y, d.x) - std::atan2(d0.y, d0.x);
        // Each atan2 jumps by a full circle at the -X axis, so the raw difference may be off by 2
        // pi. The remainder folds it back to the nearest value around 0.
        EXPECT_NEAR(std::remainder(got - want, 2.0f * 3.14159265f), 0.0f, 1e-4f) << i;
    }
}

TEST(SelfTestGfx, TheClassifierPassesAllThirteenChips) {
    EXPECT_EQ(gfx_test_chips().size(), 13u);
    // A classifier that is right for each chip leaves no line but the summary.
    EXPECT_EQ(gfx_check_lines(classify_gpu), std::vector<std::string>{"[gfx] OK (13 chips)"});
}

TEST(SelfTestGfx, AWrongClassifierIsNamedChipByChip) {
    // The class number 1 is the one the log prints as Medium.
    auto always_medium = [](const std::string&, int32_t, std::string&) { return int32_t(1); };
    const std::vector<std::string> lines = gfx_check_lines(always_medium);
    // One line for each wrong chip and the closing verdict: 13 chips less the 3 that want Medium
    // leave 10.
    ASSERT_EQ(lines.size(), 10u + 1u);  // three chips want Medium
    EXPECT_EQ(lines.front(), "[gfx] FAIL Intel(R) UHD Graphics 620: Medium, want Low");
    EXPECT_EQ(lines[2], "[gfx] FAIL Intel(R) Arc(TM) A770 Graphics: Medium, want High");
    EXPECT_EQ(lines.back(), "[gfx] FAILED (13 chips)");
}

TEST(SelfTestIdle, AtMost45FramesPass) {
    // 45 is the last count that passes and 46 the first that fails. 0 makes no extra pass at all,
    // yet the verdict reads 1 frame because the verdict pass counts itself.
    for (int frames : {0, 45, 46}) {
        IdleTest t;
        // The step returns an empty text for as long as it has no verdict, and the caller supplies
        // the clock, so the test needs no real waiting.
        EXPECT_EQ(idle_test_step(t, 100.0), "");  // the start
        EXPECT_EQ(idle_test_step(t, 102.0), "");  // before 3 s: not counted
        // frames - 1 passes inside the window, the verdict pass counts too.
        for (int i = 1; i < frames; ++i) EXPECT_EQ(idle_test_step(t, 103.0 + 2.9 * i / frames), "");
        // The counted passes all lie between 103 and 105.9, so 106.5 is the first time past the 3
        // s window and must bring the verdict.
        const std::string verdict = idle_test_step(t, 106.5);
        EXPECT_EQ(verdict, "[idle] " + std::to_string(std::max(frames, 1)) + " frames in 3 s while idle (" +
                               (frames <= 45 ? "OK" : "FAIL: not throttled") + ")");
    }
}

namespace {

// Adds the reset of two globals to the scene fixture. An option still armed in launch would run in
// the next test that calls run_self_tests, and a raised precision would change the digits of its
// expected lines.
struct SceneChecks : SceneTest {
    void TearDown() override {
        launch = LaunchOptions{};
        self_test_precision = 6;  // the placement sum raises it for the rest of a run
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(SceneChecks, FixedOrderAndEveryOptionArmsItsPlace) {
    // The order is part of what is tested: a check that is added, removed or moved in
    // scene_check_order needs the same change here.
    const std::vector<std::string> want = {
        "--walk-test",  "--pivot-test",  "--tree-test",   "--multi-test",    "--primitive-test", "--aa-test",
        "--bbox-test",  "--dup-test",    "--detach-test", "--explode-test",  "--proc-test",      "--make-sample",
        "--light-test", "--audio-test",  "--joint-test",  "--undo-test",     "--size-test",      "--box-test",
        "--vr-map-test", "--vr",         "--spline-list", "--spline-test",   "--input-list",     "--input-test",
        "--placement-sum", "--bank-test", "--possess-test"};
    std::vector<std::string> got;
    for (const SceneCheck& c : scene_check_order()) got.push_back(c.option);
    EXPECT_EQ(got, want);
    for (const std::string& option : want) {
        Args args = {"korvan", option};
        // These options take values and are given them here so that the chain parses: three
        // coordinates for the walk, one text for each of the other two.
        if (option == "--walk-test") args.insert(args.end(), {"1", "2", "3"});
        if (option == "--make-sample" || option == "--possess-test") args.push_back("value");
        // The whole of launch is replaced on each turn, so an option armed earlier in the loop
        // cannot make this one look armed.
        launch = parse_option_chain(args).options;
        EXPECT_TRUE(self_test_armed(option)) << option;
        disarm_self_test(option);
        EXPECT_FALSE(self_test_armed(option)) << option;
    }
}

TEST_F(SceneChecks, EveryPlaceHasItsCheckAndChecksThatCannotRunSaySoAndFailTheRun) {
    for (const SceneCheck& c : scene_check_order()) EXPECT_NE(c.step, nullptr) << c.option;
    reset_batch_failure();
    // Four different cases on an empty scene: a check that needs no scene, one that is not a scene
    // check, one that needs a CAD model and one that needs splats.
    launch = parse_option_chain({"korvan", "--vr-map-test", "--idle-test", "--light-test", "--make-sample",
                                 "s.korvan"})
                 .options;
    testing::internal::CaptureStdout();
    run_self_tests();
    // The second pass shows that nothing is repeated: the counts below would double if a check
    // stayed armed after its report.
    run_self_tests();
    const std::string out = testing::internal::GetCapturedStdout();
    // The VR mapping needs no scene: it runs once, on the first pass.
    EXPECT_NE(out.find("\n[vr] mapping OK\n"), std::string::npos) << out;
    // Counts occurrences by searching again from one character past the last match.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[vr] head lands "), 1u) << out;
    EXPECT_FALSE(self_test_armed("--vr-map-test"));
    EXPECT_TRUE(self_test_armed("--idle-test"));  // the frame's own check, not a scene check
    // Checks that need a CAD model or splats say once, on the settled scene,
    // that they cannot run; the run then exits with 2.
    EXPECT_NE(out.find("[selftest] --light-test cannot run: the scene has no CAD model\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[selftest] --make-sample cannot run: the scene has no splats\n"), std::string::npos) << out;
    EXPECT_EQ(count("cannot run"), 2u) << "said once each";
    EXPECT_FALSE(self_test_armed("--light-test"));
    EXPECT_FALSE(self_test_armed("--make-sample"));
    EXPECT_EQ(batch_exit_code(), 2);
    reset_batch_failure();
}

TEST_F(SceneChecks, WaitWhileTheSceneIsNotSettled) {
    launch = parse_option_chain({"korvan", "--tree-test"}).options;
    // One pending item is enough to make the scene unsettled. The tree test then has to stay
    // silent and armed, not report that the scene has no CAD model, since a later pass may still
    // bring one.
    pending_scene_items.push_back(nlohmann::json::object());
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(self_test_armed("--tree-test"));
    pending_scene_items.clear();
}

TEST_F(SceneChecks, BenchmarkOnAnEmptySceneSaysItCannotRunAndFailsTheRun) {
    reset_batch_failure();
    launch = parse_option_chain({"korvan", "--bench", "3"}).options;
    // Asking for 3 frames yields 10, so the waiting checks below compare with 10.
    EXPECT_EQ(launch.bench_frames, 10);  // the count is floored at 10
    testing::internal::CaptureStdout();
    run_benchmark_steps();
    run_benchmark_steps();
    EXPECT_EQ(launch.bench_frames, 10) << "waits while the first passes may still build what the scene generates";
    // After two silent calls, two more must print the report exactly once. A frame count of 0 then
    // marks the benchmark as finished.
    run_benchmark_steps();
    run_benchmark_steps();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[selftest] --bench cannot run: the scene has nothing to draw\n");
    EXPECT_EQ(launch.bench_frames, 0);
    EXPECT_EQ(batch_exit_code(), 2);
    reset_batch_failure();
}

TEST(SelfTestVerdicts, OnlyTheVerdictWordsFail) {
    const std::pair<const char*, bool> cases[] = {
        {"[explode] FAIL", true},
        {"[light] FAILED", true},
        {"[aa] 12 edge pixels (FAILED, no measurable softening)", true},
        {"[idle] 80 frames in 3 s while idle (FAIL: not throttled)", true},
        {"[tree] 0 steps, max change 0  FAIL", true},
        {"[gfx] FAIL Intel(R) UHD Graphics 620: Low, want Medium", true},
        {"[explode] OK", false},
        {"[tree] 0 steps, max change 0  OK", false},
        {"[dup] part 'FAILSAFE' copied", false},
        {"[walk] t=1s feet 0 0 0 grounded", false},
    };
    // The word must stand alone. In 'FAILSAFE' the quote before it is fine, but the S after FAIL
    // is a letter and rules the match out, whereas the colon in "FAIL:" and the comma after
    // "FAILED" do not.
    for (const auto& [line, fails] : cases) EXPECT_EQ(self_test_line_fails(line), fails) << line;
}

// ---- Placement measures ------------------------------------------------------

TEST_F(SceneChecks, MatrixDifferences) {
    const glm::mat4 a(1.0f);
    // Only the translation differs, by 0.5 and 0.25. The absolute measure takes the largest
    // element, 0.5, and the relative one divides it by the given scale: 0.5 / 2 = 0.25.
    const glm::mat4 b = glm::translate(a, glm::vec3(0.0f, -0.5f, 0.25f));
    EXPECT_FLOAT_EQ(absolute_matrix_difference(a, b), 0.5f);
    EXPECT_FLOAT_EQ(relative_matrix_difference(a, b, 2.0f), 0.25f);
    glm::mat4 bad = a;
    // Comparisons with NaN are false, so a plain maximum could skip the element and report no
    // change. The result must be infinity, which no tolerance lets pass.
    bad[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(absolute_matrix_difference(a, bad), std::numeric_limits<float>::infinity());
    // Lists of different length cannot be matched part by part, so a lost part counts as an
    // infinite change.
    EXPECT_EQ(largest_placement_change({a, a}, {a}, 1.0f), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(largest_placement_change({a, a}, {a, b}, 1.0f), 0.5f);
}

TEST_F(SceneChecks, PlacementListFollowsTheModelAndItsParts) {
    // The first list gives each node's parent (-1 for a root), the second marks the nodes that are
    // parts: here one group with two leaves, hence two placements below.
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    EXPECT_FLOAT_EQ(model_scale(m), std::sqrt(3.0f));
    const std::vector<glm::mat4> before = placement_list(m);
    ASSERT_EQ(before.size(), 2u);
    m.trsPos = glm::vec3(3.0f, 0.0f, 0.0f);
    const std::vector<glm::mat4> after = placement_list(m);
    // The shift of 3 is divided by the model's scale of sqrt(3), which leaves about 1.73.
    EXPECT_NEAR(largest_placement_change(before, after, model_scale(m)), 3.0f / std::sqrt(3.0f), 1e-5f);
    // GLM stores columns first, so [3][0] is the x of the translation.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_FLOAT_EQ(after[i][3][0], before[i][3][0] + 3.0f);

    // A tenth of sqrt(3) is about 0.17. Dividing by that would enlarge rounding errors, hence the
    // floor.
    m.trsScale = 0.1f;
    EXPECT_FLOAT_EQ(model_scale(m), 1.0f);  // never below 1
}

TEST_F(SceneChecks, MeshNodeWorldMatrixAddsTheNodesOwnMatrix) {
    SceneMesh m = make_model({-1, 0}, {true, true});
    place_model_node(*m.model, 1, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 2.0f)));
    m.trsPos = glm::vec3(1.0f, 0.0f, 0.0f);
    glm::mat4 w;
    ASSERT_TRUE(mesh_node_world_matrix(m, 1, w));
    // Applied from right to left: the node's own matrix, then the instance matrix, then the
    // model's placement. Leaving the first out would lose the 2 units in z checked next.
    const glm::mat4 want = model_world_matrix(m) * m.instanceMatrix[1] * m.model->nodes[1].matrix;
    EXPECT_EQ(absolute_matrix_difference(w, want), 0.0f);
    EXPECT_FLOAT_EQ(w[3][2] - (model_world_matrix(m) * m.instanceMatrix[1])[3][2], 2.0f);
    // The model has instances 0 and 1, so 2 is the first index past the end. That, a negative
    // index and an entry without a model must all return false, not read out of range.
    EXPECT_FALSE(mesh_node_world_matrix(m, 2, w));
    EXPECT_FALSE(mesh_node_world_matrix(m, -1, w));
    SceneMesh empty;
    EXPECT_FALSE(mesh_node_world_matrix(empty, 0, w));
    EXPECT_TRUE(placement_list(empty).empty());
}

// ---- Walking, pivots, part trees and multi-selections ---------------------------

namespace {

// A model whose tree nests a group: 0 a root group holding group 1 (leaves
// 2 and 3) and leaf 4; 5 a root leaf.
SceneMesh nested_model() { return make_model({-1, 0, 1, 1, 0, -1}, {false, false, true, true, true, true}); }

// For checks that move the camera, walk or edit the tree. The picking functions and the camera are
// copied when the fixture is constructed, before SetUp replaces the mesh pick, so TearDown can
// restore the originals.
struct MotionChecks : SceneChecks {
    PickServices saved_picks = pick_services;
    ViewportCamera saved_camera = main_camera;
    void SetUp() override {
        SceneChecks::SetUp();
        undo_stack.clear();
        redo_stack.clear();
        walk = WalkState{};
        collision_voxels = CollisionVoxels{};
        using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                                  const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
        // Installs the real mesh pick for the walk and the other checks; the cast names the one
        // signature wanted should the function be overloaded.
        pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    }
    void TearDown() override {
        pick_services = saved_picks;
        main_camera = saved_camera;
        walk = WalkState{};
        collision_voxels = CollisionVoxels{};
        undo_stack.clear();
        redo_stack.clear();
        // Drops an action that a check queued, which could otherwise run later against another
        // test's scene.
        deferred_action = nullptr;
        SceneChecks::TearDown();
    }
};

// The number after a label in a log line.
float value_after(const std::string& line, const std::string& label) {
    // stof stops at the first character that is not part of a number, so text may follow the
    // value. A missing label gives NAN, which also fails every tolerance check made on the result.
    const size_t at = line.find(label);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? NAN : std::stof(line.substr(at + label.size()));
}

}  // namespace

TEST_F(MotionChecks, WalkTestPrintsThirteenLinesFromAirToGround) {
    // A floor quad at z = 0 under a start 10 m above it.
    auto floor = std::make_shared<MeshModel>();
    floor->primitives.resize(1);
    // Two triangles sharing a diagonal, 50 m to each side of the origin, which is wide enough for
    // the whole walk of 33.6 m.
    floor->primitives[0].positions = {{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};
    floor->primitives[0].indices = {0, 1, 2, 0, 2, 3};
    floor->primitives[0].boundsMin = {-50, -50, 0};
    floor->primitives[0].boundsMax = {50, 50, 0};
    floor->groupPrimitives = {{0}};
    floor->tree.resize(1);
    // Tree entry and mesh node refer to each other by index, and the node finds its primitive
    // through group 0. The three links have to agree for the floor to exist as a part.
    floor->tree[0].instance = 0;
    floor->roots = {0};
    MeshNode node;
    node.treeNode = 0;
    node.group = 0;
    node.boundsMin = {-50, -50, 0};
    node.boundsMax = {50, 50, 0};
    floor->nodes = {node};
    floor->boundsMin = node.boundsMin;
    floor->boundsMax = node.boundsMax;
    // Comes after the geometry and bounds are filled in, as the triangle tree is built from them.
    build_part_triangle_tree(*floor, 0);
    SceneMesh entry;
    entry.model = floor;
    // The node records must exist before they are updated, and both steps come before the entry is
    // copied into the scene.
    init_model_node_records(entry);
    update_model_nodes(entry);
    scene_models.push_back(entry);

    const std::vector<std::string> lines = walk_test_lines({0.0f, 0.0f, 10.0f});
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "[walk] t=0s feet 0 0 10 air");
    EXPECT_TRUE(lines[1].ends_with(" air")) << lines[1];  // still falling after 1 s (10 m takes 1.4 s)
    EXPECT_TRUE(lines[1].starts_with("[walk] t=1s feet 2.8 0 ")) << lines[1];
    for (size_t i = 2; i < 13; ++i) {
        EXPECT_TRUE(lines[i].starts_with("[walk] t=" + std::to_string(i) + "s feet ")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(" grounded")) << lines[i];
    }
    // The walker advances 2.8 m each second, so 12 seconds give 33.6 m, in the air as on the
    // ground.
    EXPECT_NEAR(value_after(lines[12], "feet "), 2.8f * 12.0f, 1e-2f);
    EXPECT_FALSE(walk.running);  // left again; the camera stays where the walk left it
    // The floor is at z = 0, so this is the eye's height above the feet.
    EXPECT_NEAR(main_camera.eye.z, 1.65f, 1e-4f);

    // Over empty space the walker hovers where it started.
    scene_models.clear();
    const std::vector<std::string> hover = walk_test_lines({1.0f, 2.0f, 3.0f});
    ASSERT_EQ(hover.size(), 13u);
    // The start line still says air; from the first second on the missing ground counts as
    // standing, and x grows by 2.8 while z stays 3.
    EXPECT_EQ(hover[0], "[walk] t=0s feet 1 2 3 air");
    EXPECT_EQ(hover[1], "[walk] t=1s feet 3.8 2 3 grounded");
}

TEST_F(MotionChecks, PivotTestKeepsEveryPartWhereItIs) {
    EXPECT_EQ(pivot_test_lines(),
              std::vector<std::string>{"[pivot] nodes 0  max placement change 0 (rel)  gizmo off pivot 0  OK"});
    scene_models.push_back(nested_model());
    // Eight nodes against the six of the nested model. The expected total of 12 shows that a
    // larger model still contributes only six.
    scene_models.push_back(make_model({-1, 0, 0, 0, 0, 0, 0, 0}, {false, true, true, true, true, true, true, true}));
    const std::vector<std::string> lines = pivot_test_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[pivot] nodes 12  max placement change ")) << lines[0];  // 6 per model
    EXPECT_TRUE(lines[0].ends_with("  OK")) << lines[0];
    EXPECT_LT(value_after(lines[0], "max placement change "), 0.0001f);
    EXPECT_EQ(selection.kind, ItemKind::none);
    // The test gives the models new transforms and does not undo them, so a check that runs later
    // sees the changed scene.
    EXPECT_FLOAT_EQ(scene_models[0].trsScale, 1.2f);  // the models keep their new transforms
}

TEST_F(MotionChecks, TreeTestRestructuresWithoutMovingParts) {
    scene_models.push_back(nested_model());
    const std::vector<std::string> lines = tree_test_lines(0);
    const std::vector<std::string> labels = {"[tree] 2 groups, 4 leaves",
                                             "[tree] move leaf into another group  max change ",
                                             "[tree] wrap in new group  max change ",
                                             "[tree] move into new group  max change ",
                                             "[tree] ungroup an edited group  max change ",
                                             "[tree] 4 steps, max change "};
    ASSERT_EQ(lines.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_TRUE(lines[i].starts_with(labels[i])) << lines[i];
    // Starts at 1 because the first line holds counts and no change. The closing line is included,
    // as it repeats the label with the largest value.
    for (size_t i = 1; i < labels.size(); ++i) EXPECT_LT(value_after(lines[i], "max change "), 0.0001f) << lines[i];
    EXPECT_TRUE(lines.back().ends_with("  OK")) << lines.back();
    const SceneMesh& m = scene_models[0];
    EXPECT_EQ(m.hierarchy[5].name, "Renamed part");
    // The new group is looked up by name, since its index depends on the steps before it. It must
    // have ended up with leaf 4 as its only child.
    const auto kept = std::find_if(m.hierarchy.begin(), m.hierarchy.end(),
                                   [](const ModelTreeNode& n) { return n.name == "Kept group"; });
    ASSERT_NE(kept, m.hierarchy.end());
    EXPECT_EQ(kept->children, std::vector<int32_t>{4});
    // nodeLocked runs parallel to hierarchy, so the group's offset there is also its index here.
    EXPECT_TRUE(m.nodeLocked[size_t(kept - m.hierarchy.begin())]);
    EXPECT_TRUE(scene_modified);
}

TEST_F(MotionChecks, TreeTestOnASingleLeafTakesNoStep) {
    scene_models.push_back(make_model({-1}, {true}));
    EXPECT_EQ(tree_test_lines(0),
              (std::vector<std::string>{"[tree] 0 groups, 1 leaves", "[tree] 0 steps, max change 0  OK"}));
    // An index the scene does not hold gives no lines at all.
    EXPECT_TRUE(tree_test_lines(3).empty());
}

TEST_F(MotionChecks, TreeTestReordersRoots) {
    // Three root leaves: nothing to group into, two leaves to wrap, roots to reorder.
    scene_models.push_back(make_model({-1, -1, -1}, {true, true, true}));
    const std::vector<std::string> lines = tree_test_lines(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[4].starts_with("[tree] reorder roots  max change ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("[tree] 4 steps, max change ")) << lines[5];
    EXPECT_TRUE(lines[5].ends_with("  OK")) << lines[5];
}

TEST_F(MotionChecks, MultiTestMovesTheSelectionAsOneBodyAndUndoesIt) {
    // The cloud adds one item to both counts: 5 selected and 4 moving, against 4 and 3 in the test
    // without a cloud.
    make_layers({4});
    scene_models.push_back(nested_model());
    testing::internal::CaptureStdout();
    const std::vector<std::string> lines = multi_test_lines(0);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 6u) << log;
    EXPECT_EQ(lines[0], "[multi] selected 5, moving on their own 4");
    EXPECT_TRUE(lines[1].starts_with("[multi] moved parts off D by ")) << lines[1];
    EXPECT_LT(value_after(lines[1], "off D by "), 0.0001f);
    // Stricter than the other limits, because parts outside the selection should not be touched at
    // all.
    EXPECT_LT(value_after(lines[1], "others moved "), 0.000001f);
    EXPECT_LT(value_after(lines[2], "[multi] cloud pose off D by "), 0.0001f);
    EXPECT_LT(value_after(lines[3], "[multi] after undo off by "), 0.0001f);
    EXPECT_TRUE(lines[3].ends_with(", still selected 5")) << lines[3];
    // The parts still selected go into a new group without moving.
    EXPECT_TRUE(lines[4].starts_with("[multi] grouped into 'Group 1' with ")) << lines[4];
    EXPECT_LT(value_after(lines[4], "placement change "), 0.0001f) << lines[4];
    EXPECT_EQ(lines[5], "[multi] OK");
    // Grouping concerns parts, so the cloud is no longer selected afterwards.
    EXPECT_FALSE(is_item_selected(ItemKind::cloud, 0, -1));
    EXPECT_FLOAT_EQ(scene_models[0].nodeEdits[2].euler.z, 25.0f);  // the edit stays, the move is undone
}

TEST_F(MotionChecks, MultiTestWithoutACloudOrANestedGroup) {
    scene_models.push_back(nested_model());
    testing::internal::CaptureStdout();
    const std::vector<std::string> lines = multi_test_lines(0);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[multi] selected 4, moving on their own 3");
    for (const std::string& l : lines) EXPECT_EQ(l.find("cloud"), std::string::npos) << l;

    // assign(1, ...) replaces the whole scene, so the model under test is again number 0.
    scene_models.assign(1, make_model({-1, 0, 0}, {false, true, true}));  // a group, but a root
    EXPECT_EQ(multi_test_lines(0), std::vector<std::string>{"[multi] model has no suitable group / parts"});
    scene_models.assign(1, make_model({-1, 0, 1, 1}, {false, false, true, true}));  // nothing outside
    EXPECT_EQ(multi_test_lines(0), std::vector<std::string>{"[multi] model has no suitable group / parts"});
}

TEST_F(MotionChecks, TreeAndMultiNeedAModel) {
    reset_batch_failure();
    launch = parse_option_chain({"korvan", "--tree-test", "--multi-test", "--pivot-test"}).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    const std::string out = testing::internal::GetCapturedStdout();
    // The pivot test comes first although its option was given last, because the fixed order
    // decides. It also passes with no nodes, while the other two need a model.
    EXPECT_EQ(out,
              "[pivot] nodes 0  max placement change 0 (rel)  gizmo off pivot 0  OK\n"
              "[selftest] --tree-test cannot run: the scene has no CAD model\n"
              "[selftest] --multi-test cannot run: the scene has no CAD model\n")
        << out;
    EXPECT_FALSE(self_test_armed("--tree-test"));
    EXPECT_FALSE(self_test_armed("--multi-test"));
    EXPECT_EQ(batch_exit_code(), 2);
    reset_batch_failure();

    // A model that offers nothing to restructure or select is no failure: both checks report it,
    // disarm themselves and leave the exit code at 0.
    scene_models.push_back(make_model({-1}, {true}));
    launch = parse_option_chain({"korvan", "--tree-test", "--multi-test"}).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[tree] 0 groups, 1 leaves\n[tree] 0 steps, max change 0  OK\n"
              "[multi] model has no suitable group / parts\n");
    EXPECT_FALSE(self_test_armed("--tree-test"));
    EXPECT_FALSE(self_test_armed("--multi-test"));
    EXPECT_EQ(batch_exit_code(), 0) << "no verdict failed";
}
