// The wrist menu: when a left palm opens it, what the laser and the
// fingertip hover and press, and what the view and explode items do.

#include <cmath>

#include <gtest/gtest.h>

#include "edit/explode.h"
#include "present/saved_views.h"
#include "present/viewport_test_scene.h"
#include "scene/undo.h"
#include "vr/vr.h"
#include "vr/vr_menu.h"

namespace {

struct VrMenu : ViewportTest {
    void SetUp() override {
        ViewportTest::SetUp();
        vr_state = VrState{};
        saved_views.clear();
        current_view_index = -1;
        explodes.clear();
        explode_animation_index = -1;
    }
    void TearDown() override {
        vr_state = VrState{};
        saved_views.clear();
        current_view_index = -1;
        explodes.clear();
        explode_animation_index = -1;
        ViewportTest::TearDown();
    }
};

// A tracked left hand whose palm, `distance` in front of a head at the
// origin, faces it by the given cosine (the palm normal tilted up).
VrHandJoints left_palm(float distance, float facing) {
    VrHandJoints j;
    j.valid = true;
    const glm::vec3 palm(0.0f, 0.0f, -distance);
    const float tilt = std::acos(facing);
    for (glm::vec3& p : j.joint_pos) p = palm;
    j.joint_pos[1] = palm;
    j.joint_pos[21] = palm + glm::vec3(0.05f, 0.0f, 0.0f);
    // x cross (0, cos, -sin) = (0, sin, cos): the normal, head-wards by cos.
    j.joint_pos[6] = palm + 0.05f * glm::vec3(0.0f, std::cos(tilt), -std::sin(tilt));
    j.palm[3] = glm::vec4(palm, 1.0f);
    return j;
}

VrHandInput tracked_input() {
    VrHandInput in;
    in.aim_valid = true;
    in.from_hand = true;
    return in;
}

// A menu fully open in the plane z = 0, facing +z, centred at the origin.
void open_menu() {
    vr_state.menu_open = 1.0f;
    vr_state.menu_shown = true;
    vr_state.menu_pose = glm::mat4(1.0f);
}

// A controller ray from origin along direction (not normalised).
VrHandInput controller_ray(const glm::vec3& origin, const glm::vec3& direction) {
    VrHandInput in;
    in.aim_valid = true;
    in.aim[2] = glm::vec4(-direction, 0.0f);
    in.aim[3] = glm::vec4(origin, 1.0f);
    return in;
}

// A tracked right hand with its index tip at p.
VrHandJoints fingertip_at(const glm::vec3& p) {
    VrHandJoints j;
    j.valid = true;
    j.joint_pos[10] = p;
    return j;
}

SavedView view_at(const glm::vec3& target) {
    SavedView v;
    v.target = target;
    v.direction = glm::vec3(0.0f, 1.0f, 0.0f);
    v.distance = 2.0f;
    return v;
}

}  // namespace

TEST_F(VrMenu, ThePalmOpensTheMenuOnlyNearTheFaceAndFacingIt) {
    struct Case {
        float distance, facing;
        bool shown_before, shown;
    };
    const Case cases[] = {
        {0.8f, 1.0f, false, false},  // too far from the eyes, however well it faces them
        {0.8f, 1.0f, true, false},
        {0.5f, 0.7f, false, true},
        {0.5f, 0.5f, false, false},  // opening needs a facing above 0.6
        {0.5f, 0.5f, true, true},    // once open it stays down to 0.35
        {0.5f, 0.3f, true, false},
    };
    for (const Case& c : cases) {
        vr_state = VrState{};
        vr_state.menu_shown = c.shown_before;
        place_vr_menu(tracked_input(), left_palm(c.distance, c.facing), false, 0.05);
        EXPECT_EQ(vr_state.menu_shown, c.shown) << c.distance << " m, facing " << c.facing;
    }
    // A pointing hand never opens it.
    vr_state = VrState{};
    place_vr_menu(tracked_input(), left_palm(0.5f, 1.0f), true, 0.05);
    EXPECT_FALSE(vr_state.menu_shown);
}

TEST_F(VrMenu, TheMenuOpensOverFramesAndFacesTheHead) {
    for (int i = 0; i < 3; ++i) place_vr_menu(tracked_input(), left_palm(0.5f, 1.0f), false, 0.1);
    EXPECT_FLOAT_EQ(vr_state.menu_open, 1.0f);  // 6 per second
    const glm::vec3 centre(vr_state.menu_pose[3]);
    EXPECT_NEAR(centre.z, -0.47f, 1e-5f);  // 3 cm towards the head
    EXPECT_NEAR(centre.y, 0.09f, 1e-5f);   // 9 cm above the palm
    EXPECT_GT(glm::dot(glm::vec3(vr_state.menu_pose[2]), glm::vec3(0.0f, 0.0f, 1.0f)), 0.9f);
    place_vr_menu(tracked_input(), left_palm(0.9f, 1.0f), false, 0.1);
    EXPECT_FLOAT_EQ(vr_state.menu_open, 0.2f);  // closes at 8 per second
    EXPECT_NEAR(vr_state.menu_pose[3].y, 0.09f, 1e-5f) << "a hidden menu keeps its place";
}

TEST_F(VrMenu, ALaserPointingAlongOrAwayFromTheFaceHoversNothing) {
    const glm::vec2 item = vr_menu_item_centre(4);  // "Next view", straight up on the outer ring
    struct Case {
        float z;
        int32_t hover;
    };
    const Case cases[] = {{-1.0f, 4}, {-0.00011f, 4}, {-0.0001f, -1}, {0.0f, -1}, {1.0f, -1}};
    for (const Case& c : cases) {
        open_menu();
        // From 5 cm in front of the item; sideways parts of the ray are zero,
        // so any hit lands on the item itself.
        update_vr_menu_hover(controller_ray(glm::vec3(item, 0.05f), glm::vec3(0.0f, 0.0f, c.z)), VrHandJoints{});
        EXPECT_EQ(vr_state.menu_hover, c.hover) << "direction z " << c.z;
    }
}

TEST_F(VrMenu, TheLaterItemWinsAndTheButtonsAreSmallerThanTheirRings) {
    EXPECT_EQ(vr_menu_item_at(vr_menu_item_centre(13)), 13);
    EXPECT_EQ(vr_menu_item_at(glm::vec2(0.0f)), -1);
    const glm::vec2 c = vr_menu_item_centre(0);
    EXPECT_EQ(vr_menu_item_at(c + glm::vec2(0.96f * 0.019f - 1e-4f, 0.0f)), 0);
    EXPECT_EQ(vr_menu_item_at(c + glm::vec2(0.96f * 0.019f + 1e-4f, 0.0f)), -1);
}

TEST_F(VrMenu, APokeThroughTheButtonPressesItOnceAndRestingInFrontDoesNot) {
    const glm::vec2 item = vr_menu_item_centre(5);  // "Measure" toggles measure_mode
    open_menu();
    VrHandInput right = tracked_input();
    for (int i = 0; i < 5; ++i) update_vr_menu_hover(right, fingertip_at(glm::vec3(item, 0.003f)));
    EXPECT_EQ(vr_state.menu_hover, 5);
    EXPECT_FALSE(vr_state.measure_mode) << "resting 3 mm in front pressed it";

    update_vr_menu_hover(right, fingertip_at(glm::vec3(item, 0.005f)));
    EXPECT_FALSE(vr_state.measure_mode);
    EXPECT_TRUE(update_vr_menu_hover(right, fingertip_at(glm::vec3(item, -0.001f))));
    EXPECT_TRUE(vr_state.measure_mode) << "the push through the plane did not press it";
    update_vr_menu_hover(right, fingertip_at(glm::vec3(item, -0.001f)));
    EXPECT_TRUE(vr_state.measure_mode) << "staying behind the plane pressed it again";
    // A fingertip 5 cm or more from the plane hovers nothing.
    update_vr_menu_hover(right, fingertip_at(glm::vec3(item, 0.06f)));
    EXPECT_EQ(vr_state.menu_hover, -1);
}

TEST_F(VrMenu, NextAndPrevViewWithNoneSelectedGoToTheFirstAndTheLast) {
    saved_views = {view_at({0, 0, 0}), view_at({10, 0, 0}), view_at({20, 0, 0})};
    struct Case {
        int32_t item, from, to;
    };
    const Case cases[] = {{4, -1, 0}, {12, -1, 2}, {4, 2, 0}, {12, 0, 2}, {4, 0, 1}};
    for (const Case& c : cases) {
        current_view_index = c.from;
        vr_state.head_pose = glm::mat4(1.0f);  // head on the tracking floor: the rig's origin is the eye
        run_vr_menu_item(c.item);
        EXPECT_EQ(current_view_index, c.to) << vr_menu_items[c.item].label << " from " << c.from;
        const glm::vec3 eye = saved_views[size_t(c.to)].target - glm::vec3(0.0f, 2.0f, 0.0f);
        EXPECT_NEAR(glm::length(glm::vec3(vr_state.rig[3]) - eye), 0.0f, 1e-4f);
    }
}

TEST_F(VrMenu, TheExplodeItemTogglesASingleUnpinnedExplode) {
    scene_models.push_back(cube_model(glm::vec3(0.0f)));
    scene_models.back().name = "Pump";
    ExplodeState e;
    e.name = "Apart";
    e.model = "Pump";
    explodes.push_back(e);

    run_vr_menu_item(7);
    EXPECT_FLOAT_EQ(explode_heading(0), 1.0f);
    EXPECT_EQ(toast_text, "Explode: Apart");
    EXPECT_EQ(undo_stack.size(), 1u);
    explodes[0].applied = 1.0f;  // the animation has run
    explode_animation_index = -1;

    run_vr_menu_item(7);
    EXPECT_FLOAT_EQ(explode_heading(0), 0.0f) << "the last explode did not collapse";
    EXPECT_EQ(explode_animation_index, 0) << "the last one collapses animated";
    EXPECT_EQ(undo_stack.size(), 2u);

    explodes.clear();
    run_vr_menu_item(7);
    EXPECT_EQ(toast_text, "No explode yet: make one in Explode & training");
}

TEST_F(VrMenu, PinnedExplodesCycleOneAfterTheOther) {
    scene_models.push_back(cube_model(glm::vec3(0.0f)));
    scene_models.back().name = "Pump";
    for (const char* name : {"First", "Second"}) {
        ExplodeState e;
        e.name = name;
        e.model = "Pump";
        e.pinned = true;
        explodes.push_back(e);
    }
    run_vr_menu_item(7);
    EXPECT_FLOAT_EQ(explode_heading(0), 1.0f);
    explodes[0].applied = 1.0f;
    explode_animation_index = -1;
    run_vr_menu_item(7);
    EXPECT_FLOAT_EQ(explodes[0].applied, 0.0f) << "a current explode that is not the last collapses at once";
    EXPECT_FLOAT_EQ(explode_heading(1), 1.0f);
    EXPECT_EQ(toast_text, "Explode: Second");
}

TEST_F(VrMenu, ParentPicksTheGroupOfTheSelectedPart) {
    run_vr_menu_item(13);
    EXPECT_EQ(toast_text, "Select a part first, then Parent picks the group it is in");
    scene_models.push_back(cube_model(glm::vec3(0.0f)));
    scene_models.back().name = "Pump";
    select_only(ItemKind::part, 0, 0);
    select_parent_group();
    EXPECT_EQ(selection.kind, ItemKind::model) << "a root part's group is its model";
    EXPECT_EQ(toast_text, "Selected Pump");
    EXPECT_TRUE(reveal_selection);
}

TEST_F(VrMenu, ItemsRunTheirActionsAndKeepTheMenuBusy) {
    spring_back = false;
    run_vr_menu_item(2);
    EXPECT_TRUE(spring_back);
    run_vr_menu_item(2);
    EXPECT_FALSE(spring_back);
    vr_state.measure_started = true;
    run_vr_menu_item(5);
    EXPECT_TRUE(vr_state.measure_mode);
    EXPECT_FALSE(vr_state.measure_started);
    run_vr_menu_item(11);
    EXPECT_TRUE(vr_state.leave_requested);
    vr_state.panel_shown = false;
    run_vr_menu_item(3);
    EXPECT_TRUE(vr_state.panel_shown);
    EXPECT_GT(vr_state.menu_ready_time, 0.0);
}
