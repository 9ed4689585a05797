/*
 * Draws the list of saved views with the controls that present, share and restore them, and the
 * caption and bar laid over a running presentation. draw_views_tab() puts a header on top, a
 * scrolling list in the middle and the restore boxes below; rows only note a move or delete, which
 * is carried out once the list is drawn. A rename lasts over several frames in views_tab:
 * begin_view_rename() fills the buffer, draw_row() shows the field and finish_view_rename() stores
 * the name. VR and the share dialogs are reached through views_tab_hooks, whose pointers are
 * tested before use.
 */
#include "present/ui/views_tab.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "present/presentation.h"
#include "present/saved_views.h"
#include "scene/scene.h"
#include "vr/vr.h"

ViewsTabHooks views_tab_hooks;
ViewsTabState views_tab;

namespace {

// Pushes four colours, so each call has to be matched by PopStyleColor(4). Hover and press scale
// the base colour by 1.1 and 0.9; the largest channel, 0.878, becomes 0.966 and stays below 1.
void push_accent_colours() {
    const ImVec4 button = ui_theme == 0 ? ImVec4(0.878f, 0.471f, 0.118f, 1.0f) : ImVec4(0.373f, 0.702f, 0.769f, 1.0f);
    const ImVec4 text = ui_theme == 0 ? ImVec4(1.0f, 1.0f, 1.0f, 1.0f) : ImVec4(0.055f, 0.059f, 0.067f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(button.x * 1.1f, button.y * 1.1f, button.z * 1.1f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(button.x * 0.9f, button.y * 0.9f, button.z * 0.9f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, text);
}

void apply_view(int32_t index) {
    current_view_index = index;
    apply_saved_view(saved_views[size_t(index)]);
}

// Previous or next view with wrap-around, as the arrows and keys step.
void step_from_tab(int delta) { step_saved_view(delta); }

void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A popup that one of the later subsystems draws; a line in its place
// until that subsystem is in the build.
void share_popup(const char* id, void (*draw)(), const char* missing) {
    if (!ImGui::BeginPopup(id)) return;
    if (draw) draw();
    else ImGui::TextDisabled("%s", missing);
    ImGui::EndPopup();
}

void draw_header() {
    // Read before the Save button, so the arrows stay disabled until the frame after the first
    // view is saved.
    const bool none = saved_views.empty();
    if (ImGui::Button("+ Save view")) add_saved_view();
    tooltip("Save the camera, visibility, section and selection\nas a view you can come back to");

    const float arrow = ImGui::GetFrameHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Sets the two arrows flush right: with the content ending at 412, arrows of 19 and a spacing
    // of 8, they start at 366. GetCursorPosX() still gives the start of the next line here, so in
    // a narrow tab the max keeps the arrows from starting left of the content.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 2.0f * arrow - spacing));
    ImGui::BeginDisabled(none);
    if (ImGui::ArrowButton("##vprev", ImGuiDir_Left)) step_from_tab(-1);
    tooltip("Previous view  [PgUp]");
    ImGui::SameLine();
    if (ImGui::ArrowButton("##vnext", ImGuiDir_Right)) step_from_tab(+1);
    tooltip("Next view  [PgDn]");
    ImGui::EndDisabled();

    push_accent_colours();
    if (ImGui::Button("Present  F5")) enter_presentation_mode();
    ImGui::PopStyleColor(4);
    tooltip("Full screen, no UI; step through the views\nRight / Space / PgDn next,  Left / PgUp previous,\n"
            "Home / End,  1-9 jump,  Esc exit");
    ImGui::SameLine();
    push_accent_colours();
    const bool vr_on = vr_state.on;
    if (ImGui::Button(vr_on ? "Exit VR" : "VR headset")) {
        void (*action)() = vr_on ? views_tab_hooks.leave_vr : views_tab_hooks.enter_vr;
        if (action) action();
        else post_toast("The VR headset is not available in this build");
    }
    ImGui::PopStyleColor(4);
    tooltip("Tethered VR: a PC headset through SteamVR or Meta Quest Link.\nYou start where the camera is. Left stick "
            "move, right stick turn / up-down,\ntrigger select / click, grip grab, A / B next / previous view (or "
            "training step),\nleft hand: KORVAN's window (point the right laser at it to use it), X shows / hides it");

    // The setting is stored in seconds and turned into a list index for the combo, so the label
    // and seconds tables must keep the same order and length.
    int item = auto_advance_item(presentation.auto_advance_s);
    ImGui::SetNextItemWidth(120.0f * ui_scale);
    if (ImGui::Combo("##autoAdv", &item, kAutoAdvanceLabels, kAutoAdvanceChoices))
        presentation.auto_advance_s = kAutoAdvanceSeconds[item];
    tooltip("Auto-advance (loops) for kiosks / showreels");
    ImGui::Checkbox("Pins", &presentation.show_pins);
    tooltip("Show review issue pins while presenting");
    ImGui::SameLine();
    ImGui::Checkbox("Measurements", &presentation.show_measurements);
    ImGui::SameLine();
    ImGui::Checkbox("Fullscreen", &presentation.fullscreen);

    if (ImGui::Button("Share web page...")) ImGui::OpenPopup("##webShare");
    tooltip("One .html file with the scan, CAD, views, issues and measurements:\nsend it to anyone, it opens in a "
            "browser");
    ImGui::SameLine();
    // An unset hook counts as not serving. The button's label changes with the state, but the
    // popup has a fixed id, so it stays open when sharing starts.
    const bool serving = views_tab_hooks.share_server_running && views_tab_hooks.share_server_running();
    if (ImGui::Button(serving ? "Headset share (on)" : "Share to headset...")) ImGui::OpenPopup("##lanShare");
    tooltip("Serve the page on this Wi-Fi: open a short link on a VR headset or phone");
    share_popup("##webShare", views_tab_hooks.draw_web_page_dialog, "Web page export is not available in this build.");
    share_popup("##lanShare", views_tab_hooks.draw_headset_share_panel,
                "The headset share is not available in this build.");
}

// The check boxes of what applying a view restores, in their order on the
// row. Where the tab is too narrow for all four on one row they wrap onto
// the next, so none is cut off at the tab's edge.
struct RestoreBox {
    const char* label;
    bool* flag;
    const char* tip;
};
constexpr int kRestoreBoxes = 4;
std::array<RestoreBox, kRestoreBoxes> restore_boxes() {
    return {{{"camera", &view_restore.camera, nullptr},
             {"visibility", &view_restore.visibility, nullptr},
             {"section", &view_restore.section, "Crop box / section plane (opens Edit)"},
             {"selection", &view_restore.selection, nullptr}}};
}
// Mirrors ImGui's own check box layout, a square of frame height, the inner gap and the label
// without any ## part, so wrapping can be worked out before anything is drawn.
float checkbox_width(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}
// For each box whether it starts a new row, in a line avail pixels wide.
std::array<bool, kRestoreBoxes> restore_row_starts(float avail) {
    std::array<bool, kRestoreBoxes> starts{};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // x is the width used on the current row. With avail 200, spacing 8 and widths 70, 80, 65 and
    // 75, the second box ends at 158 and fits, the third would end at 231 and starts a new row,
    // and the fourth ends at 148. The test for 0 makes the first box start a row even when it is
    // wider than avail.
    float x = 0.0f;
    const std::array<RestoreBox, kRestoreBoxes> boxes = restore_boxes();
    for (int i = 0; i < kRestoreBoxes; ++i) {
        const float w = checkbox_width(boxes[size_t(i)].label);
        starts[size_t(i)] = x == 0.0f || x + spacing + w > avail;
        x = starts[size_t(i)] ? w : x + spacing + w;
    }
    return starts;
}
int restore_rows(float avail) {
    const std::array<bool, kRestoreBoxes> starts = restore_row_starts(avail);
    return int(std::count(starts.begin(), starts.end(), true));
}

// Collects what the row menus ask for, to be carried out after the loop over the rows. -1 means no
// request; move_a and move_b are set together, so testing move_a is enough.
struct RowRequests {
    int32_t move_a = -1, move_b = -1;
    int32_t remove = -1;
};

void draw_row(int32_t i, RowRequests& req) {
    SavedView& view = saved_views[size_t(i)];
    ImGui::PushID(i);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const bool current = i == current_view_index;
    // The overlap flag lets the rename field, placed on top of this full-width item, receive the
    // mouse.
    if (ImGui::Selectable("##view", current, ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0.0f, 62.0f))) {
        apply_view(i);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) begin_view_rename(i);
    }
    // Attaches to the last item, so it has to come directly after the selectable.
    if (ImGui::BeginPopupContextItem("##vctx")) {
        if (ImGui::MenuItem("Go to view")) apply_view(i);
        if (ImGui::MenuItem("Update from current")) update_saved_view(i);
        if (ImGui::MenuItem("Rename")) begin_view_rename(i);
        if (ImGui::MenuItem("Move up", nullptr, false, i > 0)) req.move_a = i, req.move_b = i - 1;
        if (ImGui::MenuItem("Move down", nullptr, false, size_t(i) + 1 < saved_views.size()))
            req.move_a = i, req.move_b = i + 1;
        ImGui::Separator();
        // Only noted here: deleting now would shift the list under the loop while view is still
        // used below.
        if (ImGui::MenuItem("Delete")) req.remove = i;
        ImGui::EndPopup();
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The picture is 96 by 54, a 16:9 frame with 4 pixels above and below it in the row of 62.
    const ImVec2 a(origin.x + 4.0f, origin.y + 4.0f), b(origin.x + 100.0f, origin.y + 58.0f);
    if (view.thumbnail && view.thumbnail->texture != 0)
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(view.thumbnail->texture)), a, b);
    else
        draw->AddRectFilled(a, b, IM_COL32(40, 40, 40, 255));
    draw->AddRect(ImVec2(a.x - 1.0f, a.y - 1.0f), ImVec2(b.x + 1.0f, b.y + 1.0f),
                  current ? IM_COL32(255, 150, 40, 255) : IM_COL32(80, 80, 80, 255));

    if (views_tab.rename_index == i) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + 108.0f, origin.y + 6.0f));
        ImGui::SetNextItemWidth(std::max(20.0f, width - 108.0f - 4.0f));
        // Asks for the focus once; asking every frame would take it back whenever the user clicks
        // elsewhere, and the edit would not end.
        if (views_tab.focus_rename) {
            ImGui::SetKeyboardFocusHere();
            views_tab.focus_rename = false;
        }
        const bool enter = ImGui::InputText("##vname", views_tab.name_buffer, kViewNameBufferSize,
                                            ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        if (enter || ImGui::IsItemDeactivated()) finish_view_rename();
    } else {
        draw->AddText(ImVec2(origin.x + 108.0f, origin.y + 10.0f), ImGui::GetColorU32(ImGuiCol_Text),
                      (std::to_string(i + 1) + "  " + view.name).c_str());
    }
    draw->AddText(ImVec2(origin.x + 108.0f, origin.y + 32.0f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                  saved_view_summary(view).c_str());
    // The picture and text drawn through the draw list take no layout space and the rename field
    // moves the cursor, so the next row's place is set by hand.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 62.0f + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopID();
}

}  // namespace

// capacity counts the terminating zero. For "ab" plus the three-byte euro sign and capacity 5, end
// starts at 4, steps back over two continuation bytes to 2 and gives "ab"; with capacity 6 the
// whole text fits.
std::string utf8_prefix_that_fits(const std::string& text, size_t capacity) {
    if (capacity == 0) return {};
    size_t end = std::min(text.size(), capacity - 1);
    // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void begin_view_rename(int32_t index) {
    if (index < 0 || size_t(index) >= saved_views.size()) return;
    views_tab.rename_index = index;
    views_tab.focus_rename = true;
    const std::string name = utf8_prefix_that_fits(saved_views[size_t(index)].name, kViewNameBufferSize);
    // The prefix is at most 95 bytes and is copied without a terminator, which the zeroed buffer
    // supplies.
    std::memset(views_tab.name_buffer, 0, kViewNameBufferSize);
    std::memcpy(views_tab.name_buffer, name.data(), name.size());
}

void finish_view_rename() {
    // Editing is closed first, so each return below leaves no rename open.
    const int32_t i = views_tab.rename_index;
    views_tab.rename_index = -1;
    views_tab.focus_rename = false;
    if (i < 0 || size_t(i) >= saved_views.size()) return;
    // The buffer may end inside a character when typing filled it up.
    const std::string name = utf8_prefix_that_fits(std::string(views_tab.name_buffer), kViewNameBufferSize);
    if (name.empty()) return;
    saved_views[size_t(i)].name = name;
    scene_modified = true;
}

void draw_views_tab() {
    draw_header();

    // Below the list: the "Restore:" line and the rows of its check boxes.
    const float rows = float(1 + restore_rows(ImGui::GetContentRegionAvail().x));
    // With the boxes on two rows, rows is 3; the negative child height below then leaves three
    // lines and 8 pixels free under the list.
    const float footer = rows * ImGui::GetFrameHeightWithSpacing() + 8.0f;
    RowRequests req;
    if (ImGui::BeginChild("##views", ImVec2(0.0f, -footer), false)) {
        if (saved_views.empty()) {
            ImGui::TextDisabled("No saved views yet.");
            ImGui::TextDisabled("Frame the scene, then Save view.");
        }
        for (int32_t i = 0; i < int32_t(saved_views.size()); ++i) draw_row(i, req);
    }
    ImGui::EndChild();

    if (req.move_a >= 0) swap_saved_views(req.move_a, req.move_b);
    if (req.remove >= 0) {
        delete_saved_view(req.remove);
        // Deleting shifts the later indices, so an open rename could end on the wrong view.
        views_tab.rename_index = -1;
        views_tab.focus_rename = false;
    }

    ImGui::TextUnformatted("Restore:");
    const std::array<RestoreBox, kRestoreBoxes> boxes = restore_boxes();
    const std::array<bool, kRestoreBoxes> starts = restore_row_starts(ImGui::GetContentRegionAvail().x);
    for (int i = 0; i < kRestoreBoxes; ++i) {
        const RestoreBox& box = boxes[size_t(i)];
        if (!starts[size_t(i)]) ImGui::SameLine();
        ImGui::Checkbox(box.label, box.flag);
        if (box.tip) tooltip(box.tip);
    }
}

void draw_presentation_bar(int w, int h) {
    const double now = presentation_clock();
    const bool shown = now - presentation.last_cursor_move_time < kPresentationCursorIdle;
    float a = 1.0f;
    // The caption is opaque for 3 seconds after the last view change, then fades over one second:
    // at 3.25 seconds a is 0.75, and from 4 on nothing is drawn. While the mouse counts as moving,
    // a stays 1.
    if (!shown) a = std::clamp(1.0f - float((now - presentation.last_view_time) - 3.0), 0.0f, 1.0f);
    if (a <= 0.0f) return;
    const int n = int(saved_views.size());

    if (current_view_index >= 0 && current_view_index < n) {
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        ImFont* font = ImGui::GetFont();
        const float size = ImGui::GetFontSize() * 1.6f;
        const std::string& name = saved_views[size_t(current_view_index)].name;
        const ImVec2 t = font->CalcTextSizeA(size, 1e9f, 0.0f, name.c_str());
        const float fh = float(h);
        // The box leaves 14 pixels on each side of the name: at a width of 200 the text runs from
        // 28 to 228 and the box from 14 to 242. The minimum of 60 leaves room for the count under
        // a short name.
        draw->AddRectFilled(ImVec2(14.0f, fh - t.y - 54.0f), ImVec2(std::max(60.0f, t.x) + 42.0f, fh - 16.0f),
                            IM_COL32(0, 0, 0, int(a * 150.0f)), 6.0f);
        draw->AddText(font, size, ImVec2(28.0f, fh - t.y - 44.0f), IM_COL32(255, 255, 255, int(a * 255.0f)),
                      name.c_str());
        char count[32];
        std::snprintf(count, sizeof(count), "%d / %d", current_view_index + 1, n);
        draw->AddText(ImVec2(28.0f, fh - 42.0f), IM_COL32(200, 200, 200, int(a * 220.0f)), count);
    }
    if (!shown) return;

    // The pivot puts the middle of the bottom edge at this point, so the bar stays centred
    // whatever its width.
    ImGui::SetNextWindowPos(ImVec2(float(w) * 0.5f, float(h) - 18.0f), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.75f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("##presentBar", nullptr, flags)) {
        ImGui::BeginDisabled(n == 0);
        if (ImGui::ArrowButton("##pprev", ImGuiDir_Left)) step_presentation_view(-1);
        ImGui::SameLine();
        if (ImGui::ArrowButton("##pnext", ImGuiDir_Right)) step_presentation_view(+1);
        ImGui::EndDisabled();
        ImGui::SameLine();
        int item = auto_advance_item(presentation.auto_advance_s);
        ImGui::SetNextItemWidth(96.0f * ui_scale);
        if (ImGui::Combo("##pauto", &item, kAutoAdvanceLabels, kAutoAdvanceChoices)) {
            presentation.auto_advance_s = kAutoAdvanceSeconds[item];
            // Time on the current view starts again at this choice; the caption's fade reads the
            // same value and restarts with it.
            presentation.last_view_time = now;
        }
        ImGui::SameLine();
        if (ImGui::Button("Exit  Esc")) exit_presentation_mode();
    }
    // ImGui needs End() even when Begin() returned false.
    ImGui::End();
}
