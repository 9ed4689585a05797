// The hands' frame step on scenes the tests make: the pointer on the
// desktop panel and in the scene, snap turns, possess blocking the sticks,
// the selection brush and a touch grab, frame by frame with the edges the
// session would give.

#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "present/viewport_test_scene.h"
#include "scene/transforms.h"
#include "scene/undo.h"
#include "vr/vr.h"
#include "vr/vr_hands.h"
#include "vr/vr_interaction.h"

namespace {

// The hands of the frame being run, which the grabs read through the hand source.
VrHands current;

struct VrInteraction : ViewportTest {
    void SetUp() override {
        ViewportTest::SetUp();
        saved_source = vr_hand_source;
        vr_hand_source.input = [](int h) { return current.input[h & 1]; };
        vr_hand_source.joints = [](int h) { return current.joints[h & 1]; };
        vr_hand_source.pulse = [](int, float, float) {};
        vr_state = VrState{};
        vr_state.panel_shown = false;
        vr_touch_built_time = -1.0;
        vr_panel_pose = glm::mat4(1.0f);
    }
    void TearDown() override {
        vr_state = VrState{};
        vr_panel_pose = glm::mat4(1.0f);
        vr_hand_source = saved_source;
        ViewportTest::TearDown();
    }

    // One frame with these hands, their edges taken against the last frame's.
    void frame(VrHands hands) {
        for (int h = 0; h < 2; ++h) vr_input_edges(hands.input[h], previous.input[h]);
        previous = current = hands;
        update_vr_interaction(1.0 / 60.0);
    }

    // The right controller at origin, aimed along direction.
    static VrHands aim_right(const glm::vec3& origin, const glm::vec3& direction, float trigger = 0.0f) {
        VrHands hands;
        VrHandInput& r = hands.input[1];
        r.aim_valid = true;
        r.aim = glm::inverse(glm::lookAt(origin, origin + direction, std::fabs(direction.y) > 0.9f
                                                                          ? glm::vec3(0, 0, 1)
                                                                          : glm::vec3(0, 1, 0)));
        r.grip = r.aim;
        r.trigger = trigger;
        hands.input[0].aim_valid = true;
        hands.input[0].grip = glm::translate(glm::mat4(1.0f), glm::vec3(-0.3f, 1.0f, -0.3f));
        hands.input[0].aim = hands.input[0].grip;
        return hands;
    }

    VrHands previous;
    VrHandSource saved_source;
};

// The angle of the rig's first column from tracking +x, degrees.
float rig_turn_degrees() {
    const glm::vec3 x = glm::normalize(glm::vec3(vr_state.rig[0]));
    return glm::degrees(std::acos(std::clamp(x.x, -1.0f, 1.0f)));
}

}  // namespace

TEST_F(VrInteraction, TheTriggerOnThePanelClicksTheUiAtItsPixelAndSelectsNothingBehind) {
    // A 0.56 x 0.35 m panel 1 m ahead at eye height, facing the user, and a
    // part right behind it on the ray.
    vr_state.capture_texture = 1;
    vr_state.capture_width = 640;
    vr_state.capture_height = 400;
    vr_panel_pose = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.5f, -1.0f));
    const float u = 0.25f, v = 0.7f;
    const glm::vec3 on_panel(0.56f * (u - 0.5f), 1.5f + 0.35f * (v - 0.5f), -1.0f);
    const glm::vec3 eye(0.0f, 1.5f, 0.0f);
    add_model(cube_model(eye + 3.0f * (on_panel - eye)));
    vr_state.panel_shown = true;
    vr_state.on = true;
    ASSERT_EQ(vr_ui_mouse_pending(), 0);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no settings file from a test
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    const ImVec2 target(u * 800.0f, (1.0f - v) * 600.0f);
    bool clicked = false;
    ImVec2 first_position(-1.0f, -1.0f);
    const float triggers[] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    for (int f = 0; f < 5; ++f) {
        frame(aim_right(eye, on_panel - eye, triggers[f]));
        EXPECT_TRUE(vr_state.pointer_on_panel) << "frame " << f;
        EXPECT_FALSE(vr_pointer_hit) << "the panel counts as a scene surface";
        apply_vr_ui_mouse();
        if (f == 0) first_position = io.MousePos;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::SetCursorScreenPos(ImVec2(target.x - 30.0f, target.y - 12.0f));
        clicked |= ImGui::Button("Click", ImVec2(60.0f, 24.0f));
        ImGui::End();
        ImGui::Render();
    }
    // Leaving VR drops what the pointer queued: the real mouse is the UI's again.
    frame(aim_right(eye, on_panel - eye));
    ASSERT_EQ(vr_ui_mouse_pending(), 1);
    vr_state.on = false;
    io.MousePos = ImVec2(5.0f, 5.0f);
    apply_vr_ui_mouse();
    EXPECT_EQ(vr_ui_mouse_pending(), 0);
    EXPECT_EQ(io.MousePos.x, 5.0f);
    ImGui::DestroyContext();
    EXPECT_NEAR(first_position.x, 200.0f, 0.5f);
    EXPECT_NEAR(first_position.y, 180.0f, 0.5f) << "v is measured upwards, the UI's y downwards";
    EXPECT_TRUE(clicked) << "the press and release on the panel did not click the button under them";
    EXPECT_FALSE(item_ref_is_valid(selection)) << "the click went through the panel into the scene";
    EXPECT_FALSE(vr_state.panel_button_down);
    EXPECT_FALSE(vr_state.pointer_hover);
}

TEST_F(VrInteraction, AMissEndsThePointerThirtyMetresAway) {
    struct Case {
        float metres_per_unit, units;
    };
    for (const Case& c : {Case{1.0f, 30.0f}, Case{0.5f, 60.0f}}) {
        metres_per_unit = c.metres_per_unit;
        vr_state.rig = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / c.metres_per_unit));
        frame(aim_right(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f)));
        EXPECT_FALSE(vr_pointer_hit);
        EXPECT_NEAR(glm::length(vr_pointer_end - glm::vec3(0.0f, 0.0f, -c.units)), 0.0f, 1e-3f) << c.metres_per_unit;
        EXPECT_FALSE(vr_state.pointer_hover);
    }
    // A part on the ray stops it there and is reported to the session.
    metres_per_unit = 1.0f;
    vr_state.rig = glm::mat4(1.0f);
    add_model(cube_model(glm::vec3(0.0f, 0.0f, -5.0f)));
    frame(aim_right(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f)));
    EXPECT_TRUE(vr_pointer_hit);
    EXPECT_NEAR(vr_pointer_end.z, -4.5f, 1e-3f);
    EXPECT_TRUE(vr_state.pointer_hover);
    EXPECT_EQ(vr_state.pointer_point, vr_pointer_end);
    EXPECT_EQ(vr_hovered_parts(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}})) << "the part under the pointer";
}

TEST_F(VrInteraction, AHeldStickTurnsOnceByThirtyDegrees) {
    vr_state.head_pose = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 1.6f, -0.1f));
    auto stick = [&](float x) {
        VrHands hands;
        hands.input[1].stick = glm::vec2(x, 0.0f);
        frame(hands);
    };
    for (int i = 0; i < 10; ++i) stick(1.0f);
    EXPECT_NEAR(rig_turn_degrees(), 30.0f, 1e-3f);
    EXPECT_GT((vr_state.rig * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)).x, 0.0f) << "pushing right turns the user right";
    // The head stays where it stood in the scene.
    const glm::vec3 head_world(vr_state.rig * glm::vec4(0.2f, 1.6f, -0.1f, 1.0f));
    EXPECT_NEAR(head_world.x, 0.2f, 1e-5f);
    EXPECT_NEAR(head_world.z, -0.1f, 1e-5f);
    stick(0.5f);
    stick(1.0f);
    EXPECT_NEAR(rig_turn_degrees(), 30.0f, 1e-3f) << "a second turn needs the stick back within 0.3";
    stick(0.2f);
    stick(1.0f);
    EXPECT_NEAR(rig_turn_degrees(), 60.0f, 1e-3f);
}

TEST_F(VrInteraction, WhilePossessingNothingWalksTurnsFliesOrGrabs) {
    const int32_t model = add_model(cube_model(glm::vec3(0.0f, 1.0f, -0.5f), 0.2f));
    select_only(ItemKind::part, model, 0);
    possess.active = true;
    const glm::mat4 rig = vr_state.rig;
    VrHands hands = aim_right(glm::vec3(0.0f, 1.0f, -0.5f), glm::vec3(0.0f, 0.0f, -1.0f));
    hands.input[0].stick = glm::vec2(1.0f, 1.0f);
    hands.input[1].stick = glm::vec2(1.0f, 1.0f);
    for (int i = 0; i < 5; ++i) {
        hands.input[1].squeeze = i >= 1 ? 1.0f : 0.0f;
        frame(hands);
    }
    EXPECT_EQ(vr_state.rig, rig);
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_EQ(vr_state.touch_model[1], -1) << "a possessing hand touches nothing";

    // The same hands without possess walk, turn, fly and take the part.
    possess.active = false;
    for (int i = 0; i < 5; ++i) {
        hands.input[1].squeeze = i >= 1 ? 1.0f : 0.0f;
        frame(hands);
    }
    EXPECT_NE(vr_state.rig, rig);
    EXPECT_EQ(vr_state.grab_mode, 1);
}

TEST_F(VrInteraction, TheBrushKeepsAtMostEightyPointsACentimetreApart) {
    add_model(triangles_model(quad(glm::vec3(-5, -5, -2), glm::vec3(10, 0, 0), glm::vec3(0, 10, 0))));
    for (int f = 0; f < 300; ++f) {
        // 4 mm further along x each frame: every third frame adds a point.
        frame(aim_right(glm::vec3(-2.0f + 0.004f * float(f), 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f), 1.0f));
        ASSERT_TRUE(vr_state.brush_active) << "frame " << f;
        ASSERT_LE(vr_state.brush_trail.size(), 80u);
    }
    const auto& trail = vr_state.brush_trail;
    EXPECT_EQ(trail.size(), 80u);
    for (size_t i = 1; i < trail.size(); ++i) EXPECT_GT(glm::length(trail[i] - trail[i - 1]), 0.01f) << i;
    EXPECT_NEAR(trail.back().x, -2.0f + 0.004f * 299.0f, 0.0125f) << "the oldest points are the ones dropped";
    EXPECT_TRUE(item_ref_is_valid(selection));
    // Letting go ends the stroke.
    frame(aim_right(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f), 0.0f));
    EXPECT_FALSE(vr_state.brush_active);
    EXPECT_TRUE(vr_state.brush_trail.empty());
}

TEST_F(VrInteraction, AGrippedPartFollowsTheControllerWithOneUndoStep) {
    const glm::vec3 start(0.0f, 1.0f, -0.5f);
    const int32_t model = add_model(cube_model(start, 0.2f));
    ItemRef part{ItemKind::part, model, 0, item_stamp};
    auto position = [&] {
        glm::mat4 gizmo, parent;
        glm::vec3 pivot;
        EXPECT_TRUE(item_gizmo_frame(part, gizmo, parent, pivot));
        return glm::vec3(gizmo[3]);
    };
    const glm::vec3 before = position();
    // The grip 2 cm in front of the cube's near face: within its touch sphere.
    const glm::vec3 grip = start + glm::vec3(0.0f, 0.0f, 0.12f);
    for (int f = 0; f <= 10; ++f) {
        VrHands hands = aim_right(grip + glm::vec3(0.05f * float(f), 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
        hands.input[1].squeeze = 1.0f;
        frame(hands);
        ASSERT_EQ(vr_state.grab_mode, 1) << "frame " << f;
    }
    EXPECT_NEAR(glm::length(position() - before - glm::vec3(0.5f, 0.0f, 0.0f)), 0.0f, 1e-4f);
    frame(aim_right(grip + glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f)));
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_EQ(undo_stack.size(), 1u);
    undo();
    EXPECT_NEAR(glm::length(position() - before), 0.0f, 1e-5f) << "undo did not take the move back";
}
