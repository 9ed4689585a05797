/*
 * Turns a height raster of the splat surface into cut and fill volumes against a base plane, and
 * words the result for display and for a written report. compute_volume drives it: it reads the
 * selected region and base mode from the globals, rasterizes the visible splats, picks the base
 * and integrates cell by cell. The outcome is kept in last_volume in model units. The display and
 * report functions take such a record and scale it to metres, so compute_volume has to succeed
 * before they have anything to show.
 */
#include "survey/volume.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/replace_file.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"

// Index into digitize_paths; negative means the whole surface is measured.
int32_t volume_region = -1;
int32_t volume_base_mode = 0;
// Read only in mode 1. It is in model units, because it is compared with grid heights before any
// scaling to metres.
float volume_base_z = 0.0f;
LastVolume last_volume;

// Sums height above the plane times cell area over the cells that have a height and are not masked
// out. Heights are measured vertically, not along the normal, so a tilted base still gives true
// volumes. Valid is set only at the very end, so each early return hands back a blank result.
VolumeResult compute_cut_fill_volume(const RasterGrid& grid, const glm::vec3& point, const glm::vec3& normal,
                                     const std::vector<uint8_t>* mask) {
    VolumeResult r;
    // The plane is solved for z by dividing by normal.z, so a vertical or nearly vertical plane
    // has no usable base height.
    if (grid.width <= 0 || grid.height <= 0 || grid.heights.empty() || std::fabs(normal.z) < 1e-6f) return r;
    const size_t cells = size_t(grid.width) * size_t(grid.height);
    if (mask && mask->size() != cells) return r;
    if (grid.heights.size() != cells) return r;
    const float d = glm::dot(normal, point);
    const float a = grid.pixel_size * grid.pixel_size;
    // Double sums keep small cells from being lost against a large running total.
    double cut = 0.0, fill = 0.0;
    float zmin = FLT_MAX, zmax = -FLT_MAX;
    for (int32_t row = 0; row < grid.height; ++row) {
        for (int32_t col = 0; col < grid.width; ++col) {
            const size_t i = size_t(row) * size_t(grid.width) + size_t(col);
            if (mask && (*mask)[i] == 0) continue;
            const float h = grid.heights[i];
            // NaN marks a cell without a height. Let through, it would fail the dh > 0 test, count
            // as fill and turn the fill sum into NaN.
            if (std::isnan(h)) continue;
            zmin = std::min(zmin, h), zmax = std::max(zmax, h);
            const float x = float(col) * grid.pixel_size + grid.min_x;
            // Row 0 lies at max_y and y falls as rows go up, while x rises with the column.
            const float y = grid.max_y - float(row) * grid.pixel_size;
            // From dot(normal, p) = d. A level base at 10 gives zb = 10 everywhere; a surface at
            // 12.5 with 0.5 unit cells then adds 2.5 * 0.25 = 0.625 to the cut.
            const float zb = (d - normal.x * x - normal.y * y) / normal.z;
            const float dh = h - zb;
            const double dv = double(dh) * double(a);
            // A cell exactly on the base counts as fill with zero volume, so the lowest cell in
            // mode 0 is a fill cell.
            if (dh > 0.0f) cut += dv, ++r.cut_cells;
            else fill -= dv, ++r.fill_cells;
        }
    }
    // Without a counted cell zmin and zmax still hold their FLT_MAX starting values, which must
    // not reach the caller.
    if (r.cut_cells + r.fill_cells == 0) return VolumeResult{};
    r.cut_volume = float(cut);
    r.fill_volume = float(fill);
    r.cut_area = float(r.cut_cells) * a;
    r.fill_area = float(r.fill_cells) * a;
    // Averaged over the cut cells only: two cells 1 and 3 above the base with area 0.25 give 1.0 /
    // (2 * 0.25) = 2.
    r.mean_height_above = r.cut_cells > 0 ? float(cut / (double(r.cut_cells) * double(a))) : 0.0f;
    r.surface_min_z = zmin, r.surface_max_z = zmax;
    r.valid = true;
    return r;
}

VolumeResult cut_fill_against_level(const RasterGrid& grid, float z, const std::vector<uint8_t>* mask) {
    return compute_cut_fill_volume(grid, glm::vec3(0.0f, 0.0f, z), glm::vec3(0.0f, 0.0f, 1.0f), mask);
}

// Newell's method: summing over the closed outline's edges gives a normal whose length is twice
// the enclosed area, and it tolerates points that are not quite coplanar. The outputs are written
// only on success.
bool fit_rim_plane(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal) {
    if (points.size() < 3) return false;
    glm::vec3 n(0.0f), sum(0.0f);
    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const glm::vec3 &pi = points[i], &pj = points[j];
        n.x += (pj.y - pi.y) * (pj.z + pi.z);
        n.y += (pj.z - pi.z) * (pj.x + pi.x);
        n.z += (pj.x - pi.x) * (pj.y + pi.y);
        sum += pi;
    }
    const float len = glm::length(n);
    // Collinear points enclose no area and leave a length near zero. The negated test also rejects
    // NaN.
    if (!(len >= 1e-9f)) return false;
    n /= len;
    // The outline may run either way round; the normal is made to point up regardless.
    if (n.z < 0.0f) n = -n;
    if (n.z < 1e-6f) return false;
    centroid = sum / float(points.size());
    normal = n;
    return true;
}

// Shoelace sum over the outline seen from above, so z is ignored and the winding does not matter.
// A 4 x 3 rectangle sums to 24 and gives 12.
double polygon_area_xy(const std::vector<glm::vec3>& points) {
    double twice = 0.0;
    for (size_t i = 0, j = points.empty() ? 0 : points.size() - 1; i < points.size(); j = i++)
        twice += double(points[j].x) * double(points[i].y) - double(points[j].y) * double(points[i].x);
    return std::fabs(twice) / 2.0;
}

bool volume_region_eligible(const DigitizeFeature& f) { return f.closed && f.pts.size() >= 3; }

// Drops the selection once its index is past the list or its feature is no longer a closed outline
// of three points or more.
void refresh_volume_region() {
    if (volume_region < 0) return;
    if (size_t(volume_region) >= digitize_paths.size() || !volume_region_eligible(digitize_paths[size_t(volume_region)]))
        volume_region = -1;
}

bool volume_plane_usable() {
    return volume_plane_ref >= 0 && size_t(volume_plane_ref) < measurements.size() &&
           measurements[size_t(volume_plane_ref)].mode == 7;
}

const char* volume_base_mode_text(int32_t mode) {
    switch (mode) {
        case 0: return "lowest surface point";
        case 1: return "entered elevation";
        case 2: return "fitted plane measurement";
        case 3: return "rim plane (region outline fit)";
        default: return "";
    }
}

// Returns an empty string on success, otherwise the message to show. The region pointer is used
// again after rasterizing, so digitize_paths must not change during the call.
std::string compute_volume(float pixel_size, std::atomic<float>* progress) {
    refresh_volume_region();
    const DigitizeFeature* region = volume_region >= 0 ? &digitize_paths[size_t(volume_region)] : nullptr;
    std::vector<float> polygon;
    ClipRect clip;
    if (region) {
        // Starts from the first point and grows to the outline's bounding rectangle, which limits
        // the raster; the polygon mask later removes the corners outside the outline.
        clip = {region->pts[0].x, region->pts[0].x, region->pts[0].y, region->pts[0].y};
        for (const glm::vec3& p : region->pts) {
            polygon.push_back(p.x), polygon.push_back(p.y);
            clip.x0 = std::min(clip.x0, p.x), clip.x1 = std::max(clip.x1, p.x);
            clip.y0 = std::min(clip.y0, p.y), clip.y1 = std::max(clip.y1, p.y);
        }
    }
    const PointMask& mask = active_point_mask();
    const RasterGrid grid = rasterize_splats_to_grid(scene_splats.splats, mask, pixel_size, 8192, region ? &clip : nullptr, 0,
                                                    progress);
    // Cleared before the first failure return, so a failed run never leaves the previous volume
    // looking current.
    last_volume.result = VolumeResult{};
    if (grid.empty()) return region ? "Volume: no splats inside region" : "Volume: no visible splats to rasterize";
    std::vector<uint8_t> cells;
    if (region) {
        cells = rasterize_polygon_mask(grid, polygon);
        bool any = false;
        for (uint8_t b : cells) any = any || b == 1;
        if (!any) return "Volume: region does not overlap the surface";
    }
    const std::vector<uint8_t>* use = region ? &cells : nullptr;
    VolumeResult result;
    float base_z = 0.0f;
    switch (volume_base_mode) {
        case 1:
            base_z = volume_base_z;
            result = cut_fill_against_level(grid, base_z, use);
            break;
        case 2: {
            if (!volume_plane_usable()) return "Volume: choose a plane measurement for the base";
            const MeasResult& plane = measurements[size_t(volume_plane_ref)];
            result = compute_cut_fill_volume(grid, plane.center, plane.normal, use);
            // A tilted plane has no single elevation; the one at its centre stands for it in the
            // texts and plays no part in the volume.
            base_z = plane.center.z;
            break;
        }
        case 3: {
            glm::vec3 centroid, normal;
            if (!region || !fit_rim_plane(region->pts, centroid, normal))
                return "Rim plane: degenerate outline (collinear points?)";
            result = compute_cut_fill_volume(grid, centroid, normal, use);
            base_z = centroid.z;
            break;
        }
        default: {
            // The minimum is taken over the same cells that are integrated, so a pit outside the
            // region cannot lower the base.
            base_z = FLT_MAX;
            for (size_t i = 0; i < grid.heights.size(); ++i)
                if ((!use || cells[i] == 1) && !std::isnan(grid.heights[i])) base_z = std::min(base_z, grid.heights[i]);
            result = cut_fill_against_level(grid, base_z, use);
            break;
        }
    }
    last_volume.result = result;
    last_volume.base_z = base_z;
    // On this return the fields below keep values from an earlier run, so result.valid has to be
    // checked before they are used.
    if (!result.valid)
        return region ? "Volume: no surface data inside region" : "Volume: no surface data (vertical base plane?)";
    // Scale, mode and region details are copied, so the texts still describe this run after the
    // settings or the outline change.
    last_volume.metres_per_unit = metres_per_unit;
    last_volume.base_mode = volume_base_mode;
    last_volume.region_name = region ? region->name : std::string();
    last_volume.region_area = region ? float(polygon_area_xy(region->pts)) : 0.0f;
    return "";
}

namespace {

// The format may use up to three doubles and nothing else; surplus arguments are ignored by
// snprintf. Text beyond 255 characters is cut off.
std::string printf_text(const char* format, double a, double b = 0.0, double c = 0.0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

std::vector<std::string> volume_display_lines(const LastVolume& v, double origin_z, bool georeferenced) {
    std::vector<std::string> lines;
    if (!v.result.valid) return lines;
    const float m = v.metres_per_unit;
    const VolumeResult& r = v.result;
    if (!v.region_name.empty()) {
        char text[512];
        std::snprintf(text, sizeof text, "Region: %s  (%.2f m%s)", v.region_name.c_str(), double(v.region_area * m * m),
                      "\xC2\xB2");
        lines.push_back(text);
    }
    // Volumes scale with the cube of metres per unit, areas with the square and heights linearly:
    // at 0.5, 8 cubic units are 1 cubic metre.
    lines.push_back(printf_text("Stockpile (above base): %.3f m\xC2\xB3", double(r.cut_volume * m * m * m)));
    lines.push_back(printf_text("Backfill  (below base): %.3f m\xC2\xB3", double(r.fill_volume * m * m * m)));
    lines.push_back(printf_text("Cut footprint: %.2f m\xC2\xB2   Fill footprint: %.2f m\xC2\xB2", double(r.cut_area * m * m),
                                double(r.fill_area * m * m)));
    lines.push_back(printf_text("Avg height above: %.3f m", double(r.mean_height_above * m)));
    // The origin is added after scaling, so it is in metres, and in double, so a large offset does
    // not swallow the millimetres.
    lines.push_back(printf_text("Base Z: %.3f   Surface Z: %.3f to %.3f", double(m * v.base_z) + origin_z,
                                double(m * r.surface_min_z) + origin_z, double(m * r.surface_max_z) + origin_z));
    if (m == 1.0f && !georeferenced) lines.push_back("Uncalibrated \xE2\x80\x94 units are model units");
    return lines;
}

std::string volume_report_text(const LastVolume& v, const std::string& generated, const std::string& source,
                               float pixel_size, double origin_z, bool georeferenced) {
    const double m = v.metres_per_unit;
    const VolumeResult& r = v.result;
    std::ostringstream out;
    auto line = [&](auto&&... parts) {
        (out << ... << parts);
        out << "\r\n";
    };
    line("KORVAN Volume Report");
    line("Generated: ", generated);
    line("Source:    ", source);
    line("");
    line("Region:            ", v.region_name.empty() ? std::string("entire surface") : v.region_name);
    if (!v.region_name.empty()) line("Region area:       ", v.region_area * m * m, " m2");
    line("Pixel size:        ", m * pixel_size, " m");
    line("Base plane mode:   ", volume_base_mode_text(v.base_mode));
    line("Base elevation:    ", m * v.base_z + origin_z, " m");
    line("Surface Z range:   ", m * r.surface_min_z + origin_z, " to ", m * r.surface_max_z + origin_z, " m");
    line("");
    line("Cut  (above base): ", r.cut_volume * m * m * m, " m3  over ", r.cut_area * m * m, " m2");
    line("Fill (below base): ", r.fill_volume * m * m * m, " m3  over ", r.fill_area * m * m, " m2");
    line("Average height:    ", r.mean_height_above * m, " m");
    line("Pixels integrated: ", r.cut_cells + r.fill_cells);
    line("Calibration scale: ", m);
    line("Georeferenced:     ", georeferenced ? "yes" : "no");
    return out.str();
}

// A failed open returns before anything is written; after that the commit's answer decides
// success.
bool write_volume_report(const std::string& path, const std::string& text, std::string& error) {
    ReplacingFile out;
    if (!open_replacing_file(out, path, error)) return false;
    write_replacing_file(out, text.data(), text.size());
    return commit_replacing_file(out, error);
}
