#include "app/self_test.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/ui/graphics_presets.h"
#include "import/import.h"
#include "scene/test_support.h"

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
    const FrameTimes t = summarize_frame_times({7, 3, 10, 1, 9, 2, 8, 4, 6, 5});
    EXPECT_DOUBLE_EQ(t.average, 5.5);
    EXPECT_DOUBLE_EQ(t.median, 6.0);  // the 6th smallest
    EXPECT_DOUBLE_EQ(t.p95, 10.0);    // the largest
    const FrameTimes none = summarize_frame_times({});
    EXPECT_EQ(none.average, 0.0);
    EXPECT_EQ(none.p95, 0.0);
}

TEST(SelfTestBench, LineFormat) {
    BenchReport r;
    r.frames = 10;
    r.times = {4.126, 3.5, 9.999};
    r.splats = 400;
    r.triangles = 12;
    r.parts_drawn = 3;
    r.parts_skipped = 1;
    EXPECT_EQ(bench_line(r), "[bench] 10 frames 1920x1080: avg 4.13 ms, median 3.50, p95 10.00 (splats 400, "
                             "triangles 12; parts drawn 3, skipped 1 per frame)");
    r.inside = true;
    EXPECT_EQ(bench_line(r).substr(0, 33), "[bench] 10 frames 1920x1080 insid");
}

TEST(SelfTestBench, CameraTurnsOnTheSpotAboutZ) {
    CameraPose base;
    base.target = glm::vec3(1.0f, 2.0f, 3.0f);
    base.rotation = look_rotation(glm::normalize(glm::vec3(1.0f, 0.0f, -0.3f)), glm::vec3(0.0f, 0.0f, 1.0f));
    base.distance = 4.0f;
    auto eye = [](const CameraPose& p) { return p.target + (p.rotation * glm::vec3(0, 0, 1)) * p.distance; };
    const int frames = 10;
    for (int i = -10; i <= frames; ++i) {
        const CameraPose p = bench_camera_pose(i, frames, base);
        expect_vec_near(eye(p), eye(base), 1e-4f);
        EXPECT_FLOAT_EQ(p.distance, base.distance);
        // The view direction keeps its height and turns by the frame's angle.
        const glm::vec3 d0 = base.rotation * glm::vec3(0, 0, -1);
        const glm::vec3 d = p.rotation * glm::vec3(0, 0, -1);
        EXPECT_NEAR(d.z, d0.z, 1e-5f);
        const float want = float(i + 10) * 2.0f * 3.14159265f / float(frames + 10);
        const float got = std::atan2(d.y, d.x) - std::atan2(d0.y, d0.x);
        EXPECT_NEAR(std::remainder(got - want, 2.0f * 3.14159265f), 0.0f, 1e-4f) << i;
    }
}

TEST(SelfTestGfx, TheClassifierPassesAllThirteenChips) {
    EXPECT_EQ(gfx_test_chips().size(), 13u);
    EXPECT_EQ(gfx_check_lines(classify_gpu), std::vector<std::string>{"[gfx] OK (13 chips)"});
}

TEST(SelfTestGfx, AWrongClassifierIsNamedChipByChip) {
    auto always_medium = [](const std::string&, int32_t, std::string&) { return int32_t(1); };
    const std::vector<std::string> lines = gfx_check_lines(always_medium);
    ASSERT_EQ(lines.size(), 10u + 1u);  // three chips want Medium
    EXPECT_EQ(lines.front(), "[gfx] FAIL Intel(R) UHD Graphics 620: Medium, want Low");
    EXPECT_EQ(lines[2], "[gfx] FAIL Intel(R) Arc(TM) A770 Graphics: Medium, want High");
    EXPECT_EQ(lines.back(), "[gfx] FAILED (13 chips)");
}

TEST(SelfTestIdle, AtMost45FramesPass) {
    for (int frames : {0, 45, 46}) {
        IdleTest t;
        EXPECT_EQ(idle_test_step(t, 100.0), "");  // the start
        EXPECT_EQ(idle_test_step(t, 102.0), "");  // before 3 s: not counted
        // frames - 1 passes inside the window, the verdict pass counts too.
        for (int i = 1; i < frames; ++i) EXPECT_EQ(idle_test_step(t, 103.0 + 2.9 * i / frames), "");
        const std::string verdict = idle_test_step(t, 106.5);
        EXPECT_EQ(verdict, "[idle] " + std::to_string(std::max(frames, 1)) + " frames in 3 s while idle (" +
                               (frames <= 45 ? "OK" : "FAIL: not throttled") + ")");
    }
}

namespace {

struct SceneChecks : SceneTest {
    void TearDown() override {
        launch = LaunchOptions{};
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(SceneChecks, FixedOrderAndEveryOptionArmsItsPlace) {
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
        if (option == "--walk-test") args.insert(args.end(), {"1", "2", "3"});
        if (option == "--make-sample" || option == "--possess-test") args.push_back("value");
        launch = parse_option_chain(args).options;
        EXPECT_TRUE(self_test_armed(option)) << option;
        disarm_self_test(option);
        EXPECT_FALSE(self_test_armed(option)) << option;
    }
}

TEST_F(SceneChecks, ChecksNotInThisBuildSayItOnceAndTheRunGoesOn) {
    launch = parse_option_chain({"korvan", "--tree-test", "--walk-test", "0", "0", "0", "--idle-test", "--light-test",
                                 "--make-sample", "s.korvan"})
                 .options;
    testing::internal::CaptureStdout();
    run_self_tests();
    run_self_tests();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[selftest] --walk-test is not available in this build\n"
              "[selftest] --tree-test is not available in this build\n"
              "[selftest] --make-sample is not available in this build\n"
              "[selftest] --light-test is not available in this build\n");
    EXPECT_TRUE(self_test_armed("--idle-test"));  // the frame's own check, not a scene check
}

TEST_F(SceneChecks, WaitWhileTheSceneIsNotSettled) {
    launch = parse_option_chain({"korvan", "--tree-test"}).options;
    pending_scene_items.push_back(nlohmann::json::object());
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(self_test_armed("--tree-test"));
    pending_scene_items.clear();
}

TEST_F(SceneChecks, BenchmarkWaitsForSomethingToDraw) {
    launch = parse_option_chain({"korvan", "--bench", "3"}).options;
    EXPECT_EQ(launch.bench_frames, 10);  // the count is floored at 10
    testing::internal::CaptureStdout();
    run_benchmark_steps();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(launch.bench_frames, 10);  // still armed
}

// ---- Placement measures ------------------------------------------------------

TEST_F(SceneChecks, MatrixDifferences) {
    const glm::mat4 a(1.0f);
    const glm::mat4 b = glm::translate(a, glm::vec3(0.0f, -0.5f, 0.25f));
    EXPECT_FLOAT_EQ(absolute_matrix_difference(a, b), 0.5f);
    EXPECT_FLOAT_EQ(relative_matrix_difference(a, b, 2.0f), 0.25f);
    glm::mat4 bad = a;
    bad[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(absolute_matrix_difference(a, bad), std::numeric_limits<float>::infinity());
    EXPECT_EQ(largest_placement_change({a, a}, {a}, 1.0f), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(largest_placement_change({a, a}, {a, b}, 1.0f), 0.5f);
}

TEST_F(SceneChecks, PlacementListFollowsTheModelAndItsParts) {
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    EXPECT_FLOAT_EQ(model_scale(m), std::sqrt(3.0f));
    const std::vector<glm::mat4> before = placement_list(m);
    ASSERT_EQ(before.size(), 2u);
    m.trsPos = glm::vec3(3.0f, 0.0f, 0.0f);
    const std::vector<glm::mat4> after = placement_list(m);
    EXPECT_NEAR(largest_placement_change(before, after, model_scale(m)), 3.0f / std::sqrt(3.0f), 1e-5f);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_FLOAT_EQ(after[i][3][0], before[i][3][0] + 3.0f);

    m.trsScale = 0.1f;
    EXPECT_FLOAT_EQ(model_scale(m), 1.0f);  // never below 1
}

TEST_F(SceneChecks, MeshNodeWorldMatrixAddsTheNodesOwnMatrix) {
    SceneMesh m = make_model({-1, 0}, {true, true});
    m.model->nodes[1].matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 2.0f));
    m.trsPos = glm::vec3(1.0f, 0.0f, 0.0f);
    glm::mat4 w;
    ASSERT_TRUE(mesh_node_world_matrix(m, 1, w));
    const glm::mat4 want = model_world_matrix(m) * m.instanceMatrix[1] * m.model->nodes[1].matrix;
    EXPECT_EQ(absolute_matrix_difference(w, want), 0.0f);
    EXPECT_FLOAT_EQ(w[3][2] - (model_world_matrix(m) * m.instanceMatrix[1])[3][2], 2.0f);
    EXPECT_FALSE(mesh_node_world_matrix(m, 2, w));
    EXPECT_FALSE(mesh_node_world_matrix(m, -1, w));
    SceneMesh empty;
    EXPECT_FALSE(mesh_node_world_matrix(empty, 0, w));
    EXPECT_TRUE(placement_list(empty).empty());
}
