/*
 * Runs one frame of the selection's user interface: the gizmo step, the panel of the single
 * selected item and the rubber-band rectangle. selection_panel decides what the frame gets: it
 * clears a stale selection, passes several items on to multi_selection_panel, or steps the gizmo
 * and then calls draw_panel. What the panel may change follows from the item's GizmoBlock, which
 * selection_panel_controls turns into two switches and a note. The widgets write straight into
 * scene_models and scene_clouds, so each edit has follow-up work: an undo step, the modified flag,
 * and a node update for parts or a bake for clouds. Selection, gizmo mode and pivot flags are
 * globals shared with the gizmo and the sections below the fields.
 */
#include "edit/ui/selection_panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/ui/shell_settings.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/box_select.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "edit/ui/joint_section.h"
#include "edit/ui/selection_sections.h"
#include "edit/ui/texture_row.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

// Theme 0 gets the orange accent and every other theme value the teal one. ImGui wants channels in
// 0..1, hence the divisions by 255.
ImVec4 accent_colour() { return ui_theme != 0 ? ImVec4(95 / 255.0f, 179 / 255.0f, 196 / 255.0f, 1.0f)
                                              : ImVec4(224 / 255.0f, 120 / 255.0f, 30 / 255.0f, 1.0f); }
ImVec4 grey_colour() { return ui_theme != 0 ? ImVec4(139 / 255.0f, 144 / 255.0f, 151 / 255.0f, 1.0f)
                                            : ImVec4(140 / 255.0f, 140 / 255.0f, 146 / 255.0f, 1.0f); }

// Belongs to the item submitted just before the call, so it has to follow its widget directly.
// Called without flags, IsItemHovered is false for a disabled item, so greyed-out controls show no
// tooltip and the panel's note has to explain them.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The bookkeeping every transform field of the panel shares: the undo step
// when it becomes active, the modified flag (and a layer's bake) when it is
// let go after an edit, the cursor wrap while it is dragged.
bool field_edits(bool changed) {
    // These queries refer to the last submitted item. That works because the widget is drawn while
    // the argument `changed` is evaluated, before this body runs.
    if (ImGui::IsItemActivated()) push_undo_selection_move();
    note_active_widget();
    const bool released = ImGui::IsItemDeactivatedAfterEdit();
    if (released) scene_modified = true;
    // Also true on the frame of release, when the value itself may not change, so a caller that
    // rebuilds on the result does so one last time with the final value.
    return changed || released;
}

// Skips the bake when the edit pose does not differ, for example after a field was dragged away
// and back to its start.
void bake_if_moved(int32_t cloud) {
    if (cloud_transform_changed(scene_clouds[size_t(cloud)])) bake_cloud_transform(cloud);
}

// Opacity (models), Pos, Rot and Scale of the selected item.
void transform_fields(const ItemRef& ref) {
    const float field_width = 190.0f * ui_scale;
    if (ref.kind == ItemKind::model) {
        SceneMesh& m = scene_models[size_t(ref.object)];
        ImGui::SetNextItemWidth(field_width);
        // Opacity is not part of the pose, so it bypasses field_edits and marks the scene modified
        // on each change.
        if (ImGui::SliderFloat("Opacity##sel", &m.opacity, 0.05f, 1.0f, "%.2f")) scene_modified = true;
        tooltip("Below 1 the model is drawn see-through (X-ray)\nso the scan behind it stays visible.");
        ImGui::SetNextItemWidth(field_width);
        // Equal limits of 0 and 0 mean no limits to ImGui. The three components are edited in
        // place through the address of x, and the result is dropped because a model needs no
        // rebuild here.
        field_edits(ImGui::DragFloat3("Pos##sel", &m.trsPos.x, 0.01f, 0.0f, 0.0f, "%.3f"));
        ImGui::SetNextItemWidth(field_width);
        field_edits(ImGui::DragFloat3("Rot##sel", &m.trsEuler.x, 0.5f, 0.0f, 0.0f, "%.1f"));
        ImGui::SetNextItemWidth(field_width);
        field_edits(ImGui::DragFloat("Scale##sel", &m.trsScale, 0.005f, 0.001f, 1000.0f, "%.3f"));
        return;
    }
    if (ref.kind == ItemKind::cloud) {
        SceneCloud& c = scene_clouds[size_t(ref.object)];
        // field_edits returns true for changes during the drag as well, but a cloud may only be
        // baked on release. The release is therefore asked for again after each field, before the
        // next widget becomes the last item.
        bool released = false;
        ImGui::SetNextItemWidth(field_width);
        field_edits(ImGui::DragFloat3("Pos##sel", &c.editPos.x, 0.01f, 0.0f, 0.0f, "%.3f"));
        released |= ImGui::IsItemDeactivatedAfterEdit();
        ImGui::SetNextItemWidth(field_width);
        field_edits(ImGui::DragFloat3("Rot##sel", &c.editEuler.x, 0.5f, 0.0f, 0.0f, "%.1f"));
        released |= ImGui::IsItemDeactivatedAfterEdit();
        ImGui::SetNextItemWidth(field_width);
        field_edits(ImGui::DragFloat("Scale##sel", &c.editScale, 0.005f, 0.001f, 1000.0f, "%.3f"));
        released |= ImGui::IsItemDeactivatedAfterEdit();
        // The drag limits do not bind a number typed in after Ctrl+click, so a typed 0 or -2
        // becomes 0.0001. This comes before the bake, which thereby always sees a positive scale.
        c.editScale = std::max(0.0001f, c.editScale);
        if (released) bake_if_moved(ref.object);
        return;
    }
    // What is left is a part: ref.node indexes nodeEdits unchecked, so the reference must have
    // been validated by the caller.
    SceneMesh& m = scene_models[size_t(ref.object)];
    NodeEdit& e = m.nodeEdits[size_t(ref.node)];
    bool changed = false;
    ImGui::SetNextItemWidth(field_width);
    changed |= field_edits(ImGui::DragFloat3("Pos##sel", &e.pos.x, 0.01f, 0.0f, 0.0f, "%.3f"));
    ImGui::SetNextItemWidth(field_width);
    changed |= field_edits(ImGui::DragFloat3("Rot##sel", &e.euler.x, 0.5f, 0.0f, 0.0f, "%.1f"));
    ImGui::SetNextItemWidth(field_width);
    // A part scales on three separate axes, while models and clouds have one uniform factor.
    changed |= field_edits(ImGui::DragFloat3("Scale##sel", &e.scale.x, 0.005f, 0.001f, 1000.0f, "%.3f"));
    // Runs on each frame that changes a value, so the part follows the drag live instead of
    // waiting for the release as a cloud does.
    if (changed) update_model_nodes(m);
}

// Reset: back to the pose the item was imported or stored with.
void reset_item(const ItemRef& ref) {
    // Comes before the branches because they overwrite the pose that undo has to bring back.
    push_undo_selection_move();
    scene_modified = true;
    if (ref.kind == ItemKind::model) {
        SceneMesh& m = scene_models[size_t(ref.object)];
        // The fields are an edit on top of the imported pose, so zero offset, zero rotation and
        // scale 1 restore it.
        m.trsPos = m.trsEuler = glm::vec3(0.0f);
        m.trsScale = 1.0f;
    } else if (ref.kind == ItemKind::cloud) {
        SceneCloud& c = scene_clouds[size_t(ref.object)];
        c.editPos = c.editEuler = glm::vec3(0.0f);
        c.editScale = 1.0f;
        bake_if_moved(ref.object);
    } else {
        SceneMesh& m = scene_models[size_t(ref.object)];
        NodeEdit& e = m.nodeEdits[size_t(ref.node)];
        e.pos = e.euler = glm::vec3(0.0f);
        e.scale = glm::vec3(1.0f);
        // Writing the edit alone is not enough: the model's nodes have to be updated from it, as
        // after a dragged field.
        update_model_nodes(m);
    }
}

// A node counts as a group when at least one direct child has geometry. With children {4, 7} and
// geometry only on 7 the answer is true; geometry that sits only deeper down does not count. Child
// indices that are negative or beyond nodeHasGeometry are skipped.
bool part_is_group(const SceneMesh& m, int32_t node) {
    for (int32_t child : m.hierarchy[size_t(node)].children)
        if (child >= 0 && size_t(child) < m.nodeHasGeometry.size() && m.nodeHasGeometry[size_t(child)] != 0)
            return true;
    return false;
}

// Counts over the whole model, not just below the selected part, which matches what "Show all
// parts" clears.
int32_t hidden_node_count(const SceneMesh& m) {
    return int32_t(std::count_if(m.nodeHidden.begin(), m.nodeHidden.end(), [](uint8_t h) { return h != 0; }));
}

void panel_header(const ItemRef& ref) {
    if (ref.kind == ItemKind::cloud) {
        const SceneCloud& c = scene_clouds[size_t(ref.object)];
        ui_text_colored(accent_colour(), "%s", c.name.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("[%s]", cloud_kind_text(c.kind));
        return;
    }
    const SceneMesh& m = scene_models[size_t(ref.object)];
    if (ref.kind == ItemKind::model) {
        ui_text_colored(accent_colour(), "%s", m.name.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("[%s]", "CAD model");
        return;
    }
    ui_text_colored(accent_colour(), "%s", node_name_or_number(m, ref.node).c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("[%s]", part_is_group(m, ref.node) ? "CAD group" : "CAD part");
    ImGui::Text("in %s", m.name.c_str());
}

void draw_panel() {
    // A copy, so every section below describes the same item even if a control changes the global
    // selection meanwhile.
    const ItemRef ref = selection;
    const GizmoBlock block = selection_gizmo_block(ref);
    // On false the helper has already closed the window, so End must not be called here.
    if (!begin_selection_panel_window()) return;
    panel_header(ref);

    const SelectionPanelControls controls = selection_panel_controls(block);
    if (controls.note) ui_text_colored(grey_colour(), "%s", controls.note);
    ImGui::BeginDisabled(!controls.transform);

    // Four buttons share the row with three gaps of 3 px, hence the 9. With 284 px available, (284
    // - 9) / 4 is 68.75, floored to 68, and 4 * 68 + 9 = 281 still fits.
    const float button = std::floor((ImGui::GetContentRegionAvail().x - 9.0f) * 0.25f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0f, ImGui::GetStyle().ItemSpacing.y));
    draw_mode_button(button, "Move", 0, "Move  [W]");
    ImGui::SameLine();
    draw_mode_button(button, "Rotate", 1, "Rotate  [E]");
    ImGui::SameLine();
    draw_mode_button(button, "Scale", 2, ref.kind == ItemKind::part ? "Scale  [R]" : "Scale (uniform)  [R]");
    ImGui::SameLine();
    draw_mode_button(button, "All", 3, "Move + rotate + scale handles together  [T]\n(scale is uniform in this mode)");
    ImGui::PopStyleVar();

    // The label names the axes in use now, not the ones a press switches to.
    if (ImGui::Button(gizmo_local ? "Local" : "World", ImVec2(button, 0.0f))) gizmo_local = !gizmo_local;
    tooltip("Gizmo axes: the object's own (Local) or the scene's (World)");
    ImGui::SameLine();
    ImGui::Checkbox("Snap", &gizmo_snap);
    tooltip("0.1 m / 15 deg / 0.1x steps (or hold Ctrl while dragging)");
    ImGui::SameLine();
    ImGui::Checkbox("Spring back", &spring_back);
    tooltip("When you let go of a drag it glides back to where it was\n(look at a part without moving it)");

    ImGui::Separator();
    // Still inside the disabled block opened above the mode buttons, so a blocked item shows its
    // numbers but does not accept edits.
    transform_fields(ref);
    ImGui::EndDisabled();

    // A block of its own, because a locked or generated item loses the transform controls but
    // keeps Reset and Hide.
    ImGui::BeginDisabled(!controls.reset_and_hide);
    if (ImGui::Button("Reset")) reset_item(ref);
    ImGui::EndDisabled();
    tooltip(ref.kind == ItemKind::part ? "Back to the part's position in the file" : "Back to the imported pose");
    ImGui::SameLine();
    if (ImGui::Button("Frame  F")) frame_camera_on_selection();
    ImGui::SameLine();
    if (ImGui::Button("To view  M")) bring_selection_to_view();
    tooltip("Move the selection to just in front of the camera\n(keeps its rotation; Ctrl+Z undoes)");
    if (ref.kind == ItemKind::part) {
        SceneMesh& m = scene_models[size_t(ref.object)];
        // A reference into nodeHidden, so the assignment below changes the model directly. The
        // hidden count further down is taken afterwards and already includes a part hidden in this
        // frame.
        uint8_t& hidden = m.nodeHidden[size_t(ref.node)];
        ImGui::SameLine();
        ImGui::BeginDisabled(!controls.reset_and_hide);
        if (ImGui::Button(hidden ? "Show  H" : "Hide  H")) {
            hidden = hidden ? 0 : 1;
            update_model_nodes(m);
            scene_modified = true;
        }
        ImGui::EndDisabled();
        if (const int32_t count = hidden_node_count(m); count > 0) {
            if (ImGui::SmallButton(("Show all parts (" + std::to_string(count) + " hidden)").c_str())) {
                std::fill(m.nodeHidden.begin(), m.nodeHidden.end(), uint8_t(0));
                update_model_nodes(m);
                scene_modified = true;
            }
        }
    }
    // Only raises a request. Nothing is added to the scene here, so ref and its indices stay
    // usable for the sections that follow.
    if (ImGui::Button("Duplicate  Ctrl+D")) duplicate_requested = true;
    tooltip("A copy in the same place, selected so you can move it");

    if (block != GizmoBlock::locked && block != GizmoBlock::generated) size_section();
    if (ref.kind == ItemKind::part) draw_joint_section();
    // Column 3 of the gizmo's matrix is its translation, that is, the pivot's position in the
    // scene. Without a gizmo frame there is no pivot to show and the section is left out.
    if (SelectionGizmoFrame frame; selection_gizmo_frame_of(ref, frame)) pivot_section(glm::vec3(frame.matrix[3]));
    if (ref.kind != ItemKind::cloud) texture_row();

    ImGui::TextDisabled("Esc deselect   Ctrl+Z undo");
    // During a drag the numbers run ahead of the splats, since transform_fields bakes a cloud only
    // on release.
    if (ref.kind == ItemKind::cloud && cloud_transform_changed(scene_clouds[size_t(ref.object)]))
        ImGui::TextDisabled("Splats move when the drag ends");

    // Has to be read before End, while this window is still the current one.
    selection_panel_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
    ImGui::End();
}

}  // namespace

// Starts from everything enabled and no note; each case only switches things off. The notes are
// string literals, so the returned pointer stays valid for good.
SelectionPanelControls selection_panel_controls(GizmoBlock block) {
    SelectionPanelControls c;
    switch (block) {
    case GizmoBlock::none: break;
    case GizmoBlock::generated:
        c.transform = false;
        c.note = "Made by a spline: edit the spline to change it";
        break;
    case GizmoBlock::locked:
        c.transform = false;
        c.note = "Locked (Hierarchy right-click to unlock)";
        break;
    case GizmoBlock::held:
        // The collaborator who holds it is moving it: its fields go with its gizmo.
        c.transform = c.reset_and_hide = false;
        c.note = "Someone else is moving this object";
        break;
    }
    return c;
}

void draw_mode_button(float width, const char* label, int mode, const char* tip) {
    // Remembered before the button is drawn: a press changes gizmo_operation, and testing it again
    // afterwards would make the pops differ from the pushes.
    const bool current = gizmo_operation == mode;
    if (current) {
        const ImVec4 accent = accent_colour();
        // The same colour for all three states keeps the active mode's button from changing under
        // the cursor.
        ImGui::PushStyleColor(ImGuiCol_Button, accent);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, accent);
        ImGui::PushStyleColor(ImGuiCol_Text, ui_theme != 0 ? ImVec4(14 / 255.0f, 15 / 255.0f, 17 / 255.0f, 1.0f)
                                                           : ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    }
    if (ImGui::Button(label, ImVec2(width, 0.0f))) gizmo_operation = mode;
    if (current) ImGui::PopStyleColor(4);
    tooltip(tip);
}

void selection_panel(int width, int height) {
    // Zeroed first on each frame, so every path that draws no panel leaves 0 behind.
    selection_panel_bottom = 0.0f;
    // Covers both a stale reference and an empty selection. The drag and pivot flags refer to the
    // selected item and have to go with it.
    if (!item_ref_is_valid(selection)) {
        selection = ItemRef{};
        drag_in_progress = false;
        pivot_pick_pending = false;
        pivot_edit_mode = false;
    } else if (no_modal_tool_active() && width >= 1 && height >= 1 &&
               !(spline_panel_open && selected_spline_point >= 0)) {
        if (has_multi_selection()) {
            // The pivot tools work on one item, so they end as soon as a second one is selected.
            pivot_pick_pending = false;
            pivot_edit_mode = false;
            multi_selection_panel(width, height);
        } else {
            SelectionGizmoInput in;
            in.view = camera_view(main_camera);
            // The size test above keeps height at 1 or more, so the aspect never divides by zero.
            in.projection = camera_projection(main_camera, float(width) / float(height));
            in.ctrl = ImGui::GetIO().KeyCtrl;
            selection_gizmo_step(in);
            // Checked again because the gizmo step has run since the first test, and draw_panel
            // indexes the scene arrays without checks. Only the panel depends on show_inspector;
            // the gizmo has already been stepped.
            if (show_inspector && item_ref_is_valid(selection)) draw_panel();
        }
    }
    // Asked after the gizmo steps, so it reflects this frame's handles.
    gizmo_hovered = gizmo::IsOver();
}

void box_select_drag(int, int) {
    BoxSelection& box = viewport_requests.box;
    if (!box.armed) return;
    if (!no_modal_tool_active()) {
        box.armed = false;  // a tool took over the view: nothing is selected
        return;
    }
    // Updated even while the drag is too short to draw, so the box always holds the latest cursor
    // position.
    box.end = glm::vec2(float(viewport_pointer.x), float(viewport_pointer.y));
    if (!box_drag_long_enough(box.start, box.end)) return;
    // Sorts the corners, since a drag may go in any direction: from (300, 300) to (270, 280) gives
    // a = (270, 280) and b = (300, 300).
    const ImVec2 a(std::min(box.start.x, box.end.x), std::min(box.start.y, box.end.y));
    const ImVec2 b(std::max(box.start.x, box.end.x), std::max(box.start.y, box.end.y));
    // Without the clamp, a channel outside 0..1 would spill into its neighbours when the bytes are
    // packed. Adding 0.5 rounds to nearest: 0.5 becomes 128.
    const glm::vec3 c = glm::clamp(highlight_color, glm::vec3(0.0f), glm::vec3(1.0f));
    const int r = int(c.r * 255.0f + 0.5f), g = int(c.g * 255.0f + 0.5f), bl = int(c.b * 255.0f + 0.5f);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(a, b, IM_COL32(r, g, bl, 40));
    list->AddRect(a, b, IM_COL32(r, g, bl, 255), 0.0f, 0, 1.5f);
}
