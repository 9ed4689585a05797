/*
 * Draws the callout labels over the view and the tab that lists and edits them, both working on
 * the shared callouts list. A press on a label is remembered in pressed_callout, and later frames
 * treat it as a drag once the mouse has moved far enough. When the button is up again,
 * draw_callouts settles the press as a click or a drag before it draws any label. Changes made
 * here set scene_modified, and the tab takes an undo step before it changes a number or text or
 * removes a callout.
 */
#include "edit/ui/callout_drawing.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/callouts.h"
#include "edit/edit.h"
#include "media/media.h"
#include "present/presentation.h"
#include "scene/scene.h"
#include "scene/undo.h"

namespace {

// Refers to the item submitted just before the call, so it must follow that item directly. The
// "%s" keeps percent signs in the text from being read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// One label window with its leader line and dot.
void draw_label(Callout& c, const glm::vec2& anchor) {
    ImGuiIO& io = ImGui::GetIO();
    const bool numbered = c.number >= 1;
    const bool highlighted = c.uid == highlighted_callout;
    const std::string name = callout_name(c);
    const std::string label = numbered ? std::to_string(c.number) : name;

    // The pivot of 0.5 centres the label on anchor plus offset, and setting it every frame makes
    // the label follow its part as the view changes.
    ImGui::SetNextWindowPos(ImVec2(anchor.x + c.offset.x, anchor.y + c.offset.y), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(highlighted ? 1.0f : 0.88f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, numbered ? 12.0f : 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(10.0f, 10.0f));
    // Counts the pushed colours, so that the pop below matches whether or not the label is
    // highlighted.
    int colours = 0;
    if (highlighted) {
        const bool light = ui_theme == 0;
        ImGui::PushStyleColor(ImGuiCol_WindowBg, light ? ImVec4(0.878f, 0.471f, 0.118f, 1.0f)
                                                       : ImVec4(0.373f, 0.702f, 0.769f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, light ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f)
                                                   : ImVec4(0.055f, 0.059f, 0.067f, 1.0f));
        colours = 2;
    }
    char id[24];
    // The window is identified by uid and not by its label, so it stays the same window when the
    // number or text changes.
    std::snprintf(id, sizeof(id), "##co%u", uint32_t(c.uid));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    ImGui::Begin(id, nullptr, flags);
    ImGui::TextUnformatted(label.c_str());
    const bool hovered = ImGui::IsWindowHovered();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) pressed_callout = c.uid;
    // Tests the pressed uid instead of hovering, so a fast drag goes on when the mouse leaves the
    // label. Until the press stops counting as a click the offset stays put, which keeps a
    // slightly shaky click from moving the label.
    if (pressed_callout == c.uid && !presentation.on && io.MouseDown[0] &&
        !callout_press_is_click(io.MouseDragMaxDistanceSqr[0])) {
        c.offset += glm::vec2(io.MouseDelta.x, io.MouseDelta.y);
        scene_modified = true;
    }
    if (hovered && !io.MouseDown[0]) {
        if (presentation.on) ImGui::SetTooltip("%s", name.c_str());
        else if (numbered)
            ImGui::SetTooltip("%d  %s\nClick: highlight the part   Drag: move the label", c.number, name.c_str());
        else ImGui::SetTooltip("Click: highlight the part   Drag: move the label");
    }
    // Position and size belong to the current window, so they are read before End; the leader line
    // needs them to find the label's nearest point.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(3);

    const glm::vec2 end = nearest_point_in_rect(anchor, {pos.x, pos.y}, {pos.x + size.x, pos.y + size.y});
    // The background list lies behind all windows, so lines and dots never cover a label.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddLine(ImVec2(anchor.x, anchor.y), ImVec2(end.x, end.y), IM_COL32(255, 255, 255, 220), 1.5f);
    list->AddCircleFilled(ImVec2(anchor.x, anchor.y), 3.5f, IM_COL32(255, 150, 40, 255));
}

}  // namespace

void draw_callouts(int width, int height) {
    // Set before the early returns, so the callout code knows the mode even when nothing is drawn.
    callout_inputs.presenting = presentation.on;
    if (width < 1 || height < 1) return;
    // Labels also show while a procedure plays. When hidden, the highlight and any press are
    // dropped, so an old press cannot become a click once they show again.
    if (!show_labels_and_parts_list && !procedure_player.playing) {
        highlighted_callout = 0;
        pressed_callout = 0;
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // The button came up over a pressed label: a click unless it moved 4 px.
    if (!io.MouseDown[0] && pressed_callout != 0) {
        // ImGui keeps the largest drag distance after the release, until the next press. A label
        // dragged away and back to its start therefore still counts as dragged.
        if (callout_press_is_click(io.MouseDragMaxDistanceSqr[0])) toggle_callout_highlight(pressed_callout);
        pressed_callout = 0;
    }
    follow_selection_with_highlight(presentation.on);
    for (Callout& c : callouts) {
        glm::vec2 anchor;
        if (callout_anchor(c, width, height, anchor)) draw_label(c, anchor);
    }
}

void draw_callouts_tab() {
    if (ImGui::Button("+ Callout on the selection")) add_callout_on_selection();
    ImGui::SameLine();
    ImGui::Checkbox("Show labels + parts list", &show_labels_and_parts_list);
    tooltip("The labels and their lines show while the parts list is open");
    if (callouts.empty()) {
        ImGui::TextDisabled("Labels with leader lines on parts.\nDrag a label to place it.");
        return;
    }
    // About 26 pixels a row plus 30 for the header: 3 callouts give 108, and from 9 on (264) the
    // height stays at 260 and the table scrolls.
    const float table_height = std::min(float(callouts.size()) * 26.0f + 30.0f, 260.0f);
    // Only noted inside the loop and carried out after the table, because erasing there would
    // shift the entries still being drawn.
    int32_t remove = -1;
    if (ImGui::BeginTable("##cot", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY, ImVec2(0.0f, table_height))) {
        ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 44.0f);
        ImGui::TableSetupColumn("Text (empty = part name)", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 22.0f);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 22.0f);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < callouts.size(); ++i) {
            Callout& c = callouts[i];
            // Every row uses the same widget labels; the uid keeps them apart and stays with its
            // callout when rows above are removed.
            ImGui::PushID(c.uid);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            // The fields edit copies, so the undo step taken as a field
            // becomes active still holds the value from before the edit.
            int32_t number = c.number;
            ImGui::SetNextItemWidth(-FLT_MIN);
            // Zero means no number, in which case the label shows the name, so the field shows a
            // dash.
            const bool number_changed = ImGui::DragInt("##n", &number, 0.1f, 0, 999, number == 0 ? "-" : "%d");
            // Activation happens once per edit, so a long drag or a typed word makes a single undo
            // step.
            if (ImGui::IsItemActivated()) push_undo_callouts();
            note_active_widget();
            if (number_changed) {
                // A value typed into the drag field can go past its limits, so it is limited again
                // here.
                c.number = std::clamp(number, 0, 999);
                scene_modified = true;
            }
            ImGui::TableSetColumnIndex(1);
            char text[128];
            std::snprintf(text, sizeof(text), "%s", c.text.c_str());
            ImGui::SetNextItemWidth(-FLT_MIN);
            // Shown greyed while the text is empty, so the user sees the name that will be used.
            const std::string hint = callout_default_name(c);
            const bool text_changed = ImGui::InputTextWithHint("##t", hint.c_str(), text, sizeof(text));
            if (ImGui::IsItemActivated()) push_undo_callouts();
            if (text_changed) {
                c.text = text;
                scene_modified = true;
            }
            ImGui::TableSetColumnIndex(2);
            if (ImGui::Checkbox("##v", &c.visible)) scene_modified = true;
            ImGui::TableSetColumnIndex(3);
            if (ImGui::SmallButton("x")) remove = int32_t(i);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (remove >= 0) {
        // The undo step must be taken before the erase, so that it still holds the removed
        // callout.
        push_undo_callouts();
        callouts.erase(callouts.begin() + remove);
        scene_modified = true;
    }
    ImGui::TextDisabled("A number shows a balloon; drag labels to place them.");
}
