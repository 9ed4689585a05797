/*
 * Turns the program's quality, cache and point settings into ImGui widgets and the user's choices
 * back into settings. Combo items are worked out again from shared globals such as motion_quality
 * and import_manager whenever their rows are drawn, so a change made elsewhere shows up without
 * any notification. Choices write to those globals, and several are also saved, while the motion
 * overrides are not. performance_panel carries the cache scan timer from frame to frame and
 * records the labels last shown. The drawing functions have to run between ImGui's NewFrame and
 * the end of that frame.
 */
#include "app/ui/performance_panel.h"

// draw_performance_panel -> frame time, CAD counts, pre-pass, graphics and
// motion quality, import cache, view-dependent colour. Each control's action
// is a free function above the drawing so tests and the toolbar share it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <imgui.h>

#include "analysis/analysis.h"
#include "app/ui/graphics_presets.h"
#include "app/ui/motion_quality.h"
#include "app/ui/shell_settings.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "collab/collab.h"
#include "import/import.h"
#include "import/import_cache.h"
#include "import/import_settings.h"
#include "media/media.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/status_message.h"
#include "present/motion_resolution.h"
#include "present/present.h"
#include "render/mesh_layer.h"
#include "render/render.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"
#include "survey/survey.h"

bool point_cloud_mode = false;
float point_size_setting = 2.0f;
PerformancePanelState performance_panel;

namespace {

// Binary gigabyte, 1073741824 bytes, although the labels say GB. The 64-bit type matters: 5 * kGiB
// would not fit in 32 bits.
constexpr uint64_t kGiB = 1ull << 30;

struct LimitItem {
    const char* label;
    uint64_t bytes;
};
// Zero bytes stands for no limit, and the cache row below tests for the same zero. A position in
// this table is the item number the combo works with.
const LimitItem kLimitItems[] = {{"1 GB", kGiB},           {"2 GB", 2 * kGiB},     {"5 GB", 5 * kGiB},
                                 {"10 GB", 10 * kGiB},     {"20 GB", 20 * kGiB},   {"50 GB", 50 * kGiB},
                                 {"100 GB", 100 * kGiB},   {"Unlimited", 0}};
// Position of "20 GB" in the table above; inserting or reordering entries means changing this too.
constexpr int32_t kDefaultLimitItem = 4;

struct BudgetItem {
    const char* label;
    uint64_t points;
};
const BudgetItem kBudgetItems[] = {{"5 M", 5000000},   {"10 M", 10000000}, {"20 M", 20000000},
                                   {"30 M", 30000000}, {"50 M", 50000000}, {"80 M", 80000000}};
// Position of "30 M" in kBudgetItems, tied to the table's order in the same way.
constexpr int32_t kDefaultBudgetItem = 3;

// The order has to match motion_lod_item and choose_motion_lod, which turn 0, 1, 2 into strides 1,
// 2, 4. The combo passes the entry count as a literal 3, so a new entry needs a change there as
// well.
const char* const kMotionLodItems[] = {"Off", "2x (half splats)", "4x (quarter splats)"};
const char* const kAaItems[] = {"Off", "Standard", "High"};

// Any one of these tools puts a panel of the same width beside the toolbar, so the point size
// window needs just one answer for the group. Calibrate has another width and is passed separately
// as advanced_6.
bool advanced_tab_0_to_5_open() {
    return digitize_mode || export_tool_open || compare_tool_open || video_tool_open || clash_tool_open ||
           point_edit_mode;
}

// Refers to the item submitted just before the call, so it has to follow its widget directly.
// AllowWhenDisabled lets a greyed-out control still explain why it is greyed out, which the colour
// checkbox relies on.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace

// ============================================================================
// [SECTION] Actions and items
// ============================================================================

int32_t cache_limit_item(uint64_t bytes) {
    // The match is exact: 5 * kGiB gives item 2, but kGiB + 1 matches nothing and falls through to
    // the default. The result is for display, and the stored limit keeps its odd value until an
    // entry is picked.
    for (size_t i = 0; i < std::size(kLimitItems); ++i)
        if (kLimitItems[i].bytes == bytes) return int32_t(i);
    return kDefaultLimitItem;
}
uint64_t cache_limit_bytes(int32_t item) {
    // Out-of-range items land on the nearest end: -1 gives 1 GB and 99 gives Unlimited, that is 0
    // bytes. The size is cast to a signed type so that the clamp compares signed numbers.
    return kLimitItems[std::clamp<int32_t>(item, 0, int32_t(std::size(kLimitItems)) - 1)].bytes;
}
const char* cache_limit_label(int32_t item) {
    return kLimitItems[std::clamp<int32_t>(item, 0, int32_t(std::size(kLimitItems)) - 1)].label;
}

int32_t point_budget_item(uint64_t points) {
    // Same exact matching as for the cache limit: 20000000 gives item 2, while 8000000 is in no
    // entry and shows as "30 M".
    for (size_t i = 0; i < std::size(kBudgetItems); ++i)
        if (kBudgetItems[i].points == points) return int32_t(i);
    return kDefaultBudgetItem;
}
uint64_t point_budget_points(int32_t item) {
    return kBudgetItems[std::clamp<int32_t>(item, 0, int32_t(std::size(kBudgetItems)) - 1)].points;
}
const char* point_budget_label(int32_t item) {
    return kBudgetItems[std::clamp<int32_t>(item, 0, int32_t(std::size(kBudgetItems)) - 1)].label;
}

// Strides between the offered ones round down to an item: 3 shows as 2x and 8 as 4x, while 0 and 1
// both count as Off.
int32_t motion_lod_item(int32_t stride_min) { return stride_min >= 4 ? 2 : stride_min > 1 ? 1 : 0; }

void choose_graphics_setting(int32_t setting) {
    // The setting and the preset are kept apart. With Auto the setting stays -1 and detection
    // picks the preset, so the value saved below is the user's choice and not the detected result.
    graphics_setting = std::clamp(setting, -1, 2);
    const int32_t preset = graphics_setting < 0 ? detect_gpu(gpu_name) : graphics_setting;
    // Has to come before save_import_settings, because applying the preset replaces the point
    // budget that call writes out. Choosing Medium with a budget of 50000000 stores 15000000.
    apply_graphics_preset(preset, true);
    save_setting("graphics", graphics_setting);
    save_import_settings(import_manager);
}

void choose_motion_lod(int32_t item) {
    const int32_t stride = item >= 2 ? 4 : item == 1 ? 2 : 1;
    // Limit and current value are set together, so the choice holds at once and the "now" text of
    // the quality rows sees no difference between them.
    motion_quality.stride_min = motion_quality.stride = stride;
}

void choose_motion_res(float percent) {
    // A NaN would pass through std::clamp unchanged, since its comparisons are all false, and end
    // up in the render scale.
    if (!std::isfinite(percent)) return;
    // Percent becomes a fraction after clamping: 70 gives 0.7, and 20 is raised to 50 and gives
    // 0.5.
    const float value = std::clamp(percent, 50.0f, 100.0f) / 100.0f;
    motion_quality.res_max = motion_quality.res = value;
}

float point_size_panel_x(const ToolPanelsOpen& open, float toolbar_right, float ui_scale) {
    // Negative means that no panel is open. The order of the tests is the precedence: with section
    // and advanced_6 both open, section's 270 is used. Some widths grow with ui_scale and others
    // are fixed, so at scale 2 and a toolbar edge of 10 the advanced group gives 10 + 660 + 8 =
    // 678, but measure gives 10 + 220 + 8 = 238.
    float panel = -1.0f;
    if (open.measure) panel = 220.0f;
    else if (open.advanced_0_to_5) panel = 330.0f * ui_scale;
    else if (open.section) panel = 270.0f;
    else if (open.possess) panel = 260.0f;
    else if (open.session) panel = 300.0f;
    else if (open.media) panel = std::max(300.0f * ui_scale, open.media_width);
    else if (open.advanced_6) panel = 380.0f;
    return panel < 0.0f ? toolbar_right : toolbar_right + panel + 8.0f;
}

// ============================================================================
// [SECTION] Performance window
// ============================================================================

namespace {

void draw_frame_rows() {
    // The test for zero keeps the division defined before a frame rate has been measured; 50 FPS
    // reads as 20.0 ms.
    ImGui::Text("%.1f ms / frame (%.0f FPS)", frame_rate > 0.0 ? 1000.0 / frame_rate : 0.0, frame_rate);
    if (!scene_models.empty())
        ImGui::TextDisabled("CAD parts drawn %zu, skipped %zu (off-screen%s)", size_t(mesh_nodes_drawn),
                            size_t(mesh_nodes_culled), tiny_part_cull > 0.0f ? " / tiny while moving" : "");
    // The checkbox is offered only when the renderer has a pre-pass program. prepass_enabled holds
    // the choice and the renderer has its own flag, so a click updates both.
    if (main_splat_renderer.prepass_program != 0) {
        if (ImGui::Checkbox("Splat pre-pass (experimental)", &prepass_enabled)) {
            main_splat_renderer.prepass = prepass_enabled;
            save_setting("prepass", prepass_enabled);
        }
        tooltip("Prepares each splat once on the graphics card instead of for each of its\n"
                "corners. Can help weaker graphics with big scans; on fast cards the usual\n"
                "path is quicker. Compare the ms / frame above with it on and off.");
    }
}

void draw_quality_rows() {
    ImGui::Separator();
    char auto_label[32];
    // The name shows which preset is in force, also while the user has fixed one. The buffer has
    // to outlive the Combo call, since graphics_items points into it.
    std::snprintf(auto_label, sizeof auto_label, "Auto (%s)", graphics_presets[std::clamp(graphics_preset, 0, 2)].name);
    const char* graphics_items[] = {auto_label, "Low", "Medium", "High"};
    // Shifts the setting by one because Auto is -1 but combo items start at 0: Medium is setting 1
    // and item 2. The call to choose_graphics_setting takes the one off again.
    int32_t item = std::clamp(graphics_setting, -1, 2) + 1;
    // Recorded before the combo runs, so a choice made in this frame appears here on the next one.
    performance_panel.graphics_shown = graphics_items[item];
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    if (ImGui::Combo("Graphics", &item, graphics_items, 4)) choose_graphics_setting(item - 1);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Low suits integrated graphics; High a recent dedicated card.\nSets the motion quality, "
                          "view-dependent colour, the scan point\nbudget and shadow detail.%s%s",
                          gpu_name.empty() ? "" : "\nDetected: ", gpu_name.c_str());

    if (ImGui::Checkbox("Adapt while moving", &adaptive_quality)) save_setting("adaptive", adaptive_quality);
    tooltip("When moving gets slower than ~28 FPS, draw fewer splats and at a lower\n"
            "resolution until it's smooth; still frames are always full quality.");
    const MotionQuality& q = motion_quality;
    // Shown only while adaptation has moved away from the chosen limits. The 0.01 slack hides tiny
    // differences: with res_max at 1.0, a res of 0.995 shows nothing and 0.75 shows 75%.
    if (adaptive_quality && (q.stride != q.stride_min || q.res < q.res_max - 0.01f)) {
        ImGui::SameLine();
        ImGui::TextDisabled("now %dx, %.0f%%", q.stride, double(q.res) * 100.0);
    }

    // A clamped copy keeps the combo's index within its three items; aa_level itself changes only
    // on a choice.
    int aa = std::clamp(aa_level, 0, 2);
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    if (ImGui::Combo("Anti-aliasing", &aa, kAaItems, 3)) {
        aa_level = aa;
        save_setting("antialiasing", aa_level);
    }
    tooltip("Smooths jagged CAD edges by rendering larger and resolving down.\n"
            "Standard ~2x the pixel cost, High ~4x - weigh it against the FPS above.");

    int lod = motion_lod_item(motion_quality.stride_min);
    performance_panel.motion_lod_shown = kMotionLodItems[lod];
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    if (ImGui::Combo("Motion LOD", &lod, kMotionLodItems, 3)) choose_motion_lod(lod);
    tooltip("Render fewer splats while the camera moves.\nFull quality returns when movement stops.");

    // The slider edits a copy in percent. ImGui lets a user type a value beyond the slider's ends,
    // which is why choose_motion_res clamps again.
    float percent = motion_quality.res_max * 100.0f;
    ImGui::SetNextItemWidth(150.0f * ui_scale);
    if (ImGui::SliderFloat("Motion res", &percent, 50.0f, 100.0f, "%.0f%%")) choose_motion_res(percent);
    tooltip("Render resolution while the camera moves.\nFull resolution returns when movement stops.");
}

void draw_cache_rows() {
    ImGui::Separator();
    const double now = ImGui::GetTime();
    // The timer starts at zero, so the first expanded frame starts a scan and later ones wait
    // three seconds. While the window is collapsed this code does not run and no scan is started.
    if (now >= performance_panel.next_cache_scan) {
        performance_panel.next_cache_scan = now + 3.0;
        start_cache_size_scan(import_cache);
    }
    const double gib = double(kGiB);
    // This row prints the real limit, unlike the combo below: a stored 3 GB reads "of 3 GB" here
    // while the combo shows its default item.
    if (!import_cache.cache_size_known)
        ImGui::Text("Import cache: measuring...");
    else if (import_manager.cacheLimitBytes == 0)
        ImGui::Text("Import cache: %.2f GB", double(import_cache.cache_size_bytes) / gib);
    else
        ImGui::Text("Import cache: %.2f of %.0f GB", double(import_cache.cache_size_bytes) / gib,
                    double(import_manager.cacheLimitBytes) / gib);
    if (ImGui::IsItemHovered()) {
        // An empty folder means the default location, which is looked up for display and not
        // written back.
        const std::string folder = import_cache.folder.empty() ? import_cache_dir() : import_cache.folder;
        ImGui::SetTooltip("Converted scans (E57 / LAS / LAZ) and CAD files, so opening\nthe same file again skips "
                          "conversion. When over the limit\nthe least recently used entries are removed.\n\n%s",
                          folder.c_str());
    }

    int limit = cache_limit_item(import_manager.cacheLimitBytes);
    performance_panel.limit_shown = cache_limit_label(limit);
    ImGui::SetNextItemWidth(100.0f * ui_scale);
    if (ImGui::BeginCombo("Limit##cache", cache_limit_label(limit))) {
        // Selectable also reports a click on the highlighted entry, so picking "20 GB" replaces an
        // unlisted 3 GB limit that was merely shown as 20 GB.
        for (int32_t i = 0; i < int32_t(std::size(kLimitItems)); ++i)
            if (ImGui::Selectable(kLimitItems[i].label, i == limit))
                set_cache_limit(import_manager, import_cache, kLimitItems[i].bytes);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear Cache")) {
        const uint64_t freed = clear_import_cache(import_manager, import_cache);
        char text[80];
        std::snprintf(text, sizeof text, "Import cache cleared (%.2f GB freed)", double(freed) / gib);
        post_toast(text);
    }
    tooltip("Delete all converted files. Your source files are not\n"
            "touched; scans and CAD are converted again on next open.");
}

void draw_color_rows() {
    ImGui::Separator();
    SplatRenderer& r = main_splat_renderer;
    // Without spherical harmonics there is nothing to switch, so a line of text takes the place of
    // the checkbox.
    if (r.store.shDegree <= 0) {
        ImGui::TextDisabled("No view-dependent colour in this scene");
        return;
    }
    const bool fits = sh_fits_texture_buffer(r);
    // A copy, so that the renderer's flag changes through set_view_dependent_color and not
    // directly by the widget.
    bool on = r.view_dependent_color;
    ImGui::BeginDisabled(!fits);
    if (ImGui::Checkbox("View-dependent colour", &on)) set_view_dependent_color(r, on);
    ImGui::EndDisabled();
    tooltip(fits ? "Colour changes with viewing angle (reflections,\nsheen), as trained. Off = flat base colour and\n"
                   "frees the GPU buffer."
                 : "Scene too large for the GPU's texture-buffer limit;\nshowing the flat base colour.");
    // Counts 96 bytes for each splat: 1000000 splats give 96000000 / 1048576, shown as 92 MB. A
    // negative count is taken as zero.
    ImGui::TextDisabled("SH degree %d, %.0f MB GPU", r.store.shDegree,
                        double(std::max(r.splat_count, 0)) * 96.0 / double(1 << 20));
}

}  // namespace

void draw_performance_panel(int, int height) {
    // The pivot (0, 1) pins the lower left corner, so the window grows upwards as rows appear. At
    // a height of 800 its bottom edge stays at 790.
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, float(height) - 10.0f), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    // Applies once, so the window starts folded and the user's later expanding is kept.
    ImGui::SetNextWindowCollapsed(true, ImGuiCond_Once);
    const bool expanded = ImGui::Begin("Performance", nullptr,
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                           ImGuiWindowFlags_NoSavedSettings);
    performance_panel.expanded = expanded;
    if (expanded) {
        draw_frame_rows();
        draw_quality_rows();
        draw_cache_rows();
        draw_color_rows();
    }
    // ImGui needs End after Begin even when Begin returns false for a collapsed window.
    ImGui::End();
}

// ============================================================================
// [SECTION] Point budget combo and point size window
// ============================================================================

void draw_point_budget_combo() {
    ImGui::TextDisabled("Point cloud budget");
    int item = point_budget_item(import_manager.pointBudget);
    performance_panel.budget_shown = point_budget_label(item);
    ImGui::SetNextItemWidth(120.0f * ui_scale);
    if (ImGui::BeginCombo("##ptBudget", point_budget_label(item))) {
        for (int32_t i = 0; i < int32_t(std::size(kBudgetItems)); ++i)
            if (ImGui::Selectable(kBudgetItems[i].label, i == item)) {
                // The exact table value is stored, so point_budget_item finds the same entry on
                // the next frame.
                import_manager.pointBudget = kBudgetItems[i].points;
                save_import_settings(import_manager);
            }
        ImGui::EndCombo();
    }
    tooltip("Largest number of points loaded from a scan.\nBigger scans are thinned evenly across the whole\n"
            "extent. ~70 bytes RAM + ~56 bytes GPU per point.");
}

void draw_point_size_panel(int, int) {
    if (!point_cloud_mode) return;
    // Gathers the tool flags into plain data, so that the placement rule in point_size_panel_x can
    // be tested without any open panels.
    ToolPanelsOpen open;
    open.measure = measure_mode;
    open.advanced_0_to_5 = advanced_tab_0_to_5_open();
    open.section = section_panel_open;
    open.possess = possess.panel_open || possess.active;
    open.session = session_panel_open;
    open.media = media_panel_open;
    open.media_width = media_panel_drawn_width;
    open.advanced_6 = calibrate_mode != 0;
    ImGui::SetNextWindowPos(ImVec2(point_size_panel_x(open, toolbar_right, ui_scale), 10.0f));
    ImGui::SetNextWindowSize(ImVec2(160.0f * ui_scale, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    ImGui::Begin("##ptsPanel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetNextItemWidth(130.0f * ui_scale);
    // The renderer keeps its own point size, so moving the slider has to copy the value over.
    // AlwaysClamp holds typed values to 1..6 as well.
    if (ImGui::SliderFloat("pt", &point_size_setting, 1.0f, 6.0f, "%.0f px",
                           ImGuiSliderFlags_AlwaysClamp))
        main_splat_renderer.point_size = point_size_setting;
    ImGui::End();
}
