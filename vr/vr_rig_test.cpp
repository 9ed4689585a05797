#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "scene/scene.h"
#include "vr/vr.h"

namespace {
glm::mat4 head_at(const glm::vec3& p, float yaw = 0.0f) {
    return glm::rotate(glm::translate(glm::mat4(1.0f), p), yaw, glm::vec3(0, 1, 0));
}
glm::vec3 apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }
}  // namespace

TEST(VrRig, HeadLandsOnTheEyeFacingTheDirection) {
    metres_per_unit = 1.0f;
    struct Case {
        glm::vec3 head;
        float yaw;
        glm::vec3 eye, dir, forward;  // world forward expected
    };
    const Case cases[] = {
        {{0, 1.7f, 0}, 0.0f, {0, 0, 10}, {1, 0, 0}, {1, 0, 0}},
        {{0.4f, 1.5f, -0.3f}, 0.8f, {5, 2, 3}, {0, -1, -0.5f}, {0, -1, 0}},
        // Straight down: the user faces world +Y.
        {{0, 1.6f, 0}, 0.3f, {1, 1, 1}, {0, 0, -1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const glm::mat4 head = head_at(c.head, c.yaw);
        const glm::mat4 rig = vr_rig_for_pose(head, c.eye, c.dir);
        const glm::vec3 p = apply(rig, c.head);
        EXPECT_NEAR(glm::distance(p, c.eye), 0.0f, 1e-4f);
        const glm::vec3 f = glm::normalize(glm::vec3(rig * glm::vec4(-glm::vec3(head[2]), 0.0f)));
        EXPECT_NEAR(glm::dot(f, c.forward), 1.0f, 1e-4f);
    }
    // A head 1.7 m up with the eye at z = 10 puts the tracking floor at 8.3.
    const glm::mat4 rig = vr_rig_for_pose(head_at({0, 1.7f, 0}), {0, 0, 10}, {0, 1, 0});
    EXPECT_NEAR(apply(rig, {0.5f, 0, -2}).z, 8.3f, 1e-4f);
    // Tracking up is world +Z, at life size (2 units per metre here).
    metres_per_unit = 0.5f;
    const glm::mat4 half = vr_rig_for_pose(head_at({0, 1.7f, 0}), {0, 0, 10}, {0, 1, 0});
    EXPECT_NEAR(glm::length(glm::vec3(half[0])), 2.0f, 1e-5f);
    EXPECT_NEAR(apply(half, {0, 2.7f, 0}).z - apply(half, {0, 1.7f, 0}).z, 2.0f, 1e-4f);
    metres_per_unit = 1.0f;
}

TEST(VrRig, TableModeAndBack) {
    metres_per_unit = 1.0f;
    const glm::mat4 head = head_at({0.2f, 1.6f, 0.1f}, 0.4f);
    const glm::mat4 rig = vr_rig_for_pose(head, {3, 4, 11.6f}, {0, 1, 0});
    // A scene 12 m across its horizontal diagonal: k = 10.
    const glm::vec3 lo(0, 0, 2), hi(12.0f / std::sqrt(2.0f), 12.0f / std::sqrt(2.0f), 5);
    bool table = false;
    const glm::mat4 t = vr_table_toggle_rig(rig, head, table, true, lo, hi);
    EXPECT_TRUE(table);
    EXPECT_NEAR(glm::length(glm::vec3(t[0])), 10.0f, 1e-3f);
    // The table point, 0.75 m ahead and 0.85 m up, shows the bottom middle.
    const glm::vec3 f = glm::normalize(glm::vec3(-head[2].x, 0, -head[2].z));
    const glm::vec3 q(0.2f + 0.75f * f.x, 0.85f, 0.1f + 0.75f * f.z);
    const glm::vec3 anchor((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, lo.z);
    EXPECT_NEAR(glm::distance(apply(t, q), anchor), 0.0f, 1e-3f);

    // Back to life size: the point under the feet stays, and the heading.
    const glm::vec3 under = apply(t, {0.2f, 0.0f, 0.1f});
    const glm::mat4 back = vr_table_toggle_rig(t, head, table, false, lo, hi);
    EXPECT_FALSE(table);
    EXPECT_NEAR(glm::length(glm::vec3(back[0])), 1.0f, 1e-4f);
    EXPECT_NEAR(glm::distance(apply(back, {0.2f, 0.0f, 0.1f}), under), 0.0f, 1e-3f);
    const glm::vec3 x0 = glm::normalize(glm::vec3(t[0])), x1 = glm::normalize(glm::vec3(back[0]));
    EXPECT_NEAR(glm::dot(x0, x1), 1.0f, 1e-5f);

    // No box: nothing changes.
    bool life = false;
    EXPECT_EQ(vr_table_toggle_rig(rig, head, life, false, lo, hi), rig);
    EXPECT_FALSE(life);
}

TEST(VrRig, EmptySceneHasNoTableBox) {
    scene_models.clear();
    scene_clouds.clear();
    glm::vec3 lo, hi;
    EXPECT_FALSE(vr_table_box(lo, hi));
    SceneCloud empty;
    empty.splatCount = 0;
    scene_clouds.push_back(empty);
    SceneCloud hidden;
    hidden.splatCount = 10;
    hidden.visible = false;
    scene_clouds.push_back(hidden);
    EXPECT_FALSE(vr_table_box(lo, hi));
    SceneCloud shown;
    shown.splatCount = 10;
    shown.boundsMin = {-1, -2, -3};
    shown.boundsMax = {1, 2, 3};
    scene_clouds.push_back(shown);
    ASSERT_TRUE(vr_table_box(lo, hi));
    EXPECT_EQ(lo, glm::vec3(-1, -2, -3));
    EXPECT_EQ(hi, glm::vec3(1, 2, 3));
    scene_clouds.clear();
}
