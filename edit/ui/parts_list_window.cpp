/*
 * Lists the numbered callouts in a table and exports them as CSV. Each frame parts_list_window
 * fetches fresh rows, draws them and then acts on a click, sharing highlighted_callout and
 * callout_scroll_pending with the rest of the callout code. The export button sends the path from
 * a save dialog to export_parts_list, which reports the outcome as a toast.
 */
#include "edit/ui/parts_list_window.h"

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "edit/callouts.h"
#include "edit/edit.h"
#include "edit/parts_list.h"
#include "platform/status_message.h"
#include "present/presentation.h"

bool export_parts_list(const std::string& path) {
    if (path.empty()) return false;
    std::string error;
    if (!write_parts_list_csv(path, error)) {
        post_toast("Could not write the parts list: " + error);
        return false;
    }
    post_toast("Parts list saved: " + path);
    return true;
}

void parts_list_window() {
    // Set before the early return, so the callouts learn of presentation mode even while this
    // window is hidden.
    callout_inputs.presenting = presentation.on;
    if (!show_labels_and_parts_list) return;
    const float display_height = ImGui::GetIO().DisplaySize.y;
    ImGui::SetNextWindowSize(ImVec2(300.0f * ui_scale, 360.0f * ui_scale), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(200.0f * ui_scale, 120.0f * ui_scale),
                                        ImVec2(700.0f * ui_scale, 0.85f * display_height));
    if (ImGui::Begin("Parts list", &show_labels_and_parts_list, ImGuiWindowFlags_NoCollapse)) {
        const std::vector<const Callout*> rows = parts_list_rows();
        if (rows.empty()) ImGui::TextDisabled("Number some callouts to list them here");
        // Zero stands for no click, which relies on callout uids being nonzero.
        int32_t clicked = 0;
        const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
        if (ImGui::BeginTable("##pl", 2, flags)) {
            ImGui::TableSetupColumn("No.", ImGuiTableColumnFlags_WidthFixed, 36.0f);
            ImGui::TableSetupColumn("Part", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
            for (const Callout* c : rows) {
                // Scoping by uid keeps two rows with the same number from sharing a widget ID.
                ImGui::PushID(c->uid);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                const bool highlighted = c->uid == highlighted_callout;
                char number[16];
                std::snprintf(number, sizeof(number), "%d", c->number);
                if (ImGui::Selectable(number, highlighted, ImGuiSelectableFlags_SpanAllColumns)) clicked = c->uid;
                if (highlighted && callout_scroll_pending) {
                    ImGui::SetScrollHereY(0.5f);
                    // Cleared only once the highlighted row has been drawn, so a request made
                    // while the table is not drawn waits for it.
                    callout_scroll_pending = false;
                }
                ImGui::TableSetColumnIndex(1);
                ImGui::TextUnformatted(callout_name(*c).c_str());
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        // After the table: the rows point into the callouts.
        if (clicked != 0) toggle_callout_highlight(clicked);
        if (!rows.empty() && ImGui::Button("Export CSV..."))
            export_parts_list(save_file_dialog({{"CSV", {"*.csv"}}}, "csv", "Export Parts List", "parts_list.csv"));
    }
    // ImGui needs End after each Begin, even when Begin returned false.
    ImGui::End();
}
