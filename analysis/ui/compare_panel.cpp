/*
 * Draws the comparison window each frame and starts work from its buttons. The reference choice
 * splits the path early: the CAD side leaves the body to draw_deviation_panel and returns, while
 * the cloud side goes on to loading, settings, computing, clearing and exporting. Both sides share
 * deviation_range_m and the value colouring flag, so a range set on one side also holds on the
 * other. Results reach the user as splat colours, with a legend here while value_colouring_active
 * is set.
 */
#include "analysis/ui/compare_panel.h"

#include <string>

#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/change_detection.h"
#include "analysis/deviation.h"
#include "analysis/ui/deviation_panel.h"
#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "import/import.h"
#include "present/present.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"

namespace {

void draw_reference_line() {
    if (reference_points.empty()) {
        ImGui::TextDisabled("no reference loaded");
        return;
    }
    const double loaded = double(reference_points.size());
    ui_text_colored(ImVec4(0.3f, 1.0f, 0.45f, 1.0f), "%s  (%.1fM pts)", reference_name.c_str(), loaded / 1e6);
    // Shown when fewer points are held than the source had: 5,000,000 of 20,000,000 reads "5.0M of
    // 20.0M points". The hover test applies to the item drawn last, so nothing may be drawn
    // between the name and this line.
    if (reference_source_points > reference_points.size() && ImGui::IsItemHovered())
        ImGui::SetTooltip("%.1fM of %.1fM points (point budget)", loaded / 1e6, double(reference_source_points) / 1e6);
    const double apart = glm::length(reference_origin - scene_origin);
    // The distance between the origins is in metres, so the limit is 50 km; origins 120000 apart
    // print "120 km".
    if (apart > 50000.0) {
        const ImVec4 muted = ui_theme == 0 ? ImVec4(0.549f, 0.549f, 0.573f, 1.0f) : ImVec4(0.545f, 0.565f, 0.592f, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, muted);
        ImGui::Text("Reference is %.0f km from the scene:\ngeoreference the scene first", apart / 1000.0);
        ImGui::PopStyleColor();
    }
}

}  // namespace

void draw_compare_panel(int, int) {
    if (!compare_tool_open) return;
    advanced_panel_header(330.0f);
    ImGui::TextDisabled("Colours the scan by its difference");
    ImGui::TextDisabled("from a reference scan or the CAD.");
    ImGui::TextUnformatted("Reference:");
    ImGui::SameLine();
    ImGui::RadioButton("Cloud", &compare_reference_kind, 0);
    item_tooltip("Change detection: this scan vs an earlier scan");
    ImGui::SameLine();
    ImGui::RadioButton("CAD", &compare_reference_kind, 1);
    item_tooltip("As-built vs design: scan vs the CAD model(s) in the scene");
    ImGui::Separator();
    if (compare_reference_kind == 1) {
        draw_deviation_panel();
        // The window opened by the header call has to be ended on this early return too, or
        // ImGui's Begin and End calls no longer pair up.
        ImGui::End();
        return;
    }
    if (ImGui::Button("Load Reference Cloud...")) {
        const std::string path = open_any_dialog();
        if (!path.empty()) queue_reference_import(import_manager, path);
    }
    item_tooltip("Splat PLY, point PLY, E57, LAS/LAZ, PTS, XYZ, CSV.\nReal-world coordinates are matched to the "
            "scene's\n(both frames use their own origin).");
    draw_reference_line();
    ImGui::Separator();
    ImGui::TextUnformatted("Delta:");
    ImGui::SameLine();
    // The stored values are 1 for height and 0 for 3D, the reverse of the order on screen.
    ImGui::RadioButton("Height", &change_delta_mode, 1);
    item_tooltip("Vertical change, measured straight up/down through\nthe reference surface (exact on slopes).\nWalls "
            "read ~0: a vertical move along a wall is not\nobservable from points; use 3D for facades.");
    ImGui::SameLine();
    ImGui::RadioButton("3D", &change_delta_mode, 0);
    item_tooltip("Height: Z difference only (stockpiles, settlement).\n3D: full distance, signed by vertical "
            "direction\n(facade damage, lateral movement).");
    ImGui::SetNextItemWidth(100.0f * ui_scale);
    ImGui::DragFloat("Range +/- m", &deviation_range_m, 0.01f, 0.01f, 50.0f, "%.2f");
    note_active_widget();
    item_tooltip("Colormap saturates at this delta.\nAlso sets the neighbour search reach.");
    // Asked once per frame, so the button and the automatic run below go by the same answer.
    const bool can_compute = change_detection_possible();
    ImGui::BeginDisabled(!can_compute);
    const bool clicked = ImGui::Button("Compute Heatmap");
    ImGui::EndDisabled();
    // The automatic run waits until no import is running or queued, because a later import could
    // still change what is being compared.
    const bool automatic = compare_auto_pending && can_compute && !import_running(import_manager) &&
                           import_manager.queued == 0;
    if (clicked || automatic) compute_change_detection();
    ImGui::SameLine();
    ImGui::BeginDisabled(!value_colouring_active);
    if (ImGui::Button("Clear##heat")) clear_value_colours();
    ImGui::EndDisabled();
    // Tested again after the buttons, so pressing Clear removes the legend within the same frame.
    if (value_colouring_active) {
        ui_text_colored(ImVec4(0.35f, 0.55f, 1.0f, 1.0f), "below");
        ImGui::SameLine();
        ImGui::TextDisabled("- white: no change -");
        ImGui::SameLine();
        ui_text_colored(ImVec4(1.0f, 0.35f, 0.3f, 1.0f), "above");
        ImGui::TextDisabled("grey = no reference within range");
        // The report describes change-detection values only, not a deviation
        // run's that share the list.
        if (delta_report_available() && ImGui::SmallButton("Export Delta Report...")) {
            const std::string path = save_text_dialog("Save Delta Report");
            if (!path.empty()) write_delta_report(path);
        }
    }
    ImGui::End();
}
