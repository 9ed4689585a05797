/*
 * Draws the explode window with its tabs and the bottom dock, rebuilding both from the shared
 * explodes list each frame. The Explode tab's list sets selected_explode, and the editor below it
 * works on that entry alone, while the dock goes through the pinned entries whatever is selected.
 * Widgets mostly edit a local copy first, so an undo step can still record the old value before it
 * is written to the explode. Changes to offsets and amounts go through compute_explode_offsets and
 * apply_explode_amount, and the animated buttons go through toggle_explode. explode_window_tab is
 * a one-shot request that the window uses up when it draws.
 */
#include "edit/ui/explode_panel.h"

#include "edit/ui/procedure_editor.h"
#include "edit/ui/training_results_panel.h"

#include <cfloat>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "edit/callouts.h"
#include "edit/edit.h"
#include "edit/explode.h"
#include "edit/ui/callout_drawing.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

// Tests the item submitted last, so it must directly follow its widget; anything drawn in between
// would get the tooltip instead. The "%s" keeps a percent sign in the text from being read as a
// format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The position in each list is the number stored in ExplodeState::depth and dir, so reordering the
// names changes what existing explodes mean. auto_settings passes the lengths 3 and 4 by hand;
// keep them in step.
const char* const kDepthNames[] = {"Children only", "Nested (sub-assemblies too)", "Every part"};
const char* const kDirNames[] = {"From the middle", "Along X", "Along Y", "Along Z"};

// What the dimmed line under the title says the explode moves.
std::string explode_scope_text(const ExplodeState& e, const SceneMesh& model) {
    // A list of picked parts wins over a single node. A negative node, or one past the end of the
    // hierarchy, falls through to the model line.
    if (!e.nodes.empty()) return std::to_string(e.nodes.size()) + " selected parts in " + e.model;
    if (e.node >= 0 && size_t(e.node) < model.hierarchy.size())
        return "group " + node_name_or_number(model, e.node) + " in " + e.model;
    return "model " + e.model;
}

// A combo over one of the Auto settings; a choice is one undo step, taken
// before the field changes.
bool setting_combo(const char* label, int32_t& field, const char* const items[], int32_t count, int32_t model) {
    // The combo works on a copy, so the field still holds the old value when the undo step is
    // taken.
    int32_t choice = field;
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    if (!styled_combo(label, &choice, items, count)) return false;
    push_undo_explodes(model);
    field = choice;
    return true;
}

// Spread, depth and direction; the offsets are recomputed after a change,
// and a collapsed explode is shown fully out so the change can be seen.
void auto_settings(ExplodeState& e, int32_t m) {
    bool changed = false;
    float spread = e.spread;
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    // Logarithmic, so equal distances multiply the spread instead of adding to it: 1x sits at
    // ln(1/0.1) / ln(50/0.1), about 37 % of the way along, which leaves room for fine control of
    // small values.
    const bool moved = ImGui::SliderFloat("radius", &spread, 0.1f, 50.0f, "%.2fx", ImGuiSliderFlags_Logarithmic);
    if (ImGui::IsItemActivated()) push_undo_explodes(m);  // before the first change reaches the explode
    tooltip("How far the parts fly out: x their distance from the middle\n(Ctrl+click to type a value)");
    if (moved) {
        e.spread = spread;
        changed = true;
    }
    // With |= the combo is drawn even when changed is already true; a short-circuiting || would
    // make it vanish for the frame in which the slider moved.
    changed |= setting_combo("explode", e.depth, kDepthNames, 3, m);
    tooltip("Children only: its direct parts / groups move; sub-assemblies stay together\n"
            "Nested: each sub-assembly also explodes within itself\n"
            "Every part: all parts fly apart individually from the middle");
    changed |= setting_combo("direction", e.dir, kDirNames, 4, m);
    if (!changed) return;
    compute_explode_offsets(e);
    // Only an amount of exactly 0 is raised to 1 here; an explode at 0.4 is not pushed fully out
    // by a settings change. The offsets must be computed first, since the amount scales them.
    if (e.applied == 0.0f) apply_explode_amount(e, 1.0f);
    scene_modified = true;
}

void manual_settings() {
    // Read once, before the button can start or stop a recording. The pushes and the pop both
    // depend on this copy, so the colour stack stays balanced in the frame of the click.
    const bool recording = recording_explode == selected_explode;
    if (recording) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.8f, 0.15f, 0.1f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.8f, 0.15f, 0.1f, 1.0f));
    }
    const bool pressed = ImGui::Button(recording ? "Stop recording" : "Record moves");
    if (recording) ImGui::PopStyleColor(2);
    if (pressed) {
        if (recording) stop_recording_explode();
        else start_recording_explode(selected_explode);
    }
    // Reads the global again instead of the copy, so the hint already matches the new state in the
    // frame of the click.
    ImGui::TextDisabled("%s", recording_explode == selected_explode
                                  ? "Move parts with the gizmo, then Stop: the moves\nbecome this explode (on top of any auto offsets)"
                                  : "Record: move parts with the gizmo to make\nthe exploded layout by hand");
}

// The editor of explodes[selected_explode].
void explode_editor() {
    // Needs a valid selected_explode, which draw_explode_tab checks beforehand. The reference
    // points into explodes, so nothing may use e after the Delete button at the end, which can
    // take the element away.
    ExplodeState& e = explodes[size_t(selected_explode)];
    const int32_t m = find_model_by_name(e.model);
    // A separator line titled with the explode's name.
    ImGui::Separator();
    ImGui::TextUnformatted(e.name.c_str());
    // Stops here because m indexes scene_models just below and is handed to the undo steps; a
    // negative index must reach neither.
    if (m < 0) {
        const ImVec4 hint = ui_theme == 1 ? ImVec4(0.5451f, 0.5647f, 0.5922f, 1.0f) : ImVec4(0.549f, 0.549f, 0.5725f, 1.0f);
        ui_text_colored(hint, "Model '%s' is not in the scene", e.model.c_str());
        return;
    }
    ImGui::TextDisabled("%s", explode_scope_text(e, scene_models[size_t(m)]).c_str());

    const float width = 150.0f * ui_scale;
    // InputText needs a fixed buffer, refilled from e.name each frame. A name over 95 bytes is
    // shown cut, and e.name itself stays whole until the text is edited.
    char name[96];
    std::snprintf(name, sizeof(name), "%s", e.name.c_str());
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputText("name", name, sizeof(name))) {
        e.name = name;
        scene_modified = true;
    }

    ImGui::SetNextItemWidth(width);
    explode_amount_slider(e, m);

    // The same test on explode_heading as in the dock, so the two buttons for one explode show the
    // same state. The button's fixed width keeps the checkboxes beside it in place when its label
    // changes.
    const bool out = explode_heading(selected_explode) > 0.5f;
    if (ImGui::Button(out ? "Collapse" : "Explode", ImVec2(90.0f * ui_scale, 0.0f))) toggle_explode(selected_explode);
    ImGui::SameLine();
    if (ImGui::Checkbox("trace lines", &e.lines)) scene_modified = true;
    ImGui::SameLine();
    if (ImGui::Checkbox("pin to screen", &e.pinned)) scene_modified = true;
    tooltip("A button for it at the bottom of the screen\n(with the parts list), also with the panels closed");

    // RadioButton also reports a click on the choice that is already on; the mode test keeps such
    // a click from marking the scene as modified.
    if (ImGui::RadioButton("Auto", e.mode == 0) && e.mode != 0) {
        e.mode = 0;
        scene_modified = true;
    }
    ImGui::SameLine();
    if (ImGui::RadioButton("Manual (record moves)", e.mode == 1) && e.mode != 1) {
        e.mode = 1;
        scene_modified = true;
    }
    // Checked after the radio buttons, so a switch shows the other mode's settings in the same
    // frame.
    if (e.mode == 0) auto_settings(e, m);
    else manual_settings();

    if (ImGui::Button("Number the parts")) number_explode_parts(explodes[size_t(selected_explode)]);
    tooltip("A numbered balloon on each part it moves, and the parts list");
    ImGui::SameLine();
    if (ImGui::Button("Delete")) delete_explode(selected_explode);
    tooltip("Collapses it first");
}

ImVec4 dock_colour(float r, float g, float b, float a) { return ImVec4(r, g, b, a); }

// The fill, hovered and pressed colours of a dock button.
void push_dock_button_colours(bool on) {
    const bool dark = ui_theme == 1;
    ImVec4 fill, hover, press;
    if (dark) {
        // An off button has alpha 0 and lets the dock's background through. In the dark theme an
        // on button has the same colour for all three states, so only off buttons react visibly to
        // the mouse.
        fill = on ? dock_colour(1, 1, 1, 0.07f) : dock_colour(0, 0, 0, 0);
        hover = on ? dock_colour(1, 1, 1, 0.07f) : dock_colour(1, 1, 1, 0.04f);
        press = dock_colour(1, 1, 1, 0.07f);
    } else {
        fill = on ? dock_colour(0.80f, 0.76f, 0.72f, 1) : dock_colour(0, 0, 0, 0);
        hover = on ? dock_colour(0.76f, 0.72f, 0.68f, 1) : dock_colour(0.31f, 0.33f, 0.35f, 0.14f);
        press = dock_colour(0.70f, 0.66f, 0.62f, 1);
    }
    // These three pushes are left on the stack for the caller; dock_toggle_button pops exactly
    // three.
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, press);
}

}  // namespace

bool explode_amount_slider(ExplodeState& e, int32_t model) {
    // The slider shows percent while applied is a fraction: 0.25 shows as 25 %, and a drag to 37
    // is applied as 0.37.
    float percent = e.applied * 100.0f;
    const bool dragged = ImGui::SliderFloat("exploded", &percent, 0.0f, 100.0f, "%.0f %%");
    // The undo step holds the amount the drag started from.
    if (ImGui::IsItemActivated()) push_undo_explodes(model);
    if (dragged) {
        // Ends a running animation, whose next tick would otherwise move the amount away from
        // where the user dragged it.
        explode_animation_index = -1;
        apply_explode_amount(e, percent / 100.0f);
    }
    return dragged;
}

void draw_explode_tab() {
    // Drawn before the list, so a newly added explode already has its row in this frame.
    if (ImGui::Button("+ New explode")) add_explode_from_selection();
    tooltip("Explodes the selected model or group (select one part: its group),\n"
            "or exactly the parts you have selected (several parts)");

    for (size_t i = 0; i < explodes.size(); ++i) {
        const ExplodeState& e = explodes[i];
        char row[200];
        std::snprintf(row, sizeof(row), "%s   %.0f%%   (%zu parts)", e.name.c_str(), double(e.applied) * 100.0,
                      e.offsets.size());
        // Two explodes with equal names, amounts and part counts produce the same row text; the
        // uid keeps their widget IDs apart.
        ImGui::PushID(e.uid);
        if (ImGui::Selectable(row, int32_t(i) == selected_explode)) selected_explode = int32_t(i);
        ImGui::PopID();
    }
    // Covers both no selection (-1) and an index past the end of a list that has become shorter.
    // explode_editor indexes without checking, so this test has to stay ahead of it.
    if (selected_explode < 0 || size_t(selected_explode) >= explodes.size()) {
        ImGui::TextDisabled("Select a model or group, then New explode.");
        return;
    }
    explode_editor();
}

bool dock_toggle_button(const char* label, bool on) {
    push_dock_button_colours(on);
    // A width of 0 fits the button to its label. The button keeps no state: the caller passes the
    // on flag each frame and flips its own value on a press.
    const bool pressed = ImGui::Button(label, ImVec2(0.0f, 26.0f * ui_scale));
    ImGui::PopStyleColor(3);
    return pressed;
}

// The size is passed on to the Procedure tab.
void explode_training_panel(int width, int height) {
    // A closed window returns before the reset at the end, so a requested tab waits until the
    // window is open.
    if (!explode_window_open) return;
    const float panel_width = 360.0f * ui_scale;
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f), ImGuiCond_Always);
    // Equal minimum and maximum widths fix the width at 360 times the UI scale, while the
    // auto-resize flag lets the height follow the tab's content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(panel_width, 0.0f), ImVec2(panel_width, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.9f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##trainingPanel", nullptr, flags)) {
        ImGui::TextUnformatted("Explode & training");
        if (ImGui::BeginTabBar("##trnTabs")) {
            const char* const tabs[] = {"Explode", "Callouts", "Procedure", "Results"};
            for (int32_t i = 0; i < 4; ++i) {
                // Set only in the frame that carries a request. If it stayed set, the tab would be
                // forced back each frame and the user could not switch.
                const ImGuiTabItemFlags f = explode_window_tab == i ? ImGuiTabItemFlags_SetSelected : 0;
                if (!ImGui::BeginTabItem(tabs[i], nullptr, f)) continue;
                if (i == 0) draw_explode_tab();
                if (i == 1) draw_callouts_tab();
                if (i == 2) draw_procedure_editor(width, height);
                if (i == 3) draw_training_results_panel();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    // Dear ImGui needs End after Begin even when Begin returns false, unlike the tab calls, which
    // are closed only when they returned true.
    ImGui::End();
    explode_window_tab = -1;
}

void explode_dock(int width, int height) {
    // Cleared before the early return, so the height reads 0 whenever no dock is drawn.
    explode_dock_height = 0.0f;
    bool any = false;
    for (const ExplodeState& e : explodes) any = any || e.pinned;
    if (!any || width < 1) return;
    const bool dark = ui_theme == 1;
    // The pivot (0.5, 1) puts the window's bottom centre at this point: in an 800 by 600 view that
    // is (400, 566), 34 px above the lower edge, however wide the buttons make the dock.
    ImGui::SetNextWindowPos(ImVec2(float(width) * 0.5f, float(height) - 34.0f), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    // Five style variables and three colours are pushed from here on; the pops after End must
    // match these counts.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, dark ? 10.0f : 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dark ? 6.0f : 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, dark ? ImVec4(0.086f, 0.094f, 0.106f, 1) : ImVec4(0.914f, 0.894f, 0.882f, 1));
    ImGui::PushStyleColor(ImGuiCol_Border, dark ? ImVec4(1, 1, 1, 0.06f) : ImVec4(0, 0, 0, 0.10f));
    ImGui::PushStyleColor(ImGuiCol_Text, dark ? ImVec4(0.910f, 0.914f, 0.922f, 1) : ImVec4(0.314f, 0.325f, 0.353f, 1));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##explodeDock", nullptr, flags)) {
        bool first = true;
        for (size_t i = 0; i < explodes.size(); ++i) {
            if (!explodes[i].pinned) continue;
            // SameLine goes before each button but the first one drawn. The loop index cannot
            // decide that, since unpinned explodes are skipped.
            if (!first) ImGui::SameLine();
            first = false;
            const bool exploded = explode_heading(int32_t(i)) > 0.5f;
            ImGui::PushID(explodes[i].uid);
            if (dock_toggle_button(explodes[i].name.c_str(), exploded)) toggle_explode(int32_t(i));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", exploded ? "Collapse" : "Explode");
            ImGui::PopID();
        }
        // The parts-list switch appears only when at least one callout has a number of 1 or more;
        // callouts without one do not bring it up.
        bool numbered = false;
        for (const Callout& c : callouts) numbered = numbered || c.number >= 1;
        if (numbered) {
            ImGui::SameLine();
            ImGui::TextDisabled("|");
            ImGui::SameLine();
            if (dock_toggle_button("Parts list", show_labels_and_parts_list))
                show_labels_and_parts_list = !show_labels_and_parts_list;
            tooltip(show_labels_and_parts_list ? "Hide the labels and parts list" : "Show the labels and parts list");
        }
        // The window height plus a 12 px gap. At UI scale 1 a 26 px button with 6 px padding above
        // and below gives 38, so the stored height is 50.
        explode_dock_height = ImGui::GetWindowSize().y + 12.0f;
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(5);
}
