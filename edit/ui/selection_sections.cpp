/*
 * Draws the building blocks of the selection panel (size, bounding box and pivot), the whole panel
 * for several items, and two text overlays on the view. Lengths are stored in scene units and
 * shown in the chosen display unit, with metres_per_unit as the bridge. A number being typed lives
 * in a buffer that is refreshed from the scene whenever its field is idle, and it takes effect
 * when the field is let go after an edit. Results go out through scale_selection,
 * set_selection_pivot and the bounding box functions, which act on the global selection or on a
 * model. Both panels open their window through begin_selection_panel_window and record its lower
 * edge before closing it.
 */
#include "edit/ui/selection_sections.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "app/ui/shell_settings.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/edit.h"
#include "edit/selection_work.h"
#include "edit/ui/selection_panel.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/transforms.h"
#include "scene/undo.h"
#include "scene/ui/part_tree_actions.h"

// Index into kSizeUnits; the places that use it for a lookup clamp it to 0..4 first.
int32_t size_unit = 0;
float scale_by_factor = 2.0f;

namespace {

ImVec4 accent_colour() { return ui_theme != 0 ? ImVec4(95 / 255.0f, 179 / 255.0f, 196 / 255.0f, 1.0f)
                                              : ImVec4(224 / 255.0f, 120 / 255.0f, 30 / 255.0f, 1.0f); }
ImVec4 grey_colour() { return ui_theme != 0 ? ImVec4(139 / 255.0f, 144 / 255.0f, 151 / 255.0f, 1.0f)
                                            : ImVec4(140 / 255.0f, 140 / 255.0f, 146 / 255.0f, 1.0f); }

void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The floor keeps a zero or negative scene scale from reaching the divisions by it further down.
float mpu() { return std::max(1e-6f, metres_per_unit); }

const char* const kAxisLabels[3] = {"X", "Y", "Z"};
// Indexed by scale_about, so the order has to match its values.
const char* const kScaleAboutNames[3] = {"Pivot", "Base", "Centre"};

// What a field shows while it is not typed into, and what was typed while it is.
float size_buffers[3] = {0.0f, 0.0f, 0.0f};
// Axis of the size field being typed into, or -1 for none.
int32_t size_field_editing = -1;
// Row 0 holds the size and row 1 the centre, each as X, Y and Z in the display unit.
float box_buffers[2][3] = {};
// Row and axis of the box field being typed into; both are -1 when there is none.
int32_t box_field_row = -1, box_field_axis = -1;

// `on` is passed by value, so pushes and pops stay balanced even though callers flip the flag
// behind it right after a press.
bool toggle_button(const char* label, bool on) {
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, accent_colour());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent_colour());
        ImGui::PushStyleColor(ImGuiCol_Text, ui_theme != 0 ? ImVec4(14 / 255.0f, 15 / 255.0f, 17 / 255.0f, 1.0f)
                                                           : ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    }
    const bool pressed = ImGui::Button(label);
    if (on) ImGui::PopStyleColor(3);
    return pressed;
}

}  // namespace

void separator_text(const char* label) {
    ImGui::Spacing();
    ImGui::TextUnformatted(label);
    ImGui::Separator();
}

float length_in_unit(float scene_length, int32_t unit) {
    const int32_t u = std::clamp(unit, 0, 4);
    return scene_length * mpu() / kSizeUnits[u].metres;
}

// Five significant digits from 10 up and four below: 123.456 shows as 123.46 and 1.23456 as 1.235.
const char* size_field_format(float value) { return value >= 10.0f ? "%.5g" : "%.4g"; }

// Shrinking factors read as divisions: 0.01 gives round(1 / 0.01) = 100 and so "/100". The
// rounding keeps float error in the reciprocal out of the label. The factor must be above 0.
std::string scale_preset_label(float factor) {
    char text[32];
    if (factor > 1.0f)
        std::snprintf(text, sizeof text, "x%g", double(factor));
    else
        std::snprintf(text, sizeof text, "/%g", double(std::round(1.0f / factor)));
    return text;
}

std::string scale_preset_tooltip(float factor) {
    char text[64];
    if (factor > 1.0f)
        std::snprintf(text, sizeof text, "x%g (e.g. imported in the wrong unit)", double(factor));
    else
        std::snprintf(text, sizeof text, "1/%g of the size", double(std::round(1.0f / factor)));
    return text;
}

void set_bbox_override(SceneMesh& m, bool on) {
    // Equal corners mean that no box has been set yet, so it starts from the computed one. A box
    // set earlier is kept while the override is off and comes back when it is switched on again.
    if (on && m.bboxLo == m.bboxHi) reset_bbox_override(m);
    m.bboxOverrideOn = on;
    scene_modified = true;
    // Runs after the flag has changed, because the cached scene bounds depend on whether the
    // override is on.
    update_scene_bounds_cache();
}

void reset_bbox_override(SceneMesh& m) {
    // The model's current bounds come first and those of the loaded mesh are the fallback. With
    // neither, the box keeps its old corners.
    if (m.boundsValid) {
        m.bboxLo = m.boundsMin;
        m.bboxHi = m.boundsMax;
    } else if (m.model) {
        m.bboxLo = m.model->boundsMin;
        m.bboxHi = m.model->boundsMax;
    }
    scene_modified = true;
    update_scene_bounds_cache();
}

void bbox_override_section(int32_t model, float, float unit_metres) {
    SceneMesh& m = scene_models[size_t(model)];
    ImGui::Separator();
    // The default-open flag only matters the first time ImGui sees this header; after that the
    // user's own choice holds.
    if (!ImGui::CollapsingHeader("Bounding box", m.bboxOverrideOn ? ImGuiTreeNodeFlags_DefaultOpen : 0)) return;
    // The checkbox works on a copy, so the real flag changes only through set_bbox_override, which
    // fills an empty box first.
    bool on = m.bboxOverrideOn;
    if (ImGui::Checkbox("Override bounding box", &on)) set_bbox_override(m, on);
    tooltip("Replace the computed envelope with one you set here - for a CAD model\n"
            "whose bounding box doesn't match its visible shape (stray geometry in\n"
            "the source file). Affects framing/zoom and the Size above; never the\n"
            "real geometry - picking, clash and deviation are unaffected.");
    if (!m.bboxOverrideOn) return;
    // Factor from scene units to the display unit. At 1 metre per unit, shown in centimetres, it
    // is 100: a size of 2.5 reads 250, and a typed 300 goes back as 3.
    const float to_unit = mpu() / unit_metres;
    // Taken once before the fields, so an edit to one axis is combined with the unedited values of
    // the others.
    const glm::vec3 size = m.bboxHi - m.bboxLo, centre = 0.5f * (m.bboxLo + m.bboxHi);
    const char* const labels[2] = {"Size", "Center"};
    const char* const ids[2] = {"bbSz", "bbCt"};
    for (int row = 0; row < 2; ++row) {
        ImGui::TextUnformatted(labels[row]);
        const float width = std::floor((ImGui::GetContentRegionAvail().x - ui_scale * 54.0f) / 3.0f);
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == 0)
                ImGui::SameLine(ui_scale * 54.0f);
            else
                ImGui::SameLine(0.0f, 6.0f);
            ImGui::TextUnformatted(kAxisLabels[axis]);
            ImGui::SameLine(0.0f, 3.0f);
            const bool editing = box_field_row == row && box_field_axis == axis;
            // Only an idle field is refreshed; otherwise the scene's value would replace the typed
            // number before it is applied.
            if (!editing) box_buffers[row][axis] = (row == 0 ? size[axis] : centre[axis]) * to_unit;
            char id[16];
            std::snprintf(id, sizeof id, "##%s%d", ids[row], axis);
            ImGui::SetNextItemWidth(width);
            ImGui::InputFloat(id, &box_buffers[row][axis], 0.0f, 0.0f, "%.4g");
            if (ImGui::IsItemActivated()) box_field_row = row, box_field_axis = axis;
            // The mark is cleared only if it still belongs to this field. On a click into a field
            // drawn earlier, that one activates first in the same frame, and its new mark must
            // survive.
            if (ImGui::IsItemDeactivated() && box_field_row == row && box_field_axis == axis)
                box_field_row = box_field_axis = -1;
            if (ImGui::IsItemDeactivatedAfterEdit()) {
                const float typed = box_buffers[row][axis] / to_unit;
                glm::vec3 s = size, c = centre;
                if (row == 0 && typed > 0.0f) s[axis] = typed;
                if (row == 1) c[axis] = typed;
                // A size of zero or less is dropped, and the idle field then shows the old value
                // again. A centre may have any sign.
                if (row == 1 || typed > 0.0f) {
                    // Resizing keeps the centre fixed: a box from -1 to 3 has centre 1 and size 4,
                    // and typing 6 makes it -2 to 4.
                    m.bboxLo = c - 0.5f * s;
                    m.bboxHi = c + 0.5f * s;
                    scene_modified = true;
                    update_scene_bounds_cache();
                }
            }
        }
    }
    if (ImGui::SmallButton("Reset to computed")) reset_bbox_override(m);
    tooltip("Start over from the model's own computed envelope");
}

void size_section() {
    glm::vec3 lo, hi;
    glm::mat3 orientation;
    // Without a box for the selection there is nothing to measure, so neither this section nor the
    // bounding box one appears.
    if (!selection_box(lo, hi, orientation)) return;
    const std::vector<ItemRef> items = selected_items();
    const int32_t unit = std::clamp(size_unit, 0, 4);
    glm::vec3 sizes;
    for (int a = 0; a < 3; ++a) sizes[a] = length_in_unit(hi[a] - lo[a], unit);
    // Only chooses the tooltip's wording. A single model or part is described as measured along
    // its own axis even when that coincides with the scene's.
    const bool scene_axes = orientation == glm::mat3(1.0f) &&
                            (items.size() > 1 || (items.size() == 1 && items[0].kind == ItemKind::cloud));
    const bool overridden = items.size() == 1 && items[0].kind == ItemKind::model &&
                            scene_models[size_t(items[0].object)].bboxOverrideOn;

    ImGui::Separator();
    if (ImGui::CollapsingHeader("Size", ImGuiTreeNodeFlags_DefaultOpen)) {
        if (overridden) ui_text_colored(accent_colour(), "%s", "Overridden - see Bounding box below");
        // With an override on, everything in this section is greyed out, down to the unit and the
        // presets, and the line above points to where the box is edited.
        ImGui::BeginDisabled(overridden);
        // Ties go to the earlier axis: sizes 2, 2, 1 mark X and 1, 2, 2 mark Y.
        const int longest = sizes.x >= sizes.y && sizes.x >= sizes.z ? 0 : sizes.y >= sizes.z ? 1 : 2;
        const float width = std::floor((ImGui::GetContentRegionAvail().x - ui_scale * 100.0f) / 3.0f);
        for (int a = 0; a < 3; ++a) {
            if (a > 0) ImGui::SameLine(0.0f, 6.0f);
            if (a == longest)
                ui_text_colored(accent_colour(), "%s", kAxisLabels[a]);
            else
                ImGui::TextUnformatted(kAxisLabels[a]);
            ImGui::SameLine(0.0f, 3.0f);
            // Same rule as for the box fields: the number being typed is not overwritten from the
            // scene.
            if (size_field_editing != a) size_buffers[a] = sizes[a];
            char id[16];
            std::snprintf(id, sizeof id, "##size%d", a);
            ImGui::SetNextItemWidth(width);
            ImGui::InputFloat(id, &size_buffers[a], 0.0f, 0.0f, size_field_format(sizes[a]));
            if (ImGui::IsItemActivated()) size_field_editing = a;
            if (ImGui::IsItemHovered()) {
                const char* about = scale_about == kScaleAboutPivot ? ", about its pivot"
                                    : scale_about == kScaleAboutBase ? ", standing on its base"
                                                                     : "";
                ImGui::SetTooltip("%s size %s. Type the size it should be and press Enter:\n"
                                  "the whole selection scales evenly to match%s.",
                                  a == longest ? "Longest" : kAxisLabels[a],
                                  scene_axes ? "(scene axes)" : "along the object's own axis", about);
            }
            const bool released = ImGui::IsItemDeactivatedAfterEdit();
            if (ImGui::IsItemDeactivated() && size_field_editing == a) size_field_editing = -1;
            // The typed size becomes one factor for the whole selection: 3 typed over 2 scales
            // everything by 1.5. Both numbers are in the same unit, so it cancels out. A flat axis
            // cannot give a ratio and is skipped, as is an entry of zero or less.
            if (released && sizes[a] > 1e-9f && size_buffers[a] > 0.0f) scale_selection(size_buffers[a] / sizes[a], true);
        }
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::SetNextItemWidth(ui_scale * 46.0f);
        if (begin_styled_combo("##sizeUnit", kSizeUnits[unit].name)) {
            for (int32_t u = 0; u < 5; ++u)
                if (ImGui::Selectable(kSizeUnits[u].name, u == unit)) size_unit = u;
            ImGui::EndCombo();
        }
        tooltip("Unit for the sizes above");

        ImGui::TextUnformatted("Scale by");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ui_scale * 60.0f);
        // Typing here only stores the factor; nothing is scaled until Apply is pressed.
        ImGui::InputFloat("##sizeBy", &scale_by_factor, 0.0f, 0.0f, "%.4g");
        ImGui::SameLine();
        if (ImGui::SmallButton("Apply##sizeBy")) scale_selection(scale_by_factor, true);
        const float presets[6] = {10.0f, 100.0f, 1000.0f, 0.1f, 0.01f, 0.001f};
        for (int i = 0; i < 6; ++i) {
            if (i > 0) ImGui::SameLine();
            if (ImGui::SmallButton(scale_preset_label(presets[i]).c_str())) scale_selection(presets[i], true);
            tooltip(scale_preset_tooltip(presets[i]).c_str());
        }
        ImGui::TextUnformatted("Scale about");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ui_scale * 110.0f);
        // The clamp protects the name lookup only; scale_about itself is left as it is.
        if (begin_styled_combo("##sizeAbout", kScaleAboutNames[std::clamp(scale_about, 0, 2)])) {
            for (int32_t i = 0; i < 3; ++i)
                if (ImGui::Selectable(kScaleAboutNames[i], i == scale_about)) scale_about = i;
            ImGui::EndCombo();
        }
        tooltip("Pivot: the pivot stays put (set it below; with several selected, the active one's).\n"
                "Base: the bottom centre stays put, so it stays standing on the floor.\n"
                "Centre: the middle of its box stays put.");
        ImGui::EndDisabled();
    }
    // Stands outside the Size header and its disabled block, so the override can still be reached
    // when Size is collapsed or greyed out by that very override.
    if (items.size() == 1 && items[0].kind == ItemKind::model)
        bbox_override_section(items[0].object, mpu(), kSizeUnits[unit].metres);
}

// Z is up here. For bounds from (0, 0, 0) to (2, 4, 6) the top pivot is (1, 2, 6) and the base
// pivot (1, 2, 0).
void pivot_to_box_face(bool top) {
    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return;
    // Pushed only once the bounds are known, so a press that cannot do anything leaves no undo
    // step behind.
    push_undo_selection_move();
    const glm::vec3 c = 0.5f * (lo + hi);
    set_selection_pivot(glm::vec3(c.x, c.y, top ? hi.z : lo.z), false);
}

void pivot_section(const glm::vec3& pivot) {
    separator_text("Pivot");
    if (toggle_button("Edit pivot", pivot_edit_mode)) {
        pivot_edit_mode = !pivot_edit_mode;
        // Switching pivot editing on or off also cancels a pick that is waiting for a click.
        pivot_pick_pending = false;
    }
    tooltip("The gizmo moves the pivot, not the object.\nRotate and scale then turn about it.");
    ImGui::SameLine();
    if (toggle_button("Pick on surface", pivot_pick_pending)) pivot_pick_pending = !pivot_pick_pending;
    tooltip("Click a point in the view to put the pivot there\n(Esc cancels)");
    ImGui::SameLine();
    if (ImGui::Button("Reset##piv")) {
        push_undo_selection_move();
        // The zero vector has two meanings here: with true it is the centre of the bounding box,
        // while "Scene origin" below passes false and gets the scene's own zero point.
        set_selection_pivot(glm::vec3(0.0f), true);
    }
    tooltip("Back to the centre of the bounding box");
    if (ImGui::Button("Base")) pivot_to_box_face(false);
    tooltip("Bottom centre of the bounding box");
    ImGui::SameLine();
    if (ImGui::Button("Top")) pivot_to_box_face(true);
    tooltip("Top centre of the bounding box");
    ImGui::SameLine();
    if (ImGui::Button("Scene origin")) {
        push_undo_selection_move();
        set_selection_pivot(glm::vec3(0.0f), false);
    }
    tooltip("The scene's 0,0,0");
    // The field edits a copy, so the real pivot is still the old one when the undo step is pushed
    // below and moves only in the last line. The copy is refilled from the caller's value on each
    // frame.
    glm::vec3 p = pivot;
    ImGui::SetNextItemWidth(190.0f);
    const bool changed = ImGui::DragFloat3("Pivot##sel", &p.x, 0.01f, 0.0f, 0.0f, "%.3f");
    if (ImGui::IsItemActivated()) push_undo_selection_move();
    note_active_widget();
    tooltip("Pivot position in the scene");
    if (changed) set_selection_pivot(p, false);
}

// ---- Several items ------------------------------------------------------------

bool begin_selection_panel_window() {
    const float width = 300.0f * ui_scale;
    const float display_width = ImGui::GetIO().DisplaySize.x;
    // Set on each frame, which pins the panel to the right edge when the window is resized. At a
    // display width of 1600 and ui_scale 1, x is 1600 - 300 - 10 = 1290.
    ImGui::SetNextWindowPos(ImVec2(display_width - width - 10.0f, 42.0f));
    // Equal minimum and maximum fix the width, while the height is free to follow the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.88f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##selectionPanel", nullptr, flags)) return true;
    // ImGui wants an End for each Begin, even one that returned false. It is done here, so callers
    // call End only after getting true.
    ImGui::End();
    return false;
}

// Relies on selection_panel having checked that width and height are at least 1, since the aspect
// divides by height.
void multi_selection_panel(int width, int height) {
    SelectionGizmoInput in;
    in.view = camera_view(main_camera);
    in.projection = camera_projection(main_camera, float(width) / float(height));
    in.ctrl = ImGui::GetIO().KeyCtrl;
    multi_selection_gizmo_step(in);
    // Comes after the gizmo step, so hiding the panel leaves the handles working.
    if (!show_inspector) return;
    const std::vector<ItemRef> items = selected_items();
    // The list is read after the gizmo step, and if fewer than two items are left there is nothing
    // for this panel to show.
    if (items.size() < 2) return;
    const MultiSelectionBlock block = multi_selection_block();

    if (!begin_selection_panel_window()) return;
    ui_text_colored(accent_colour(), "%d selected", int(items.size()));
    for (const std::string& line : multi_selection_lines(items)) ImGui::TextDisabled("%s", line.c_str());

    const float button = std::floor((ImGui::GetContentRegionAvail().x - 9.0f) * 0.25f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0f, ImGui::GetStyle().ItemSpacing.y));
    draw_mode_button(button, "Move", 0, "Move  [W]");
    ImGui::SameLine();
    draw_mode_button(button, "Rotate", 1, "Rotate about the centre of the selection  [E]");
    ImGui::SameLine();
    draw_mode_button(button, "Scale", 2, "Scale (uniform) about the centre  [R]");
    ImGui::SameLine();
    draw_mode_button(button, "All", 3, "Move + rotate + scale handles together  [T]");
    ImGui::PopStyleVar();
    ImGui::Checkbox("Snap", &gizmo_snap);
    ImGui::SameLine();
    ImGui::Checkbox("Spring back", &spring_back);
    tooltip("When you let go of a drag they glide back to where they were");
    // The two notes are independent and may both appear. The same flags leave out the size section
    // near the end.
    if (block.locked) ui_text_colored(grey_colour(), "%s", "A locked part is selected: no gizmo");
    if (block.held) ui_text_colored(grey_colour(), "%s", "Someone else is moving one of these");

    ImGui::Separator();
    if (ImGui::Button("Frame  F")) frame_camera_on_selection();
    ImGui::SameLine();
    if (ImGui::Button("To view  M")) bring_selection_to_view();
    const MultiSelectionButtons buttons = multi_selection_buttons(items);
    if (buttons.hide) {
        ImGui::SameLine();
        if (ImGui::Button("Hide  H")) {
            // Indexes nodeHidden by node, so it relies on buttons.hide being set only when all
            // items are parts.
            for (const ItemRef& r : items) scene_models[size_t(r.object)].nodeHidden[size_t(r.node)] = 1;
            // The parts may belong to different models. With all flags set first, each model is
            // updated just once.
            for (SceneMesh& m : scene_models) update_model_nodes(m);
            scene_modified = true;
        }
    }
    if (buttons.group) {
        ImGui::SameLine();
        if (ImGui::Button("Group  Ctrl+G")) post_group_selection(selection.object, selection.node);
        tooltip("Put them in a new group (nothing moves)");
    }
    if (buttons.folder) {
        ImGui::SameLine();
        if (ImGui::Button("Folder  Ctrl+G")) {
            // The new folder goes inside the folder of the active item, the one held in
            // `selection`, whatever folders the others are in.
            const int32_t parent = selection.kind == ItemKind::cloud ? scene_clouds[size_t(selection.object)].folder
                                                                     : scene_models[size_t(selection.object)].folder;
            post_new_folder(parent, true);
        }
        tooltip("Put them in a new Hierarchy folder");
    }
    if (ImGui::Button("Duplicate  Ctrl+D")) duplicate_requested = true;
    ImGui::SameLine();
    // The drag and pivot flags follow on the next frame, when selection_panel finds the empty
    // reference.
    if (ImGui::Button("Clear  Esc")) selection = ItemRef{};
    if (!block.locked && !block.held) size_section();
    ImGui::TextDisabled("Ctrl+click adds / removes, Shift+click in\nthe Hierarchy selects a range. Ctrl+Z undo");
    selection_panel_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
    ImGui::End();
}

// ---- Overlays -------------------------------------------------------------------

void move_hints_overlay(int width, int height) {
    const MoveHint hint = move_hint(viewport_pointer.g_down);
    if (hint.text.empty()) return;
    const ImVec2 ts = ImGui::CalcTextSize(hint.text.c_str());
    // Centred, with the text ending 96 px above the lower edge. In a 1000 by 800 view a 200 by 14
    // text starts at (400, 690), and the box reaches 10 px beyond it on either side and 5 px above
    // and below.
    const float x = (float(width) - ts.x) * 0.5f, y = float(height) - ts.y - 96.0f;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(x - 10.0f, y - 5.0f), ImVec2(x + ts.x + 10.0f, y + ts.y + 5.0f),
                        hint.collision ? IM_COL32(150, 20, 15, 210) : IM_COL32(0, 0, 0, 170), 4.0f);
    list->AddText(ImVec2(x, y), IM_COL32(255, 255, 255, 235), hint.text.c_str());
}

void part_name_tag(int width, int height) {
    if (width < 1 || height < 1) return;
    const NameStripTexts t = name_strip_texts(hovered_model, hovered_node);
    if (t.hover.empty() && t.selection.empty()) return;
    ImFont* font = ImGui::GetFont();
    // Rounded to a whole pixel size: a 13 px font gives 11.96 and so 12. The strip is then 18 px
    // high and, in a view 800 px high, starts at y = 776.
    const float s = std::round(ImGui::GetFontSize() * 0.92f);
    const float h = s + 6.0f, y0 = float(height) - 6.0f - h, cx = float(width) * 0.5f;
    // Clamped for the same reason as the box selection's colour: each channel has to fit its byte.
    const glm::vec3 hc = glm::clamp(highlight_color, glm::vec3(0.0f), glm::vec3(1.0f));
    const ImU32 marker = IM_COL32(int(hc.r * 255.0f + 0.5f), int(hc.g * 255.0f + 0.5f), int(hc.b * 255.0f + 0.5f), 255);
    const ImU32 shadow = IM_COL32(0, 0, 0, 150);
    // The background list lies beneath all windows, so a panel covers the tag instead of being
    // written over.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    // Three copies offset by one pixel to the right and down form the shadow. The light text has
    // to come last to end up on top.
    const auto text = [&](float x, const std::string& str) {
        const ImVec2 at(x, y0 + 3.0f);
        list->AddText(font, s, ImVec2(at.x + 1.0f, at.y + 1.0f), shadow, str.c_str());
        list->AddText(font, s, ImVec2(at.x, at.y + 1.0f), shadow, str.c_str());
        list->AddText(font, s, ImVec2(at.x + 1.0f, at.y), shadow, str.c_str());
        list->AddText(font, s, at, IM_COL32(245, 243, 240, 235), str.c_str());
    };
    if (!t.hover.empty()) {
        const float tw = font->CalcTextSizeA(s, FLT_MAX, 0.0f, t.hover.c_str()).x;
        // Works back from the centre so that the text ends 15 px left of it: x0 is cx - tw - 29,
        // the text starts 14 px further on at cx - tw - 15, and it is tw wide. The selection's tag
        // starts 15 px to the right, so the two never meet.
        const float x0 = cx - 6.0f - (tw + 32.0f) + 9.0f;
        list->AddCircleFilled(ImVec2(x0 + 5.0f, y0 + h * 0.5f + 1.0f), 5.0f, shadow, 12);
        list->AddCircle(ImVec2(x0 + 4.0f, y0 + h * 0.5f), 4.0f, marker, 12, 1.6f);
        text(x0 + 14.0f, t.hover);
    }
    if (!t.selection.empty()) {
        const float x0 = cx + 15.0f;
        list->AddCircleFilled(ImVec2(x0 + 5.0f, y0 + h * 0.5f + 1.0f), 5.0f, shadow, 12);
        // Filled, where the hovered part has only a ring, so the two names can be told apart
        // although they share the colour.
        list->AddCircleFilled(ImVec2(x0 + 4.0f, y0 + h * 0.5f), 4.0f, marker, 12);
        text(x0 + 14.0f, t.selection);
    }
}
