// The world pose of placed cameras: free-standing ones keep their stored
// pose; attached ones ride along with their part and keep their aim
// relative to it; damaged attachments fall back to the stored pose.

#include "media/scene_camera_pose.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/items.h"
#include "scene/scene.h"
#include "scene/test_support.h"

namespace {

void expect_vec(const glm::vec3& got, const glm::vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

struct SceneCameraPose : SceneTest {
    // One model with a root part and a child part.
    void add_model(const glm::mat4& base) {
        SceneMesh m;
        m.name = "arm";
        m.baseXf = base;
        m.hierarchy.resize(2);
        m.hierarchy[1].parent = 0;
        m.nodeEdits.resize(2);
        m.nodeHidden.assign(2, 0);
        m.nodePivot.assign(2, glm::vec3(0.0f));
        m.nodeHasGeometry.assign(2, 1);
        m.nodeLocked.assign(2, 0);
        m.nodeTextures.resize(2);
        scene_models.push_back(m);
    }

    static SceneCamera attached_camera() {
        SceneCamera c;
        c.pos = {9, 9, 9};
        c.target = {9, 10, 9};
        c.up = {0, 0, 1};
        c.attachMesh = 0;
        c.attachNode = 1;
        c.localPos = {1, 0, 0};
        c.localFwd = {0, 1, 0};
        c.localUp = {0, 0, 1};
        c.aimDist = 2.0f;
        return c;
    }
};

TEST_F(SceneCameraPose, AFreeStandingCameraGivesItsStoredPose) {
    SceneCamera c;
    c.pos = {1, 2, 3};
    c.target = {4, 5, 6};
    c.up = {0, 0, 1};
    glm::vec3 eye, target, up;
    scene_camera_world_pose(c, eye, target, up);
    EXPECT_EQ(eye, c.pos);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(up, c.up);
    EXPECT_FALSE(scene_camera_attached(c));
}

TEST_F(SceneCameraPose, AnAttachedCameraFollowsItsPartAndKeepsItsAim) {
    add_model(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    const SceneCamera c = attached_camera();
    ASSERT_TRUE(scene_camera_attached(c));
    glm::vec3 eye, target, up;
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {11, 0, 0}, "eye in the part's frame, moved with the model");
    expect_vec(target, {11, 2, 0}, "aim point aimDist ahead");
    expect_vec(up, {0, 0, 1}, "up");

    // The model turns a quarter about +Z: the camera turns with it.
    scene_models[0].baseXf = glm::rotate(glm::mat4(1.0f), float(M_PI / 2), glm::vec3(0, 0, 1));
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {0, 1, 0}, "eye after the turn");
    expect_vec(target, {-2, 1, 0}, "aim after the turn");

    // A scaled part moves the eye but the aim stays aimDist ahead with a unit up.
    scene_models[0].baseXf = glm::scale(glm::mat4(1.0f), glm::vec3(3.0f));
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {3, 0, 0}, "eye on the scaled part");
    EXPECT_NEAR(glm::length(target - eye), 2.0f, 1e-5f);
    EXPECT_NEAR(glm::length(up), 1.0f, 1e-5f);
}

TEST_F(SceneCameraPose, BadAttachmentsFallBackToTheStoredPose) {
    add_model(glm::mat4(1.0f));
    struct Case {
        int32_t mesh, node;
        glm::mat4 base;
        const char* what;
    };
    const Case cases[] = {
        {1, 0, glm::mat4(1.0f), "model index past the end"},
        {-1, 0, glm::mat4(1.0f), "no model"},
        {0, 2, glm::mat4(1.0f), "node index past the end"},
        {0, -1, glm::mat4(1.0f), "no node"},
        {0, 1, glm::scale(glm::mat4(1.0f), glm::vec3(0.0f)), "a part scaled to nothing"},
    };
    for (const Case& k : cases) {
        scene_models[0].baseXf = k.base;
        SceneCamera c = attached_camera();
        c.attachMesh = k.mesh;
        c.attachNode = k.node;
        glm::vec3 eye, target, up;
        scene_camera_world_pose(c, eye, target, up);
        EXPECT_EQ(eye, c.pos) << k.what;
        EXPECT_EQ(target, c.target) << k.what;
        EXPECT_EQ(up, c.up) << k.what;
    }
}

}  // namespace
