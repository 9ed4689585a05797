/*
 * Checks the headset arithmetic against worked numbers, without a headset or a running session.
 * The matrix tests push known points and directions through a result and look at where they land,
 * so they hold whatever way the matrix was built. The edge and hysteresis tests feed each record
 * back in as the previous one, so the order of their steps is part of the test. Limits are probed
 * on the boundary value itself or just beside it.
 */
#include "vr/vr_math.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

TEST(VrMath, EyeProjectionIsTheAsymmetricFrustum) {
    struct Case {
        float l, r, u, d;
    };
    // The second case has four different tangents, so a projection that assumed a centred view
    // would fail on it.
    for (const Case& c : {Case{-1, 1, 1, -1}, Case{-1.2f, 0.8f, 0.9f, -1.1f}}) {
        const glm::mat4 m = vr_eye_projection_from(c.l, c.r, c.u, c.d, 0.05f, 20000.0f);
        // The frustum's edges land on the clip square's edges.
        for (const glm::vec2& edge : {glm::vec2(c.l, c.u), glm::vec2(c.r, c.d)}) {
            // A point 3 m ahead lies on the frustum's edge when its offset is 3 times the tangent.
            // Clip w is then 3, and the divide brings x and y back to 1 in size.
            const glm::vec4 clip = m * glm::vec4(edge.x * 3.0f, edge.y * 3.0f, -3.0f, 1.0f);
            EXPECT_NEAR(std::abs(clip.x / clip.w), 1.0f, 1e-5f);
            EXPECT_NEAR(std::abs(clip.y / clip.w), 1.0f, 1e-5f);
        }
        // Near and far map to -1 and 1.
        const glm::vec4 n = m * glm::vec4(0, 0, -0.05f, 1), f = m * glm::vec4(0, 0, -20000.0f, 1);
        EXPECT_NEAR(n.z / n.w, -1.0f, 1e-4f);
        EXPECT_NEAR(f.z / f.w, 1.0f, 1e-4f);
        // These two entries make clip w equal to -z, which is what makes the divide a perspective
        // one.
        EXPECT_FLOAT_EQ(m[2][3], -1.0f);
        EXPECT_FLOAT_EQ(m[3][3], 0.0f);
    }
    // The symmetric case is glm's own frustum.
    const glm::mat4 g = glm::frustum(-0.05f, 0.05f, -0.05f, 0.05f, 0.05f, 20000.0f);
    // Tangents of 1 at a near distance of 0.05 give the near-plane edges of 0.05 passed to glm
    // above.
    const glm::mat4 m = vr_eye_projection_from(-1, 1, 1, -1, 0.05f, 20000.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], g[c][r], 1e-4f) << c << "," << r;
}

TEST(VrMath, PoseMatrixRotatesAndPlaces) {
    // 90 degrees about +Y: x goes to -z.
    const float h = std::sqrt(0.5f);
    const glm::mat4 m = vr_pose_matrix({1, 2, 3}, {0, h, 0, h});
    // With w = 0 the position drops out, so only the rotation is tested here.
    const glm::vec4 x = m * glm::vec4(1, 0, 0, 0);
    EXPECT_NEAR(x.z, -1.0f, 1e-6f);
    EXPECT_EQ(glm::vec3(m[3]), glm::vec3(1, 2, 3));
    EXPECT_EQ(m[3][3], 1.0f);
}

TEST(VrMath, TriggerEdges) {
    struct Step {
        float trigger;
        bool from_hand_before;
        bool pressed, released;
    };
    // A trigger held at 0.7 presses once; 0.6 itself releases; a record made
    // from hand tracking before counts as neutral.
    const Step steps[] = {{0.7f, false, true, false}, {0.7f, false, false, false}, {0.6f, false, false, true},
                          {0.6f, false, false, false}, {0.9f, false, true, false}, {0.9f, true, true, false}};
    // Carried from step to step: each row of the table is judged against the row before it.
    VrHandInput previous;
    for (const Step& s : steps) {
        // Overrides the flag copied from the last step. In the final row 0.9 follows 0.9, which
        // would be no edge, but the flag makes the old record neutral and the press is reported
        // again.
        previous.from_hand = s.from_hand_before;
        VrHandInput now;
        now.trigger = s.trigger;
        // The squeeze gets the same value, so one table covers both analogue inputs.
        now.squeeze = s.trigger;
        vr_input_edges(now, previous);
        EXPECT_EQ(now.trigger_pressed, s.pressed) << s.trigger;
        EXPECT_EQ(now.trigger_released, s.released) << s.trigger;
        EXPECT_EQ(now.squeeze_pressed, s.pressed) << s.trigger;
        previous = now;
    }
    VrHandInput held;
    held.a = true;
    // Copied before any edges are computed, so both records hold the button down with no press
    // flagged yet.
    VrHandInput again = held;
    vr_input_edges(held, VrHandInput{});
    vr_input_edges(again, held);
    EXPECT_TRUE(held.a_pressed);
    EXPECT_FALSE(again.a_pressed);
}

TEST(VrMath, PinchFromTipDistance) {
    struct Case {
        float metres, pinch;
    };
    // The middle case is halfway along the 3 cm ramp: (0.042 - 0.027) / 0.030 = 0.5. The outer
    // cases show that the result stays within 0 and 1.
    for (const Case& c : {Case{0.010f, 1.0f}, Case{0.012f, 1.0f}, Case{0.027f, 0.5f}, Case{0.042f, 0.0f},
                          Case{0.080f, 0.0f}})
        EXPECT_NEAR(pinch_from_distance(c.metres), c.pinch, 1e-5f) << c.metres;
}

TEST(VrMath, HandTriggerHysteresis) {
    struct Step {
        float pinch;
        bool system_gesture;
        bool on, pressed, released;
    };
    // 0.7 after an open hand stays off (below 0.8); 0.85 presses; it holds
    // down to 0.46 and lets go at 0.45; a system gesture reads as 0.
    const Step steps[] = {{0.0f, false, false, false, false}, {0.7f, false, false, false, false},
                          {0.85f, false, true, true, false},  {0.5f, false, true, false, false},
                          {0.46f, false, true, false, false}, {0.45f, false, false, false, true},
                          {0.95f, true, false, false, false}};
    VrHandInput previous;
    for (const Step& s : steps) {
        VrHandFeed feed;
        feed.pinch = s.pinch;
        feed.system_gesture = s.system_gesture;
        // The previous record decides which threshold applies: 0.7 after an open hand is off,
        // while 0.5 after a press is still on.
        const VrHandInput now = vr_hand_record(feed, previous);
        EXPECT_EQ(now.trigger > 0.6f, s.on) << s.pinch;
        EXPECT_EQ(now.trigger_pressed, s.pressed) << s.pinch;
        // The system gesture row expects no release, because the row before it had already let go.
        EXPECT_EQ(now.trigger_released, s.released) << s.pinch;
        EXPECT_TRUE(now.from_hand);
        EXPECT_TRUE(now.aim_valid);
        previous = now;
    }
    // Squeeze: on above 0.75.
    VrHandFeed feed;
    feed.grab = 0.76f;
    // A fresh previous record has an open squeeze, so the higher switch-on threshold applies in
    // both checks.
    EXPECT_TRUE(vr_hand_record(feed, VrHandInput{}).squeeze_pressed);
    feed.grab = 0.74f;
    EXPECT_FALSE(vr_hand_record(feed, VrHandInput{}).squeeze_pressed);
}

TEST(VrMath, GrabStrengthFromFingerTips) {
    VrHandJoints hand;
    // The palm sits away from the origin, so tip distances taken from the origin instead would
    // fail.
    hand.palm = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0));
    auto place = [&](float index_d, float others_d) {
        hand.joint_pos[10] = glm::vec3(0, 1, 0) + glm::vec3(index_d, 0, 0);
        for (int j : {15, 20, 25}) hand.joint_pos[j] = glm::vec3(0, 1, 0) + glm::vec3(others_d, 0, 0);
    };
    place(0.05f, 0.04f);
    EXPECT_FLOAT_EQ(hand_grab_strength(hand), 1.0f);
    place(0.095f, 0.04f);
    // The other three fingers are still fully curled, but a straight index finger alone brings the
    // grab to 0, as when pointing.
    EXPECT_FLOAT_EQ(hand_grab_strength(hand), 0.0f);
    place(0.05f, 0.0675f);
    EXPECT_NEAR(hand_grab_strength(hand), 0.5f, 1e-5f);
}

TEST(VrMath, KnuckleRayPointsFromPalmThroughKnuckleRaised) {
    const glm::mat4 aim = vr_knuckle_aim({0, 1, 0}, {0, 1, -0.1f});
    // The ray runs along the aim matrix's negative z axis. A dot product of 1 with the unit
    // direction checks it.
    const glm::vec3 ray = -glm::vec3(aim[2]);
    EXPECT_NEAR(glm::dot(ray, glm::normalize(glm::vec3(0, 0.02f, -0.1f))), 1.0f, 1e-5f);
    // The 2 cm lift bends only the direction; the ray still starts at the knuckle itself.
    EXPECT_EQ(glm::vec3(aim[3]), glm::vec3(0, 1, -0.1f));
}

TEST(VrMath, LetterboxDtAndRestoredQuality) {
    struct Box {
        int w, h, ew, eh, x0, y0, bw, bh;
    };
    // A square eye in 1920 x 1080 is limited by height, leaving (1920 - 1080) / 2 = 420 at each
    // side. A 2:1 eye in 800 x 1000 is limited by width: 400 high, with 300 above and below. An
    // empty window gives an empty box.
    for (const Box& b : {Box{1920, 1080, 2000, 2000, 420, 0, 1080, 1080}, Box{800, 1000, 100, 50, 0, 300, 800, 400},
                         Box{0, 0, 100, 100, 0, 0, 0, 0}}) {
        const VrLetterbox l = vr_letterbox(b.w, b.h, b.ew, b.eh);
        EXPECT_EQ(l.x0, b.x0);
        EXPECT_EQ(l.y0, b.y0);
        EXPECT_EQ(l.width, b.bw);
        EXPECT_EQ(l.height, b.bh);
    }
    EXPECT_DOUBLE_EQ(vr_frame_dt(12.0, 10.0), 0.1);
    // A last frame time of 0 marks the first frame, so the 5 seconds on the clock do not count as
    // a step.
    EXPECT_DOUBLE_EQ(vr_frame_dt(5.0, 0.0), 0.0);
    EXPECT_NEAR(vr_frame_dt(10.02, 10.0), 0.02, 1e-9);
    // The scale is held between 0.25 and 1, and the stride below is at least 1.
    EXPECT_FLOAT_EQ(vr_restored_render_scale(0.1f), 0.25f);
    EXPECT_FLOAT_EQ(vr_restored_render_scale(0.6f), 0.6f);
    EXPECT_FLOAT_EQ(vr_restored_render_scale(3.0f), 1.0f);
    EXPECT_EQ(vr_restored_stride(0), 1);
    EXPECT_EQ(vr_restored_stride(4), 4);
}
