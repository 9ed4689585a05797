/*
 * Draws the scan-to-CAD controls and, once a run has coloured the scan, its statistics and part
 * table. The controls write shared settings such as deviation_model_index, deviation_tolerance_m
 * and deviation_range_m, and run_deviation_check is started by the button with those in place. The
 * result section reads deviation_stats and deviation_part_rows, and a table click goes through
 * select_deviation_row to the scene selection. Everything is drawn into a window that the caller
 * has opened and will end.
 */
#include "analysis/ui/deviation_panel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/deviation.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/edit.h"
#include "platform/status_message.h"
#include "render/splat_renderer.h"
#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"

namespace {

// Percentage of a total, with 0 for an empty total instead of a division by zero: 3 of 4 gives
// 75.0, 0 of 0 gives 0.0.
double share(int64_t count, int64_t of) { return of > 0 ? double(count) * 100.0 / double(of) : 0.0; }

}  // namespace

// The text is passed as an argument to "%s", so a percent sign inside it prints as it stands.
void item_tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Lowering this one flag is enough to hide the deviation results, because draw_deviation_panel
// needs both it and value_colouring_from_deviation.
void clear_value_colours() {
    refresh_splat_colors(main_splat_renderer);
    value_colouring_active = false;
}

bool select_deviation_row(const DeviationPartRow& row) {
    const SceneMesh* m = model_at(row.model);
    // Rows outlive edits to the scene, so the model and the part index are both checked again
    // here. The negative test has to come before the cast, which would turn -1 into a huge index.
    if (!m || !m->model || row.part < 0 || size_t(row.part) >= m->model->nodes.size()) return false;
    // The selection stores the tree node, not the part's index in nodes, so the index is
    // translated first.
    selection = ItemRef{ItemKind::part, row.model, m->model->nodes[size_t(row.part)].treeNode, item_stamp};
    // The other kinds of selection are dropped so that the part is the single thing selected; -1
    // stands for no light, camera or sound.
    multi_selection.clear();
    selected_light = selected_camera = selected_sound = -1;
    active_is_model = true;
    active_model_index = row.model;
    reveal_selection = true;
    return true;
}

namespace {

void draw_part_table() {
    ImGui::TextUnformatted("By part (worst RMS first)");
    // Room for the header plus the rows, capped at ten lines: 4 rows give 5 lines, 30 rows give 10
    // and the rest scrolls.
    const float height =
        ImGui::GetTextLineHeightWithSpacing() * float(std::min<size_t>(deviation_part_rows.size() + 1, 10)) + 8.0f;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    // EndTable may be called only when BeginTable returned true, hence the plain return.
    if (!ImGui::BeginTable("##devParts", 4, flags, ImVec2(0.0f, height))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Part", ImGuiTableColumnFlags_WidthStretch, 3.0f);
    ImGui::TableSetupColumn("RMS", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Max", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("In tol", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableHeadersRow();
    for (size_t i = 0; i < deviation_part_rows.size(); ++i) {
        const DeviationPartRow& row = deviation_part_rows[i];
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // The row index keeps the ImGui IDs apart when two parts have the same name.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(row.name.c_str(), false,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
            // Framing works on the current selection, so it must follow a successful select; a row
            // whose part is gone does nothing.
            if (select_deviation_row(row) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                frame_camera_on_selection();
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\n%lld points, mean %+.4f m\nClick: select  Double-click: frame", row.name.c_str(),
                              (long long)row.points, deviation_row_mean_m(row));
        ImGui::PopID();
        ImGui::TableSetColumnIndex(1);
        ImGui::Text("%.4f", deviation_row_rms_m(row));
        ImGui::TableSetColumnIndex(2);
        ImGui::Text("%.4f", row.max_abs_m);
        ImGui::TableSetColumnIndex(3);
        ImGui::Text("%.0f%%", share(row.in_tolerance, row.points));
    }
    ImGui::EndTable();
}

}  // namespace

void draw_deviation_panel() {
    const float ui = ui_scale;
    // Removing models can leave the index past the end; it then falls back to -1, which means all
    // visible CAD.
    if (deviation_model_index >= int32_t(scene_models.size())) deviation_model_index = -1;
    std::vector<std::string> texts{"All visible CAD"};
    for (const SceneMesh& m : scene_models) texts.push_back(m.name);
    // Entry 0 is the "all" choice, so entries sit one above the model index: model 2 is entry 3,
    // and picking entry 3 stores 2.
    const size_t current = size_t(deviation_model_index + 1);
    ImGui::SetNextItemWidth(-1.0f);
    if (begin_styled_combo("##devModel", current < texts.size() ? texts[current].c_str() : "")) {
        for (size_t k = 0; k < texts.size(); ++k) {
            ImGui::PushID(int(k));
            const bool chosen = k == current;
            if (ImGui::Selectable(texts[k].c_str(), chosen)) deviation_model_index = int32_t(k) - 1;
            if (chosen) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        // These pops belong to styles that begin_styled_combo leaves pushed when it returns true.
        // Their counts must follow that helper if it changes.
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar(1);
        ImGui::EndCombo();
    }
    ImGui::SetNextItemWidth(100.0f * ui);
    ImGui::DragFloat("Tolerance +/- m", &deviation_tolerance_m, 0.0005f, 0.0001f, 10.0f, "%.4f");
    note_active_widget();
    item_tooltip("Points within this distance of the CAD surface are green");
    // DragFloat limits dragging, but a value typed with Ctrl+click can fall outside its range, so
    // the lower bound is enforced again here.
    deviation_tolerance_m = std::max(deviation_tolerance_m, 0.0001f);
    ImGui::SetNextItemWidth(100.0f * ui);
    ImGui::DragFloat("Range +/- m", &deviation_range_m, 0.01f, 0.01f, 50.0f, "%.3f");
    note_active_widget();
    item_tooltip("Colours saturate here; points farther than this\nfrom any CAD surface are grey (not compared).");
    ImGui::Checkbox("Unsigned (distance only)", &deviation_unsigned);
    item_tooltip("Signed: + = scan proud of the design surface, - = behind it\n(uses the CAD face normals). Use unsigned "
            "if the\nCAD's faces are not consistently oriented.");
    const bool can_run = !scene_models.empty() && !scene_splats.splats.empty();
    ImGui::BeginDisabled(!can_run);
    if (ImGui::Button("Compute Deviation")) run_deviation_check();
    ImGui::EndDisabled();
    // A disabled item normally reports no hover; the flag lets the greyed button explain what it
    // needs.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", can_run ? "Distance from every scan point to the nearest CAD surface\n(parts as "
                                          "currently placed, hidden parts ignored)"
                                        : "Needs a scan and a CAD model in the scene");
    ImGui::SameLine();
    ImGui::BeginDisabled(!value_colouring_active);
    if (ImGui::Button("Clear##dev")) clear_value_colours();
    ImGui::EndDisabled();
    // Change detection uses the same active flag, so the second flag is needed to keep its colours
    // from showing old deviation figures.
    if (!value_colouring_active || !value_colouring_from_deviation) return;

    const DeviationStats& st = deviation_stats;
    ImGui::Separator();
    // Shares are taken of the compared points, not of the whole scan: with 1200 points, 1000
    // compared and 900 in tolerance, this reads 90.0%.
    ui_text_colored(ImVec4(0.35f, 0.85f, 0.45f, 1.0f), "%.1f%% in tolerance", share(st.in_tolerance, st.points_compared));
    ImGui::SameLine();
    ui_text_colored(ImVec4(1.0f, 0.45f, 0.25f, 1.0f), "%.1f%% above", share(st.above, st.points_compared));
    ImGui::SameLine();
    ui_text_colored(ImVec4(0.35f, 0.6f, 1.0f, 1.0f), "%.1f%% below", share(st.below, st.points_compared));
    ImGui::TextDisabled("mean %+.4f  RMS %.4f m", st.mean_m, st.rms_m);
    ImGui::TextDisabled("min %+.4f  max %+.4f m", st.min_m, st.max_m);
    ImGui::TextDisabled("%lld of %lld pts within range (grey = none)", (long long)st.points_compared,
                        (long long)st.points_total);
    draw_part_table();
    if (ImGui::SmallButton("Export CSV...")) {
        const std::string path = save_deviation_csv_dialog("Save Deviation CSV");
        if (!path.empty())
            post_toast(write_deviation_report_csv(path) ? "Deviation CSV saved" : "Error: could not write CSV");
    }
    ImGui::SameLine();
    ImGui::TextDisabled("recompute after moving parts");
}
