// Rewriting the scene by a fit or a scale: splats, camera, crop tools,
// calibration points and the clouds' flags.
#include "survey/georef_apply.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "analysis/point_edit.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "survey/calibration.h"

namespace {

// Puts known values in the globals before each test and resets the calibration and camera
// afterwards, so that one test's picks and view do not reach the next. The two splats, two clouds
// and picked points are simple enough to trace by hand.
struct GeorefApplyTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        calibration = CalibrationState{};
        main_camera = ViewportCamera{};
        crop_box_center = glm::vec3(1, 0, 0);
        crop_box_size = glm::vec3(2, 2, 2);
        // With length 2 this normal shows whether the fit normalises it: used as it is, it would
        // give an offset of 606 instead of 306.
        crop_plane_normal = glm::vec3(2, 0, 0);  // x = 3
        crop_plane_offset = 3.0f;
        SplatSet set;
        set.splats.resize(2);
        set.splats[0].position = glm::vec3(1, 0, 0);
        set.splats[0].scale = glm::vec3(0.1f, 0.2f, 0.3f);
        const glm::quat qx = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
        // The record keeps a quaternion in x, y, z, w order.
        set.splats[1].rotation = glm::vec4(qx.x, qx.y, qx.z, qx.w);
        replace_scene_splats(std::move(set));
        SceneCloud cloud;
        cloud.splatCount = 2;
        cloud.boundsMin = glm::vec3(0.0f);
        cloud.boundsMax = glm::vec3(1.0f);
        scene_clouds = {cloud, cloud};
        calibration.reference_points[0] = glm::vec3(1, 0, 0);
        calibration.pairs.push_back(DistancePair{});
        calibration.pairs[0].point_b = glm::vec3(0, 1, 0);
        calibration.control_points[0].model = glm::vec3(1, 0, 0);
        calibration.control_points[0].set = true;
        // This point has a position but is not marked as set, so a fit must leave it alone.
        calibration.control_points[1].model = glm::vec3(1, 0, 0);
    }
    void TearDown() override {
        calibration = CalibrationState{};
        main_camera = ViewportCamera{};
        SceneTest::TearDown();
    }
    // Scale 2 with a quarter turn about z: x goes to y and y to -x. The point (1, 0, 0) becomes
    // (0, 2, 0) plus the translation, which is (500, 302, 10).
    static SimilarityFit fit_2_yaw90() {
        SimilarityFit f;
        f.scale = 2.0f;
        f.rotation = glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)));
        f.translation = glm::vec3(500, 300, 10);
        f.valid = true;
        return f;
    }
};

void expect_vec(const glm::vec3& a, const glm::vec3& b, float tol = 1e-4f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

}  // namespace

TEST_F(GeorefApplyTest, FitMovesSplatsCameraToolsAndPoints) {
    const SimilarityFit f = fit_2_yaw90();
    apply_georef_transform(f);
    EXPECT_TRUE(scene_modified);
    const SplatRecord& s0 = scene_splats.splats[0];
    expect_vec(s0.position, f.translation + glm::vec3(0, 2, 0));
    expect_vec(s0.scale, glm::vec3(0.2f, 0.4f, 0.6f));
    const glm::quat qr = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    const glm::quat qx = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
    const glm::quat want = qr * qx;  // left-multiplied
    const glm::vec4 q1 = scene_splats.splats[1].rotation;
    // q and -q are the same rotation, so the absolute dot product is compared with 1. The reverse
    // order, qx * qr, would give 0.5 here.
    const float dot = std::abs(q1.x * want.x + q1.y * want.y + q1.z * want.z + q1.w * want.w);
    EXPECT_NEAR(dot, 1.0f, 1e-5f);
    // Camera: eye and target mapped, distance doubled, near and far follow.
    expect_vec(main_camera.target, f.translation, 1e-3f);
    // The eye starts 5 units below the target on z. The turn about z keeps it there and the scale
    // makes the gap 10.
    expect_vec(main_camera.eye, f.translation + glm::vec3(0, 0, -10), 1e-3f);
    EXPECT_NEAR(main_camera.distance, 10.0f, 1e-4f);
    EXPECT_NEAR(main_camera.near, 0.01f, 1e-6f);
    EXPECT_NEAR(main_camera.far, 1000.0f, 1e-2f);
    expect_vec(main_camera.up, glm::vec3(-1, 0, 0));
    // Crop box and the clip plane (x = 3 becomes y = 306).
    expect_vec(crop_box_center, f.translation + glm::vec3(0, 2, 0));
    expect_vec(crop_box_size, glm::vec3(4.0f));
    expect_vec(crop_plane_normal, glm::vec3(0, 1, 0));
    EXPECT_NEAR(crop_plane_offset, 306.0f, 1e-3f);
    // Calibration points; an unset control point keeps its place.
    expect_vec(calibration.reference_points[0], f.translation + glm::vec3(0, 2, 0));
    // (0, 1, 0) turns to (-1, 0, 0) before it is doubled.
    expect_vec(calibration.pairs[0].point_b, f.translation + glm::vec3(-2, 0, 0));
    expect_vec(calibration.control_points[0].model, f.translation + glm::vec3(0, 2, 0));
    expect_vec(calibration.control_points[1].model, glm::vec3(1, 0, 0));
    // Every cloud: matrix, box, edited.
    for (const SceneCloud& c : scene_clouds) {
        EXPECT_TRUE(c.splatsTransformed);
        expect_vec(glm::vec3(c.matrix * glm::vec4(1, 0, 0, 1)), f.translation + glm::vec3(0, 2, 0));
        // The unit cube's corners reach x from -2 to 0 and y and z from 0 to 2 before the
        // translation, so the new minimum and maximum are not the images of the old ones.
        expect_vec(c.boundsMin, f.translation + glm::vec3(-2, 0, 0));
        expect_vec(c.boundsMax, f.translation + glm::vec3(0, 2, 2));
    }
    // One call counts as one edit, however many clouds and tools it touches.
    EXPECT_EQ(edit_generation, 1u);
    EXPECT_TRUE(point_masks_dirty);
    EXPECT_EQ(deleted_point_mask.size(), 2u);
}

TEST_F(GeorefApplyTest, InvalidFitOnlyMarksModified) {
    SimilarityFit f = fit_2_yaw90();
    f.valid = false;
    apply_georef_transform(f);
    EXPECT_TRUE(scene_modified);
    // A tolerance of 0 asks for the exact old position, so even a rounding change from a needless
    // transform would show.
    expect_vec(scene_splats.splats[0].position, glm::vec3(1, 0, 0), 0.0f);
    EXPECT_FALSE(scene_clouds[0].splatsTransformed);
    EXPECT_EQ(edit_generation, 0u);
}

TEST_F(GeorefApplyTest, KnownDistanceScale) {
    apply_known_distance_scale(3.0f);
    EXPECT_TRUE(scene_modified);
    expect_vec(scene_splats.splats[0].position, glm::vec3(3, 0, 0));
    expect_vec(scene_splats.splats[0].scale, glm::vec3(0.3f, 0.6f, 0.9f));
    EXPECT_NEAR(main_camera.distance, 15.0f, 1e-4f);
    // The eye is the scaled target (0, 0, 0) minus 15 along the view direction (0, 0, 1).
    expect_vec(main_camera.eye, glm::vec3(0, 0, -15), 1e-3f);
    // The scale path leaves the normal alone and multiplies just the offset: 3 * 3 = 9.
    EXPECT_NEAR(crop_plane_offset, 9.0f, 1e-5f);
    expect_vec(crop_box_center, glm::vec3(3, 0, 0));
    expect_vec(calibration.pairs[0].point_b, glm::vec3(0, 3, 0));
    expect_vec(calibration.control_points[0].model, glm::vec3(1, 0, 0));  // not scaled
    for (const SceneCloud& c : scene_clouds) {
        EXPECT_TRUE(c.splatsTransformed);
        expect_vec(c.boundsMax, glm::vec3(3.0f));
        EXPECT_NEAR(c.matrix[0][0], 3.0f, 1e-6f);
    }
    EXPECT_EQ(edit_generation, 1u);
}

TEST_F(GeorefApplyTest, ScaleOfOneOrBelowZeroOnlyMarksModified) {
    for (float f : {1.0f, 0.0f, -2.0f}) {
        // Cleared on each pass, since otherwise the flag from the pass before would satisfy the
        // check.
        scene_modified = false;
        apply_known_distance_scale(f);
        EXPECT_TRUE(scene_modified) << f;
        expect_vec(scene_splats.splats[0].position, glm::vec3(1, 0, 0), 0.0f);
        EXPECT_FALSE(scene_clouds[0].splatsTransformed);
        EXPECT_EQ(edit_generation, 0u);
        EXPECT_EQ(main_camera.distance, 5.0f);
    }
}
