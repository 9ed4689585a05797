// The generated models of pipe and repeat uses, their rebuilds in the
// per-frame update, and the spline overlay, in a hidden window with an
// OpenGL context (the models are uploaded, the overlay is read back).

#include "edit/spline_models.h"

#include <memory>

#include <gtest/gtest.h>

#include "edit/pipe_mesh.h"
#include "edit/spline_path.h"
#include "edit/spline_tool_test_support.h"
#include "render/gl_functions.h"
#include "render/mesh_passes.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "scene/folders.h"
#include "tests/support/gl_window.h"

namespace {

// One window and its OpenGL context serve the whole suite, since the renderer set up in it is
// shared; the scene state is reset around each test instead.
struct SplineModelsTest : SplineToolTest {
    static inline std::unique_ptr<GlTestWindow> window;
    static void SetUpTestSuite() {
        window = std::make_unique<GlTestWindow>(200, 150);
        if (window->ok()) init_splat_renderer(main_splat_renderer);
    }
    static void TearDownTestSuite() {
        // The renderer's GL objects need their context, so it is shut down before the window goes.
        if (window && window->ok()) shutdown_splat_renderer(main_splat_renderer);
        window.reset();
    }
    void SetUp() override {
        // The base fixture resets first; folders and the overlay switch are extra globals these
        // tests change, cleared here and again in TearDown.
        SplineToolTest::SetUp();
        ASSERT_TRUE(window->ok());
        scene_folders.clear();
        mesh_pass_inputs.hide_overlays = 0;
    }
    void TearDown() override {
        scene_folders.clear();
        mesh_pass_inputs.hide_overlays = 0;
        SplineToolTest::TearDown();
    }
    // The reference points into the spline's uses, so adding another use can invalidate it; tests
    // with two uses index the vector instead.
    static SplineUse& add_use(SceneSpline& s, int32_t kind) {
        s.uses.push_back(new_spline_use(kind));
        return s.uses.back();
    }
};

// Follows one use through its three outcomes: a new entry, a replacement at the same index, and
// removal.
TEST_F(SplineModelsTest, APipeIsBuiltReplacedInPlaceAndRemovedWhenTooShort) {
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0}, "Main");
    SplineUse& pipe = add_use(s, 2);
    build_spline_geometry(s, pipe);
    ASSERT_EQ(scene_models.size(), 1u);
    const SceneMesh& built = scene_models[0];
    EXPECT_EQ(built.name, "Pipe - Main");
    EXPECT_EQ(built.splineUseId, pipe.id);
    ASSERT_TRUE(built.model && built.layer);
    EXPECT_EQ(pipe.status, std::to_string(built.model->triangleCount) + " triangles, 10.0 m");
    EXPECT_EQ(find_model_by_name("Pipe - Main"), -1) << "never found by name";

    // With a second entry behind it, a rebuild that removed and appended would put the pipe at
    // index 1 and be noticed.
    add_box_model("Crate");  // after it in the list
    // Holding the old model keeps its address from being reused, so the inequality below proves
    // that a new one was built.
    const std::shared_ptr<MeshModel> before = scene_models[0].model;
    scene_models[0].trsPos = glm::vec3(4.0f);
    pipe.radius = 0.2f;
    build_spline_geometry(s, pipe);
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[0].splineUseId, pipe.id) << "the same entry";
    EXPECT_NE(scene_models[0].model, before);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f)) << "the transform is reset";
    // The path runs at height 0, so the top of the tube is its radius, 0.2.
    EXPECT_NEAR(scene_models[0].model->boundsMax.z, 0.2f, 1e-4f);

    // One point left makes no path, so the builder returns null and the crate moves down to index
    // 0.
    s.pts.pop_back();
    build_spline_geometry(s, pipe);
    EXPECT_EQ(pipe.status, "spline too short");
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].name, "Crate");
}

// Walks through the status texts in the order a user meets them, checking after failures that no
// generated entry is left.
TEST_F(SplineModelsTest, RepeatStatusTexts) {
    const int32_t post = add_box_model("Post");
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0}, "Fence");
    SplineUse& repeat = add_use(s, 3);
    build_spline_geometry(s, repeat);
    EXPECT_EQ(repeat.status, "pick a source object");
    repeat.object = "Gate";
    build_spline_geometry(s, repeat);
    EXPECT_EQ(repeat.status, "source 'Gate' not in the scene");
    EXPECT_EQ(scene_models.size(), 1u);
    repeat.object = "Post";
    // Ten units of path at 2 apart hold five copies.
    repeat.spacing = 2.0f;
    build_spline_geometry(s, repeat);
    ASSERT_EQ(scene_models.size(), 2u);
    const uint64_t triangles = scene_models[1].model->triangleCount;
    EXPECT_EQ(repeat.status, "5 copies, " + std::to_string(triangles) + " triangles");
    EXPECT_EQ(scene_models[1].name, "Repeat - Fence");
    // Spacing 0 lays them end to end, the object's own length apart.
    repeat.spacing = 0.0f;
    build_spline_geometry(s, repeat);
    EXPECT_EQ(repeat.status.substr(0, 10), "10 copies,");
    // Longer than the spline: the old copies go.
    scene_models[size_t(post)].trsScale = 20.0f;
    // The new scale must reach the node transforms before the source is measured; the post is then
    // 20 long against a path of 10.
    update_model_nodes(scene_models[size_t(post)]);
    build_spline_geometry(s, repeat);
    EXPECT_EQ(repeat.status, "the object is longer than the spline");
    EXPECT_EQ(scene_models.size(), 1u);
}

TEST_F(SplineModelsTest, TheFolderMustExistAndTheUseGivesVisibilityAndOpacity) {
    scene_folders.resize(3);
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    SplineUse& pipe = add_use(s, 2);
    // Three folders exist: 7 is past the end, 1 is valid, -5 is below the range and -1 already
    // means no folder. Each round rebuilds the same entry.
    for (const auto& [folder, expected] : {std::pair{7, -1}, std::pair{1, 1}, std::pair{-5, -1}, std::pair{-1, -1}}) {
        pipe.folder = folder;
        pipe.visible = false;
        pipe.opacity = 0.5f;
        build_spline_geometry(s, pipe);
        ASSERT_EQ(scene_models.size(), 1u);
        EXPECT_EQ(scene_models[0].folder, expected) << folder;
        EXPECT_FALSE(scene_models[0].visible);
        EXPECT_FLOAT_EQ(scene_models[0].opacity, 0.5f);
    }
}

TEST_F(SplineModelsTest, AStraightSplinesCornersWidenToTheElbow) {
    struct Case {
        int32_t type;
        // A negative swept value means the expected path keeps the spline's own corner.
        float corner, elbow, swept;  // the corner radius the pipe follows
    };
    // In turn: the elbow is larger and wins, the corner is larger and stays, and a smooth spline
    // ignores the elbow.
    for (const Case c : {Case{1, 0.2f, 0.3f, 0.3f}, Case{1, 0.5f, 0.3f, 0.5f}, Case{0, 0.0f, 0.3f, -1.0f}}) {
        splines.clear();
        scene_models.clear();
        SceneSpline& s = add_line({0, 0, 0}, {4, 0, 0});
        s.pts.push_back({4, 4, 0});
        s.type = c.type;
        s.corner = c.corner;
        SplineUse& pipe = add_use(s, 2);
        pipe.elbow = c.elbow;
        build_spline_geometry(s, pipe);
        ASSERT_EQ(scene_models.size(), 1u);
        // Copied after the build, so that changing its corner cannot affect the pipe under test.
        SceneSpline expected = s;
        if (c.swept >= 0.0f) expected.corner = c.swept;
        // The expected mesh comes from the same builder on the expected path; only vertex
        // positions are compared, so its name does not matter.
        std::shared_ptr<MeshModel> want =
            build_pipe_mesh(spline_path(expected), pipe.radius, pipe.sides, glm::vec4(pipe.color, 1.0f), "x");
        ASSERT_TRUE(want);
        EXPECT_EQ(scene_models[0].model->primitives[0].positions, want->primitives[0].positions) << c.corner;
        EXPECT_FLOAT_EQ(splines[0].corner, c.corner) << "the spline keeps its own corners";
    }
}

// The clock is set by hand, which makes the spacing between builds exact: 0.055 s after the first
// build is too soon and 0.061 s is enough.
TEST_F(SplineModelsTest, UpdateRebuildsOnePipeAtATimeAndDropsGoneUses) {
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    add_use(s, 2);
    add_use(s, 2);
    spline_test_now = 1.0;
    update_splines(0.016f);
    EXPECT_EQ(scene_models.size(), 1u) << "one build per 0.06 s";
    spline_test_now = 1.055;
    update_splines(0.016f);
    EXPECT_EQ(scene_models.size(), 1u);
    spline_test_now = 1.061;
    update_splines(0.016f);
    ASSERT_EQ(scene_models.size(), 2u);
    // Both change in one frame: they rebuild in two frames 0.06 s apart.
    splines[0].pts[1].x = 12.0f;
    // Both old models are held so that a rebuilt one cannot reappear at the same address. At 2.0
    // the first use rebuilds; the second waits past 2.05 and is done by 2.07.
    std::shared_ptr<MeshModel> a = scene_models[0].model, b = scene_models[1].model;
    spline_test_now = 2.0;
    update_splines(0.016f);
    EXPECT_NE(scene_models[0].model, a);
    EXPECT_EQ(scene_models[1].model, b);
    spline_test_now = 2.05;
    update_splines(0.016f);
    EXPECT_EQ(scene_models[1].model, b);
    spline_test_now = 2.07;
    update_splines(0.016f);
    EXPECT_NE(scene_models[1].model, b);
    // Hierarchy changes survive a rebuild.
    scene_models[1].visible = false;
    // The radius change forces a rebuild, which writes the use's visibility into the entry. The
    // hidden state survives only because the update first carries it from the entry to the use.
    splines[0].uses[1].radius = 0.3f;
    spline_test_now = 3.0;
    update_splines(0.016f);
    EXPECT_FALSE(splines[0].uses[1].visible);
    EXPECT_FALSE(scene_models[1].visible);
    // A removed use's model goes at the next update.
    splines[0].uses.erase(splines[0].uses.begin());
    // Just 0.01 s after the last build: removal does not wait for the build interval.
    spline_test_now = 3.01;
    update_splines(0.016f);
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].splineUseId, splines[0].uses[0].id);
    // A failed build waits for a change of its inputs.
    splines[0].pts.pop_back();
    spline_test_now = 4.0;
    update_splines(0.016f);
    EXPECT_EQ(splines[0].uses[0].status, "spline too short");
    EXPECT_TRUE(scene_models.empty());
    spline_test_now = 5.0;
    update_splines(0.016f);
    // At 5.0 the interval is long over, so an unchanged build time shows that the unchanged inputs
    // held the build back.
    EXPECT_DOUBLE_EQ(spline_last_build_time, 4.0) << "not retried";
}

// How many pixels of the frame are near the colour.
int pixels_near(const std::vector<uint8_t>& rgba, const glm::vec3& colour) {
    int n = 0;
    // Four bytes make a pixel, and alpha is ignored. The tolerance of 40 per channel allows for
    // blended line edges.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (std::abs(rgba[i] - colour.r * 255.0f) < 40 && std::abs(rgba[i + 1] - colour.g * 255.0f) < 40 &&
            std::abs(rgba[i + 2] - colour.b * 255.0f) < 40)
            ++n;
    return n;
}

TEST_F(SplineModelsTest, TheOverlayDrawsPathsAndHandlesButNotIntoCaptures) {
    const int w = window->width(), h = window->height();
    aim_main_camera({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, w, h);
    SceneSpline& s = add_line({-3, 0, 0}, {3, 0, 0});
    s.pts.push_back({3, 2, 0});
    // Magenta lies far from the cyan, white and orange looked for below, so one colour is not
    // counted as another.
    scene_highlight.color = glm::vec3(1.0f, 0.0f, 1.0f);
    // Clears to black before drawing, so whatever is counted comes from the overlay alone.
    const auto frame = [&] {
        gl_functions.glViewport(0, 0, w, h);
        gl_functions.glClearColor(0, 0, 0, 1);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_spline_overlays(w, h);
        return window->read_pixels();
    };
    const glm::vec3 cyan(0.3f, 0.85f, 1.0f), white(1.0f), orange(1.0f, 0.55f, 0.1f);
    std::vector<uint8_t> shot = frame();
    // An idle path is looked for slightly dimmed, at about (69, 195, 230).
    EXPECT_GT(pixels_near(shot, cyan * 0.9f), 20) << "an idle spline's path";
    EXPECT_EQ(pixels_near(shot, white), 0) << "no handles while the tool is closed";
    spline_panel_open = true;
    selected_spline = 0;
    selected_spline_point = 1;
    shot = frame();
    EXPECT_GT(pixels_near(shot, scene_highlight.color), 20) << "the edited spline in the highlight colour";
    EXPECT_GT(pixels_near(shot, white), 4) << "its handles";
    EXPECT_GT(pixels_near(shot, orange), 4) << "the selected handle";
    // The tool stays open with a point selected, so only this switch can explain the empty frame.
    mesh_pass_inputs.hide_overlays = 1;  // a still or video frame
    shot = frame();
    EXPECT_EQ(pixels_near(shot, scene_highlight.color) + pixels_near(shot, white) + pixels_near(shot, orange), 0);
}

}  // namespace
