/*
 * Draws the controls, result lists and view markers of the clash check, all of it rebuilt each
 * frame from shared global state. Widgets write straight into the clash settings, the run button
 * hands them to run_clash_check, and later code in the same frame shows whatever that left behind.
 * Results are listed according to the mode of the last run, not the mode now chosen. Clicking a
 * finding goes through select_clash_hit, which sets the selection, the partner part and the
 * highlighted index that both the table and the markers read.
 */
#include "analysis/ui/clash_panel.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/clash_run.h"
#include "analysis/live_clash.h"
#include "analysis/ui/deviation_panel.h"
#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "present/present.h"
#include "render/camera.h"
#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

namespace {

// Text colours of the status line: kGrey1 when ui_theme is 1, kGrey0 for any other theme.
const ImVec4 kGrey1(0.545f, 0.565f, 0.592f, 1.0f);
const ImVec4 kGrey0(0.549f, 0.549f, 0.573f, 1.0f);

// Part (model, mesh node) becomes the primary selection, as the tree would
// select it; false when the indices no longer name a part.
bool select_part(int32_t model, int32_t node) {
    // The negative test comes before the cast to size_t, since a negative node would otherwise
    // turn into a huge index. Results can outlive the model they were computed on, so every index
    // is checked here.
    const SceneMesh* m = model_at(model);
    if (!m || !m->model || node < 0 || size_t(node) >= m->model->nodes.size()) return false;
    // A selection holds the tree node, not the mesh node index, so the index is translated through
    // the model's node table.
    selection = ItemRef{ItemKind::part, model, m->model->nodes[size_t(node)].treeNode, item_stamp};
    // Everything else that could count as selected is dropped, so that this part is the only
    // selection left.
    multi_selection.clear();
    selected_light = selected_camera = selected_sound = -1;
    active_model_index = model;
    active_is_model = true;
    reveal_selection = true;
    return true;
}

void drag_field(const char* label, float width, float* value, float speed, float lo, float hi, const char* format) {
    // Widths are given for a scale of 1 and multiplied here: 90 becomes 135 at a ui_scale of 1.5.
    // The setting applies to the next item only, so it must come directly before the DragFloat.
    ImGui::SetNextItemWidth(width * ui_scale);
    ImGui::DragFloat(label, value, speed, lo, hi, format);
    note_active_widget();
}

void export_clash_csv() {
    const std::string path = save_file_dialog({{"CSV", {"*.csv"}}, {"All Files", {"*.*"}}}, "csv", "Save Clash Report", "clashes.csv");
    // An empty path means that no file was chosen, so nothing is written and no message appears.
    if (path.empty()) return;
    post_toast(write_clash_report_csv(path) ? "Clash report saved" : "Error: could not write the clash report");
}

// The CAD vs CAD results; false when "Ignore this pair" re-ran the check and
// the rest of the table must wait for the next frame.
bool draw_cad_results() {
    // Only the hard hits are counted; the rest are clearance findings. Five hits with two hard
    // ones read "2 clashes" and "3 clearance".
    int32_t hard = 0;
    for (const ClashHit& h : clash_hits) hard += h.hard ? 1 : 0;
    const int32_t clearance = int32_t(clash_hits.size()) - hard;
    ui_text_colored(ImVec4(1.0f, 0.35f, 0.30f, 1.0f), "%d clash%s", hard, clash_count_suffix(hard));
    ImGui::SameLine();
    ui_text_colored(ImVec4(1.0f, 0.70f, 0.25f, 1.0f), "%d clearance", clearance);
    ImGui::SameLine();
    ImGui::TextDisabled("(%.2f s)", clash_run_seconds);
    if (clash_ignored_count > 0) ImGui::TextDisabled("%d ignored (fasteners / approved pairs)", clash_ignored_count);
    if (clash_hits.empty()) {
        ui_text_colored(ImVec4(0.40f, 0.90f, 0.50f, 1.0f), "No clashes");
        return true;
    }
    // Room for the header and the rows, capped at 12 lines: 3 hits give 4 lines, while 40 hits
    // give the header plus 11 rows and the rest scrolls.
    const float height =
        ImGui::GetTextLineHeightWithSpacing() * float(std::min<size_t>(clash_hits.size() + 1, 12)) + 8.0f;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterV |
                                  ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    // When BeginTable returns false, EndTable must not be called. Nothing was re-run, so the
    // result is still true.
    if (!ImGui::BeginTable("##clashes", 3, flags, ImVec2(0.0f, height))) return true;
    // Keeps the header row in place while the hits scroll; it has to be set before the first row
    // is submitted.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Part", ImGuiTableColumnFlags_WidthStretch, 3.0f);
    ImGui::TableSetupColumn("Clashes with", ImGuiTableColumnFlags_WidthStretch, 3.0f);
    ImGui::TableSetupColumn("Gap", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableHeadersRow();
    bool rest = true;
    for (size_t i = 0; i < clash_hits.size() && rest; ++i) {
        // A copy, not a reference, because the menu below can re-run the check and change
        // clash_hits while this row is being drawn.
        const ClashHit h = clash_hits[i];
        const std::string a = node_display_name(h.modelA, h.partA);
        const std::string b = node_display_name(h.modelB, h.partB);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // The row index goes into the widget IDs, so two rows with the same part name stay
        // separate items, each with its own context menu.
        ImGui::PushID(int(i));
        const ImVec4 colour = h.hard ? ImVec4(1.0f, 0.45f, 0.40f, 1.0f) : ImVec4(1.0f, 0.78f, 0.35f, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, themed_text_color(colour));
        // The item spans all columns, so a click on the partner or the gap counts too. A double
        // click reports twice: the first click selects, the second also flies.
        const bool clicked = ImGui::Selectable(a.c_str(), int32_t(i) == clash_selected_hit,
                                               ImGuiSelectableFlags_SpanAllColumns |
                                                   ImGuiSelectableFlags_AllowDoubleClick);
        // Popped before the tooltip and the menu, which would otherwise take on the row's colour.
        ImGui::PopStyleColor();
        if (clicked) select_clash_hit(int32_t(i), ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\n%s  <->  %s\nClick: select both   Double-click: fly to it\nRight-click: ignore",
                              h.hard ? "Hard clash (intersecting)" : "Clearance", a.c_str(), b.c_str());
        if (ImGui::BeginPopupContextItem("##cctx")) {
            if (ImGui::MenuItem("Fly to it")) select_clash_hit(int32_t(i), true);
            if (ImGui::MenuItem("Ignore this pair")) {
                // The pair must be in the set before the check runs again, or the new results
                // would still list it.
                clash_ignored_pairs.insert(clash_pair_key(h.modelA, h.partA, h.modelB, h.partB));
                scene_modified = true;
                run_clash_check(true);
                rest = false;
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
        // Leaving only here, after EndPopup and PopID, keeps the UI library's stacks balanced;
        // EndTable still follows the loop.
        if (!rest) break;
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(b.c_str());
        ImGui::TableSetColumnIndex(2);
        if (h.hard)
            ImGui::TextUnformatted("clash");
        else
            ImGui::Text("%.4f", h.gap);
    }
    ImGui::EndTable();
    return rest;
}

void draw_scan_results() {
    ui_text_colored(ImVec4(1.0f, 0.35f, 0.30f, 1.0f), "%lld scan pts inside", (long long)clash_scan_inside);
    ImGui::SameLine();
    ui_text_colored(ImVec4(1.0f, 0.70f, 0.25f, 1.0f), "%lld within clearance", (long long)clash_scan_near);
    // The closest gap is shown only when at least one point was counted. The format prints the
    // sign for positive values as well.
    if (clash_scan_inside > 0 || clash_scan_near > 0)
        ImGui::TextDisabled("closest %+.4f m   (%.2f s)", clash_scan_min_gap, clash_run_seconds);
    else
        ui_text_colored(ImVec4(0.40f, 0.90f, 0.50f, 1.0f), "Clear: nothing in the way");
    ImGui::TextDisabled("red = inside the part, orange/yellow = near");
    // Long lists stop at 50 rows to bound the work per frame: 80 parts show the first 50, in the
    // order of clash_scan_rows.
    const size_t rows = std::min<size_t>(clash_scan_rows.size(), 50);
    for (size_t i = 0; i < rows; ++i) {
        const ClashScanPartRow& r = clash_scan_rows[i];
        char label[256];
        std::snprintf(label, sizeof label, "%s   %lld in / %lld near", node_display_name(r.model, r.part).c_str(),
                      (long long)r.inside, (long long)r.near);
        ImGui::PushID(int(i));
        // The result of select_part is not needed: a row whose part no longer exists leaves the
        // selection as it was.
        if (ImGui::Selectable(label, false)) select_part(r.model, r.part);
        ImGui::PopID();
    }
}

}  // namespace

const char* clash_count_suffix(int32_t hard) { return hard == 1 ? "" : "es"; }

void select_clash_hit(int32_t index, bool fly) {
    if (index < 0 || size_t(index) >= clash_hits.size()) return;
    clash_selected_hit = index;
    const ClashHit& h = clash_hits[size_t(index)];
    select_part(h.modelA, h.partA);
    clash_partner_model = h.modelB;
    clash_partner_node = h.partB;
    // The flight keeps the present viewing direction and up vector. The distance is at most 3 and
    // never more than the current one: from 12 it becomes 3, from 1.5 it stays 1.5.
    if (fly)
        start_camera_flight(h.point, main_camera.direction, main_camera.up, std::min(3.0f, main_camera.distance));
}

void draw_clash_panel(int, int) {
    if (!clash_tool_open) return;
    advanced_panel_header(330.0f);
    ImGui::TextUnformatted("Check");
    ImGui::SameLine();
    ImGui::RadioButton("CAD vs CAD", &clash_mode, 0);
    item_tooltip("Parts that intersect (hard) or come closer than the clearance");
    ImGui::SameLine();
    ImGui::RadioButton("CAD vs scan", &clash_mode, 1);
    item_tooltip("Scan points inside or near the CAD: will the new part fit\nin the as-built space?");
    ImGui::TextUnformatted("Parts");
    ImGui::SameLine();
    ImGui::RadioButton("All visible", &clash_scope, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Selection", &clash_scope, 1);
    item_tooltip("Only the selected part / group / model (against everything else).\nWith Live on, moving it with the "
            "gizmo re-checks as you drag.");
    drag_field("Clearance m", 90.0f, &clash_clearance_m, 0.0005f, 0.0f, 10.0f, "%.4f");
    item_tooltip("Report gaps smaller than this (0 = intersections only)");
    drag_field("Tolerance m", 90.0f, &clash_tolerance_m, 0.0001f, 0.0f, 1.0f, "%.4f");
    item_tooltip("Overlaps shallower than this count as contact (parts touching),\nnot as a clash");
    if (clash_mode == 0) {
        ImGui::Checkbox("List touching parts", &clash_list_touching);
        item_tooltip("Also report parts in contact (gap below the tolerance)");
    }
    ImGui::Checkbox("Live while moving the selection", &clash_live_rerun);
    ImGui::Checkbox("Highlight collisions while moving", &live_clash_highlight);
    item_tooltip("While you drag a CAD part / group / model with the gizmo (or drive it),\nanything it runs into pulses "
            "red. Touching and the ground just under it\ndon't count.");
    // The tolerance is offered only while highlighting is on. Its label starts with ##, so it
    // serves as an ID and shows no text.
    if (live_clash_highlight) {
        ImGui::SameLine();
        drag_field("##ctol", 70.0f, &live_clash_tolerance_m, 0.0005f, 0.0f, 0.5f, "%.4f m");
        item_tooltip("Overlap below this is touching, not a collision");
    }
    if (clash_mode == 0) {
        ImGui::Checkbox("Ignore fasteners", &clash_ignore_fasteners);
        item_tooltip("Skip pairs involving bolts, screws, nuts, washers, studs, rivets, pins\n(by part name): threads and "
                "press fits are modelled overlapping");
        if (!clash_ignored_pairs.empty()) {
            ImGui::SameLine();
            char label[48];
            std::snprintf(label, sizeof label, "Reset %d ignored", int(clash_ignored_pairs.size()));
            if (ImGui::SmallButton(label)) {
                // Only the set is emptied here; no check is started, so the listed results stay
                // until one runs.
                clash_ignored_pairs.clear();
                scene_modified = true;
            }
            item_tooltip("Pairs you marked 'Ignore' (right-click a result)");
        }
    }
    // A check needs at least one model, and in scan mode also splats to test against it.
    ImGui::BeginDisabled(scene_models.empty() || (clash_mode == 1 && scene_splats.splats.empty()));
    if (ImGui::Button("Run check")) run_clash_check(false);
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The condition is read once at BeginDisabled and EndDisabled is unconditional, so the pair
    // stays balanced even when the click changes clash_has_run. The export button below tests the
    // flag afresh and is gone in the same frame as the results.
    ImGui::BeginDisabled(!clash_has_run);
    if (ImGui::Button("Clear##clash")) clear_clash_results();
    ImGui::EndDisabled();
    if (clash_has_run && ImGui::Button("Export CSV...")) export_clash_csv();
    // The status goes through "%s", so a percent sign in it is printed and not read as a format.
    if (!clash_status.empty()) ui_text_colored(ui_theme == 1 ? kGrey1 : kGrey0, "%s", clash_status.c_str());
    if (clash_has_run) {
        ImGui::Separator();
        // The mode of the finished run decides, because the radio buttons may have been switched
        // since and the two modes fill different results.
        if (clash_last_mode == 0)
            draw_cad_results();
        else
            draw_scan_results();
    }
    // Closes the window begun by advanced_panel_header, so every path after that call must reach
    // this line.
    ImGui::End();
}

void draw_clash_markers(int width, int height) {
    if (!clash_tool_open || !clash_has_run || clash_last_mode != 0 || width < 1) return;
    // The background list lies behind all UI windows, so the panels cover the markers.
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    for (size_t i = 0; i < clash_hits.size(); ++i) {
        const ClashHit& h = clash_hits[i];
        const glm::vec2 s = world_to_screen(h.point, width, height);
        // A far negative x is taken to mean that the point has no place on the screen, and the hit
        // gets no marker.
        if (s.x < -9000.0f) continue;
        const bool chosen = int32_t(i) == clash_selected_hit;
        const float r = chosen ? 7.0f : 4.0f;
        const ImVec2 c(s.x, s.y);
        draw->AddCircleFilled(c, r, h.hard ? IM_COL32(240, 60, 50, 230) : IM_COL32(255, 170, 40, 230));
        draw->AddCircle(c, r, IM_COL32(0, 0, 0, 200), 0, 1.5f);
        if (!chosen) continue;
        char text[48];
        if (h.hard)
            std::snprintf(text, sizeof text, "clash");
        else
            std::snprintf(text, sizeof text, "gap %.4f m", h.gap);
        // The label starts 10 pixels to the right of the centre, which clears the chosen marker's
        // radius of 7.
        draw->AddText(ImVec2(s.x + 10.0f, s.y - 8.0f), IM_COL32(255, 255, 255, 240), text);
    }
}
