#include "survey/ui/export_panel.h"

#include <cfloat>
#include <cmath>
#include <ctime>

#include <imgui.h>

#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "import/splat_writers.h"
#include "platform/log.h"
#include "platform/status_message.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "survey/background_map.h"
#include "survey/coord_systems.h"
#include "survey/geotiff.h"
#include "survey/raster_grid.h"
#include "survey/survey.h"
#include "survey/volume.h"

int32_t ortho_pixel_choice = 2;
float ortho_pixel_size = 0.05f;
int32_t index_kind = 0;
bool export_apply_scale = true;

namespace {

const ImVec4 kGrey(0.549f, 0.549f, 0.573f, 1.0f);

// [SECTION] Actions

float point_scale() { return (metres_per_unit != 1.0f && export_apply_scale) ? metres_per_unit : 1.0f; }

std::string local_time_seconds() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

std::string raster_size_estimate() {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    if (splats.empty() || !(ortho_pixel_size > 0.0f)) return "";
    const PointMask& mask = active_point_mask();
    const bool use = mask.size() == splats.size();
    float x0 = FLT_MAX, x1 = -FLT_MAX, y0 = FLT_MAX, y1 = -FLT_MAX;
    for (size_t i = 0; i < splats.size(); ++i) {
        if (use && mask.test(i)) continue;
        x0 = std::min(x0, splats[i].position.x), x1 = std::max(x1, splats[i].position.x);
        y0 = std::min(y0, splats[i].position.y), y1 = std::max(y1, splats[i].position.y);
    }
    if (!(x1 > x0)) return "";
    auto side = [](float extent) {
        return int(std::min<double>(std::ceil(extent / ortho_pixel_size) + 11.0, 8192.0));
    };
    char text[96];
    std::snprintf(text, sizeof text, "~%d x %d px  (capped at 8192)", side(x1 - x0), side(y1 - y0));
    return text;
}

void export_raster(RasterExport kind) {
    static const char* const titles[] = {"Save Orthomosaic GeoTIFF", "Save DSM GeoTIFF", "Save Index Map GeoTIFF"};
    const std::string path = save_geotiff_dialog(titles[int(kind)]);
    if (path.empty()) return;
    const char* failure = kind == RasterExport::orthomosaic ? "Error: could not write orthomosaic"
                          : kind == RasterExport::dsm       ? "Error: could not write DSM"
                                                            : "Error: could not write index map";
    const char* label = kind == RasterExport::orthomosaic ? "Orthomosaic"
                        : kind == RasterExport::dsm       ? "DSM"
                                                          : nullptr;
    const std::string name = label ? std::string(label) : std::string(vegetation_index_name(index_kind)) + " index";
    RasterGrid grid = rasterize_splats_to_grid(scene_splats.splats, active_point_mask(), ortho_pixel_size, 8192);
    if (grid.empty()) {
        post_toast(name + ": no visible splats to rasterize");
        return;
    }
    grid.origin_x = scene_origin.x;
    grid.origin_y = scene_origin.y;
    const int32_t epsg = int32_t(export_epsg_code());
    GeoTiffWrite w;
    if (kind == RasterExport::orthomosaic) {
        composite_background_map(grid);
        w = write_rgb_geotiff(path, grid, epsg);
    } else if (kind == RasterExport::dsm) {
        std::vector<float> heights(grid.heights.size());
        for (size_t i = 0; i < heights.size(); ++i) heights[i] = float(double(grid.heights[i]) + scene_origin.z);
        w = write_dsm_geotiff(path, heights, grid, epsg);
    } else {
        w = write_dsm_geotiff(path, vegetation_index(grid, index_kind), grid, epsg);
    }
    if (!w.ok) {
        log_line("[export] " + path + ": " + w.error);
        post_toast(failure);
        return;
    }
    std::string message = name + ": " + std::to_string(grid.width) + "x" + std::to_string(grid.height) + " px saved";
    if (!w.world_file_ok) {
        log_line("[export] " + w.error);
        message += ", but its world file " + w.world_file + " could not be written";
    }
    post_toast(message);
}

void export_points(bool ply) {
    const std::string path = ply ? save_ply_dialog() : save_pts_dialog();
    if (path.empty()) return;
    const PointMask& mask = active_point_mask();
    const int32_t n = ply ? save_ply_points(path, scene_splats.splats, mask, point_scale(), scene_origin)
                          : save_pts(path, scene_splats.splats, mask, point_scale(), scene_origin);
    if (n < 0) post_toast(ply ? "Error: could not write PLY" : "Error: could not write PTS");
    else post_toast(std::to_string(n) + (ply ? " points exported to PLY" : " points exported to PTS"));
}

void compute_volume_now() {
    const std::string message = compute_volume(ortho_pixel_size);
    if (!message.empty()) post_toast(message);
}

void export_volume_report() {
    const std::string path = save_text_dialog("Save Volume Report");
    if (path.empty()) return;
    const std::string text =
        volume_report_text(last_volume, local_time_seconds(), scan_name, ortho_pixel_size, scene_origin.z, georeferenced);
    std::string error;
    if (!write_volume_report(path, text, error)) {
        log_line("[export] " + error);
        post_toast("Error: could not write volume report");
        return;
    }
    post_toast("Volume report saved");
}

void load_background_map_now() {
    const std::string path = open_image_dialog("Load Background Map (requires companion .tfw)");
    if (path.empty()) return;
    const std::string message = load_background_map(path);
    if (!message.empty()) post_toast(message);
}

// [SECTION] Drawing

namespace {

void draw_volume_section() {
    if (!ImGui::CollapsingHeader("Volume")) return;
    ui_text_colored(kGrey, "Tip: isolate the pile/region with Edit-mode");
    ui_text_colored(kGrey, "crops first \xE2\x80\x94 volume uses visible splats only.");
    refresh_volume_region();
    ImGui::TextUnformatted("Region:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    bool any_region = false;
    const char* preview = volume_region >= 0 ? digitize_paths[size_t(volume_region)].name.c_str() : "All (entire surface)";
    if (begin_styled_combo("##volregion", preview)) {
        if (ImGui::Selectable("All (entire surface)", volume_region < 0)) volume_region = -1;
        for (size_t i = 0; i < digitize_paths.size(); ++i) {
            if (!volume_region_eligible(digitize_paths[i])) continue;
            ImGui::PushID(int(i));
            if (ImGui::Selectable(digitize_paths[i].name.c_str(), volume_region == int32_t(i))) volume_region = int32_t(i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    for (const DigitizeFeature& f : digitize_paths) any_region = any_region || volume_region_eligible(f);
    if (!any_region) ui_text_colored(kGrey, "Close a polygon in Digitize to add regions.");

    bool any_plane = false;
    for (const MeasResult& m : measurements) any_plane = any_plane || m.mode == 7;
    if (volume_base_mode == 3 && volume_region < 0) volume_base_mode = 0;
    if (volume_base_mode == 2 && !any_plane) volume_base_mode = 0;
    ImGui::TextUnformatted("Base plane:");
    ImGui::RadioButton("Lowest surface point", &volume_base_mode, 0);
    ImGui::RadioButton("Entered elevation", &volume_base_mode, 1);
    if (volume_base_mode == 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90.0f * ui_scale);
        const double m = std::max(double(metres_per_unit), 1e-6);
        double shown = double(volume_base_z) * m + scene_origin.z;
        if (ImGui::InputDouble("Z##volbase", &shown, 0.0, 0.0, "%.3f")) volume_base_z = float((shown - scene_origin.z) / m);
    }
    ImGui::BeginDisabled(volume_region < 0);
    ImGui::RadioButton("Rim plane (fit region outline)", &volume_base_mode, 3);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Best-fit plane through the selected polygon's\nvertices \xE2\x80\x94 draw around a pit rim and the\n"
                          "volume below = backfill needed.");
    ImGui::BeginDisabled(!any_plane);
    ImGui::RadioButton("Fitted plane (Measure > Plane)", &volume_base_mode, 2);
    ImGui::EndDisabled();
    if (volume_base_mode == 2 && any_plane) {
        ImGui::SetNextItemWidth(150.0f * ui_scale);
        const char* plane_preview = volume_plane_usable() ? measurements[size_t(volume_plane_ref)].label.c_str()
                                                          : "select plane...";
        if (begin_styled_combo("##volplane", plane_preview)) {
            for (size_t i = 0; i < measurements.size(); ++i) {
                if (measurements[i].mode != 7) continue;
                char item[256];
                std::snprintf(item, sizeof item, "Plane %d  %s##%zu", int(i + 1), measurements[i].label.c_str(), i);
                if (ImGui::Selectable(item, volume_plane_ref == int32_t(i))) volume_plane_ref = int32_t(i);
            }
            ImGui::EndCombo();
        }
    }
    ImGui::BeginDisabled(volume_base_mode == 2 && !volume_plane_usable());
    if (ImGui::Button("Compute Volume")) compute_volume_now();
    ImGui::EndDisabled();
    if (!last_volume.result.valid) return;
    ImGui::Separator();
    const std::vector<std::string> lines = volume_display_lines(last_volume, scene_origin.z, georeferenced);
    for (const std::string& line : lines) {
        if (line.starts_with("Uncalibrated")) ui_text_colored(kGrey, "%s", line.c_str());
        else ImGui::TextUnformatted(line.c_str());
    }
    if (ImGui::SmallButton("Export Volume Report...")) export_volume_report();
}

void draw_point_section() {
    if (!ImGui::CollapsingHeader("Point Cloud")) return;
    ui_text_colored(kGrey, "Autodesk-readable exports (ReCap, Civil 3D).");
    if (metres_per_unit != 1.0f) {
        ImGui::Checkbox("Apply calibration scale", &export_apply_scale);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Multiply coordinates by %.4f so the\nexported cloud is in metres.", double(metres_per_unit));
    }
    if (ImGui::Button("Export PTS...")) export_points(false);
    ImGui::SameLine();
    if (ImGui::Button("Export PLY (RGB)...")) export_points(true);
    ui_text_colored(kGrey, "x y z + RGB only; splat data is dropped.");
}

void draw_background_rows() {
    ImGui::Separator();
    if (ImGui::SmallButton("Load Background Map...")) load_background_map_now();
    if (!background_map.enabled) {
        ui_text_colored(kGrey, "(Requires companion .tfw world file)");
        return;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Clear##bgmap")) clear_background_map();
    if (!background_map.enabled) return;
    ui_text_colored(kGrey, "%s  (%d x %d px, %.3f m/px)", background_map.display_name.c_str(), background_map.width,
                    background_map.height, double(background_map.pixel_size));
    ui_text_colored(kGrey, "Background composited under cloud on export.");
}

}  // namespace

void draw_export_panel(int, int) {
    if (!export_tool_open) return;
    advanced_panel_header(330.0f);
    if (scene_splats.splats.empty()) {
        ui_text_colored(kGrey, "Load a cloud to export rasters,");
        ui_text_colored(kGrey, "volumes, point clouds or meshes.");
        ImGui::End();
        return;
    }
    if (georeferenced) ui_text_colored(ImVec4(0.30f, 1.0f, 0.55f, 1.0f), "Georef: Geo Align applied");
    else
        ui_text_colored(ui_theme == 0 ? kGrey : ImVec4(0.545f, 0.565f, 0.592f, 1.0f),
                        "No georef \xE2\x80\x94 apply Geo Align for GIS output");
    ImGui::Separator();

    ImGui::TextUnformatted("Pixel size:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f * ui_scale);
    static const char* const choices[] = {"1 cm", "2 cm", "5 cm", "10 cm", "20 cm", "Custom"};
    static const float sizes[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f};
    if (styled_combo("##xres", &ortho_pixel_choice, choices, 6) && ortho_pixel_choice < 5)
        ortho_pixel_size = sizes[ortho_pixel_choice];
    if (ortho_pixel_choice == 5) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70.0f * ui_scale);
        ImGui::InputFloat("m/px##cust", &ortho_pixel_size, 0.0f, 0.0f, "%.4f");
        ortho_pixel_size = std::max(ortho_pixel_size, 0.001f);
    }
    const std::string estimate = raster_size_estimate();
    if (!estimate.empty()) ui_text_colored(kGrey, "%s", estimate.c_str());

    ImGui::Separator();
    if (ImGui::Button("Export Orthomosaic...")) export_raster(RasterExport::orthomosaic);
    ImGui::SameLine();
    if (ImGui::Button("Export DSM...")) export_raster(RasterExport::dsm);
    ImGui::Separator();
    ImGui::TextUnformatted("Index:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0f * ui_scale);
    static const char* const kinds[] = {"VARI", "ExG", "RCC"};
    styled_combo("##fidx", &index_kind, kinds, 3);
    ImGui::SameLine();
    if (ImGui::Button("Export Index Map...")) export_raster(RasterExport::index_map);
    ui_text_colored(kGrey, "VARI=(G-R)/(G+R-B)  ExG=2G-R-B  RCC=R/(R+G+B)");
    const uint32_t epsg = export_epsg_code();
    if (epsg < 1) ui_text_colored(kGrey, "Geo-align to embed CRS in exports.");
    else ui_text_colored(ImVec4(0.4f, 1.0f, 0.5f, 1.0f), "CRS: EPSG:%d will be embedded.", int(epsg));

    ImGui::Separator();
    draw_volume_section();
    draw_point_section();
    draw_background_rows();
    ImGui::End();
}
