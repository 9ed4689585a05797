/*
 * Draws the calibration tools and turns points held in the shared calibration state into a scale
 * factor or a full georeferencing transform. In a frame, draw_calibrate_panel shows the mode row
 * and then the section that calibrate_mode selects, while draw_calibration_labels projects the
 * stored points to the screen and marks them over the view. The sections edit the globals in place
 * and work out their fits again on each draw, so a change to a point, weight or distance needs no
 * separate update call. Applying a fit hands it to the scene, sets calibrate_mode to 0 and drops
 * the inputs it came from, so the same correction is not applied twice.
 */
#include "survey/ui/calibrate_panel.h"

#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "survey/accuracy_report.h"
#include "survey/coord_systems.h"
#include "survey/georef_apply.h"
#include "survey/gravity_plane.h"
#include "survey/survey.h"

namespace {

// Lengths at or below this count as zero. It guards the divisions by a raw length and keeps
// coincident points out of the fits.
constexpr double kZeroLength = 1e-6;

// Formats through a fixed 256-byte buffer, so longer results are cut at 255 characters. The
// arguments go straight to snprintf, which means they must be plain printf types: pass c_str()
// rather than a std::string.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A pair is usable only once both ends are picked. Code that reads a length or draws a connecting
// line checks this as well, because raw_length does not look at the flags.
bool complete(const DistancePair& p) { return p.has_a && p.has_b; }

// The distance is computed in the points' own precision and only then widened to double, so the
// later sums gain range but the length itself gains no digits.
double raw_length(const DistancePair& p) { return double(glm::length(p.point_b - p.point_a)); }

const ImVec4 kPrompt(1.0f, 1.0f, 0.3f, 1.0f);
const ImVec4 kSetGreen(0.3f, 1.0f, 0.3f, 1.0f);

// The style variable is popped right after the button, whatever the result, so the rounding does
// not leak into later widgets.
bool small_button_rounded(const char* label) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    const bool pressed = ImGui::SmallButton(label);
    ImGui::PopStyleVar();
    return pressed;
}

// A button drawn in the armed colour while armed.
bool armed_button(const char* label, const char* armed_label, bool armed) {
    // Push and pop depend on the same argument, which does not change during the call, so the
    // colour stack stays balanced even when the press makes the caller change its armed slot.
    if (armed) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.7f, 0.0f, 1.0f));
    const bool pressed = small_button_rounded(armed ? armed_label : label);
    if (armed) ImGui::PopStyleColor();
    return pressed;
}

// Zeroes the typed and the converted coordinates together, since numbers typed in one system mean
// nothing in another. Picked model points and their set flags are left alone, so the user has to
// retype coordinates but not pick again.
void clear_all_triples() {
    CalibrationState& c = calibration;
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i) c.reference_entered[s][i] = c.reference_projected[s][i] = 0.0;
    // Walks the whole array rather than the first control_count entries, so a row added later does
    // not bring back coordinates from the previous system.
    for (ControlPoint& cp : c.control_points)
        for (int i = 0; i < 3; ++i) cp.entered[i] = cp.projected[i] = 0.0;
    // Zero stands for no zone yet. draw_crs_row hides its zone text while the value is 0, and its
    // UTM branch raises it to 1.
    utm_zone = 0;
}

// One row of coordinate fields; converts the row when any field changed.
void georef_point_fields(int row, double entered[3], double projected[3]) {
    // Rows share widget labels such as "##lat", so each needs its own ID scope. Row 0 gives 77 and
    // row 1 gives 177.
    ImGui::PushID(row * 100 + 77);
    bool changed = false;
    // These two systems are entered as latitude, longitude and altitude, in that order in
    // entered[0] to entered[2]. The remaining ones use a single three-part field.
    if (coord_system == 1 || coord_system == 5) {
        const double lat_min = -90, lat_max = 90, lon_min = -180, lon_max = 180;
        ImGui::TextUnformatted("Lat:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(85.0f * ui_scale);
        // The call stands on the right of |= so that it runs even when changed is already true. A
        // short-circuiting || would skip drawing the later fields.
        changed |= ImGui::DragScalar("##lat", ImGuiDataType_Double, &entered[0], 0.00001f, &lat_min, &lat_max, "%.6f");
        ImGui::SameLine();
        ImGui::TextUnformatted("Lon:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(88.0f * ui_scale);
        changed |= ImGui::DragScalar("##lon", ImGuiDataType_Double, &entered[1], 0.00001f, &lon_min, &lon_max, "%.6f");
        ImGui::SameLine();
        ImGui::TextUnformatted("Alt:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(55.0f * ui_scale);
        changed |= ImGui::DragScalar("##alt", ImGuiDataType_Double, &entered[2], 0.1f, nullptr, nullptr, "%.1f");
    } else {
        struct Fields {
            const char* label;
            float speed;
            const char* fmt;
        };
        // Indexed by coord_system. Entries 1 and 5 are blank because the latitude and longitude
        // branch handles those systems; the placeholders keep the other entries at their own
        // index.
        static const Fields kFields[kCoordSystemCount] = {
            {"X/Y/Z:", 0.1f, "%.2f"}, {"", 0, ""},           {"E/N/Z:", 0.5f, "%.1f"}, {"E/N/Z:", 0.5f, "%.1f"},
            {"X/Y/Z:", 1.0f, "%.1f"}, {"", 0, ""},           {"E/N/Z:", 0.5f, "%.3f"},
        };
        // The clamp keeps the lookup inside the table if coord_system holds a value outside the
        // known range.
        const Fields& f = kFields[std::clamp(coord_system, 0, kCoordSystemCount - 1)];
        ImGui::TextUnformatted(f.label);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(190.0f * ui_scale);
        changed |= ImGui::DragScalarN("##gis", ImGuiDataType_Double, entered, 3, f.speed, nullptr, nullptr, f.fmt);
    }
    // The solves and distances read projected, not entered, so each edit must be converted here.
    // Rows that were not touched keep their earlier conversion.
    if (changed) gis_to_projected(entered, projected);
    ImGui::PopID();
}

void mode_button(const char* label, int32_t mode) {
    // Taken once before the button is drawn. The pushes, the matching pop of two colours and the
    // toggle at the end all rely on this one value, even though calibrate_mode changes in between.
    const bool current = calibrate_mode == mode;
    if (current) {
        if (ui_theme == 1) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.373f, 0.702f, 0.769f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.055f, 0.059f, 0.067f, 1.0f));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.878f, 0.471f, 0.118f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
        }
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    const bool pressed = ImGui::Button(label);
    ImGui::PopStyleVar();
    if (current) ImGui::PopStyleColor(2);
    if (!pressed) return;
    CalibrationState& c = calibration;
    // Modes 1 and 2 start from an empty set of picks on any press, including the press that
    // switches the mode off. Mode 3 clears its table only when it is entered from elsewhere, so
    // switching it off by this button keeps the points until the next entry.
    if (mode == 1 || mode == 2) {
        c.reference_set = {false, false};
        c.reference_slot = -1;
        c.pairs.clear();
    } else if (mode == 3 && !current) {
        reset_control_points(false);
    }
    // Pressing the active mode's button closes the tool; pressing another one switches to it.
    calibrate_mode = current ? 0 : mode;
}

void draw_crs_row() {
    ImGui::SetNextItemWidth(210.0f * ui_scale);
    // The combo edits a copy, so the old value is still there to compare with. Choosing the system
    // that is already active therefore does not wipe the entered coordinates.
    int32_t system = coord_system;
    if (ImGui::Combo("Coords##crs", &system, kCoordSystemLabels, kCoordSystemCount) && system != coord_system) {
        coord_system = system;
        clear_all_triples();
    }
    if (coord_system == 2) {
        ImGui::SameLine();
        ImGui::TextUnformatted("Zone:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(44.0f * ui_scale);
        ImGui::DragInt("##utmZ", &utm_zone, 1.0f, 1, 60, "%d");
        // Dragging limits do not hold for typed values, and the zone may be 0 after a change of
        // system, so the range 1 to 60 is enforced on each draw.
        utm_zone = std::clamp(utm_zone, 1, 60);
        ImGui::SameLine();
        ImGui::Checkbox("N##utmN", &utm_north);
    } else if ((coord_system == 1 || coord_system == 4) && utm_zone > 0) {
        ImGui::SameLine();
        // UTM codes are 32600 plus the zone in the north and 32700 plus the zone in the south:
        // zone 33 gives 32633 or 32733.
        ImGui::Text("Zone %d%s  EPSG:%d", utm_zone, utm_north ? "N" : "S", (utm_north ? 32600 : 32700) + utm_zone);
    }
    ImGui::Separator();
}

void draw_known_distance() {
    CalibrationState& c = calibration;
    ImGui::TextUnformatted("Click 2 points per known distance;");
    ImGui::TextUnformatted("add more pairs to average the fit.");
    ImGui::TextUnformatted("DEL = undo last point  |  ESC = exit");
    // The prompt is built before the table can remove a pair, so after a removal it catches up on
    // the next frame.
    const std::string prompt = known_distance_prompt(c.pairs);
    // The list is full only when the last allowed pair also has both ends; with its second point
    // still to come, the prompt stays highlighted as a request for a click.
    if (c.pairs.size() >= kMaxDistancePairs && complete(c.pairs.back()))
        ImGui::TextUnformatted(prompt.c_str());
    else
        ImGui::TextColored(kPrompt, "%s", prompt.c_str());
    bool any_complete = false;
    for (const DistancePair& p : c.pairs) any_complete |= complete(p);
    // Holds the index of the row to delete, or -1. The deletion waits until the loop is over,
    // because erasing inside it would shift the pairs and leave the reference p pointing at the
    // wrong element.
    int32_t remove = -1;
    if (any_complete &&
        ImGui::BeginTable("##calibPairs", 6, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        for (const char* h : {"#", "Raw (u)", "Real (m)", "Scale", "On", ""}) ImGui::TableSetupColumn(h);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            DistancePair& p = c.pairs[i];
            if (!complete(p)) continue;
            ImGui::PushID(int(i));
            const double raw = raw_length(p);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The number is the position in the whole list, so it matches the overlay labels and
            // the residual line even when some pairs are skipped.
            ImGui::Text("D%d", int(i + 1));
            ImGui::TableNextColumn();
            ImGui::Text("%.4f", raw);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(72.0f * ui_scale);
            // An edited length is kept at 1e-6 or more, so a pair cannot contribute a zero or
            // negative distance to the fit through this field.
            if (ImGui::InputFloat("##kd", &p.real_length, 0.0f, 0.0f, "%.3f"))
                p.real_length = std::max(p.real_length, 1e-6f);
            ImGui::TableNextColumn();
            // A pair of coincident points has no scale of its own, so a dash is shown instead of
            // dividing by zero.
            if (raw > kZeroLength)
                ImGui::Text("x%.4f", p.real_length / raw);
            else
                ImGui::TextUnformatted("-");
            ImGui::TableNextColumn();
            ImGui::Checkbox("##en", &p.enabled);
            ImGui::TableNextColumn();
            if (ImGui::SmallButton("X")) remove = int32_t(i);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (remove >= 0) c.pairs.erase(c.pairs.begin() + remove);
    // Computed after the table, so edits, switches and removals made in this frame are already
    // part of the figures and of the factor that the button applies.
    const KnownDistanceSummary s = known_distance_summary(c.pairs);
    // A factor of 0 means that no pair counts, and there is nothing to show or apply.
    if (s.factor <= 0.0) return;
    ImGui::Spacing();
    ImGui::Text("Combined scale (%d pair%s): x%.6f", s.count, s.count == 1 ? "" : "s", s.factor);
    // A single pair is fitted exactly, so its residual would say nothing about quality. The spread
    // is shown from two pairs on.
    if (s.count > 1) {
        ImGui::TextUnformatted(s.residual_text.c_str());
        ImGui::Text("RMS: %.4f m", s.rms);
    }
    if (ImGui::Button("Apply Scale##kd")) {
        apply_known_distance_scale(float(s.factor));
        calibrate_mode = 0;
        // The pairs were measured at the old size. Dropping them keeps their factor from being
        // applied again to the rescaled scene.
        c.pairs.clear();
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear All##kd")) c.pairs.clear();
}

void draw_gis_reference() {
    CalibrationState& c = calibration;
    ImGui::TextUnformatted("Pick 2 points, enter their GIS coords");
    for (int s = 0; s < 2; ++s) {
        if (s == 1) ImGui::Separator();
        ImGui::PushID(s);
        // The button toggles: it arms this slot, or disarms it if it was armed. Since one slot
        // number is stored, arming the second point also disarms the first.
        if (armed_button(s == 0 ? "Pick Pt 1" : "Pick Pt 2", "Cancel Pick", c.reference_slot == s))
            c.reference_slot = c.reference_slot == s ? -1 : s;
        ImGui::SameLine();
        if (c.reference_set[size_t(s)]) {
            const glm::vec3& p = c.reference_points[size_t(s)];
            ImGui::TextColored(kSetGreen, "(%.3f,%.3f,%.3f)", p.x, p.y, p.z);
        } else {
            ImGui::TextUnformatted("not set");
        }
        ImGui::PopID();
        georef_point_fields(s, c.reference_entered[s], c.reference_projected[s]);
    }
    if (!c.reference_set[0] || !c.reference_set[1]) return;
    // The scale is the real distance over the model distance. Points 5 units apart whose projected
    // coordinates lie 10 m apart give a factor of 2. Only the ratio is used here, so position and
    // heading stay out of it.
    const double m = double(glm::length(c.reference_points[0] - c.reference_points[1]));
    const glm::dvec3 a(c.reference_projected[0][0], c.reference_projected[0][1], c.reference_projected[0][2]);
    const glm::dvec3 b(c.reference_projected[1][0], c.reference_projected[1][1], c.reference_projected[1][2]);
    const double g = glm::length(a - b);
    ImGui::Spacing();
    ImGui::Text("Measured: %.5f units", m);
    ImGui::Text("GIS dist:  %.5f m", g);
    // Both lengths are checked: m because it divides, and g because coordinates that are still all
    // zero, or equal, would give a scale of 0 and collapse the scene.
    if (m > kZeroLength && g > kZeroLength) {
        ImGui::Text("Scale factor: x%.6f", g / m);
        if (ImGui::Button("Apply Scale##gis")) {
            apply_known_distance_scale(float(g / m));
            calibrate_mode = 0;
            c.reference_set = {false, false};
        }
    }
}

// The up direction handed to the solver. The panel, the apply step and the report all take it from
// here, so they cannot disagree about which vertical was used.
glm::vec3 geo_align_vertical() {
    return gravity_plane.loaded ? gravity_plane_unit_normal() : glm::vec3(0, 0, 1);
}

void draw_geo_align() {
    CalibrationState& c = calibration;
    ImGui::TextUnformatted("Click 'Pick' to snap a point to the PLY cloud,");
    ImGui::TextUnformatted("then enter its real-world (GIS) coordinates.");
    ImGui::TextUnformatted("DEL = clear last PLY pick  |  ESC = exit");
    // Solved before the rows are drawn, so the figures below describe the state at the start of
    // the frame. An edit made in a row shows up in the residuals on the next frame.
    const GeoAlignSolve solve = solve_geo_align(c, scene_origin, geo_align_vertical());
    ImGui::Separator();
    // The loop runs on a clamped copy, so a control_count out of range cannot index past the
    // array.
    const int32_t count = std::clamp(c.control_count, kMinControlPoints, kMaxControlPoints);
    for (int32_t i = 0; i < count; ++i) {
        ControlPoint& cp = c.control_points[size_t(i)];
        ImGui::PushID(i);
        if (armed_button("Pick", "Cancel", c.control_target == i)) c.control_target = c.control_target == i ? -1 : i;
        ImGui::SameLine();
        ImGui::Checkbox("##gcpEn", &cp.enabled);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Include this point in the solve.\nExcluded points still show their residual\n"
                              "under the current transform.");
        ImGui::SameLine();
        if (cp.set)
            ImGui::TextColored(kSetGreen, "Pt%d (%.2f,%.2f,%.2f)", i + 1, cp.model.x, cp.model.y, cp.model.z);
        else
            ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.3f, 1.0f), "Pt %d: not set", i + 1);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(42.0f * ui_scale);
        ImGui::DragFloat("w##gcpW", &cp.weight, 0.05f, 0.1f, 10.0f, "%.1f");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Weight in the solve (0.1 - 10).\nDown-weight suspect benchmarks.");
        georef_point_fields(i, cp.entered, cp.projected);
        // Residuals are available for excluded points too, as a check against the fit of the
        // others. They are drawn differently below, so that they are not read as part of the
        // solve.
        if (solve.fit.valid && solve.has_residual[size_t(i)]) {
            // The components are the east, north and height errors in metres; their length is the
            // 3D error.
            const glm::vec3 r = solve.residual[size_t(i)];
            if (cp.enabled)
                ImGui::Text("  dE:%+.4f dN:%+.4f dH:%+.4f  3D:%.4f m", r.x, r.y, r.z, glm::length(r));
            else
                ImGui::TextColored(ImVec4(0.7f, 0.55f, 0.3f, 1.0f), "  excluded - check residual: %.4f m",
                                   glm::length(r));
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::Separator();
    if (c.control_count < kMaxControlPoints && small_button_rounded("+ Add Point")) ++c.control_count;
    if (c.control_count > kMinControlPoints) {
        ImGui::SameLine();
        if (small_button_rounded("- Remove Last")) {
            const int32_t last = c.control_count - 1;
            // Clearing the flag matters beyond the count: the overlay walks the entire array and
            // shows whatever is set, so the removed point would otherwise keep its marker. A slot
            // still waiting for a pick is released as well.
            c.control_points[size_t(last)].set = false;
            if (c.control_target == last) c.control_target = -1;
            --c.control_count;
        }
    }
    ImGui::Spacing();
    ImGui::SetNextItemWidth(120.0f * ui_scale);
    ImGui::SliderFloat("Height weight", &c.height_weight, 0.1f, 10.0f, "%.1f", ImGuiSliderFlags_Logarithmic);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Influence of GCP heights on the orientation solve.\n< 1: trust heights less (e.g. RTK "
                          "heights weaker than\nhorizontals)   > 1: trust heights more.");
    ImGui::Spacing();
    // The level option is offered for exactly two points, where a full 3D fit is not determined
    // and an assumed vertical can supply what is missing.
    if (solve.n == 2) {
        ImGui::Checkbox("2-GCP + level solve", &c.level_solve);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Full georeferencing from only 2 control points\nby assuming the model is level: the "
                              "vertical\ncomes from the gravity plane (if a tilt/gravity\nJSON is loaded) or the "
                              "model's +Z axis.\nHeading, scale and position come from the pair.");
        if (!c.level_solve)
            ImGui::TextUnformatted("Or set 3+ GCPs for a full 3D solve.");
        else if (gravity_plane.loaded)
            ImGui::Text("Vertical: gravity plane (%s)", gravity_plane.file_name.c_str());
        else
            ImGui::TextUnformatted("Vertical: model +Z axis (no gravity JSON loaded)");
        ImGui::Spacing();
    } else if (solve.n < 2) {
        ImGui::TextUnformatted("Set 3+ GCPs (or 2 with the level solve).");
    }
    if (!solve.fit.valid) {
        // Three points are needed without the level solve: none gives 3 more, two give 1 more. If
        // there are three or more and the fit is still invalid, the cause is their arrangement and
        // not their number.
        const int m = 3 - solve.n;
        if (m < 1)
            ImGui::TextUnformatted("Degenerate point configuration");
        else
            ImGui::Text("Need %d more point%s to compute transform", m, m == 1 ? "" : "s");
        return;
    }
    ImGui::Text("Scale: x%.5f  (%d pts in solve)", solve.fit.scale, solve.k);
    ImGui::Text("RMS 3D: %.4f  XY: %.4f  H: %.4f m", solve.rms_3d, solve.rms_xy, solve.rms_h);
    ImGui::Spacing();
    if (ImGui::Button("Apply Transform##geo")) {
        geo_align_apply();
        // Applying has reset the table and closed the tool, so the solve held in this function is
        // out of date and nothing more is drawn from it.
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button("Export Report...##geo")) geo_align_export_report();
    ImGui::Spacing();
    ImGui::BeginDisabled();
    ImGui::Button("Bundle Adjustment##geo");
    ImGui::EndDisabled();
    // A disabled item normally reports no hover, so this flag is needed for the tooltip to appear
    // at all.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Bundle adjustment requires camera poses and image\ntie-points, which are not present in "
                          "a splat PLY.\nExport camera parameters from your photogrammetry\npipeline - planned for a "
                          "future KORVAN release.");
}

void draw_gravity_plane() {
    GravityPlaneState& g = gravity_plane;
    if (!g.loaded) {
        ImGui::TextUnformatted("Import a gravity/orientation JSON file");
        ImGui::TextUnformatted("to set the reference plane for tilt measurements.");
        ImGui::Spacing();
        if (ImGui::Button("Browse JSON...")) {
            const std::string path = open_gravity_plane_dialog();
            // An empty path means that no file was chosen. It leaves parse_failed as it was, so
            // cancelling neither raises nor hides an error.
            if (!path.empty()) g.parse_failed = !read_gravity_plane_json(path);
        }
        if (g.parse_failed) ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "Failed to parse JSON");
        return;
    }
    ImGui::TextColored(ImVec4(0.3f, 1.0f, 0.45f, 1.0f), "Loaded: %s", g.file_name.c_str());
    ImGui::Separator();
    ImGui::Text("Source:     %s", g.source.c_str());
    ImGui::Text("Tilt:       %.2f deg", g.tilt_deg);
    ImGui::Text("Azimuth:    %.2f deg", g.azimuth_deg);
    ImGui::Text("Normal:     (%.3f, %.3f, %.3f)", g.normal.x, g.normal.y, g.normal.z);
    // The two escaped bytes are the UTF-8 form of the degree sign. The rotation starts from the
    // current normal, so repeated presses add up; file_normal stays untouched for the reset
    // button.
    if (small_button_rounded("Rotate 90\xC2\xB0")) g.normal = gravity_normal_rotated_90(g.normal);
    ImGui::SameLine();
    if (small_button_rounded("Reset Normal")) g.normal = g.file_normal;
    ImGui::Text("Origin:     (%.3f, %.3f, %.3f)", g.plane_point.x, g.plane_point.y, g.plane_point.z);
    ImGui::SetNextItemWidth(200.0f * ui_scale);
    ImGui::DragFloat("Height##gravOff", &g.height_offset, 0.005f, 0.0f, 0.0f, "%.3f");
    ImGui::SameLine();
    if (small_button_rounded("Reset##gravOffRst")) g.height_offset = 0.0f;
    ImGui::Separator();
    ImGui::Text("Confidence: %s (%.2f)", g.confidence_level.c_str(), g.confidence_score);
    ImGui::Text("Seabed fit: %.3f  Residual: %.4f", g.seabed_fit, g.residual);
    // The line is left out when there is no total, which also avoids dividing by zero. The 100.0
    // comes first so that the division is not done in integers.
    if (g.total > 0)
        ImGui::Text("Inliers:    %d / %d  (%.1f%%)", g.inliers, g.total, 100.0 * g.inliers / g.total);
    if (!g.camera_centres.empty()) {
        ImGui::Separator();
        ImGui::Text("Cameras: %d", int(g.camera_centres.size()));
        ImGui::Checkbox("Show Camera Poses", &g.show_camera_poses);
    }
    ImGui::Spacing();
    if (ImGui::Button("Replace JSON...")) {
        const std::string path = open_gravity_plane_dialog();
        if (!path.empty()) g.parse_failed = !read_gravity_plane_json(path);
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear Plane")) {
        clear_gravity_plane();
        g.parse_failed = false;
    }
    if (g.parse_failed) ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "Failed to parse JSON");
}

// Refreshes the cached screen positions from the scene points. A negative x marks a point as not
// drawable, and the overlay tests just that.
void update_screen_positions(int w, int h) {
    CalibrationState& c = calibration;
    auto screen = [&](bool set, const glm::vec3& p) {
        if (!set) return glm::vec2(-1.0f);
        const glm::vec2 s = world_to_screen(p, w, h);
        // A far negative x from world_to_screen is folded into the same -1 marker that an unset
        // point gets, so callers have one case to test.
        return s.x < -9000.0f ? glm::vec2(-1.0f) : s;
    };
    for (size_t s = 0; s < 2; ++s) c.reference_screen[s] = screen(c.reference_set[s], c.reference_points[s]);
    for (DistancePair& p : c.pairs) {
        p.screen_a = screen(p.has_a, p.point_a);
        p.screen_b = screen(p.has_b, p.point_b);
    }
    // Control points are read by the overlay only in this mode, so their positions are not
    // refreshed in the others.
    if (calibrate_mode_is(CalibrateMode::GeoAlign))
        for (ControlPoint& cp : c.control_points) cp.screen = screen(cp.set, cp.model);
}

void marker(ImDrawList* dl, glm::vec2 p, ImU32 fill, bool hovered, const char* label) {
    dl->AddCircleFilled(ImVec2(p.x, p.y), 5.0f, fill);
    dl->AddCircle(ImVec2(p.x, p.y), 9.0f, hovered ? IM_COL32(255, 140, 0, 255) : IM_COL32(255, 255, 255, 200), 20,
                  1.5f);
    dl->AddText(ImVec2(p.x + 11.0f, p.y - 6.0f), IM_COL32(220, 255, 220, 255), label);
}

void line_label(ImDrawList* dl, glm::vec2 a, glm::vec2 b, ImU32 line, ImU32 text_colour, const std::string& text) {
    dl->AddLine(ImVec2(a.x, a.y), ImVec2(b.x, b.y), line, 2.0f);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // The text starts at the middle of the line and sits directly above it. For ends (100,100) and
    // (200,140) with text 13 pixels high, the top left corner is (150,107).
    const ImVec2 top(0.5f * (a.x + b.x), 0.5f * (a.y + b.y) - size.y);
    dl->AddRectFilled(ImVec2(top.x - 2, top.y - 2), ImVec2(top.x + size.x + 2, top.y + size.y + 2),
                      IM_COL32(0, 0, 0, 160), 2.0f);
    dl->AddText(top, text_colour, text.c_str());
}

}  // namespace

bool geo_align_apply() {
    // Solved afresh instead of taking the panel's result, so the function also works when called
    // without the panel. It must run before scene_origin is overwritten, because the old origin is
    // one of its inputs.
    const GeoAlignSolve solve = solve_geo_align(calibration, scene_origin, geo_align_vertical());
    if (!solve.fit.valid) return false;
    apply_georef_transform(solve.fit);
    scene_origin = solve.origin;
    // A record of the fit and its inputs, kept apart from the editable table so that it outlasts
    // the reset below.
    AppliedGeoAlign applied;
    applied.applied = true;
    applied.fit = solve.fit;
    applied.origin = solve.origin;
    applied.height_weight = calibration.height_weight;
    applied.level_solve = calibration.level_solve;
    applied.rms_3d = solve.rms_3d, applied.rms_xy = solve.rms_xy, applied.rms_h = solve.rms_h;
    for (int32_t i = 0; i < calibration.control_count && i < kMaxControlPoints; ++i) {
        const ControlPoint& cp = calibration.control_points[size_t(i)];
        // Only points that were both set and enabled are recorded, as those are the ones behind
        // the fit.
        if (cp.set && cp.enabled) applied.points.push_back(cp);
    }
    applied_geo_align = std::move(applied);
    calibrate_mode = 0;
    // This must come after the copy above, since it clears the table that the record is filled
    // from.
    reset_control_points(false);
    georeferenced = true;
    return true;
}

void geo_align_export_report() {
    const std::string path = save_text_dialog("Save Georeferencing Accuracy Report");
    // Cancelling the dialog ends here, before anything is solved or written and without a message.
    if (path.empty()) return;
    const GeoAlignSolve solve = solve_geo_align(calibration, scene_origin, geo_align_vertical());
    const std::string text = accuracy_report_text(calibration, solve, report_local_time(), scan_name,
                                                  export_epsg_code());
    post_toast(write_accuracy_report(path, text) ? "Accuracy report saved" : "Error: could not write report");
}

// Each pair weighs by the square of its raw length, so long baselines dominate. For raw 2 with
// real 4 and raw 1 with real 2.2, the sums are 10.2 and 5, which gives 2.04. The residuals are
// +0.08 and -0.16, and their RMS is about 0.1265.
KnownDistanceSummary known_distance_summary(const std::vector<DistancePair>& pairs) {
    KnownDistanceSummary s;
    double num = 0.0, den = 0.0;
    for (const DistancePair& p : pairs) {
        const double raw = raw_length(p);
        if (!complete(p) || !p.enabled || raw <= kZeroLength) continue;
        num += double(p.real_length) * raw;
        den += raw * raw;
        ++s.count;
    }
    if (s.count == 0 || den <= 0.0) {
        s.count = 0;
        return s;
    }
    s.factor = num / den;
    s.residual_text = "Residuals: ";
    double sq = 0.0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const DistancePair& p = pairs[i];
        const double raw = raw_length(p);
        // This filter must match the one in the first loop, since the RMS divides by the count
        // taken there.
        if (!complete(p) || !p.enabled || raw <= kZeroLength) continue;
        const double r = raw * s.factor - double(p.real_length);
        s.residual_text += format("D%d %+.3fm  ", int(i + 1), r);
        sq += r * r;
    }
    s.rms = std::sqrt(sq / s.count);
    return s;
}

// An empty list or a complete last pair asks for point A of the next pair; a half-finished last
// pair asks for its point B. With two complete pairs the prompt reads "D3: click point A".
std::string known_distance_prompt(const std::vector<DistancePair>& pairs) {
    if (pairs.empty() || complete(pairs.back())) {
        if (pairs.size() >= kMaxDistancePairs) return format("Max %d pairs", int(kMaxDistancePairs));
        return format("D%d: click point A", int(pairs.size() + 1));
    }
    return format("D%d: click point B", int(pairs.size()));
}

std::string pair_label(size_t index, const DistancePair& pair) {
    return format("D%d: %.4f u -> %.3f m", int(index + 1), raw_length(pair), double(pair.real_length));
}

void draw_calibrate_panel(int, int) {
    if (calibrate_mode == 0) return;
    advanced_panel_header(380.0f);
    mode_button("Known Distance", 1);
    ImGui::SameLine();
    mode_button("GIS Reference", 2);
    ImGui::SameLine();
    mode_button("Geo Align", 3);
    ImGui::SameLine();
    mode_button("Gravity Plane", 4);
    ImGui::Separator();
    // calibrate_mode is read again after the buttons, so a click changes the section within the
    // same frame. If the click closed the tool, no section is drawn, but End must still run to
    // close the window.
    if (calibrate_mode == 2 || calibrate_mode == 3) draw_crs_row();
    switch (calibrate_mode) {
        case 1: draw_known_distance(); break;
        case 2: draw_gis_reference(); break;
        case 3: draw_geo_align(); break;
        case 4: draw_gravity_plane(); break;
        default: break;
    }
    ImGui::End();
}

void draw_calibration_labels(int width, int height) {
    // Done before the mode check, so the stored pair and reference positions follow the camera
    // even while the tool is closed. A viewport without area is skipped and the last positions
    // stay.
    if (width > 0 && height > 0) update_screen_positions(width, height);
    if (calibrate_mode == 0) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const CalibrationState& c = calibration;
    if (calibrate_mode == 1) {
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            const DistancePair& p = c.pairs[i];
            const int alpha = p.enabled ? 220 : 90;
            const ImU32 green = IM_COL32(60, 255, 60, alpha);
            // The line needs both ends on screen, while each marker below depends on its own end,
            // so a half-visible pair still shows one point.
            if (complete(p) && p.screen_a.x >= 0.0f && p.screen_b.x >= 0.0f)
                line_label(dl, p.screen_a, p.screen_b, green, IM_COL32(60, 255, 60, p.enabled ? 255 : 120),
                           pair_label(i, p));
            const int n = int(i + 1);
            // Hover numbers run through the ends of all pairs: 2 * i for A and 2 * i + 1 for B.
            // The third pair, with i = 2, uses 4 and 5.
            if (p.has_a && p.screen_a.x >= 0.0f)
                marker(dl, p.screen_a, green, c.hovered_point == int32_t(2 * i), format("%dA", n).c_str());
            if (p.has_b && p.screen_b.x >= 0.0f)
                marker(dl, p.screen_b, green, c.hovered_point == int32_t(2 * i + 1), format("%dB", n).c_str());
        }
    } else if (calibrate_mode == 2) {
        const ImU32 green = IM_COL32(60, 255, 60, 220);
        if (c.reference_set[0] && c.reference_set[1] && c.reference_screen[0].x >= 0.0f &&
            c.reference_screen[1].x >= 0.0f) {
            const float d = glm::length(c.reference_points[0] - c.reference_points[1]);
            line_label(dl, c.reference_screen[0], c.reference_screen[1], green, IM_COL32(60, 255, 60, 255),
                       format("%.4f units", double(d)));
        }
        for (size_t s = 0; s < 2; ++s)
            if (c.reference_set[s] && c.reference_screen[s].x >= 0.0f)
                marker(dl, c.reference_screen[s], green, c.hovered_point == int32_t(s), s == 0 ? "Pt 1" : "Pt 2");
    } else if (calibrate_mode == 3) {
        // Covers the full array and relies on the set flag, not on control_count, to decide what
        // is shown.
        for (int32_t i = 0; i < kMaxControlPoints; ++i) {
            const ControlPoint& cp = c.control_points[size_t(i)];
            if (!cp.set || cp.screen.x < 0.0f) continue;
            marker(dl, cp.screen, c.control_target == i ? IM_COL32(255, 200, 0, 255) : IM_COL32(60, 255, 60, 220),
                   c.control_hovered == i, format("Pt %d", i + 1).c_str());
        }
    }
}
