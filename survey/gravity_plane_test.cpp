// Reading gravity-plane files of both forms, the quarter turn of the normal
// and a failed replace that keeps the plane in use.
#include "survey/gravity_plane.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "render/gravity_pass.h"
#include "tests/support/temp_dir.h"

namespace {

struct GravityPlaneTest : ::testing::Test {
    void SetUp() override { gravity_plane = GravityPlaneState{}; }
    void TearDown() override { gravity_plane = GravityPlaneState{}; }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir.path / name).string();
        std::ofstream(path) << text;
        return path;
    }
    TempDir dir;
};

const char* kSeabed = R"({"seabed_estimate": {"normal": [0, 0.2, 1], "plane_point": [1, 2, 3],
  "confidence": 0.9, "residual_error": 0.0125, "num_inliers": 40, "num_total": 50},
  "tilt_deg": 11.3, "azimuth_deg": true, "estimation_source": "ransac",
  "confidence": {"score": 0.75, "level": "HIGH"}})";

}  // namespace

TEST_F(GravityPlaneTest, SeabedForm) {
    ASSERT_TRUE(
        read_gravity_plane_json(write("seabed.json", kSeabed)));
    const GravityPlaneState& g = gravity_plane;
    EXPECT_TRUE(g.loaded);
    EXPECT_EQ(g.file_name, "seabed.json");
    EXPECT_EQ(g.normal, glm::vec3(0, 0.2f, 1));
    EXPECT_EQ(g.file_normal, g.normal);
    EXPECT_EQ(g.plane_point, glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(g.tilt_deg, 11.3f);
    EXPECT_FLOAT_EQ(g.azimuth_deg, 1.0f);
    EXPECT_EQ(g.inliers, 40);
    EXPECT_EQ(g.total, 50);
    EXPECT_EQ(g.source, "ransac");
    EXPECT_EQ(g.confidence_level, "HIGH");
    EXPECT_FLOAT_EQ(g.confidence_score, 0.75f);
}

TEST_F(GravityPlaneTest, CameraPoseFormTiltAndInliers) {
    struct Case {
        const char* normal;
        float tilt;
    };
    for (const Case& c : {Case{"[0, 1, 0]", 0.0f}, Case{"[0, 0, 1]", 90.0f}}) {
        const std::string text = std::string(R"({"tilt_pose": {"seabed_normal": )") + c.normal +
                                 R"(, "num_cameras_used": 12}, "camera_poses": {"camera_centers": [[0,0,0],[1,0,0]],
            "up_vectors": [[0,0,1]]}})";
        ASSERT_TRUE(read_gravity_plane_json(write("pose.json", text)));
        EXPECT_NEAR(gravity_plane.tilt_deg, c.tilt, 1e-4f);
        EXPECT_EQ(gravity_plane.total, 12);
        EXPECT_EQ(gravity_plane.inliers, 0);
        EXPECT_EQ(gravity_plane.source, "unknown");
        EXPECT_EQ(gravity_plane.camera_centres.size(), 2u);
        EXPECT_EQ(gravity_plane.camera_ups.size(), 1u);
        EXPECT_TRUE(gravity_plane.camera_rights.empty());
    }
}

TEST_F(GravityPlaneTest, LongSourceIsCutAndMissingConfidenceDefaults) {
    const std::string src(100, 's');
    const std::string text = R"({"seabed_estimate": {"normal": [0,0,1], "plane_point": [0,0,0]},
        "estimation_source": ")" + src + "\"}";
    ASSERT_TRUE(read_gravity_plane_json(write("long.json", text)));
    EXPECT_EQ(gravity_plane.source, std::string(63, 's'));
    EXPECT_EQ(gravity_plane.confidence_level, "---");
    EXPECT_EQ(gravity_plane.confidence_score, 0.0f);
    EXPECT_EQ(gravity_plane.total, 0);
}

TEST_F(GravityPlaneTest, BadFilesFail) {
    const char* bad[] = {
        "{not json",
        "[1, 2, 3]",
        R"({"tilt_deg": 3})",                                                         // no seabed_estimate
        R"({"seabed_estimate": {"normal": [0, 1], "plane_point": [0,0,0]}})",         // short array
        R"({"seabed_estimate": {"normal": [0, "1", 0], "plane_point": [0,0,0]}})",    // element type
        R"({"seabed_estimate": {"normal": [0,0,1], "plane_point": [0,0,0]}, "tilt_deg": "x"})",
        R"({"tilt_pose": {"seabed_normal": [0,1,0]}, "camera_poses": {}})",          // no centres
    };
    for (const char* text : bad) EXPECT_FALSE(read_gravity_plane_json(write("bad.json", text))) << text;
    EXPECT_FALSE(read_gravity_plane_json((dir.path / "no/such/file.json").string()));
    EXPECT_FALSE(gravity_plane.loaded);
}

TEST_F(GravityPlaneTest, FailedReplaceKeepsThePlaneInUse) {
    const std::string good = R"({"tilt_pose": {"seabed_normal": [0,1,0]},
        "camera_poses": {"camera_centers": [[1,2,3]]}})";
    ASSERT_TRUE(read_gravity_plane_json(write("good.json", good)));
    gravity_plane.normal = glm::vec3(-1, 0, 0);
    const GravityPlaneState before = gravity_plane;
    // Fails after the camera lists and the normal would have been reached.
    const std::string broken = R"({"tilt_pose": {"seabed_normal": [0,0,1]},
        "camera_poses": {"camera_centers": [[1,2,3]], "up_vectors": [[0, 1]]}})";
    EXPECT_FALSE(read_gravity_plane_json(write("broken.json", broken)));
    EXPECT_TRUE(gravity_plane.loaded);
    EXPECT_EQ(gravity_plane.normal, before.normal);
    EXPECT_EQ(gravity_plane.file_normal, before.file_normal);
    EXPECT_EQ(gravity_plane.camera_centres, before.camera_centres);
    EXPECT_EQ(gravity_plane.file_name, "good.json");
}

TEST_F(GravityPlaneTest, QuarterTurnAndClear) {
    const glm::vec3 a = gravity_normal_rotated_90({0, 0, 1});
    const glm::vec3 b = gravity_normal_rotated_90({0, 1, 0});
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i], glm::vec3(-1, 0, 0)[i], 1e-6f);
        EXPECT_NEAR(b[i], glm::vec3(0, 0, -1)[i], 1e-6f);
    }
    gravity_plane.loaded = true;
    gravity_plane.file_name = "x.json";
    gravity_plane.camera_centres = {glm::vec3(1.0f)};
    gravity_plane.show_camera_poses = true;
    gravity_plane.normal = glm::vec3(0, 2, 0);
    gravity_plane.height_offset = 0.5f;
    EXPECT_EQ(gravity_plane_unit_normal(), glm::vec3(0, 1, 0));
    EXPECT_EQ(gravity_plane_point(), glm::vec3(0, 1, 0));
    clear_gravity_plane();
    EXPECT_FALSE(gravity_plane.loaded);
    EXPECT_TRUE(gravity_plane.file_name.empty());
    EXPECT_TRUE(gravity_plane.camera_centres.empty());
    EXPECT_FALSE(gravity_plane.show_camera_poses);
    EXPECT_EQ(gravity_plane.normal, glm::vec3(0, 2, 0));
}

TEST_F(GravityPlaneTest, TheViewDrawsTheEffectivePlaneAndThePosesOnlyWhenAsked) {
    GravityPassInputs in;
    in.camera_centres = {glm::vec3(9.0f)};  // left over from an earlier frame
    fill_gravity_pass_inputs(in);
    EXPECT_FALSE(in.plane_shown) << "nothing loaded";
    EXPECT_FALSE(in.poses_shown);
    EXPECT_TRUE(in.camera_centres.empty());

    const std::string file = R"({"tilt_pose": {"seabed_normal": [0, 0, 2]},
        "camera_poses": {"camera_centers": [[0,0,1],[1,0,1]], "up_vectors": [[0,1,0]], "right_vectors": [[1,0,0]]}})";
    ASSERT_TRUE(read_gravity_plane_json(write("poses.json", file)));
    gravity_plane.height_offset = 0.25f;
    fill_gravity_pass_inputs(in);
    EXPECT_TRUE(in.plane_shown);
    EXPECT_EQ(in.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(in.point, glm::vec3(0, 0, 0.5f)) << "the plane point moved by normal x height offset";
    EXPECT_FALSE(in.poses_shown) << "\"Show Camera Poses\" is off";
    EXPECT_TRUE(in.camera_centres.empty());

    gravity_plane.show_camera_poses = true;
    fill_gravity_pass_inputs(in);
    EXPECT_TRUE(in.poses_shown);
    EXPECT_EQ(in.camera_centres, gravity_plane.camera_centres);
    EXPECT_EQ(in.camera_ups, gravity_plane.camera_ups);
    EXPECT_EQ(in.camera_rights, gravity_plane.camera_rights);

    clear_gravity_plane();
    fill_gravity_pass_inputs(in);
    EXPECT_FALSE(in.plane_shown);
    EXPECT_FALSE(in.poses_shown);
    EXPECT_TRUE(in.camera_centres.empty());
}
