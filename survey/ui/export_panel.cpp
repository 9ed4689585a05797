/*
 * Draws the export panel and carries out its exports: GeoTIFF rasters, point files, volume reports
 * and textured FBX meshes. The draw functions edit shared settings and call an export action when
 * a button is pressed. Raster, point, mesh and volume work goes through run_watched, whose body
 * fills locals captured by reference while a second callback turns atomic counters into progress.
 * Those locals are read once run_watched returns, and the outcome is posted as a toast. File
 * exports ask for the path first, and an empty path ends the action with nothing written.
 */
#include "survey/ui/export_panel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <GLFW/glfw3.h>

#include <imgui.h>

#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "import/splat_writers.h"
#include "platform/log.h"
#include "platform/status_message.h"
#include "platform/local_time.h"
#include "platform/work_progress.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "scene/bounds.h"
#include "survey/background_map.h"
#include "survey/fbx_writer.h"
#include "survey/surface_mesh.h"
#include "survey/texture_bake.h"
#include "survey/coord_systems.h"
#include "survey/geotiff.h"
#include "survey/raster_grid.h"
#include "survey/survey.h"
#include "survey/volume.h"

// Index into the pixel size combo of draw_export_panel. Its default of 2 is "5 cm", which has to
// agree with the 0.05 default of ortho_pixel_size, because the size is copied from the table only
// when the combo changes.
int32_t ortho_pixel_choice = 2;
float ortho_pixel_size = 0.05f;
// Follows the order of the index combo: 0 VARI, 1 ExG, 2 RCC. The same number goes to
// vegetation_index and vegetation_index_name, so the three have to keep one order.
int32_t index_kind = 0;
// Shared by the point and mesh sections, so ticking it in one changes both. With metres_per_unit
// at 0.5, point_scale gives 0.5 when this is on and 1 when it is off.
bool export_apply_scale = true;
// Measured after scaling: mesh_grid_estimate multiplies the bounds by point_scale before dividing
// them by this size, so turning the calibration scale on or off changes the voxel count.
float mesh_voxel_size = 0.05f;
float mesh_iso_threshold = 0.35f;
// A power-of-two step, not a pixel count: export_mesh_now computes 1024 << choice, so 0, 1 and 2
// give 1024, 2048 and 4096, matching the labels in the mesh section's combo.
int32_t mesh_texture_choice = 1;
int32_t mesh_min_island = 200;
bool mesh_limit_to_crop = true;

namespace {

const ImVec4 kGrey(0.549f, 0.549f, 0.573f, 1.0f);

// [SECTION] Actions

float point_scale() { return (metres_per_unit != 1.0f && export_apply_scale) ? metres_per_unit : 1.0f; }

std::string local_time_seconds() {
    return local_time_text("%Y-%m-%d %H:%M:%S");
}

}  // namespace

// Predicts the raster's pixel size from the x and y extent of the unmasked splats. Returns an
// empty string when there is nothing to estimate, which the panel takes as "show no line". It
// walks all the splats each time the panel is drawn with a cloud loaded, so work added to the loop
// is paid per frame.
std::string raster_size_estimate() {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    // Written as a negated comparison so that a NaN pixel size is turned away along with zero and
    // negative ones before it is used as a divisor.
    if (splats.empty() || !(ortho_pixel_size > 0.0f)) return "";
    const PointMask& mask = active_point_mask();
    // The mask counts only when it has one entry per splat. With any other size its indices would
    // not line up with the splats, so all of them are treated as visible.
    const bool use = mask.size() == splats.size();
    float x0 = FLT_MAX, x1 = -FLT_MAX, y0 = FLT_MAX, y1 = -FLT_MAX;
    for (size_t i = 0; i < splats.size(); ++i) {
        if (use && mask.test(i)) continue;
        x0 = std::min(x0, splats[i].position.x), x1 = std::max(x1, splats[i].position.x);
        y0 = std::min(y0, splats[i].position.y), y1 = std::max(y1, splats[i].position.y);
    }
    // With no visible splat the limits keep their inverted starting values, x1 below x0, and this
    // test catches that as well as an extent of zero width.
    if (!(x1 > x0)) return "";
    auto side = [](float extent) {
        // An extent of 10 at a pixel size of 0.05 gives 200 + 11 = 211 pixels. The cap is applied
        // in double, before the conversion, so a huge extent over a tiny pixel cannot overflow the
        // int. 8192 matches the limit export_raster passes to the rasterizer.
        return int(std::min<double>(std::ceil(extent / ortho_pixel_size) + 11.0, 8192.0));
    };
    char text[96];
    std::snprintf(text, sizeof text, "~%d x %d px  (capped at 8192)", side(x1 - x0), side(y1 - y0));
    return text;
}

// Rasterizes the visible splats once and then branches on the kind for what is written. An empty
// grid and a failed write are told apart afterwards: the first leaves the grid empty, the second
// leaves w.ok false.
void export_raster(RasterExport kind) {
    // Indexed by the enumerator's value, so the order here has to follow that of RasterExport.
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
    // The raster and its file are made on a thread of their own while this
    // one reports their progress: the raster is the larger part of it.
    const int32_t epsg = int32_t(export_epsg_code());
    // Written on the worker and read by the progress callback on the calling thread, hence atomic.
    // The grid and the write result are plain objects and may be touched here only after
    // run_watched has returned.
    std::atomic<float> rastered{0.0f};
    std::atomic<bool> made{false};
    RasterGrid grid;
    GeoTiffWrite w;
    run_watched("[export]", "Exporting " + std::filesystem::u8path(path).filename().string(), 100, "%", glfwGetTime,
                [&] {
                    grid = rasterize_splats_to_grid(scene_splats.splats, active_point_mask(), ortho_pixel_size, 8192,
                                                    nullptr, 0, &rastered);
                    if (grid.empty()) return;
                    // The splat positions are relative to the scene origin, so the grid takes on
                    // its x and y before any writer sees it.
                    grid.origin_x = scene_origin.x;
                    grid.origin_y = scene_origin.y;
                    if (kind == RasterExport::orthomosaic) {
                        // Has to come before the write, since it changes the colours of the grid
                        // that is about to be saved.
                        composite_background_map(grid);
                        w = write_rgb_geotiff(path, grid, epsg);
                    } else if (kind == RasterExport::dsm) {
                        // Absolute elevations go into a separate array, leaving the grid's own
                        // heights relative to the scene origin. The sum is made in double and
                        // rounded to float once: a height of 2.5 over an origin of 120 is stored
                        // as 122.5.
                        std::vector<float> heights(grid.heights.size());
                        for (size_t i = 0; i < heights.size(); ++i)
                            heights[i] = float(double(grid.heights[i]) + scene_origin.z);
                        w = write_dsm_geotiff(path, heights, grid, epsg);
                    } else {
                        // Index values take the same writer as elevations, but without the
                        // origin's z, which has no meaning for them.
                        w = write_dsm_geotiff(path, vegetation_index(grid, index_kind), grid, epsg);
                    }
                    // Reached after a failed write too, so it means that the work has ended, not
                    // that it succeeded. Until then rasterizing accounts for at most 60 percent:
                    // half rastered shows 30, and the bar holds at 60 while the file is written.
                    made = true;
                },
                [&] { return made ? uint64_t(100) : uint64_t(60.0f * rastered.load()); });
    // Tested before w.ok, because an empty grid returns before any writer runs and w would then
    // say nothing about the cause.
    if (grid.empty()) {
        post_toast(name + ": no visible splats to rasterize");
        return;
    }
    if (!w.ok) {
        log_line("[export] " + path + ": " + w.error);
        post_toast(failure);
        return;
    }
    std::string message = name + ": " + std::to_string(grid.width) + "x" + std::to_string(grid.height) + " px saved";
    // A missing world file does not undo the export: the GeoTIFF itself was saved, so the message
    // still reports success and names the file that could not be written.
    if (!w.world_file_ok) {
        log_line("[export] " + w.error);
        message += ", but its world file " + w.world_file + " could not be written";
    }
    post_toast(message);
}

// Writes the visible splats as PLY or PTS, scaled by point_scale. Both writers return the number
// of points written, or a negative number on failure.
void export_points(bool ply) {
    const std::string path = ply ? save_ply_dialog() : save_pts_dialog();
    if (path.empty()) return;
    const PointMask& mask = active_point_mask();
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    const bool use_mask = mask.size() == splats.size();
    // Only the total for the progress display; the writer gets the mask and does its own skipping.
    // Each masked splat subtracts 1, so 1000 splats with 150 masked give 850.
    size_t kept = splats.size();
    if (use_mask)
        for (size_t i = 0; i < splats.size(); ++i) kept -= mask.test(i);
    // Written on a thread of its own while this one reports the points made.
    std::atomic<uint64_t> made{0};
    // Starts out as a failure, so success is reported only if a writer has returned a count.
    int32_t n = -1;
    run_watched("[export]", "Exporting " + std::filesystem::u8path(path).filename().string(), kept, "points",
                glfwGetTime,
                [&] {
                    n = ply ? save_ply_points(path, splats, mask, point_scale(), scene_origin, &made)
                            : save_pts(path, splats, mask, point_scale(), scene_origin, &made);
                },
                [&] { return made.load(); });
    if (n < 0) post_toast(ply ? "Error: could not write PLY" : "Error: could not write PTS");
    else post_toast(std::to_string(n) + (ply ? " points exported to PLY" : " points exported to PTS"));
}

void compute_volume_now() {
    // Rasterised on a thread of its own while this one reports how far.
    std::atomic<float> rastered{0.0f};
    std::string message;
    // compute_volume leaves its figures in shared state, which the volume section reads back
    // through last_volume. What comes back here is just a message, and an empty one means there is
    // nothing to announce.
    run_watched("[volume]", "Computing the volume", 100, "%", glfwGetTime,
                [&] { message = compute_volume(ortho_pixel_size, &rastered); },
                [&] { return uint64_t(100.0f * rastered.load()); });
    if (!message.empty()) post_toast(message);
}

// Reports the last computed volume and does not compute it again. Its button is drawn only while
// last_volume.result.valid holds, and a new caller should check the same.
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

// Describes the voxel grid a mesh export would use and sets coarsened when the voxels had to grow
// to fit the budget. Returns an empty string when no grid can be estimated.
std::string mesh_grid_estimate(bool& coarsened) {
    // Set before the early return, so the caller can rely on the flag even when the text is empty.
    coarsened = false;
    const float s = point_scale();
    int32_t n[3];
    float v = 0.0f;
    // The budget of 96 million voxels has to equal params.max_voxels in export_mesh_now, or the
    // line shown would differ from the grid that is built.
    if (!estimate_mesh_grid(scene_bounds_cache.min * s, scene_bounds_cache.max * s, mesh_voxel_size, 96'000'000, n, &v))
        return "";
    // In millions, multiplied in double because the product of three int32 sides can pass the int
    // range. A grid of 400 x 300 x 100 gives 12.0.
    const double count = double(n[0]) * double(n[1]) * double(n[2]) / 1e6;
    char text[160];
    // The 1 percent margin keeps rounding from passing for coarsening: at a requested 0.05, only a
    // voxel above 0.0505 counts.
    coarsened = v > mesh_voxel_size * 1.01f;
    if (coarsened)
        std::snprintf(text, sizeof text, "Est. grid: %dx%dx%d (~%.0fM voxels, coarsened to %.3f)", n[0], n[1], n[2],
                      count, double(v));
    else
        std::snprintf(text, sizeof text, "Est. grid: %dx%dx%d (~%.1fM voxels)", n[0], n[1], n[2], count);
    return text;
}

// Swaps the extension for a suffix, so "site.fbx" gives "site_diffuse.png". A path without a dot
// just gets the suffix added.
std::string fbx_texture_path(const std::string& fbx_path) {
    const size_t dot = fbx_path.rfind('.');
    return (dot == std::string::npos ? fbx_path : fbx_path.substr(0, dot)) + "_diffuse.png";
}

// Builds the surface, bakes its texture, writes the FBX and then puts both files in place. Each
// step needs the result of the one before, and outcome records how far the worker got so that the
// matching message can be shown afterwards.
void export_mesh_now() {
    const std::string path = save_fbx_dialog();
    if (path.empty()) return;
    // The full path is where the PNG is written, while the FBX stores only the bare name. The pair
    // can therefore be moved to another folder as long as the two stay together. Both slash kinds
    // are accepted as separators.
    const std::string texture = fbx_texture_path(path);
    const size_t slash = texture.find_last_of("/\\");
    const std::string texture_name = slash == std::string::npos ? texture : texture.substr(slash + 1);
    SplatCropBox box;
    const bool use_crop = crop_box_on && mesh_limit_to_crop;
    if (use_crop) {
        box.enabled = 1;
        box.centre = crop_box_center;
        // Keeps each side above zero, so a box flattened along an axis still has a size there.
        box.size = glm::max(crop_box_size, glm::vec3(1e-6f));
        const glm::mat3 r = crop_box_rotation();
        // glm matrices are indexed by column, so axis k of the box is column k of the rotation.
        for (int k = 0; k < 3; ++k) box.axes[k] = r[k];
    }
    SurfaceMeshParams params;
    params.voxel_size = mesh_voxel_size;
    params.iso_threshold = mesh_iso_threshold;
    params.min_island_tris = mesh_min_island;
    params.max_voxels = 96'000'000;
    const int32_t texture_size = 1024 << mesh_texture_choice;
    const float s = point_scale();
    const PointMask& mask = active_point_mask();
    // Starts as the requested size and is handed to build_surface_mesh by address. The bake then
    // gets whatever value it holds after that, not the setting, so that both work at the same
    // voxel size.
    float voxel = mesh_voxel_size;
    // The surface, its texture and the FBX are made on a thread of their
    // own while this one reports their progress: the surface is the first
    // half of it, the texture most of the rest.
    enum class Outcome { no_surface, bake_failed, fbx_failed, staged };
    // Starts as the first way to fail, so the early return on an empty mesh needs no assignment.
    // It is moved on to bake_failed before the bake for the same reason.
    Outcome outcome = Outcome::no_surface;
    std::atomic<float> surface_part{0.0f}, texture_part{0.0f};
    std::atomic<bool> made{false};  // the body got to its end
    // Declared out here because the worker only stages the files; they have to outlive the body to
    // be committed below.
    ReplacingFile png_file, fbx_file;
    TexturedMesh textured;
    std::string error;
    run_watched("[mesh]", "Exporting " + std::filesystem::u8path(path).filename().string(), 100, "%", glfwGetTime,
                [&] {
                    SurfaceMesh mesh = build_surface_mesh(scene_splats.splats, mask, params,
                                                          use_crop ? &box : nullptr, s, &voxel, &surface_part);
                    if (mesh.empty()) return;
                    // Both files are staged first and committed together, the
                    // FBX (which names the texture) last, so a failure leaves
                    // neither of the pair.
                    outcome = Outcome::bake_failed;
                    // Takes the mesh over by move, so it must not be used after this call. The
                    // result needed later is in textured.
                    if (!bake_mesh_texture(std::move(mesh), scene_splats.splats, mask, use_crop ? &box : nullptr, s,
                                           voxel, texture_size, texture, textured, &error, &texture_part, &png_file))
                        return;
                    const double origin[3] = {scene_origin.x, scene_origin.y, scene_origin.z};
                    outcome = write_fbx(path, textured, texture_name, origin, &fbx_file) ? Outcome::staged
                                                                                          : Outcome::fbx_failed;
                    made = true;
                },
                [&] {
                    if (made) return uint64_t(100);
                    // A finished surface with the texture half done gives 50 + 22.5, shown as 72.
                    // The two parts stop at 95, which leaves the last 5 for writing the FBX.
                    return uint64_t(50.0f * surface_part.load() + 45.0f * texture_part.load());
                });
    if (outcome == Outcome::no_surface) {
        post_toast("No surface found - adjust iso/voxel or check crop");
        return;
    }
    if (outcome == Outcome::bake_failed) {
        post_toast("Mesh export failed: " + error);
        return;
    }
    if (outcome == Outcome::fbx_failed) {
        post_toast("Error: could not write FBX");
        return;
    }
    std::string commit_error;
    // If the PNG cannot be put in place, the return here comes before the FBX is committed, so no
    // FBX appears that points to a missing texture.
    if (!commit_replacing_file(png_file, commit_error)) {
        log_line("[export] " + commit_error);
        post_toast("Mesh export failed: could not write texture PNG");
        return;
    }
    if (!commit_replacing_file(fbx_file, commit_error)) {
        log_line("[export] " + commit_error);
        // The PNG has already been committed at this point, so it has to be removed by hand to
        // avoid leaving it without its FBX.
        std::remove(texture.c_str());
        post_toast("Error: could not write FBX");
        return;
    }
    char text[192];
    // Three indices make a triangle, so 36000 indices are reported as 12000 tris.
    std::snprintf(text, sizeof text, "Mesh exported: %d tris + %dpx texture", int(textured.indices.size() / 3),
                  textured.texture_size);
    std::string message = text;
    // The texture can come back larger than asked for, and the message then says why. The tight
    // spacing between charts is mentioned only when the texture did not grow.
    if (textured.texture_size > texture_size) {
        std::snprintf(text, sizeof text, " (grown from %d px to hold its %d charts)", texture_size,
                      textured.chart_count);
        message += text;
    } else if (textured.padding < 4) {
        std::snprintf(text, sizeof text, " (%d charts: %d px between them)", textured.chart_count, textured.padding);
        message += text;
    }
    post_toast(message);
}

// [SECTION] Drawing

namespace {

void draw_volume_section() {
    if (!ImGui::CollapsingHeader("Volume")) return;
    ui_text_colored(kGrey, "Tip: isolate the pile/region with Edit-mode");
    ui_text_colored(kGrey, "crops first \xE2\x80\x94 volume uses visible splats only.");
    // Runs before volume_region is used as an index below, so that the preview does not look up a
    // polygon by an outdated selection.
    refresh_volume_region();
    ImGui::TextUnformatted("Region:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170.0f * ui_scale);
    bool any_region = false;
    // A region of -1 stands for the entire surface; any other value is an index into
    // digitize_paths.
    const char* preview = volume_region >= 0 ? digitize_paths[size_t(volume_region)].name.c_str() : "All (entire surface)";
    if (begin_styled_combo("##volregion", preview)) {
        if (ImGui::Selectable("All (entire surface)", volume_region < 0)) volume_region = -1;
        for (size_t i = 0; i < digitize_paths.size(); ++i) {
            if (!volume_region_eligible(digitize_paths[i])) continue;
            // Polygons may share a name, and ImGui derives an item's identity from its label, so
            // the index is pushed to keep the entries apart. It is the index in digitize_paths,
            // not the position among the eligible ones shown.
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
    // Falls back to the lowest point when the chosen base has lost what it depends on: mode 3
    // needs a selected region, mode 2 at least one plane measurement. Without this a disabled
    // radio button could stay selected.
    if (volume_base_mode == 3 && volume_region < 0) volume_base_mode = 0;
    if (volume_base_mode == 2 && !any_plane) volume_base_mode = 0;
    ImGui::TextUnformatted("Base plane:");
    // The numbers are the values of volume_base_mode and do not follow the order on screen: rim
    // plane is 3 and is drawn before fitted plane, which is 2.
    ImGui::RadioButton("Lowest surface point", &volume_base_mode, 0);
    ImGui::RadioButton("Entered elevation", &volume_base_mode, 1);
    if (volume_base_mode == 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90.0f * ui_scale);
        // The field shows an elevation in metres, while volume_base_z stays in scene units
        // relative to the origin. With 0.5 metres per unit and an origin z of 100, a base of 4
        // shows as 102, and typing 103 stores (103 - 100) / 0.5 = 6. The lower limit keeps that
        // division from dividing by zero.
        const double m = std::max(double(metres_per_unit), 1e-6);
        double shown = double(volume_base_z) * m + scene_origin.z;
        if (ImGui::InputDouble("Z##volbase", &shown, 0.0, 0.0, "%.3f")) volume_base_z = float((shown - scene_origin.z) / m);
    }
    ImGui::BeginDisabled(volume_region < 0);
    ImGui::RadioButton("Rim plane (fit region outline)", &volume_base_mode, 3);
    ImGui::EndDisabled();
    // ImGui does not report hovering over a disabled item by default, and the explanation is most
    // useful while the option is still greyed out.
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
                // The number counts all measurements from 1, not just planes, so the planes listed
                // may read 2 and 5. ImGui hides what follows "##" but uses it for identity, which
                // keeps equal labels apart.
                std::snprintf(item, sizeof item, "Plane %d  %s##%zu", int(i + 1), measurements[i].label.c_str(), i);
                if (ImGui::Selectable(item, volume_plane_ref == int32_t(i))) volume_plane_ref = int32_t(i);
            }
            ImGui::EndCombo();
        }
    }
    // Having a plane measurement is not enough for mode 2; one must also be selected and usable
    // before computing.
    ImGui::BeginDisabled(volume_base_mode == 2 && !volume_plane_usable());
    if (ImGui::Button("Compute Volume")) compute_volume_now();
    ImGui::EndDisabled();
    if (!last_volume.result.valid) return;
    ImGui::Separator();
    const std::vector<std::string> lines = volume_display_lines(last_volume, scene_origin.z, georeferenced);
    for (const std::string& line : lines) {
        // Depends on the wording produced by volume_display_lines: if that line starts
        // differently, it loses its grey colour and is drawn as plain text.
        if (line.starts_with("Uncalibrated")) ui_text_colored(kGrey, "%s", line.c_str());
        else ImGui::TextUnformatted(line.c_str());
    }
    if (ImGui::SmallButton("Export Volume Report...")) export_volume_report();
}

void draw_point_section() {
    if (!ImGui::CollapsingHeader("Point Cloud")) return;
    ui_text_colored(kGrey, "Autodesk-readable exports (ReCap, Civil 3D).");
    // At exactly 1 the scale has no effect, so the choice is hidden; point_scale returns 1 in that
    // case whatever the checkbox holds.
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

void draw_mesh_section() {
    if (!ImGui::CollapsingHeader("Mesh (FBX)")) return;
    ui_text_colored(kGrey, "Reconstructs a textured surface mesh from the splats.");
    const float width = 140.0f * ui_scale;
    ImGui::SetNextItemWidth(width);
    ImGui::DragFloat("Voxel size##mesh", &mesh_voxel_size, 0.002f, 0.005f, 0.5f, "%.3f", ImGuiSliderFlags_Logarithmic);
    // The drag's limits do not bind a value typed in with Ctrl+click, so the range is enforced
    // again before the estimate and the export use it.
    mesh_voxel_size = std::clamp(mesh_voxel_size, 0.005f, 0.5f);
    ImGui::SetNextItemWidth(width);
    ImGui::SliderFloat("Iso threshold##mesh", &mesh_iso_threshold, 0.05f, 1.5f, "%.2f");
    ImGui::SetNextItemWidth(width);
    static const char* const sizes[] = {"1024", "2048", "4096"};
    styled_combo("Texture size##mesh", &mesh_texture_choice, sizes, 3);
    ImGui::SetNextItemWidth(width);
    ImGui::InputInt("Min island (tris)##mesh", &mesh_min_island, 50, 200);
    // Brings negative entries to 0.
    if (mesh_min_island < 1) mesh_min_island = 0;
    if (metres_per_unit != 1.0f) ImGui::Checkbox("Apply calibration scale##mesh", &export_apply_scale);
    if (crop_box_on) ImGui::Checkbox("Limit to crop box##mesh", &mesh_limit_to_crop);
    bool coarsened = false;
    const std::string estimate = mesh_grid_estimate(coarsened);
    if (!estimate.empty()) {
        // Wrapped: a coarsened grid's line is wider than the panel.
        ImGui::PushTextWrapPos(0.0f);
        if (coarsened) ui_text_colored(ImVec4(1.0f, 0.6f, 0.2f, 1.0f), "%s", estimate.c_str());
        else ui_text_colored(kGrey, "%s", estimate.c_str());
        ImGui::PopTextWrapPos();
    }
    if (ImGui::Button("Export FBX...")) export_mesh_now();
    ui_text_colored(kGrey, "Writes .fbx + sidecar _diffuse.png (keep together).");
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
    // Checked a second time because the Clear button just above may have switched the map off in
    // this same frame, and its details should then not be drawn.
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
        // The window opened by the panel header has to be closed on this early exit as well as at
        // the end of the function, since ImGui needs a matching End for each Begin.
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
    // The table has five sizes for six choices, so the test against 5 keeps "Custom" from reading
    // past its end. Choosing "Custom" keeps the previous size as the starting value to edit.
    if (styled_combo("##xres", &ortho_pixel_choice, choices, 6) && ortho_pixel_choice < 5)
        ortho_pixel_size = sizes[ortho_pixel_choice];
    if (ortho_pixel_choice == 5) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70.0f * ui_scale);
        ImGui::InputFloat("m/px##cust", &ortho_pixel_size, 0.0f, 0.0f, "%.4f");
        // Typed values may be zero or negative; the lower limit applies before the estimate and
        // the exports divide by the size.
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
    // The code is unsigned, so this is true only for 0, which stands for having no CRS to embed.
    if (epsg < 1) ui_text_colored(kGrey, "Geo-align to embed CRS in exports.");
    else ui_text_colored(ImVec4(0.4f, 1.0f, 0.5f, 1.0f), "CRS: EPSG:%d will be embedded.", int(epsg));

    ImGui::Separator();
    draw_volume_section();
    draw_point_section();
    draw_mesh_section();
    draw_background_rows();
    ImGui::End();
}
