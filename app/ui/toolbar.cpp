#include "app/ui/toolbar.h"

// [SECTION] Buttons and popup style
// [SECTION] UI settings
// [SECTION] Tool buttons
// [SECTION] Open menu
// [SECTION] Confirmations
// [SECTION] Toolbar window

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "analysis/analysis.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/fonts.h"
#include "app/ui/help_window.h"
#include "app/ui/icons.h"
#include "app/ui/performance_panel.h"
#include "app/ui/primitives.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/start_page.h"
#include "app/ui/theme.h"
#include "collab/collab.h"
#include "document/document.h"
#include "edit/edit.h"
#include "import/import.h"
#include "media/media.h"
#include "platform/main_window.h"
#include "platform/settings.h"
#include "present/present.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "review/review.h"
#include "scene/scene.h"
#include "survey/survey.h"

float toolbar_right = 10.0f;

namespace {

// Through the hook app sets at start-up; nothing while it is unset.
void reset_interaction() {
    if (shell_hooks.reset_interaction_state) shell_hooks.reset_interaction_state();
}

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

bool same_color(const glm::vec3& a, const glm::vec3& b) {
    // The colour comes back from the settings file as doubles made floats:
    // equal to the default up to rounding, not necessarily bit for bit.
    return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(1e-5f)));
}

nlohmann::json color_json(const glm::vec3& c) { return nlohmann::json::array({c.x, c.y, c.z}); }

void tooltip_when_hovered(const char* text) {
    if (text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

// ============================================================================
// [SECTION] Buttons and popup style
// ============================================================================

bool toolbar_button(const char* icon, bool on, const char* tooltip) {
    const bool dark = ui_theme == 1;
    ImVec4 normal, hovered, pressed;
    if (on) {
        if (dark) normal = hovered = pressed = ImVec4(1, 1, 1, 0.07f);
        else normal = ImVec4(0.80f, 0.76f, 0.72f, 1), hovered = ImVec4(0.76f, 0.72f, 0.68f, 1),
            pressed = ImVec4(0.70f, 0.66f, 0.62f, 1);
    } else {
        normal = ImVec4(0, 0, 0, 0);
        if (dark) hovered = ImVec4(1, 1, 1, 0.04f), pressed = ImVec4(1, 1, 1, 0.07f);
        else hovered = ImVec4(0.31f, 0.33f, 0.35f, 0.14f), pressed = ImVec4(0.31f, 0.33f, 0.35f, 0.26f);
    }
    ImGui::PushStyleColor(ImGuiCol_Button, normal);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, dark ? 8.0f : 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // The glyph's text is the id: every toolbar glyph is different.
    ImGui::PushID(icon);
    const float side = 26.0f * ui_scale;
    const bool clicked = ImGui::Button("##tb", ImVec2(side, side));
    ImGui::PopID();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);

    const bool is_hovered = ImGui::IsItemHovered();
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    if (icon_font && icon && *icon) {
        ImVec4 c = !dark ? rgb(80, 83, 90) : on ? rgb(95, 179, 196) : is_hovered ? rgb(232, 233, 235) : rgb(139, 144, 151);
        const ImU32 color = ImGui::ColorConvertFloat4ToU32(c);
        unsigned int code = 0;
        ImTextCharFromUtf8(&code, icon, nullptr);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (icon_font->FindGlyphNoFallback(static_cast<ImWchar>(code)))
            draw_icon_glyph(dl, icon, ImVec2((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f), icon_font->FontSize, color);
        else
            dl->AddText(icon_font, icon_font->FontSize, ImVec2(lo.x + 3.0f, lo.y + 3.0f), color, icon);
    }
    if (is_hovered && tooltip) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

void confirm_buttons(const char* label, bool* primary_clicked, bool* cancel_clicked) {
    const float width = 120.0f * ui_scale;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.75f, 0.30f, 0.25f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.85f, 0.38f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.65f, 0.25f, 0.20f, 1));
    const bool primary = ImGui::Button(label, ImVec2(width, 0));
    ImGui::PopStyleColor(3);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.24f, 0.24f, 0.27f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.32f, 0.32f, 0.36f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.28f, 0.28f, 0.32f, 1));
    const bool cancel = ImGui::Button("Cancel", ImVec2(width, 0));
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    if (primary_clicked) *primary_clicked = primary;
    if (cancel_clicked) *cancel_clicked = cancel;
}

void push_popup_style() {
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, palette(kPalPopupBg));
    ImGui::PushStyleColor(ImGuiCol_Border, palette(kPalBorder));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, palette(kPalHeaderHovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, palette(kPalHeaderActive));
    ImGui::PushStyleColor(ImGuiCol_Text, palette(kPalText));
}

bool toolbar_scene_empty() {
    return main_splat_renderer.store.splats.empty() && scene_models.empty() &&
           import_manager.state == ImportState::Idle &&
           import_manager.requests.empty();
}

std::string path_file_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool recent_file_available(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && !ec;
}

// Straight to open_file would throw away unsaved work without a word.
void open_recent_file(const std::string& path) { request_open_file(path); }

// ============================================================================
// [SECTION] UI settings
// ============================================================================

void choose_ui_theme(int32_t theme) {
    if (theme != 0 && theme != 1) return;
    // default_highlight_color() answers for the theme in effect, so the old
    // default is taken before ui_theme changes.
    const glm::vec3 old_default = default_highlight_color();
    const int32_t old_theme = ui_theme;
    ui_theme = theme;
    const glm::vec3 new_default = default_highlight_color();
    if (old_theme != theme && same_color(highlight_color, old_default)) {
        highlight_color = new_default;
        save_setting("highlightColor", color_json(highlight_color));
    }
    apply_theme();
    save_setting("uiTheme", ui_theme);
}

void choose_ui_scale(int32_t percent) {
    ui_scale_percent = percent;
    // A chosen size stands alone: it does not multiply with the display's.
    ui_scale = percent == 0 ? display_scale : float(percent) / 100.0f;
    fonts_dirty = true;
    save_setting("uiScale", percent);
}

void choose_ui_font(int32_t index) {
    if (index < 0 || index >= kUiFontCount) return;
    ui_font_index = index;
    fonts_dirty = true;
    save_setting("uiFont", ui_font_table[index].name);
}

bool font_size_slider_step(float value, bool changed, bool held, bool released_after_edit) {
    ui_font_size = value;
    // Rebuilding the atlas on every step of a drag would stall each frame of it.
    if (!(released_after_edit || (changed && !held))) return false;
    ui_font_size = std::round(value);
    fonts_dirty = true;
    save_setting("uiFontSize", ui_font_size);
    return true;
}

bool font_size_slider() {
    ImGui::SetNextItemWidth(70.0f * ui_scale);
    float size = ui_font_size;
    // The number stands beside the slider: drawn inside it, the grab would
    // pass over the digits at most sizes.
    const bool changed = ImGui::SliderFloat("##uiFontSize", &size, 11.0f, 22.0f, "");
    const bool applied =
        font_size_slider_step(size, changed, ImGui::IsItemActive(), ImGui::IsItemDeactivatedAfterEdit());
    tooltip_when_hovered("Font size (applied when you let go)");
    ImGui::SameLine();
    ImGui::Text("%.0f px", double(ui_font_size));
    return applied;
}

void choose_highlight_style(int32_t style) {
    highlight_style = style;
    save_setting("highlightStyle", style);
}

void store_highlight_color() { save_setting("highlightColor", color_json(highlight_color)); }

void reset_highlight_color() {
    highlight_color = default_highlight_color();
    store_highlight_color();
}

namespace {

constexpr int32_t kScalePercents[] = {0, 100, 125, 150, 175, 200};
const char* const kScaleLabels[] = {"Size: Auto", "100 %", "125 %", "150 %", "175 %", "200 %"};

void draw_ui_settings() {
    const float s = ui_scale;
    ImGui::TextDisabled("Panels");

    const char* const themes[] = {"Light", "Dark"};
    int32_t theme = ui_theme;
    ImGui::SetNextItemWidth(120.0f * s);
    if (styled_combo("##uiTheme", &theme, themes, 2) && theme != ui_theme) choose_ui_theme(theme);
    tooltip_when_hovered("Light matches the toolbar; Dark follows KORVAN-UI-STYLE-concept.md");

    // Only fonts whose files are on this machine are offered.
    const bool current_listed = ui_font_index == 0 || (ui_font_index > 0 && ui_font_index < kUiFontCount &&
                                                       !font_file_path(ui_font_index).empty());
    const char* preview = current_listed ? ui_font_table[ui_font_index].name : "";
    int32_t chosen_font = -1;
    ImGui::SetNextItemWidth(150.0f * s);
    if (begin_styled_combo("##uiFont", preview)) {
        for (int32_t i = 0; i < kUiFontCount; ++i) {
            if (i > 0 && font_file_path(i).empty()) continue;
            const bool selected = i == ui_font_index;
            if (ImGui::Selectable(ui_font_table[i].name, selected)) chosen_font = i;
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
        ImGui::EndCombo();
    }
    tooltip_when_hovered("Panel font (Windows fonts on this PC, plus the bundled Inter)");
    if (chosen_font >= 0) choose_ui_font(chosen_font);

    int32_t scale_item = 0;
    for (int32_t i = 0; i < 6; ++i)
        if (kScalePercents[i] == ui_scale_percent) scale_item = i;
    const int32_t shown_item = scale_item;
    ImGui::SetNextItemWidth(150.0f * s);
    if (styled_combo("##uiScale", &scale_item, kScaleLabels, 6) && scale_item != shown_item)
        choose_ui_scale(kScalePercents[scale_item]);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Size of all panels and text (Auto = the Windows display scale, %.0f %% here)",
                          double(display_scale) * 100.0);

    if (ui_font_index > 0) {
        ImGui::SameLine();
        font_size_slider();
    }

    ImGui::TextDisabled("Selection highlight");
    const char* const styles[] = {"Tint", "Outline"};
    int32_t style = highlight_style;
    ImGui::SetNextItemWidth(120.0f * s);
    if (styled_combo("##hlStyle", &style, styles, 2) && style != highlight_style) choose_highlight_style(style);
    ImGui::SameLine();
    ImGui::ColorEdit3("##hlCol", &highlight_color.x,
                      ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoAlpha);
    if (ImGui::IsItemDeactivatedAfterEdit()) store_highlight_color();
    const bool colour_hovered = ImGui::IsItemHovered();
    const char* explanation =
        "How selected / hovered CAD parts are shown:\nTint = orange tint and glow, Outline = a line\n"
        "around the part (also visible through other parts).";
    // The explanation sits on the row's last control.
    if (!same_color(highlight_color, default_highlight_color())) {
        if (colour_hovered) ImGui::SetTooltip("Selection colour");
        ImGui::SameLine();
        if (ImGui::SmallButton("Reset##hlCol")) reset_highlight_color();
        tooltip_when_hovered(explanation);
    } else if (colour_hovered) {
        ImGui::SetTooltip("%s", explanation);
    }
}

}  // namespace

// ============================================================================
// [SECTION] Tool buttons
// ============================================================================

namespace {

bool advanced_tab_open() {
    return digitize_mode || export_tool_open || compare_tool_open || video_tool_open || clash_tool_open ||
           point_edit_mode || calibrate_mode != 0;
}

// Closes every tool, then turns this one's flag to the opposite of what it was.
void exclusive_toggle(bool& flag) {
    const bool was = flag;
    reset_interaction();
    flag = !was;
}

struct ToolButtonRow {
    ToolButton button;
    Icon icon;
    const char* tooltip;
};

const ToolButtonRow tool_buttons[] = {
    {ToolButton::Scene, Icon::Scene, "Scene (clouds / layers)"},
    {ToolButton::Inspector, Icon::Inspector, "Inspector: details of the selection  [Ctrl+I]"},
    {ToolButton::Measure, Icon::Measure, "Measure Tool"},
    {ToolButton::Review, Icon::Review, "Review: pin an issue  [I]"},
    {ToolButton::Section, Icon::Section, "Section: cut through the CAD and scan"},
    {ToolButton::Explode, Icon::Explode,
     "Explode & training: exploded views, callouts,\nstep-by-step procedures and VR training"},
    {ToolButton::Spline, Icon::Spline,
     "Spline: draw curves, then animate objects along them,\nmake pipework or repeat objects along them"},
    {ToolButton::Walk, Icon::Walk, "Walk: click to drop in, first person  [V]"},
    {ToolButton::Possess, Icon::Possess, "Possess: drive or fly the selected CAD  [G]"},
    {ToolButton::Session, Icon::Session, "Session: review together on this network"},
    {ToolButton::Lighting, Icon::Lighting, "Lighting, skies and textures"},
    {ToolButton::Advanced, Icon::Advanced,
     "Advanced: digitize, export, compare, video, clash, edit point clouds, calibrate"},
    {ToolButton::PointCloud, Icon::PointCloud, "Point Cloud Mode  [P]"},
};
static_assert(sizeof(tool_buttons) / sizeof(tool_buttons[0]) == size_t(ToolButton::Count));

}  // namespace

bool tool_button_on(ToolButton button) {
    switch (button) {
        case ToolButton::Scene: return show_scene_tabs;
        case ToolButton::Inspector: return show_inspector;
        case ToolButton::Measure: return measure_panel_open;
        case ToolButton::Review: return pin_mode;
        case ToolButton::Section: return section_panel_open;
        case ToolButton::Explode: return explode_window_open;
        case ToolButton::Spline: return spline_panel_open;
        case ToolButton::Walk: return walk.armed || walk.running;
        case ToolButton::Possess: return possess.panel_open || possess.active;
        case ToolButton::Session: return session_panel_open || session_role.role != 0;
        case ToolButton::Lighting: return media_panel_open;
        case ToolButton::Advanced: return advanced_tab_open();
        case ToolButton::PointCloud: return point_cloud_mode;
        case ToolButton::Count: break;
    }
    return false;
}

bool tool_button_shown(ToolButton button) {
    return button != ToolButton::PointCloud || !main_splat_renderer.store.splats.empty();
}

void click_tool_button(ToolButton button) {
    switch (button) {
        case ToolButton::Scene: show_scene_tabs = !show_scene_tabs; return;
        case ToolButton::Inspector:
            show_inspector = !show_inspector;
            save_setting("inspector", show_inspector);
            return;
        case ToolButton::Measure:
            exclusive_toggle(measure_panel_open);
            // The open panel is the tool: clicks in the view pick its points.
            measure_mode = measure_panel_open;
            end_camera_drag(main_camera);
            return;
        case ToolButton::Review:
            exclusive_toggle(pin_mode);
            if (pin_mode) {
                show_scene_tabs = true;
                scene_tab = 2;
            }
            return;
        case ToolButton::Section: exclusive_toggle(section_panel_open); return;
        case ToolButton::Explode: exclusive_toggle(explode_window_open); return;
        case ToolButton::Spline: exclusive_toggle(spline_panel_open); return;
        case ToolButton::Walk: {
            const bool was = walk.armed || walk.running;
            reset_interaction();
            if (!was) walk.armed = true;
            return;
        }
        case ToolButton::Possess: exclusive_toggle(possess.panel_open); return;
        case ToolButton::Session: {
            const bool was = session_panel_open;
            reset_interaction();
            session_panel_close = false;
            session_panel_open = !was;
            return;
        }
        case ToolButton::Lighting: exclusive_toggle(media_panel_open); return;
        case ToolButton::Advanced: {
            const bool was = advanced_tab_open();
            reset_interaction();
            if (!was) set_tool_mode(tool_mode);  // the tab that was open last
            return;
        }
        case ToolButton::PointCloud:
            if (!tool_button_shown(button)) return;
            point_cloud_mode = !point_cloud_mode;
            main_splat_renderer.point_mode = point_cloud_mode;
            return;
        case ToolButton::Count: return;
    }
}

// ============================================================================
// [SECTION] Open menu
// ============================================================================

namespace {

// The dialogs draw frames of their own when the desktop has none, which
// cannot happen inside this frame: they run after the next event processing.
void open_dialog_then(bool replace) {
    pending_shell_action = [replace] {
        const std::string path = open_any_dialog();
        if (path.empty()) return;
        if (replace) request_open_file(path);
        else open_file(path, false);
    };
}

void save_dialog_then(bool save_as) {
    pending_shell_action = [save_as] {
        const std::string path = !save_as && !scene_path.empty() ? scene_path : save_scene_dialog();
        if (!path.empty()) save_scene_file(path, false);
    };
}

void draw_recent_submenu() {
    if (!ImGui::BeginMenu("Recent", !recent_files.empty())) return;
    // Opening a file reorders recent_files: the choice is carried out after
    // the list has been drawn.
    std::string chosen;
    for (size_t i = 0; i < recent_files.size(); ++i) {
        const std::string& path = recent_files[i];
        const std::string label = path_file_name(path) + "##recent" + std::to_string(i);
        if (ImGui::MenuItem(label.c_str(), nullptr, false, recent_file_available(path))) chosen = path;
    }
    ImGui::EndMenu();
    if (!chosen.empty()) open_recent_file(chosen);
}

void draw_open_menu() {
    if (ImGui::MenuItem("Add to scene...", "Shift+O")) open_dialog_then(false);
    if (ImGui::MenuItem("Replace scene...", "O")) open_dialog_then(true);
    if (ImGui::BeginMenu("Add primitive")) {
        for (const PrimitiveShape& shape : primitive_shapes)
            if (ImGui::MenuItem(shape.name)) add_primitive(shape.kind);
        ImGui::EndMenu();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Adds a simple shape where the camera is looking, to help build\ncontext (walls, floors, mounts, "
            "enclosures) around a scan or model.\nResize it afterwards with the Size panel or the scale handle.");
    ImGui::Separator();
    if (ImGui::MenuItem("Save scene", "Ctrl+S")) save_dialog_then(false);
    if (ImGui::MenuItem("Save scene as...", "Ctrl+Shift+S")) save_dialog_then(true);
    ImGui::Separator();
    if (ImGui::MenuItem("Input devices...")) show_input_devices = true;
    tooltip_when_hovered("Gamepads and 3Dconnexion SpaceMice: what is connected, settings");
    draw_recent_submenu();
    if (ImGui::MenuItem("Start page")) show_start_page = true;
    if (ImGui::MenuItem("Help", "F1")) {
        show_help = true;
        help_tab = 0;
    }
    if (ImGui::MenuItem("Open log folder")) open_log_folder();
    const std::string notices = third_party_notices_path();
    if (!notices.empty() && ImGui::MenuItem("Third-party notices")) open_in_shell(notices);
    draw_point_budget_combo();
    draw_ui_settings();
}

void draw_open_button() {
    const bool menu_open = ImGui::IsPopupOpen("##openMenu");
    const bool empty = toolbar_scene_empty();
    const char* tooltip =
        menu_open ? nullptr : empty ? "Open splats / point cloud / CAD  [O]" : "Open (add / replace)";
    const bool clicked = toolbar_button(icon_text(Icon::OpenFile), false, tooltip);
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    if (clicked) {
        if (empty) open_dialog_then(true);
        else ImGui::OpenPopup("##openMenu");
    }
    ImGui::SetNextWindowPos(ImVec2(hi.x + 12.0f, lo.y));
    push_popup_style();
    if (ImGui::BeginPopup("##openMenu")) {
        draw_open_menu();
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(5);
}

}  // namespace

// ============================================================================
// [SECTION] Confirmations
// ============================================================================

namespace {

constexpr const char* kProductName = "KORVAN";
const char* const kLoseChangesText =
    "Unsaved changes to the current scene (deletions,\ncrops, transforms, calibration) will be lost.";

// Opens a centred modal while its flag is set; the body returns when the
// popup should close. The popup also closes when the flag is cleared elsewhere.
template <typename Body>
void confirmation_popup(const char* id, bool wanted, Body body) {
    if (wanted && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    push_popup_style();
    if (ImGui::BeginPopupModal(id, nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        if (!wanted || body()) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(5);
}

void draw_replace_confirmation() {
    confirmation_popup("##replaceConfirm", !pending_open_path.empty(), [] {
        ImGui::TextUnformatted("Replace scene?");
        ImGui::Separator();
        ImGui::TextUnformatted("Open:");
        ImGui::SameLine();
        ui_text_colored(ImVec4(0.45f, 0.72f, 1.0f, 1.0f), "%s", path_file_name(pending_open_path).c_str());
        ImGui::TextDisabled("%s", kLoseChangesText);
        ImGui::Dummy(ImVec2(0.0f, 4.0f * ui_scale));
        bool replace = false, cancel = false;
        confirm_buttons("Replace", &replace, &cancel);
        if (replace) {
            const std::string path = pending_open_path;
            pending_open_path.clear();
            open_file(path, true);
            return true;
        }
        if (cancel) pending_open_path.clear();
        return cancel;
    });
}

void draw_quit_confirmation() {
    confirmation_popup("##quitConfirm", quit_requested, [] {
        ImGui::Text("Quit %s?", kProductName);
        ImGui::Separator();
        ImGui::TextDisabled("%s", kLoseChangesText);
        ImGui::Dummy(ImVec2(0.0f, 4.0f * ui_scale));
        bool quit = false, cancel = false;
        confirm_buttons("Quit", &quit, &cancel);
        if (quit || cancel) quit_requested = false;
        if (quit) quit_confirmed = true;
        if (quit && main_window) glfwSetWindowShouldClose(main_window, GLFW_TRUE);
        return quit || cancel;
    });
}

}  // namespace

// ============================================================================
// [SECTION] Toolbar window
// ============================================================================

void draw_toolbar() {
    const bool dark = ui_theme == 1;
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, dark ? ImVec4(0.086f, 0.094f, 0.106f, 1.0f)
                                                  : ImVec4(0.914f, 0.894f, 0.882f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Border, dark ? ImVec4(1, 1, 1, 0.06f) : ImVec4(0, 0, 0, 0.10f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    ImGui::Begin("##toolbar", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    toolbar_right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x + 8.0f;

    draw_open_button();
    for (const ToolButtonRow& row : tool_buttons) {
        if (!tool_button_shown(row.button)) continue;
        if (toolbar_button(icon_text(row.icon), tool_button_on(row.button), row.tooltip))
            click_tool_button(row.button);
    }

    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void draw_toolbar_confirmations() {
    draw_replace_confirmation();
    draw_quit_confirmation();
}
