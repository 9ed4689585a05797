/*
 * Draws the measuring window and turns its buttons into calls on the measuring tool. The chosen
 * type, the slice flag and the angle method decide which controls appear: slice, A and B chooser,
 * cylinder, plane, or a plain prompt for the next click. Clicked points gather in measure_points,
 * give a live readout and become entries in measurements when finished, while the cylinder and
 * plane tools have shapes and Finish buttons of their own. Stored results and the calibration
 * scale follow in every mode. Small helpers keep ImGui's pushes and pops balanced.
 */
#include "analysis/ui/measure_panel.h"

#include <cstdio>
#include <string>

#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/fits.h"
#include "analysis/measure_tool.h"
#include "analysis/ui/measurement_labels.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "scene/items.h"
#include "scene/scene.h"

namespace {

// One colour per role: kCurrent marks the chosen button, kReadout values still being worked on,
// and kResult stored results.
const ImVec4 kCurrent(0.2f, 0.55f, 1.0f, 1.0f);
const ImVec4 kReadout(1.0f, 1.0f, 0.3f, 1.0f);
const ImVec4 kResult(0.3f, 0.85f, 1.0f, 1.0f);

// Theme 1 is the dark one here, as in toggle_button; any other value takes the light colours.
ImVec4 hint_colour() {
    return ui_theme == 1 ? ImVec4(0.5451f, 0.5647f, 0.5922f, 1.0f) : ImVec4(0.549f, 0.549f, 0.5725f, 1.0f);
}

// A small button in the current-choice colour while chosen.
bool choice_button(const char* label, bool chosen) {
    // The flag is a copy, so push and pop agree even if the caller changes the mode right after a
    // press.
    if (chosen) ImGui::PushStyleColor(ImGuiCol_Button, kCurrent);
    const bool pressed = ImGui::SmallButton(label);
    if (chosen) ImGui::PopStyleColor();
    return pressed;
}

// A small button in the theme's toggle colours while on.
bool toggle_button(const char* label, bool on) {
    // Two colours are pushed here and two popped below; a third one needs the count raised as
    // well.
    if (on) {
        const bool dark = ui_theme == 1;
        ImGui::PushStyleColor(ImGuiCol_Button, dark ? ImVec4(0.3725f, 0.702f, 0.7686f, 1.0f)
                                                    : ImVec4(0.8784f, 0.4706f, 0.1176f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, dark ? ImVec4(0.0549f, 0.0588f, 0.0667f, 1.0f) : ImVec4(1, 1, 1, 1));
    }
    const bool pressed = ImGui::SmallButton(label);
    if (on) ImGui::PopStyleColor(2);
    return pressed;
}

void draw_mode_buttons() {
    struct ModeButton {
        const char* label;
        MeasureMode mode;
    };
    static const ModeButton kModes[] = {{"Dist", MeasureMode::Distance},
                                        {"Ang", MeasureMode::Angle},
                                        {"Circ", MeasureMode::Circle},
                                        {"Cyl", MeasureMode::Cylinder},
                                        {"Plane", MeasureMode::Plane}};
    // Tight spacing and rounding apply to the mode row alone; both are popped before the angle
    // methods are drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (i > 0) ImGui::SameLine();
        if (choice_button(kModes[i].label, measure_type_is(kModes[i].mode))) choose_measure_mode(kModes[i].mode);
    }
    ImGui::PopStyleVar(2);
    // Checked after the buttons, so choosing "Ang" brings up its methods in the same frame.
    if (!measure_type_is(MeasureMode::Angle)) return;
    // The position in this list is cast to AngleMethod, so the order must match the enum's values
    // 0 to 2.
    static const char* const kMethods[] = {"Free", "Planar", "Geo Ref"};
    for (int32_t m = 0; m < 3; ++m) {
        if (m > 0) ImGui::SameLine();
        if (toggle_button(kMethods[m], int32_t(angle_method) == m)) choose_angle_method(AngleMethod(m));
    }
}

void draw_slice_controls() {
    // Stage 1 means the plane has been placed. In any other stage there is nothing to adjust, so
    // only the prompt is shown.
    if (measure_slice_stage != 1) {
        ui_text_colored(hint_colour(), "Click to place section plane");
        return;
    }
    ImGui::TextDisabled("Section:");
    ImGui::SameLine();
    // Sections are either circles or straight distances; "Linear" is the distance type under
    // another label.
    if (choice_button("Circle##stype", measure_type_is(MeasureMode::Circle))) choose_slice_section(MeasureMode::Circle);
    ImGui::SameLine();
    if (choice_button("Linear##stype", measure_type_is(MeasureMode::Distance)))
        choose_slice_section(MeasureMode::Distance);
    // Points already placed; the prompt names the next one, so one placed point reads "Pick pt 2/3
    // on circle".
    const int n = int(measure_points.size());
    if (measure_type_is(MeasureMode::Circle)) ui_text_colored(ImVec4(0.5f, 1, 0.5f, 1), "Pick pt %d/3 on circle", n + 1);
    else ui_text_colored(ImVec4(0.5f, 1, 0.5f, 1), "%s", measurement_click_prompt(uint32_t(measure_type), n));
    if (ImGui::SmallButton("Reset##plane")) reset_slice_plane();
    ImGui::SetNextItemWidth(140.0f * ui_scale);
    ImGui::SliderFloat("Slice##eps", &measure_slice_thickness, 0.001f, 1.0f, "%.3f");
    ImGui::TextDisabled("Snap:");
    static const glm::vec3 kAxes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const char* const kSnap[] = {"X##snap", "Y##snap", "Z##snap"};
    // Snapping changes only the direction of the plane; this code leaves its position alone.
    for (int i = 0; i < 3; ++i) {
        ImGui::SameLine();
        if (ImGui::SmallButton(kSnap[i])) measure_slice_normal = kAxes[i];
    }
    ImGui::TextDisabled("Tilt:");
    // The index is passed to tilt_slice as the direction, so reordering these labels would make
    // the arrows tilt the wrong way.
    static const char* const kTilt[] = {"<##tl", ">##tr", "^##tu", "v##td"};
    for (int32_t i = 0; i < 4; ++i) {
        ImGui::SameLine();
        if (ImGui::SmallButton(kTilt[i])) tilt_slice(i);
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(46.0f * ui_scale);
    ImGui::DragFloat("##tiltdeg", &measure_slice_tilt, 0.5f, 0.5f, 45.0f, "%.1f");
    ImGui::TextDisabled("Move:");
    ImGui::SameLine();
    if (ImGui::SmallButton("-##mv")) move_slice(-1.0f);
    ImGui::SameLine();
    if (ImGui::SmallButton("+##mv")) move_slice(1.0f);
}

void draw_geo_ref_chooser() {
    ImGui::TextDisabled("Select A and B from results:");
    // Draws the A and B buttons for one reference and stays on the line for its name. Both states
    // are read before the clicks, because choose_geo_ref may change them between a push and its
    // pop.
    auto ab_buttons = [](int32_t r) {
        const bool a = angle_readout_a == r, b = angle_readout_b == r;
        if (a) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.55f, 0.1f, 1.0f));
        if (ImGui::SmallButton("A")) choose_geo_ref(true, r);
        if (a) ImGui::PopStyleColor();
        ImGui::SameLine();
        if (b) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.15f, 0.75f, 0.25f, 1.0f));
        if (ImGui::SmallButton("B")) choose_geo_ref(false, r);
        if (b) ImGui::PopStyleColor();
        ImGui::SameLine();
    };
    if (gravity_plane_state.loaded) {
        ImGui::PushID("gravity");
        // The gravity plane is not in measurements, so it goes by -2, which cannot clash with a
        // list index.
        ab_buttons(-2);
        ImGui::TextDisabled("PLANE");
        ImGui::SameLine();
        ImGui::TextUnformatted("Gravity Plane");
        ImGui::PopID();
    }
    bool usable = false;
    for (size_t i = 0; i < measurements.size(); ++i) {
        const MeasResult& m = measurements[i];
        // Distances, circles, cylinders and planes can serve as a reference. Angle results stay in
        // the list but are disabled, so the rows still match the indices in measurements.
        const bool ok = m.mode == uint32_t(MeasurementMode::distance) || m.mode == uint32_t(MeasurementMode::circle) ||
                        m.mode == uint32_t(MeasurementMode::cylinder) || m.mode == uint32_t(MeasurementMode::plane);
        usable = usable || ok;
        ImGui::PushID(int(i));
        ImGui::BeginDisabled(!ok);
        ab_buttons(int32_t(i));
        ImGui::TextDisabled("%s", measurement_kind_name(m.mode));
        ImGui::SameLine();
        ImGui::TextUnformatted(m.label.c_str());
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    // Two different hints: an empty list asks for measurements, while a list holding nothing but
    // angles says that none of them can be used.
    if (measurements.empty()) ImGui::TextDisabled("(finish some measurements first)");
    else if (!usable) ImGui::TextDisabled("(no dist/circle/cylinder/plane results)");
}

void draw_geo_ref_readout() {
    const MeasResult a = measurement_or_gravity_plane(angle_readout_a);
    const MeasResult b = measurement_or_gravity_plane(angle_readout_b);
    // Filled in by is_inclination_pair, and dereferenced only when it returns true.
    const MeasResult *datum = nullptr, *cylinder = nullptr;
    // A suitable pair gets a fuller readout of lean, direction and tilt per face, instead of the
    // single angle further down.
    if (is_inclination_pair(a, b, &datum, &cylinder)) {
        const InclinationResult lean = cylinder_inclination(*datum, *cylinder);
        ui_text_colored(kReadout, "Inclination  %.2f\u00b0  @  %.0f\u00b0", double(lean.incl), double(lean.azimuth));
        ui_text_colored(ImVec4(0.7f, 0.9f, 1.0f, 1.0f), "  X: %+.2f\u00b0   Y: %+.2f\u00b0", double(lean.tilt_x),
                        double(lean.tilt_y));
        ImGui::TextDisabled("  Faces from datum:");
        for (const FaceLean& face : square_section_faces(lean))
            ui_text_colored(ImVec4(0.85f, 0.85f, 0.6f, 1.0f), "    %3.0f\u00b0: %+.2f\u00b0", double(face.angle),
                            double(face.tilt));
        return;
    }
    char angle[32];
    std::snprintf(angle, sizeof angle, "%.2f\u00b0", double(measurement_angle_between(a, b)));
    ui_text_colored(kReadout, "Angle  %s", angle);
}

void draw_placing_state() {
    const int n = int(measure_points.size());
    const uint32_t mode = uint32_t(measure_type);
    ImGui::TextDisabled("%s", measure_points_line().c_str());
    // A wrap position of 0 wraps at the window's right edge, which long prompts need in this
    // narrow panel.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(measurement_click_prompt(mode, n));
    ImGui::PopTextWrapPos();
}

void draw_readout() {
    const bool geo_ref = measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef;
    // Both references must still be valid, since the measurement behind one may have been deleted.
    // If either is not, control falls through and the Geo Ref case ends without a readout.
    if (geo_ref && measure_ref_valid(angle_readout_a) && measure_ref_valid(angle_readout_b)) {
        draw_geo_ref_readout();
        return;
    }
    const uint32_t mode = uint32_t(measure_type);
    if (!measurement_has_points(mode, int(measure_points.size()))) return;
    if (measure_type_is(MeasureMode::Angle)) {
        if (geo_ref || measure_points.size() < 3) return;
        // An angle belongs to each point that has a neighbour on both sides, so the first and last
        // are skipped: four points give angles at 1 and 2.
        for (size_t i = 1; i + 1 < measure_points.size(); ++i) {
            const VertexAngles a = vertex_angles(measure_points, i);
            ui_text_colored(kReadout, "%zu: %.1f\u00b0  xz:%.1f  xy:%.1f  yz:%.1f", i, double(a.angle), double(a.xz),
                            double(a.xy), double(a.yz));
        }
        return;
    }
    // Worked out afresh every frame from the points so far, so the value follows the clicks;
    // nothing is stored until Finish.
    const MeasResult preview = compute_measurement(mode, measure_points, metres_per_unit);
    ui_text_colored(kReadout, "%s  %s", measurement_kind_name(mode), preview.label.c_str());
}

void draw_finish_buttons() {
    ImGui::BeginDisabled(!measure_finish_enabled());
    if (ImGui::Button("Finish")) finish_measurement();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Undo")) remove_last_measure_point();
    ImGui::SameLine();
    if (ImGui::Button("Clear")) clear_measurement_in_progress();
}

// A drag field for a length that reports itself for cursor wrapping.
void length_field(const char* label, const char* id, float& value, float speed) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine(72.0f);
    ImGui::SetNextItemWidth(130.0f * ui_scale);
    ImGui::DragFloat(id, &value, speed, 0.001f, 1e6f, "%.3f");
    note_active_widget();
}

// Scales a vector to length one but leaves a near-zero one as it is, which avoids dividing by
// zero: {0, 0, 2} becomes {0, 0, 1}, {0, 0, 0} stays.
void normalise_if_long(glm::vec3& v) {
    const float length = glm::length(v);
    if (length > 1e-6f) v /= length;
}

// Expects three labels in X, Y, Z order with IDs of their own, and replaces the whole vector with
// that unit axis.
void axis_snap_buttons(const char* const labels[3], glm::vec3& v) {
    static const glm::vec3 kAxes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        if (ImGui::SmallButton(labels[i])) v = kAxes[i];
    }
}

void draw_cylinder_tool_controls() {
    // Drag speeds grow with the scene so that fields feel alike at any size: with a diagonal of
    // 100 the center moves 0.1 per pixel and the radius 0.02.
    const float d = scene_bounds_diagonal();
    vec3_edit_row("Center", cyl_center, 0.001f * d);
    vec3_edit_row("Axis", cyl_axis, 0.005f);
    // Runs after every edit, so changing one component of the axis also rescales the other two.
    normalise_if_long(cyl_axis);
    length_field("Radius", "##cyr", cyl_radius, 0.0002f * d);
    length_field("Height", "##cyh", cyl_height, 0.001f * d);
    ImGui::Separator();
    static const char* const kSnap[] = {"Snap X##cyx", "Snap Y##cyy", "Snap Z##cyz"};
    axis_snap_buttons(kSnap, cyl_axis);
    ImGui::Separator();
    ImGui::TextDisabled("Fit:");
    static const char* const kFits[] = {"Avg", "Outer", "Inner"};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    for (int32_t i = 0; i < 3; ++i) {
        // Also called for the first button, which puts it on the same line as "Fit:".
        ImGui::SameLine();
        if (choice_button(kFits[i], cyl_fit_mode == i)) cyl_fit_mode = i;
        if (i == 2 && ImGui::IsItemHovered())
            ImGui::SetTooltip("Avg: least-squares surface\nOuter: 95th percentile envelope (growth OD)\nInner: 5th "
                              "percentile (clean shell ID)");
    }
    ImGui::PopStyleVar();
    if (ImGui::Button("Best Fit##cy")) best_fit_cylinder_tool();
    ImGui::SameLine();
    if (ImGui::Button("Finish##cy")) store_cylinder_tool();
    ImGui::Separator();
    if (toggle_button("Sections##cys", cyl_section_pick)) cyl_section_pick = !cyl_section_pick;
    if (!cyl_sections.empty()) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Refit All##cys")) refit_cylinder_sections();
        ImGui::SameLine();
        // The drag index points into the list, so it is reset to -1 along with it.
        if (ImGui::SmallButton("Clear##cys")) cyl_sections.clear(), cyl_section_drag = -1;
    }
    if (cyl_section_pick) ui_text_colored(hint_colour(), "Click the cylinder to add a section");
    const float m = metres_per_unit;
    // Removal is put off until the loop ends, because erasing would invalidate s and shift the
    // sections still to be drawn.
    int32_t remove = -1;
    for (size_t i = 0; i < cyl_sections.size(); ++i) {
        CylSection& s = cyl_sections[i];
        ImGui::PushID(int(i));
        ImGui::Text("S%zu", i + 1);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(78.0f * ui_scale);
        // Positions along the axis are limited to half the height either way: a height of 4 allows
        // -2 to 2. A section is measured again only when its position changes.
        if (ImGui::DragFloat("##st", &s.t, 0.001f * d, -cyl_height * 0.5f, cyl_height * 0.5f, "%.3f"))
            remeasure_cylinder_section(i);
        note_active_widget();
        ImGui::SameLine();
        // The radius is kept in scene units and scaled for display: 0.5 at 2 metres per unit reads
        // r=1.000 D=2.000.
        ImGui::Text("r=%.3f  D=%.3f", double(s.radius * m), double(2.0f * s.radius * m));
        ImGui::SameLine();
        if (ImGui::SmallButton("Keep")) keep_cylinder_section(i);
        ImGui::SameLine();
        if (ImGui::SmallButton("X")) remove = int32_t(i);
        ImGui::PopID();
    }
    if (remove >= 0) {
        cyl_sections.erase(cyl_sections.begin() + remove);
        // The section being dragged is followed by index: with 3 dragged, removing 1 makes it 2,
        // and removing 3 ends the drag.
        if (cyl_section_drag == remove) cyl_section_drag = -1;
        else if (cyl_section_drag > remove) --cyl_section_drag;
    }
}

// Works like the cylinder controls: fields first, then the normal is brought to length one, and
// fitting or storing comes last with the edited values.
void draw_plane_tool_controls() {
    const float d = scene_bounds_diagonal();
    vec3_edit_row("Center", plane_center, 0.001f * d);
    vec3_edit_row("Normal", plane_normal, 0.005f);
    normalise_if_long(plane_normal);
    length_field("Size", "##pls", plane_size, 0.001f * d);
    ImGui::Separator();
    static const char* const kSnap[] = {"Snap X##plx", "Snap Y##ply", "Snap Z##plz"};
    axis_snap_buttons(kSnap, plane_normal);
    ImGui::Separator();
    if (ImGui::Button("Best Fit##pl")) best_fit_plane_tool();
    ImGui::SameLine();
    if (ImGui::Button("Finish##pl")) store_plane_tool();
}

void draw_angle_result_readouts(const MeasResult& m) {
    // Three points have a single vertex, so one line with the projected angles is enough. Longer
    // chains get a numbered line per inner vertex that includes its angle; five points give
    // vertices 1 to 3.
    if (m.pts.size() == 3) {
        const VertexAngles a = vertex_angles(m.pts, 1);
        ui_text_colored(ImVec4(0.3f, 0.65f, 0.85f, 1.0f), "  xz:%.1f  xy:%.1f  yz:%.1f", double(a.xz), double(a.xy),
                        double(a.yz));
        return;
    }
    for (size_t i = 1; i + 1 < m.pts.size(); ++i) {
        const VertexAngles a = vertex_angles(m.pts, i);
        ui_text_colored(kResult, "  %zu: %.2f\u00b0  xz:%.1f  xy:%.1f  yz:%.1f", i, double(a.angle), double(a.xz),
                        double(a.xy), double(a.yz));
    }
}

void draw_results() {
    if (measurements.empty()) return;
    ImGui::Separator();
    ImGui::TextDisabled("Results");
    int32_t remove = -1;
    // Counts down so the newest result comes first: three results are drawn as 2, 1, 0. The
    // decrement sits in the test because an unsigned k can never drop below zero.
    for (size_t k = measurements.size(); k-- > 0;) {
        const MeasResult& m = measurements[k];
        ImGui::PushID(int(k));
        ui_text_colored(kResult, "%s", m.label.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", measurement_kind_name(m.mode));
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = int32_t(k);
        if (m.mode == uint32_t(MeasurementMode::angle)) draw_angle_result_readouts(m);
        ImGui::PopID();
    }
    // Deleted after the loop, while the index still refers to the unchanged list.
    if (remove >= 0) delete_measurement(remove);
    if (ImGui::SmallButton("Clear all")) clear_all_measurements();
}

void draw_calibration() {
    ImGui::Separator();
    ImGui::TextDisabled("Calibration  (scale: %.4f)", double(metres_per_unit));
    ImGui::SetNextItemWidth(80.0f * ui_scale);
    // Steps of zero leave out ImGui's plus and minus buttons.
    ImGui::InputFloat("##knownDist", &known_distance, 0.0f, 0.0f, "%.3f");
    ImGui::SameLine();
    // Apply is held back until a calibration is possible; Reset is offered at any time.
    ImGui::BeginDisabled(!calibration_available());
    if (ImGui::Button("Apply##cal")) apply_calibration();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Reset##cal")) reset_calibration();
}

}  // namespace

// Edits a vector as three tinted fields and returns true if any component changed this frame. The
// label doubles as the ID scope, so two rows drawn in the same scope need different labels.
bool vec3_edit_row(const char* label, glm::vec3& v, float speed) {
    static const ImVec4 kDark[] = {{0.5f, 0.1f, 0.1f, 0.8f}, {0.1f, 0.4f, 0.1f, 0.8f}, {0.1f, 0.1f, 0.5f, 0.8f}};
    static const ImVec4 kLight[] = {{0.96f, 0.80f, 0.78f, 1.0f}, {0.80f, 0.92f, 0.80f, 1.0f}, {0.80f, 0.84f, 0.96f, 1.0f}};
    static const char* const kIds[] = {"##x", "##y", "##z"};
    ImGui::PushID(label);
    ImGui::Text("%-8s", label);
    ImGui::SameLine(72.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, ImGui::GetStyle().ItemSpacing.y));
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_theme == 1 ? kDark[i] : kLight[i]);
        ImGui::SetNextItemWidth(44.0f * ui_scale);
        // The non-shortcut |= matters: with || the remaining fields would not be drawn once one
        // had changed. Zero bounds leave the values unlimited, so callers that need limits apply
        // them afterwards.
        changed |= ImGui::DragFloat(kIds[i], &v[i], speed, 0.0f, 0.0f, "%.3f");
        note_active_widget();
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return changed;
}

void draw_measure_panel(int, int) {
    if (!measure_mode) return;
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    // The width is fixed and a height of 0 lets the window fit its content, which varies a lot
    // between modes.
    ImGui::SetNextWindowSize(ImVec2(220.0f * ui_scale, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    if (!ImGui::Begin("##measPanel", nullptr, flags)) {
        // ImGui requires End even when Begin returns false.
        ImGui::End();
        return;
    }
    draw_mode_buttons();
    ImGui::Separator();
    // Offered for circles, and also whenever the slice is on, because a linear section switches
    // the type to distance and the slice could not be turned off otherwise.
    if (measure_type_is(MeasureMode::Circle) || measure_slice_on) {
        if (toggle_button("Planar", measure_slice_on)) toggle_measure_slice();
    }
    const bool tool_mode = measure_type_is(MeasureMode::Cylinder) || measure_type_is(MeasureMode::Plane);
    // An active slice comes before the type checks, so its controls replace the ordinary prompt
    // for circles and distances.
    if (measure_slice_on) draw_slice_controls();
    else if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef) draw_geo_ref_chooser();
    else if (measure_type_is(MeasureMode::Cylinder)) draw_cylinder_tool_controls();
    else if (measure_type_is(MeasureMode::Plane)) draw_plane_tool_controls();
    else draw_placing_state();
    // The cylinder and plane tools show their values in fields and have their own Finish, so the
    // point based readout and buttons are left out for them.
    if (!tool_mode) {
        draw_readout();
        draw_finish_buttons();
    }
    draw_results();
    draw_calibration();
    ImGui::End();
}
