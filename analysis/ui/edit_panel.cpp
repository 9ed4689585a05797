/*
 * Draws the point editing window: scope, tool row, the fields of the active tools and the closing
 * actions. The tools' shapes live in shared variables that the fields edit directly, and each
 * tool's count is asked for again every frame, so it follows the edits. Remove buttons mark points
 * through the point edit functions; deleted_point_mask then feeds the counter at the top, the
 * state of Commit, and the PLY export. Cancel and Commit end the round of edits, while export
 * leaves the mask alone.
 */
#include "analysis/ui/edit_panel.h"

#include <algorithm>

#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "analysis/point_edit_commit.h"
#include "analysis/section.h"
#include "analysis/ui/measure_panel.h"  // vec3_edit_row
#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "import/splat_writers.h"
#include "platform/status_message.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"

int32_t export_filtered_ply(const std::string& path) {
    const int32_t n = save_ply(path, scene_splats, deleted_point_mask, scene_origin);
    if (n < 0) return n;
    // Reached only after a successful write; setting it sooner would count a failed export as a
    // save.
    saved_generation = edit_generation;
    post_toast("Exported " + std::to_string(n) + " splats");
    return n;
}

// The Remove buttons and their tooltip share this test, so the explanation appears exactly when
// the buttons are disabled.
bool crop_cylinder_removals_enabled() { return crop_cylinder_axis_usable(); }

bool edit_scope_buttons_shown() { return scene_clouds.size() > 1; }

namespace {

// The tool row's toggle: the accent colours while its tool is on.
void edit_tool_toggle(const char* label, EditTool tool) {
    // Read once before the button, because a click flips the tool's state. The three pushes and
    // the pop below must go by the same value to stay balanced.
    const bool on = edit_tool_on(tool);
    if (on) {
        const ImVec4 button = ui_theme == 0 ? ImVec4(0.878f, 0.471f, 0.118f, 1.0f) : ImVec4(0.373f, 0.702f, 0.769f, 1.0f);
        const ImVec4 text = ui_theme == 0 ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f) : ImVec4(0.055f, 0.059f, 0.067f, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Button, button);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, button);
        ImGui::PushStyleColor(ImGuiCol_Text, text);
    }
    if (ImGui::Button(label)) toggle_edit_tool(tool);
    if (on) ImGui::PopStyleColor(3);
}

// Raises each component to at least lo: {-1, 0.5, 0} with 0.001 becomes {0.001, 0.5, 0.001}.
void floor_components(glm::vec3& v, float lo) { v = glm::max(v, glm::vec3(lo)); }

void length_field(const char* label, const char* id, float& value) {
    const float ui = ui_scale;
    ImGui::Text("%-9s", label);
    ImGui::SameLine(80.0f * ui);
    ImGui::SetNextItemWidth(88.0f * ui);
    // Equal bounds of zero mean no limits in ImGui, so dragging can reach zero or below and the
    // floor two lines down is what keeps the length positive.
    ImGui::DragFloat(id, &value, 0.01f, 0.0f, 0.0f, "%.3f");
    note_active_widget();
    value = std::max(value, 0.001f);
}

void draw_scope() {
    if (!edit_scope_buttons_shown()) return;
    ImGui::TextDisabled("Scope");
    ImGui::SameLine();
    // RadioButton needs an int, so the scope is edited as a copy and written back on a click. The
    // button values rely on All being 0 and ActiveCloud being 1.
    int32_t scope = static_cast<int32_t>(edit_scope);
    if (ImGui::RadioButton("All", &scope, 0)) edit_scope = EditScope::All;
    ImGui::SameLine();
    if (ImGui::RadioButton("Active cloud", &scope, 1)) edit_scope = EditScope::ActiveCloud;
    // The index is checked at both ends before the name is read, since there may be no active
    // cloud.
    if (ImGui::IsItemHovered() && edit_scope == EditScope::ActiveCloud && active_cloud_index >= 0 &&
        size_t(active_cloud_index) < scene_clouds.size())
        ImGui::SetTooltip("Ops apply to \"%s\" only", scene_clouds[size_t(active_cloud_index)].name.c_str());
}

void draw_brush() {
    ImGui::SliderFloat("Radius (px)", &brush_radius_px, 5.0f, 200.0f, "%.0f");
    // Undo is offered only while there is a stroke to take back.
    ImGui::BeginDisabled(brush_strokes.empty());
    if (ImGui::SmallButton("Undo Stroke")) undo_last_brush_stroke();
    ImGui::EndDisabled();
}

void draw_crop_box() {
    vec3_edit_row("Position", crop_box_center, 0.01f);
    vec3_edit_row("Size", crop_box_size, 0.01f);
    vec3_edit_row("Rotation", crop_box_euler, 0.5f);
    // Applied after the fields and before the count and the Remove buttons, so these see a box
    // with a positive size on every axis.
    floor_components(crop_box_size, 0.001f);
    ImGui::TextDisabled("Outside: %d splats", crop_box_outside_count());
    // The argument picks the side: true removes what lies outside the box, false what lies inside.
    if (ImGui::SmallButton("Remove Outside")) remove_crop_box_points(true);
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove Inside")) remove_crop_box_points(false);
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset##crop")) reset_crop_box();
}

void draw_crop_plane() {
    const float ui = ui_scale;
    ImGui::TextUnformatted("Normal");
    ImGui::SameLine(0.0f, 4.0f);
    ImGui::SetNextItemWidth(120.0f * ui);
    ImGui::DragFloat3("##planeN", glm::value_ptr(crop_plane_normal), 0.01f, -1.0f, 1.0f, "%.2f");
    note_active_widget();
    ImGui::SameLine(0.0f, 4.0f);
    // Snapping replaces the whole normal and leaves the offset as it was. The part after ## is
    // hidden and only makes the ID unique.
    if (ImGui::SmallButton("X##snapX")) crop_plane_normal = {1.0f, 0.0f, 0.0f};
    ImGui::SameLine(0.0f, 2.0f);
    if (ImGui::SmallButton("Y##snapY")) crop_plane_normal = {0.0f, 1.0f, 0.0f};
    ImGui::SameLine(0.0f, 2.0f);
    if (ImGui::SmallButton("Z##snapZ")) crop_plane_normal = {0.0f, 0.0f, 1.0f};
    ImGui::SetNextItemWidth(160.0f * ui);
    ImGui::DragFloat("Offset##plane", &crop_plane_offset, 0.01f, 0.0f, 0.0f, "%.3f");
    note_active_widget();
    // Counted after the normal and offset fields, so it reflects this frame's edits; a click on
    // Flip Side below shows in the count on the next frame.
    ImGui::TextDisabled("Removed side: %d splats", crop_plane_removed_count());
    if (ImGui::SmallButton("Flip Side")) crop_plane_flip = !crop_plane_flip;
    ImGui::Checkbox("Natural colour ghost##nc", &ghost_natural_colour);
    ImGui::SetNextItemWidth(160.0f * ui);
    ImGui::SliderFloat("Ghost opacity##go", &ghost_opacity, 0.01f, 0.35f, "%.2f");
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove This Side")) remove_crop_plane_side();
}

void draw_crop_cylinder() {
    vec3_edit_row("Center", crop_cyl_center, 0.01f);
    vec3_edit_row("Axis", crop_cyl_axis, 0.01f);
    length_field("Radius", "##cylR", crop_cyl_radius);
    length_field("Height", "##cylH", crop_cyl_height);
    ImGui::TextDisabled("Outside: %d splats", crop_cyl_outside_count());
    // Without a length the axis gives no direction, so inside and outside cannot be told apart and
    // both removals are held back.
    ImGui::BeginDisabled(!crop_cylinder_removals_enabled());
    if (ImGui::SmallButton("Remove Outside##cyl")) remove_crop_cylinder_points(true);
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove Inside##cyl")) remove_crop_cylinder_points(false);
    ImGui::EndDisabled();
    if (!crop_cylinder_removals_enabled() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Give the axis a length first");
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset##cylcrop")) reset_crop_cylinder();
}

void draw_conclusion() {
    ImGui::Separator();
    // Commit needs at least one marked point, while Cancel stays available with nothing marked.
    ImGui::BeginDisabled(!deleted_point_mask.any());
    if (ImGui::Button("Commit")) commit_point_edits();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancel_point_edits();
    ImGui::Separator();
    if (ImGui::Button("Export PLY...")) {
        const std::string path = save_ply_dialog();
        if (!path.empty()) export_filtered_ply(path);
    }
}

}  // namespace

void draw_edit_panel(int, int) {
    if (!point_edit_mode) return;
    advanced_panel_header(330.0f);
    ImGui::TextDisabled("Deleted: %d / %d", int(deleted_point_mask.count()), int(deleted_point_mask.size()));
    draw_scope();

    ImGui::Separator();
    // Two style variables are pushed for the tool row and popped together after it, so the fields
    // below keep the normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    edit_tool_toggle("Brush", EditTool::Brush);
    ImGui::SameLine();
    edit_tool_toggle("Crop Box", EditTool::CropBox);
    ImGui::SameLine();
    edit_tool_toggle("Crop Plane", EditTool::CropPlane);
    ImGui::SameLine();
    edit_tool_toggle("Crop Cyl", EditTool::CropCylinder);
    ImGui::PopStyleVar(2);
    ImGui::Separator();

    // Each flag is tested on its own, not as one choice of four, so the panel shows the fields of
    // whatever tools are on.
    if (point_brush_on) draw_brush();
    if (crop_box_on) draw_crop_box();
    if (crop_plane_on) draw_crop_plane();
    if (crop_cyl_on) draw_crop_cylinder();
    draw_conclusion();
    ImGui::End();
}
