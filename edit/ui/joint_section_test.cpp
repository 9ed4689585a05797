// The Joint section in a headless UI context (its limit fields take their
// undo step when they become active and mark the scene when they change;
// the create buttons), and the segments of the joint overlays.

#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "edit/joints_test_scene.h"
#include "edit/ui/joint_section.h"
#include "tests/support/headless_ui.h"

namespace {

struct JointSection : JointTest {
    ImGuiContext* ui = nullptr;
    void SetUp() override {
        JointTest::SetUp();
        ui = create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
        scene_models.push_back(box_tree_model("lid", {{-1, false, {-1, -1, -1}, {1, 1, 0}},
                                                      {0, false, {-1, -1, 0}, {1, 1, 0.1f}}}));
        select_only(ItemKind::part, 0, 1);
    }
    void TearDown() override {
        ImGui::DestroyContext(ui);
        JointTest::TearDown();
    }
    // One frame with the section in a window of its own; the id of a
    // widget of the joint's block, for activating it.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 580));
        ImGui::Begin("joint test");
        draw_joint_section();
        ImGui::End();
        ImGui::Render();
    }
    static ImGuiID widget_id(const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName("joint test");
        const int32_t uid = joints.empty() ? 0 : joints[0].uid;
        const ImGuiID block = ImHashData(&uid, sizeof(uid), w->ID);
        return ImHashStr(label, 0, block);
    }
    // Activates a drag field as a typed edit next frame (as Ctrl+click does).
    static void activate_for_typing(ImGuiID id) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        g.NavNextActivateId = id;
        g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    }
    // Moves the mouse over the window until the widget is under it, then
    // clicks it; false when no place shows it.
    bool click_widget(ImGuiID id) {
        ImGuiIO& io = ImGui::GetIO();
        for (float y = 2.0f; y < 580.0f; y += 4.0f)
            for (float x = 6.0f; x < 350.0f; x += 10.0f) {
                io.MousePos = ImVec2(x, y);
                frame();
                if (ImGui::GetCurrentContext()->HoveredId != id) continue;
                io.MouseDown[0] = true;
                frame();
                io.MouseDown[0] = false;
                frame();
                return true;
            }
        return false;
    }
    void press_enter() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeysDown[kEnterKey] = true;
        frame();
        io.KeysDown[kEnterKey] = false;
        frame();
    }
    static constexpr int kEnterKey = 13;
    float width = 360.0f;
};

TEST_F(JointSection, LimitFieldsTakeTheirUndoStepWhenActivatedAndMarkTheScene) {
    create_joint(0, 1, kJointHinge);
    frame();
    frame();
    for (const char* label : {"##jlo", "##jhi"}) {
        const std::string field = label;
        const float before = field == "##jlo" ? joints[0].lo : joints[0].hi;
        const size_t depth = undo_stack.size();
        scene_modified = false;
        activate_for_typing(widget_id(label));
        frame();
        EXPECT_EQ(ImGui::GetActiveID(), widget_id(label)) << field;
        EXPECT_EQ(undo_stack.size(), depth + 1) << field << ": the step comes when the field becomes active";
        ImGui::GetIO().AddInputCharactersUTF8("12");  // the typed text replaces the whole field
        frame();
        frame();
        press_enter();
        const float after = field == "##jlo" ? joints[0].lo : joints[0].hi;
        EXPECT_EQ(after, 12.0f) << field;
        EXPECT_TRUE(scene_modified) << field;
        EXPECT_EQ(undo_stack.size(), depth + 1) << field;
        undo();
        EXPECT_EQ(field == "##jlo" ? joints[0].lo : joints[0].hi, before) << field;
    }
}

// The row of "here" buttons wraps where a narrow panel ends instead of
// running past its edge.
TEST_F(JointSection, TheButtonsOfALimitedJointStayInsideANarrowPanel) {
    create_joint(0, 1, kJointHinge);
    joints[0].limited = true;
    width = 300.0f;
    frame();
    frame();
    const ImGuiWindow* w = ImGui::FindWindowByName("joint test");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->DC.CursorMaxPos.x, w->WorkRect.Max.x + 0.5f) << "a button runs past the panel's edge";
}

TEST_F(JointSection, APartWithoutAJointGetsTheCreateButtonsUnderTheClosedOrOpenHeader) {
    // No joint and nothing above: the header starts closed, so there is no
    // button to find.
    frame();
    EXPECT_FALSE(click_widget(ImHashStr("Hinge", 0, ImGui::FindWindowByName("joint test")->ID)));
    EXPECT_TRUE(joints.empty());

    // Under a hinged part the header is open and the buttons make joints.
    scene_models.push_back(box_tree_model("arm", {{-1, false, {0, 0, 0}, {1, 1, 1}},
                                                  {0, false, {1, 0, 0}, {2, 1, 1}},
                                                  {1, false, {2, 0, 0}, {3, 1, 1}}}));
    create_joint(1, 1, kJointHinge);
    select_only(ItemKind::part, 1, 2);
    frame();
    ASSERT_TRUE(click_widget(ImHashStr("Slider", 0, ImGui::FindWindowByName("joint test")->ID)));
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(joints[1].type, kJointSlider);
    EXPECT_EQ(joints[1].node, 2);
    EXPECT_EQ(joints[1].name, "part 2 slider");
}

TEST_F(JointSection, OverlaysShowTheSelectedAxisWithAHingeRingAndEverySweepTrack) {
    const int32_t j = add_joint(0, 1, kJointHinge, {0, 1, 0}, {1, 0, 0});
    JointOverlaySegments s = joint_overlay_segments();
    ASSERT_EQ(s.axis.size(), 2u + 64u);
    glm::vec3 lo, hi;
    ASSERT_TRUE(selection_world_bounds(lo, hi));
    const float l = 0.6f * glm::length(hi - lo);
    expect_vec_near(s.axis[0], {-l, 1, 0}, 1e-4f);
    expect_vec_near(s.axis[1], {l, 1, 0}, 1e-4f);
    for (size_t i = 2; i < s.axis.size(); ++i) {
        EXPECT_NEAR(glm::length(s.axis[i] - glm::vec3(0, 1, 0)), l / 4.0f, 1e-4f);
        EXPECT_NEAR(s.axis[i].x, 0.0f, 1e-5f) << "the ring lies across the axis";
    }
    EXPECT_TRUE(s.tracks.empty());

    // A slider shows only its axis; a fixed joint nothing; a tiny part at
    // least 5 cm each way.
    joints[size_t(j)].type = kJointSlider;
    EXPECT_EQ(joint_overlay_segments().axis.size(), 2u);
    joints[size_t(j)].type = kJointFixed;
    EXPECT_TRUE(joint_overlay_segments().axis.empty());
    joints[size_t(j)].type = kJointHinge;
    metres_per_unit = 100.0f;
    s = joint_overlay_segments();
    EXPECT_NEAR(glm::length(s.axis[1] - s.axis[0]), 2.0f * l, 1e-4f);
    metres_per_unit = 1000000.0f;
    s = joint_overlay_segments();
    EXPECT_NEAR(glm::length(s.axis[1] - s.axis[0]), 2.0f * std::max(l, 0.05f / 1000000.0f), 1e-4f);
    metres_per_unit = 1.0f;

    // The tracks stay whatever is selected.
    joints[size_t(j)].lo = -90.0f;
    joints[size_t(j)].hi = 0.0f;
    sweep_joint_clearance(j, 6);
    clear_selection();
    s = joint_overlay_segments();
    EXPECT_TRUE(s.axis.empty());
    EXPECT_EQ(s.tracks.size(), 8u * 6u * 2u);
}

}  // namespace
