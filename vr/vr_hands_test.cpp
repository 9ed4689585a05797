// Hand gestures and the part queries of the headset: the gesture table of
// four hands, the two-hand frame's limits and what it encloses, the part
// box around a point and the surface a hand touches.

#include <gtest/gtest.h>

#include "vr/vr_test_scene.h"

namespace {

TEST(VrHandPose, GesturesOfFourHands) {
    struct Case {
        const char* name;
        bool index, others, thumb;
        bool gun, finger_gun, l_shape;
    };
    const Case cases[] = {
        {"open hand", true, true, true, false, false, false},
        {"fist", false, false, false, false, false, false},
        {"finger gun", true, false, true, true, true, true},
        {"thumb down", true, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        const HandPose p = vr_hand_pose(synthetic_hand(c.index, c.others, c.thumb));
        EXPECT_EQ(p.gun, c.gun) << c.name;
        EXPECT_EQ(p.finger_gun, c.finger_gun) << c.name;
        EXPECT_EQ(p.l_shape, c.l_shape) << c.name;
    }
    const HandPose gun = vr_hand_pose(synthetic_hand(true, false, true));
    EXPECT_GT(gun.thumb_spread, 0.45f);
    EXPECT_NEAR(gun.thumb_spread, 0.0667f / 0.09f, 1e-3f);
    EXPECT_EQ(gun.tip, glm::vec3(0.02f, 0.0f, -0.175f));
    EXPECT_NEAR(gun.l_corner.x, 0.035f, 1e-6f);
    const HandPose down = vr_hand_pose(synthetic_hand(true, false, false));
    EXPECT_LT(down.thumb_spread, 0.36f);
    EXPECT_GT(glm::dot(down.direction, glm::vec3(0, 0, -1)), 0.99f);

    // The system gesture (palm towards the face) is never a gun.
    VrHandJoints system = synthetic_hand(true, false, true);
    system.system_gesture = true;
    EXPECT_FALSE(vr_hand_pose(system).gun);
    // Pointing up: the finger gun turned 90 degrees about +X.
    const glm::mat4 up = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    const HandPose raised = vr_hand_pose(moved_hand(synthetic_hand(true, false, true), up));
    EXPECT_TRUE(raised.gun);
    EXPECT_GT(raised.direction.y, 0.7f);
}

TEST(VrHandPose, ExtensionRatioOfABaseOnTheWrist) {
    VrHandJoints j = synthetic_hand(true, true, true);
    EXPECT_NEAR(finger_extension_ratio(j, 7, 10), glm::length(j.joint_pos[10]) / glm::length(j.joint_pos[7]), 1e-6f);
    j.joint_pos[7] = j.joint_pos[1] + glm::vec3(0.00005f, 0, 0);
    EXPECT_EQ(finger_extension_ratio(j, 7, 10), 0.0f);
    // Straight along its own direction: a zero-length index points ahead.
    j.joint_pos[10] = j.joint_pos[7];
    EXPECT_EQ(vr_hand_pose(j).direction, glm::vec3(0, 0, -1));
}

struct VrQueries : VrTest {
    // Three boxes 1 m apart ahead of a user at the origin looking along +Y
    // (world), a small part nested inside the big one, and a rig at life size
    // with the head 1.6 m above the floor.
    void SetUp() override {
        VrTest::SetUp();
        scene_models.push_back(box_tree_model("site", {{-1, false, {-0.5f, 2.5f, 1.1f}, {0.5f, 3.5f, 2.1f}},
                                                       {-1, false, {1.5f, 2.5f, 1.1f}, {2.5f, 3.5f, 2.1f}},
                                                       {-1, false, {-2.5f, 2.5f, 1.1f}, {-1.5f, 3.5f, 2.1f}},
                                                       {-1, false, {-0.1f, 2.9f, 1.5f}, {0.1f, 3.1f, 1.7f}}}));
        head = at({0.0f, 1.6f, 0.0f});
        vr_state.head_pose = head;
        vr_state.rig = vr_rig_for_pose(head, glm::vec3(0.0f, 0.0f, 1.6f), glm::vec3(0, 1, 0));
    }
    glm::mat4 head{1.0f};
    // The frame spanned by two corners relative to the eye.
    bool frame(const glm::vec3& a, const glm::vec3& b, std::vector<std::pair<int32_t, int32_t>>& parts) {
        glm::vec3 corners[4];
        const glm::vec3 eye(head[3]);
        return parts_in_hand_frame(head, eye + a, eye + b, corners, parts);
    }
    static bool has(const std::vector<std::pair<int32_t, int32_t>>& parts, int32_t node) {
        for (const auto& p : parts)
            if (p.second == node) return true;
        return false;
    }
};

TEST_F(VrQueries, FrameCornersTooNearOrTooCloseTogetherGiveNoFrame) {
    std::vector<std::pair<int32_t, int32_t>> parts{{9, 9}};
    EXPECT_FALSE(frame({0.1f, 0.1f, -0.04f}, {-0.3f, -0.3f, -0.5f}, parts)) << "a corner 4 cm ahead";
    EXPECT_TRUE(parts.empty());
    EXPECT_FALSE(frame({0.01f, 0.4f, -1.0f}, {-0.01f, -0.4f, -1.0f}, parts)) << "2 cm apart sideways";
    EXPECT_FALSE(frame({0.4f, 0.01f, -1.0f}, {-0.4f, -0.01f, -1.0f}, parts)) << "2 cm apart vertically";

    glm::vec3 corners[4];
    const glm::vec3 eye(head[3]);
    ASSERT_TRUE(parts_in_hand_frame(head, eye + glm::vec3(0.2f, 0.1f, -0.4f), eye + glm::vec3(-0.1f, -0.2f, -0.6f),
                                    corners, parts));
    // The rectangle at the corners' mean depth, 0.5 m: (x / depth) x 0.5.
    EXPECT_NEAR(glm::distance(corners[0], eye + glm::vec3(-0.1f / 0.6f * 0.5f, -0.2f / 0.6f * 0.5f, -0.5f)), 0.0f,
                1e-5f);
    EXPECT_NEAR(glm::distance(corners[2], eye + glm::vec3(0.2f / 0.4f * 0.5f, 0.1f / 0.4f * 0.5f, -0.5f)), 0.0f,
                1e-5f);
}

TEST_F(VrQueries, FrameEnclosesTheCentresInsideAndNeverAHiddenPart) {
    std::vector<std::pair<int32_t, int32_t>> parts;
    // Wide: all four boxes (centres 3 m ahead, 2 m either side).
    ASSERT_TRUE(frame({0.4f, 0.4f, -0.4f}, {-0.4f, -0.4f, -0.4f}, parts));
    EXPECT_EQ(parts.size(), 4u);
    // The right half: the box on the right only.
    ASSERT_TRUE(frame({0.4f, 0.4f, -0.4f}, {0.1f, -0.4f, -0.4f}, parts));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(has(parts, 1));
    // The sky: nothing.
    ASSERT_TRUE(frame({0.4f, 0.4f, -0.4f}, {-0.4f, 0.35f, -0.4f}, parts));
    EXPECT_TRUE(parts.empty());

    scene_models[0].nodeHidden[3] = 1;
    update_model_nodes(scene_models[0]);
    ASSERT_TRUE(frame({0.4f, 0.4f, -0.4f}, {-0.4f, -0.4f, -0.4f}, parts));
    EXPECT_EQ(parts.size(), 3u);
    EXPECT_FALSE(has(parts, 3));
}

TEST_F(VrQueries, PartAroundAPointIsTheSmallestAndNeverHidden) {
    struct Case {
        const char* name;
        glm::vec3 point;
        float margin;
        int32_t node;
    };
    const Case cases[] = {
        {"inside the small part nested in the big one", {0.0f, 3.0f, 1.6f}, 0.0f, 3},
        {"inside the big one only", {0.3f, 3.3f, 1.3f}, 0.0f, 0},
        {"inside the right box", {2.0f, 3.0f, 1.6f}, 0.0f, 1},
        {"between boxes", {1.0f, 3.0f, 1.6f}, 0.0f, -1},
        {"just outside, within the margin", {1.45f, 3.0f, 1.6f}, 0.1f, 1},
        {"just outside, no margin", {1.45f, 3.0f, 1.6f}, 0.0f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(find_part_at_point(c.point, c.margin).second, c.node) << c.name;

    scene_models[0].nodeHidden[3] = 1;
    update_model_nodes(scene_models[0]);
    EXPECT_EQ(find_part_at_point({0.0f, 3.0f, 1.6f}, 0.0f), std::make_pair(0, 0));
    scene_models[0].nodeHidden[0] = 1;
    update_model_nodes(scene_models[0]);
    EXPECT_EQ(find_part_at_point({0.0f, 3.0f, 1.6f}, 0.0f), std::make_pair(-1, -1));
    scene_models[0].visible = false;
    EXPECT_EQ(find_part_at_point({2.0f, 3.0f, 1.6f}, 0.0f), std::make_pair(-1, -1));
}

TEST_F(VrQueries, TouchFindsTheNearSurfaceAndTheTreeFollowsTheScene) {
    update_vr_touch_tree_at(10.0);
    ASSERT_EQ(vr_touch_models, std::vector<int32_t>{0});
    int32_t model = -1, node = -1;
    float distance = 0.0f;
    // 5 mm above the right box's top.
    EXPECT_TRUE(touch_part_at({2.0f, 3.0f, 2.105f}, 0.01f, 0.3f, model, node, distance));
    EXPECT_EQ(model, 0);
    EXPECT_EQ(node, 1);
    EXPECT_NEAR(distance, 0.005f, 1e-4f);
    // Found within the search radius but farther than the touch distance.
    EXPECT_FALSE(touch_part_at({2.0f, 3.0f, 2.2f}, 0.01f, 0.3f, model, node, distance));
    // 2 m above everything.
    EXPECT_FALSE(touch_part_at({0.0f, 3.0f, 4.1f}, 0.01f, 0.3f, model, node, distance));

    // A hidden part is left out of the next build, which waits 0.25 s
    // unless the item stamp moves or a grab runs.
    scene_models[0].nodeHidden[1] = 1;
    update_model_nodes(scene_models[0]);
    update_vr_touch_tree_at(10.2);
    EXPECT_TRUE(touch_part_at({2.0f, 3.0f, 2.105f}, 0.01f, 0.3f, model, node, distance));
    update_vr_touch_tree_at(10.3);
    EXPECT_FALSE(touch_part_at({2.0f, 3.0f, 2.105f}, 0.01f, 0.3f, model, node, distance));
    scene_models[0].nodeHidden[1] = 0;
    update_model_nodes(scene_models[0]);
    ++item_stamp;
    update_vr_touch_tree_at(10.31);
    EXPECT_TRUE(touch_part_at({2.0f, 3.0f, 2.105f}, 0.01f, 0.3f, model, node, distance));
    scene_models[0].visible = false;
    vr_state.grab_mode = 1;
    update_vr_touch_tree_at(10.32);
    EXPECT_TRUE(vr_touch_models.empty());
    EXPECT_FALSE(touch_part_at({2.0f, 3.0f, 2.105f}, 0.01f, 0.3f, model, node, distance));
}

}  // namespace
