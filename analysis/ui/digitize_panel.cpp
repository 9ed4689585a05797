/*
 * Draws the tracing window, where vertices gathered in digitize_points become named features in
 * digitize_paths. The name and layer buffers are edited in place, finish_digitize_feature turns
 * the current vertices into a line or polygon, and the list below shows, hides, deletes or exports
 * the stored ones. Deleting goes through delete_digitize_feature because the volume tool refers to
 * features by index.
 */
#include "analysis/ui/digitize_panel.h"

#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "scene/scene.h"
#include "survey/coord_systems.h"
#include "survey/dxf_writer.h"
#include "survey/volume.h"

void export_digitize_dxf() {
    if (digitize_paths.empty()) return;
    const std::string path = save_dxf_dialog();
    if (path.empty()) return;
    post_toast(write_dxf_polylines(path, digitize_paths, scene_origin) ? "DXF exported"
                                                                       : "Error: could not write DXF");
}

void delete_digitize_feature(size_t i) {
    if (i >= digitize_paths.size()) return;
    erase_digitize_feature(i);
    // Later features move down one place on an erase. With region 3, deleting feature 1 makes it
    // 2, deleting 3 makes it -1 for none, and deleting 5 leaves it; a region of -1 is never
    // changed.
    if (volume_region == int32_t(i)) volume_region = -1;
    else if (volume_region > int32_t(i)) --volume_region;
}

void draw_digitize_panel(int, int) {
    if (!digitize_mode) return;
    const float ui = ui_scale;
    advanced_panel_header(330.0f);
    ImGui::TextDisabled("Click model to add vertices");
    ImGui::TextDisabled("Drag a vertex to adjust it");
    ImGui::TextDisabled("DEL = undo last  |  ESC = exit");
    ImGui::Separator();

    ImGui::TextUnformatted("Name");
    ImGui::SameLine(50.0f);
    ImGui::SetNextItemWidth(170.0f * ui);
    // sizeof gives the capacity only while the buffers are arrays; for a pointer it would give the
    // pointer's size.
    ImGui::InputText("##digiName", digitize_name_buffer, sizeof digitize_name_buffer);
    ImGui::TextUnformatted("Layer");
    ImGui::SameLine(50.0f);
    ImGui::SetNextItemWidth(170.0f * ui);
    ImGui::InputText("##digiLayer", digitize_layer_buffer, sizeof digitize_layer_buffer);

    if (measure_slice_placed()) {
        ImGui::Checkbox("Constrain to section plane", &digitize_snap_to_slice);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Vertices snap exactly onto the active\nslice plane (set up in Measure > Circle\n> Planar).");
    } else {
        // Without a placed slice the checkbox is hidden, so the option is switched off too and
        // cannot stay on unseen.
        digitize_snap_to_slice = false;
    }

    // Taken once, so the count and all three buttons agree within a frame even after one of them
    // has emptied the list. A line needs two vertices, a polygon three.
    const size_t n = digitize_points.size();
    ImGui::TextDisabled("%zu vert%s in current feature", n, n == 1 ? "ex" : "ices");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(n < 2);
    if (ImGui::SmallButton("Finish Line")) finish_digitize_feature(false);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(n < 3);
    if (ImGui::SmallButton("Close Polygon")) finish_digitize_feature(true);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(n == 0);
    if (ImGui::SmallButton("Clear")) {
        // The screen positions go together with the vertices they belong to, so neither list is
        // left with stale entries.
        digitize_points.clear();
        digitize_screen_points.clear();
    }
    ImGui::EndDisabled();
    ImGui::PopStyleVar();

    ImGui::Separator();
    ImGui::Text("Features (%zu)", digitize_paths.size());
    // The deletion waits until the loop is over, because erasing inside it would shift the indices
    // and leave f dangling.
    int32_t remove = -1;
    for (size_t i = 0; i < digitize_paths.size(); ++i) {
        const DigitizeFeature& f = digitize_paths[i];
        // Every row uses the same "##vis" and "x" labels; the pushed index makes their IDs
        // distinct.
        ImGui::PushID(int(i));
        // The row is read through a const reference, so the checkbox edits a copy and the change
        // goes through the setter.
        bool visible = f.visible;
        if (ImGui::Checkbox("##vis", &visible)) set_digitize_feature_visible(i, visible);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show in viewport");
        ImGui::SameLine();
        ImGui::Text("%s", f.name.c_str());
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextDisabled("[%s] %zu pt%s%s", f.layer.c_str(), f.pts.size(), f.pts.size() == 1 ? "" : "s",
                            f.closed ? " closed" : "");
        ImGui::SameLine(205.0f);
        if (ImGui::SmallButton("x")) remove = int32_t(i);
        ImGui::PopID();
    }
    if (remove >= 0) delete_digitize_feature(size_t(remove));

    ImGui::Separator();
    ImGui::BeginDisabled(digitize_paths.empty());
    if (ImGui::Button("Export DXF...")) export_digitize_dxf();
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("DXF R12 3D polylines \xE2\x80\x94 opens in AutoCAD,\nCivil 3D, QGIS, Bricscad, etc.\n%s",
                          scene_georeferenced ? "Coordinates are georeferenced."
                                              : "Tip: Geo Align first for real-world coords.");
    ImGui::End();
}
