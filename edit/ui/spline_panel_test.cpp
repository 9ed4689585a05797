// The Spline panel: its edits of the edited spline (type switch, move all,
// snap to the surface), the uses it adds and labels, the DXF export read
// back by a GIS reader, and the panel itself in a headless UI context,
// clicked with the mouse.

#include "edit/ui/spline_panel.h"

#include <cstdlib>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/file_dialogs.h"
#include "edit/spline_path.h"
#include "edit/spline_tool_test_support.h"
#include "platform/status_message.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// Fixture that draws the panel by itself, one ImGui frame per frame() call, and clicks its widgets
// by ID. A window and its items exist only after a frame has drawn them, so a test sets up the
// scene, calls frame() and then presses. The ImGui context is created after the base fixture's
// set-up and destroyed before its tear-down.
struct SplinePanelTest : SplineToolTest {
    void SetUp() override {
        SplineToolTest::SetUp();
        create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
        // These are globals that outlive a test, so each test starts from an open panel and the
        // smooth type, whatever ran before it.
        spline_panel_open = true;
        spline_new_type = 0;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // The scripted answers are global too; one left unused must not answer a dialog in the
        // next test.
        clear_scripted_dialog_answers();
        SplineToolTest::TearDown();
    }
    static void frame() {
        ImGui::NewFrame();
        // spline_panel also runs the control point's gizmo, so the gizmo's frame has to be open
        // before it, and ImGui's own before that.
        gizmo::BeginFrame();
        spline_panel(kEditViewWidth, kEditViewHeight);
        ImGui::Render();
    }
    static ImGuiWindow* panel() { return ImGui::FindWindowByName("##splinePanel"); }
    static ImGuiWindow* spline_list() {
        // ImGui names a child window after its parent, a slash, its own name and an ID suffix, so
        // only the start of the name can be compared. The result is null until a frame has drawn
        // the list.
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).rfind("##splinePanel/##splList", 0) == 0) return w;
        return nullptr;
    }
    // The step press_headless_item repeats to move and click. ImGui takes over the mouse state in
    // NewFrame, so position and button are set before frame() runs.
    static void frame_with_mouse(const ImVec2& at, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = down;
        frame();
    }
    // Clicks the item with the mouse (tests/support/headless_ui.h).
    static void press(ImGuiWindow* window, ImGuiID id) {
        // A failed ASSERT leaves only this helper, not the test that called it; the checks after
        // the call still run.
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(press_headless_item(window, id, frame_with_mouse)) << "no such item, or it was not drawn";
    }
    static void press_button(const char* label) {
        ImGuiWindow* w = panel();
        ASSERT_NE(w, nullptr);
        // The ID is hashed from the label with the window's own ID as seed, so this reaches only
        // buttons drawn outside any PushID scope.
        press(w, w->GetID(label));
    }
};

TEST_F(SplinePanelTest, SwitchingToACircleCentresItOnThePoints) {
    // The points average to the origin and each lies 2 from it, as sqrt(1 + 3) = 2 for the last
    // two, which gives the radius of 2.
    SceneSpline s = spline_of(0, {{2, 0, 0}, {-1, 1.7320508f, 0}, {-1, -1.7320508f, 0}});
    set_spline_type(s, 2);
    ASSERT_EQ(s.pts.size(), 1u);
    expect_vec_near(s.pts[0], {0, 0, 0}, 1e-5f);
    EXPECT_NEAR(s.radius, 2.0f, 1e-5f);
    SceneSpline empty = spline_of(1, {});
    set_spline_type(empty, 2);
    ASSERT_EQ(empty.pts.size(), 1u);
    expect_vec_near(empty.pts[0], {0, 0, 0}, 0.0f);
    EXPECT_FLOAT_EQ(empty.radius, 1.0f);
    metres_per_unit = 0.5f;  // 1 m is 2 scene units
    // The farthest point is 0.1 units from the centroid, or 0.05 m, so the 1 m minimum applies: 1
    // / 0.5 = 2 units.
    SceneSpline tight = spline_of(0, {{0.1f, 0, 0}, {-0.1f, 0, 0}});
    set_spline_type(tight, 2);
    EXPECT_FLOAT_EQ(tight.radius, 2.0f);
}

// A scan that covers x < 5 at z = 0, seen from above only.
bool scan_below(const glm::vec3& o, const glm::vec3& d, glm::vec3& p, uint32_t& index) {
    // Level and rising rays, and rays that start on or under the plane, miss. This makes the scan
    // one-sided and keeps d.z from being zero in the division below.
    if (d.z >= 0.0f || o.z <= 0.0f) return false;
    p = o + d * (-o.z / d.z);
    index = 0;
    // p is already written when this returns false, so a caller may use it only after a hit.
    return p.x < 5.0f;
}

TEST_F(SplinePanelTest, SnapToSurfaceDropsRaisesOrKeepsEachPoint) {
    pick_services.splat = scan_below;
    // A floor at x = 10 whose top is at z = 0.
    scene_models.push_back(entry_from_model(build_primitive_model("box", {4, 4, 1}, 0, "Floor"), "Floor", {10, 0, -0.5f}));
    // The first point falls from z = 10 to the scan. The second finds nothing below -19.95, so its
    // second ray starts at -20 + 50 = 30 and meets the floor's top. The third, at x = 20, lies
    // beyond the scan's edge at 5 and the floor's at 12.
    SceneSpline s = spline_of(0, {{0, 0, 10}, {10, 0, -20}, {20, 0, 3}});
    snap_spline_to_surface(s);
    EXPECT_NEAR(s.pts[0].z, 0.0f, 1e-4f) << "dropped onto the scan";
    EXPECT_NEAR(s.pts[1].z, 0.0f, 1e-4f) << "raised onto the floor above it";
    EXPECT_FLOAT_EQ(s.pts[2].z, 3.0f) << "nothing above or below";
    EXPECT_FLOAT_EQ(s.pts[1].x, 10.0f);
}

TEST_F(SplinePanelTest, AddingUsesTakesTheSelectionOrNothing) {
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 0});
    EXPECT_FALSE(add_spline_use(s, 1));
    EXPECT_EQ(toast_text, "Select a CAD part, group or model first");
    EXPECT_TRUE(s.uses.empty());
    EXPECT_TRUE(undo_stack.empty()) << "no undo step";
    ASSERT_TRUE(add_spline_use(s, 2)) << "a pipe needs no object";
    EXPECT_NEAR(s.uses[0].radius, 0.05f, 1e-7f);
    const int32_t crane = add_box_model("Crane", {0, 0, 3});
    select_item(ItemKind::model, crane, -1);
    ASSERT_TRUE(add_spline_use(s, 1));
    EXPECT_EQ(s.uses[1].object, "Crane");
    EXPECT_TRUE(s.uses[1].sit);
    // The crane stands at z = 3, yet 0.5 is expected, so bottom does not include the model's
    // height in the scene.
    EXPECT_NEAR(s.uses[1].bottom, 0.5f, 1e-5f);
    // One entry for the pipe and one for the crane; the refused use at the start left none.
    EXPECT_EQ(undo_stack.size(), 2u);
    EXPECT_TRUE(scene_modified);
}

TEST_F(SplinePanelTest, UseHeadersNameTheirObject) {
    const int32_t m = add_box_model("Crane");
    // The node gets a name unlike the model's, so the last two checks can tell which of the two
    // the label shows.
    scene_models[size_t(m)].hierarchy[0].name = "Hook";
    SplineUse use = new_spline_use(1);
    EXPECT_EQ(use_object_label(use), "(nothing yet)");
    use.object = "Tower";
    EXPECT_EQ(use_object_label(use), "Tower (not loaded)");
    use.object = "Crane";
    EXPECT_EQ(use_object_label(use), "Crane");
    use.node = 0;
    EXPECT_EQ(use_object_label(use), "Hook");
}

TEST_F(SplinePanelTest, DxfExportWritesThePathInRealWorldCoordinates) {
    TempDir dir;
    // The origin is added on export: x runs from 1000 to 1010, and the end height becomes 30 + 2 =
    // 32.
    scene_origin = glm::dvec3(1000.0, 2000.0, 30.0);
    SceneSpline& s = add_line({0, 0, 0}, {10, 0, 2}, "Route A");
    selected_spline = 0;
    const std::string path = (dir.path / "route.dxf").string();
    // The click below opens the save dialog while its frame is being drawn, so the answer has to
    // be waiting before the press.
    set_scripted_dialog_answers({path});
    frame();
    press_button("Export DXF...");
    EXPECT_EQ(toast_text, "Spline DXF written (real-world coordinates)");
    const std::string text = read_file_bytes(path);
    EXPECT_NE(text.find("Splines"), std::string::npos);
    EXPECT_NE(text.find("1000.000000"), std::string::npos);
    EXPECT_NE(text.find("1010.000000"), std::string::npos);
    EXPECT_NE(text.find("32.000000"), std::string::npos);
    const DigitizeFeature f = spline_dxf_polyline(s);
    EXPECT_EQ(f.layer, "Splines");
    EXPECT_EQ(f.name, "Route A");
    EXPECT_FALSE(f.closed);
    // The last sample is kept whatever the thinning step, and the polyline is still in scene
    // coordinates, so both ends compare exactly.
    EXPECT_EQ(f.pts.back(), s.path.samples.back().pos);
    const std::string listing = (dir.path / "listing.txt").string();
    // Needs ogrinfo on the path and a POSIX shell for the single quotes. Errors go into the
    // listing too, so a failed assertion can print them.
    const std::string command = "ogrinfo -ro -al -q '" + path + "' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file_bytes(listing);
    const std::string info = read_file_bytes(listing);
    EXPECT_NE(info.find("Layer (String) = Splines"), std::string::npos) << info;
    EXPECT_NE(info.find("1000 2000 30"), std::string::npos) << info;

    // Emptied so that the text checked next can only come from the failing call.
    toast_text.clear();
    EXPECT_FALSE(export_spline_dxf(s, (dir.path / "missing" / "route.dxf").string()));
    EXPECT_EQ(toast_text, "Spline DXF: could not write");
    // A single point gives no line to write, which is reported like a file that cannot be opened.
    SceneSpline lone = spline_of(0, {{1, 1, 1}});
    EXPECT_FALSE(export_spline_dxf(lone, (dir.path / "lone.dxf").string()));
    EXPECT_EQ(toast_text, "Spline DXF: could not write");
}

TEST_F(SplinePanelTest, TheVisibilityBoxMarksTheSceneModifiedWithoutAnUndoStep) {
    add_line({0, 0, 0}, {10, 0, 0});
    frame();
    ImGuiWindow* list = spline_list();
    ASSERT_NE(list, nullptr);
    const int32_t uid = splines[0].uid;
    // Rebuilds the box's ID the way ImGui nests it: the list window's ID seeds the hash of the
    // spline's uid, and that seeds the hash of the label. The uid is hashed as its four bytes, as
    // PushID does with an int.
    const ImGuiID id = ImHashStr("##vis", 0, ImHashData(&uid, sizeof uid, list->ID));
    press(list, id);
    EXPECT_FALSE(splines[0].visible);
    EXPECT_TRUE(scene_modified);
    EXPECT_TRUE(undo_stack.empty());
}

TEST_F(SplinePanelTest, DrawNewAndAnUnsuitableRideLeaveTheirTraces) {
    frame();
    press_button("Draw new");
    ASSERT_EQ(splines.size(), 1u);
    EXPECT_TRUE(spline_drawing);
    // No point was placed, so finishing drops the new spline instead of keeping an empty one.
    finish_spline_drawing();
    EXPECT_TRUE(splines.empty());
    add_line({0, 0, 0}, {10, 0, 0});
    selected_spline = 0;
    frame();
    // Clears what the steps above may have pushed, so the emptiness check below speaks for the
    // ride alone.
    undo_stack.clear();
    press_button("+ Ride");
    EXPECT_TRUE(splines[0].uses.empty());
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_EQ(toast_text, "Select a CAD part, group or model first");
    press_button("+ Pipe");
    ASSERT_EQ(splines[0].uses.size(), 1u);
    EXPECT_EQ(splines[0].uses[0].kind, 2);
    // An edited spline that no longer exists is let go.
    splines.clear();
    // selected_spline is still 0 here while the list is empty; drawing the panel resets it to -1.
    frame();
    EXPECT_EQ(selected_spline, -1);
}

TEST_F(SplinePanelTest, DeletingTheEditedSplineClosesItsEditor) {
    add_line({0, 0, 0}, {10, 0, 0});
    selected_spline = 0;
    frame();
    press_button("Delete spline");
    EXPECT_TRUE(splines.empty());
    EXPECT_EQ(selected_spline, -1);
    std::string label;
    // Applies the newest entry, which must hold the deleted spline.
    ASSERT_TRUE(apply_undo_entry(undo_stack.back(), label));
    EXPECT_EQ(splines.size(), 1u);
    EXPECT_EQ(selected_spline, -1) << "undo brings it back, not as the edited one";
}

}  // namespace
