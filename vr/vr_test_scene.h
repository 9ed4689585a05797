#pragma once
// Test helpers for the headset interaction: synthetic tracked hands, a
// recording hand source, and the VR, joint, possess and session globals put
// back between tests. Header-only.

#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "edit/joints_test_scene.h"
#include "import/triangle_tree.h"
#include "media/procedure_player.h"
#include "present/input_devices.h"
#include "present/present.h"
#include "present/walk.h"
#include "scene/picking.h"
#include "vr/vr.h"
#include "vr/vr_hands.h"

// One tracked hand in its own frame (metres): -Z along the fingers, +X to the
// thumb side, a curl bending towards -Y. The index, the other three fingers
// and the thumb are each extended (out) or curled (tucked).
inline VrHandJoints synthetic_hand(bool index_out, bool others_out, bool thumb_out) {
    VrHandJoints j;
    j.valid = true;
    glm::vec3* p = j.joint_pos;
    p[0] = {0, 0, -0.05f};
    p[1] = {0, 0, 0};
    p[2] = {0.03f, 0, -0.02f};
    p[3] = {0.05f, 0, -0.04f};
    if (thumb_out) {
        p[4] = {0.07f, 0, -0.06f};
        p[5] = {0.085f, 0, -0.075f};
    } else {
        p[4] = {0.035f, -0.01f, -0.08f};
        p[5] = {0.025f, -0.015f, -0.1f};
    }
    const float side[4] = {0.02f, 0.0f, -0.02f, -0.04f};
    for (int finger = 0; finger < 4; ++finger) {
        const float f = side[finger];
        const bool out = finger == 0 ? index_out : others_out;
        glm::vec3* q = p + 6 + 5 * finger;
        q[0] = {f, 0, -0.03f};
        q[1] = {f, 0, -0.09f};
        if (out) {
            q[2] = {f, 0, -0.13f};
            q[3] = {f, 0, -0.155f};
            q[4] = {f, 0, -0.175f};
        } else {
            q[2] = {f, -0.03f, -0.11f};
            q[3] = {f, -0.045f, -0.085f};
            q[4] = {f, -0.035f, -0.065f};
        }
    }
    for (float& r : j.joint_radius) r = 0.008f;
    j.palm = glm::translate(glm::mat4(1.0f), p[0]);
    return j;
}

// The hand carried by a pose (every joint and the palm).
inline VrHandJoints moved_hand(VrHandJoints j, const glm::mat4& pose) {
    for (glm::vec3& p : j.joint_pos) p = glm::vec3(pose * glm::vec4(p, 1.0f));
    j.palm = pose * j.palm;
    return j;
}

// A controller whose grip and aim sit at pose.
inline VrHandInput controller_at(const glm::mat4& pose) {
    VrHandInput in;
    in.aim_valid = true;
    in.aim = in.grip = pose;
    return in;
}

inline glm::mat4 at(const glm::vec3& p) { return glm::translate(glm::mat4(1.0f), p); }
inline glm::vec3 apply_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// The hands the interaction reads and the pulses it sends.
struct FakeHands {
    VrHandInput input[2];
    VrHandJoints joints[2];
    struct Pulse {
        int hand;
        float amplitude, seconds;
    };
    std::vector<Pulse> pulses;
};
inline FakeHands fake_hands;

struct VrTest : JointTest {
    void SetUp() override {
        JointTest::SetUp();
        reset_vr_state();
        using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                                  const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
        pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    }
    void TearDown() override {
        reset_vr_state();
        JointTest::TearDown();
    }
    static void reset_vr_state() {
        vr_state = VrState{};
        fake_hands = FakeHands{};
        vr_hand_source.input = [](int h) { return fake_hands.input[h & 1]; };
        vr_hand_source.joints = [](int h) { return fake_hands.joints[h & 1]; };
        vr_hand_source.pulse = [](int h, float a, float s) { fake_hands.pulses.push_back({h, a, s}); };
        vr_touch_tree = PartDistanceTree{};
        vr_touch_models.clear();
        vr_touch_built_time = -1.0;
        vr_touch_built_stamp = 0;
        possess = PossessState{};
        vr_nav_input = NavInput{};
        collision_voxels = CollisionVoxels{};
        session_role = SessionRecord{};
        session_locks = SessionLocks{};
        procedure_player = ProcedurePlayer{};
    }
};
