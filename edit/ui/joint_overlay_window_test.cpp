// The joint overlays drawn by the scene pass in a real window: the selected
// hinge's axis and ring and the sweep's tracks land where they project, and
// nothing is drawn while a still or video frame is rendered.

#define FRAME_TEST_WIDTH 160
#define FRAME_TEST_HEIGHT 120

#include <algorithm>

#include "edit/joints_test_scene.h"
#include "edit/ui/joint_section.h"
#include "render/scene_test_fixture.h"

namespace {

struct JointOverlayFrame : SceneFrameTest {
    std::vector<void (*)(int, int)> saved_steps;
    void SetUp() override {
        SceneFrameTest::SetUp();
        if (IsSkipped()) return;
        saved_steps = scene_marker_steps;
        scene_marker_steps = {draw_joint_overlays};
        JointTest::reset_joint_state();
        look_from({0.0f, -4.0f, 3.0f}, {0.0f, 0.0f, 0.0f});
        set_camera_viewport(main_camera, float(kWidth), float(kHeight));
        // A lid that the pass itself does not draw: only the overlays show.
        scene_models.push_back(box_tree_model("lid", {{-1, false, {-0.5f, -0.5f, -0.2f}, {0.5f, 0.5f, 0.0f}},
                                                      {0, false, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.2f}}}));
        scene_models.back().visible = false;
        hinge = add_joint(0, 1, kJointHinge, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
        select_only(ItemKind::part, 0, 1);
    }
    void TearDown() override {
        if (!IsSkipped()) scene_marker_steps = saved_steps;
        JointTest::reset_joint_state();
        SceneFrameTest::TearDown();
    }
    int32_t hinge = -1;

    // The brightest colour within a pixel of where p projects.
    Rgba near_point(const glm::vec3& p) const {
        const glm::vec2 s = world_to_screen(p, kWidth, kHeight);
        const int x = int(std::lround(s.x)), y = kHeight - 1 - int(std::lround(s.y));
        Rgba best{0, 0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = std::clamp(x + dx, 0, kWidth - 1), py = std::clamp(y + dy, 0, kHeight - 1);
                const Rgba c = at(px, py);
                if (c.r + c.g + c.b > best.r + best.g + best.b) best = c;
            }
        return best;
    }
};

TEST_F(JointOverlayFrame, TheAxisRingAndTracksAreDrawnWhereTheyProjectButNotInACapture) {
    const JointOverlaySegments s = joint_overlay_segments();
    ASSERT_EQ(s.axis.size(), 66u);
    const glm::vec3 axis_point = 0.5f * (glm::vec3(0.0f) + s.axis[1]);  // half way up the axis
    const glm::vec3 ring_point = 0.5f * (s.axis[2] + s.axis[3]);
    const glm::vec3 empty_point(-1.5f, 0.0f, 1.2f);

    draw_frame();
    for (const glm::vec3& p : {axis_point, ring_point}) {
        const Rgba c = near_point(p);
        EXPECT_GT(c.r, 150) << p.x << " " << p.y << " " << p.z;
        EXPECT_GT(c.r, c.b + 80) << "orange";
    }
    EXPECT_LT(near_point(empty_point).r, 60) << "nothing where nothing projects";

    // A sweep's tracks, in blue, stay drawn with nothing selected.
    joints[size_t(hinge)].lo = 0.0f;
    joints[size_t(hinge)].hi = 90.0f;
    sweep_joint_clearance(hinge, 8);
    clear_selection();
    const glm::vec3 corner_path = 0.5f * (joint_sweep.tracks[7][0] + joint_sweep.tracks[7][1]);
    draw_frame();
    const Rgba track = near_point(corner_path);
    EXPECT_GT(track.b, 90);
    EXPECT_GT(track.b, track.r + 30) << "blue";
    EXPECT_LT(near_point(axis_point).r, 60) << "no axis without a selected jointed part";

    // A still or video frame leaves every overlay out.
    select_only(ItemKind::part, 0, 1);
    mesh_pass_inputs.hide_overlays = 1;
    draw_frame();
    EXPECT_LT(near_point(axis_point).r, 60);
    EXPECT_LT(near_point(corner_path).b, 60);
}

}  // namespace
