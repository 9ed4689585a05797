/*
 * Edits section_state, the cutting plane or box shared with the rest of the program, from a panel,
 * a manipulator in the view and a set of actions. Buttons go through the actions, which change the
 * state and mark the scene modified; fields bound straight to the state are caught by comparing it
 * before and after the frame. For the plane, normal, offset and planePoint must agree: the normal
 * has unit length and its dot product with the point equals the offset, so an edit of one carries
 * the others along. The export turns the plane's outlines into a DXF file.
 */
#include "analysis/ui/section_panel.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/section_outline.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "edit/manipulator.h"
#include "platform/log.h"
#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "survey/dxf_writer.h"

// A view setting outside SectionState: switching it does not mark the scene modified.
bool section_gizmo_on = true;

namespace {

SectionState& st() { return section_state; }
void changed() { scene_modified = true; }

// Puts the box around the given bounds, with each size at extent x factor + pad. The turn is
// cleared because the bounds lie along the world axes. From 10 to 11 with 1.02 and 0.001 the
// centre is 10.5 and the size 1.021.
void fit_box(const glm::vec3& lo, const glm::vec3& hi, float factor, float pad) {
    st().boxCentre = (lo + hi) * 0.5f;
    st().boxSize = (hi - lo) * factor + glm::vec3(pad);
    st().boxEuler = glm::vec3(0.0f);
    changed();
}

bool any_cad_model() {
    return std::any_of(scene_models.begin(), scene_models.end(), [](const SceneMesh& m) { return m.model != nullptr; });
}

}  // namespace

// ---- Actions --------------------------------------------------------------------

bool section_states_differ(const SectionState& a, const SectionState& b) {
    // Compares exactly, without a tolerance, so the smallest drag counts. A field added to
    // SectionState must be added here too, or panel edits to it leave the scene unmarked.
    return a.on != b.on || a.mode != b.mode || a.normal != b.normal || a.offset != b.offset ||
           a.planePoint != b.planePoint || a.boxCentre != b.boxCentre || a.boxSize != b.boxSize ||
           a.boxEuler != b.boxEuler || a.caps != b.caps || a.outline != b.outline || a.capColour != b.capColour ||
           a.scan != b.scan || a.sliceBand != b.sliceBand;
}

void section_turn_on() {
    st().on = true;
    // Both tests are needed: a plane facing Z with its point at (1, 2, 0) also has offset 0, yet
    // it has been placed and must stay.
    if (st().offset == 0.0f && st().planePoint == glm::vec3(0.0f)) set_section_plane_normal(st().normal);
    changed();
}

void section_place_plane(const glm::vec3& direction) {
    set_section_plane_normal(direction);
    st().on = true;
    changed();
}

void section_flip() {
    // Negating normal and offset together describes the same plane with its sides swapped, so
    // planePoint is still on it. Normal (0, 1, 0) with offset 2 becomes (0, -1, 0) with -2.
    st().normal = -st().normal;
    st().offset = -st().offset;
    changed();
}

void section_offset_range(float& lo, float& hi) {
    glm::vec3 mn, mx;
    if (!scene_bounds_cached(mn, mx)) {
        lo = -10.0f;
        hi = 10.0f;
        return;
    }
    // Start values the wrong way round, so the first corner replaces both.
    lo = 1e30f;
    hi = -1e30f;
    for (int k = 0; k < 8; ++k) {
        // The three bits of k pick the high or low bound on x, y and z: k = 5 gives (mx.x, mn.y,
        // mx.z). All eight corners are tried because a tilted normal can have its extremes at any
        // of them.
        const glm::vec3 c((k & 1) ? mx.x : mn.x, (k & 2) ? mx.y : mn.y, (k & 4) ? mx.z : mn.z);
        const float v = glm::dot(st().normal, c);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

void section_set_offset(float d) {
    // Must come before the new offset is stored, as it needs the old one. Going from 2.5 to 5
    // moves the point 2.5 along the normal.
    st().planePoint += (d - st().offset) * st().normal;
    st().offset = d;
    changed();
}

void section_choose_box() {
    st().mode = 1;
    // Marked here because the mode has changed even when the next line returns without a fit.
    changed();
    if (st().boxSize != glm::vec3(2.0f)) return;
    glm::vec3 lo, hi;
    // The scene's bounds are asked for only when the selection has none. At 0.6 of the extent the
    // box sits inside the part and so cuts it at once.
    if (selection_world_bounds(lo, hi) || scene_bounds_cached(lo, hi)) fit_box(lo, hi, 0.6f, 0.0f);
}

void section_fit_selection() {
    glm::vec3 lo, hi;
    if (selection_world_bounds(lo, hi)) fit_box(lo, hi, 1.02f, 0.001f);
}

void section_fit_scene() {
    glm::vec3 lo, hi;
    if (scene_bounds_cached(lo, hi)) fit_box(lo, hi, 1.02f, 0.0f);
}

void section_look_at() {
    const bool box = st().mode == 1;
    const glm::vec3 target = box ? st().boxCentre : st().planePoint;
    // An unturned box has its third axis along +Z, so the camera looks along (0, 0, -1), straight
    // down.
    const glm::vec3 dir = box ? -euler_degrees_to_matrix(st().boxEuler)[2] : st().normal;
    // The helper for the up vector must not be nearly parallel to the view direction, or the next
    // line would normalize a vector close to zero. Looking straight down therefore uses +Y.
    const glm::vec3 h = std::fabs(dir.z) < 0.9f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    // Takes out the part of h along dir, which leaves up square to the view.
    const glm::vec3 up = glm::normalize(h - dir * glm::dot(h, dir));
    // Keeps the present viewing distance, but at least 0.01.
    start_camera_flight(target, dir, up, std::max(0.01f, main_camera.distance));
}

bool section_export_enabled() { return st().mode != 1 && any_cad_model(); }

std::string section_export_message(bool ok, int32_t count) {
    if (!ok && count == 0) return "Section DXF: the plane cuts no model";
    if (!ok) return "Section DXF: nothing cut or could not write";
    return "Section DXF: " + std::to_string(count) + " outline" + (count == 1 ? "" : "s") +
           " (real-world coordinates)";
}

glm::mat4 section_gizmo_matrix() {
    // The box's size goes in as the scale, so the scale handles change the size directly.
    if (st().mode == 1) return compose_trs_degrees(st().boxCentre, st().boxEuler, st().boxSize);
    glm::vec3 u, v;
    // Two axes within the plane, needed to complete the matrix; they are not stored or read back.
    plane_basis(st().normal, u, v);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(u, 0.0f);
    m[1] = glm::vec4(v, 0.0f);
    m[2] = glm::vec4(st().normal, 0.0f);
    m[3] = glm::vec4(st().planePoint, 1.0f);
    return m;
}

void section_apply_gizmo_matrix(const glm::mat4& m) {
    if (st().mode == 1) {
        const TrsDegrees trs = decompose_trs_degrees(m);
        st().boxCentre = trs.t;
        st().boxEuler = trs.euler;
        // A size of zero would flatten the matrix built from the box on the next frame.
        st().boxSize = glm::max(trs.s, glm::vec3(0.0001f));
    } else {
        const glm::vec3 n(m[2]);
        // Written as a negated comparison so that a NaN length is refused as well. The state then
        // stays as it was and is not marked.
        if (!(glm::length(n) > 0.0f)) return;
        st().normal = glm::normalize(n);
        st().planePoint = glm::vec3(m[3]);
        // Follows the normalizing, so the offset is a true distance along the normal.
        st().offset = glm::dot(st().normal, st().planePoint);
    }
    changed();
}

bool export_section_dxf(const std::string& path, int32_t& outlines) {
    const std::vector<DigitizeFeature> records = section_outline_features();
    // Set before either failure can return, so the caller can tell no outline (0) from a failed
    // write (1 or more).
    outlines = static_cast<int32_t>(records.size());
    if (records.empty()) return false;
    std::string error;
    if (write_dxf_polylines(path, records, scene_origin, &error)) return true;
    log_line("[section] could not write " + path + (error.empty() ? "" : ": " + error));
    return false;
}

// ---- The panel --------------------------------------------------------------------

namespace {

ImVec4 note_grey() {
    return ui_theme == 0 ? ImVec4(140 / 255.0f, 140 / 255.0f, 146 / 255.0f, 1.0f)
                         : ImVec4(139 / 255.0f, 144 / 255.0f, 151 / 255.0f, 1.0f);
}

void draw_plane_controls() {
    SectionState& s = st();
    if (ImGui::Button("X")) section_place_plane({1.0f, 0.0f, 0.0f});
    ImGui::SameLine();
    if (ImGui::Button("Y")) section_place_plane({0.0f, 1.0f, 0.0f});
    ImGui::SameLine();
    if (ImGui::Button("Z")) section_place_plane({0.0f, 0.0f, 1.0f});
    ImGui::SameLine();
    if (ImGui::Button("View")) section_place_plane(main_camera.direction);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Plane facing the camera");
    ImGui::SameLine();
    if (ImGui::Button("Flip")) section_flip();

    // The offset reads in real-world coordinates where the scene has an
    // origin, as the command line's --section takes it.
    float lo = 0.0f, hi = 0.0f;
    // Read after the buttons, so a click on X already gives the slider the range along X in this
    // frame.
    section_offset_range(lo, hi);
    // Kept in double: near 4000000 a float moves in steps of 0.25. With a Y normal and that
    // origin, offset 2 reads as 4000002, and the origin's share is taken off again before
    // narrowing to float.
    const double along = glm::dot(glm::dvec3(s.normal), scene_origin);
    const double shown = section_offset_shown();
    double d = shown, d_lo = double(lo) + along, d_hi = double(hi) + along;
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::SliderScalar("##secoff", ImGuiDataType_Double, &d, &d_lo, &d_hi, "offset %.3f") && d != shown)
        section_set_offset(float(d - along));

    ImGui::TextUnformatted("Scan");
    ImGui::SameLine();
    ImGui::RadioButton("Cut", &s.scan, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Slice", &s.scan, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show only the scan points within +- the band of the plane");
    if (s.scan == 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ui_scale * 70.0f);
        ImGui::DragFloat("+-##secband", &s.sliceBand, 0.001f, 0.0005f, 5.0f, "%.3f");
        note_active_widget();
    }
}

void draw_box_controls() {
    SectionState& s = st();
    if (ImGui::Button("Fit selection")) section_fit_selection();
    ImGui::SameLine();
    if (ImGui::Button("Fit scene")) section_fit_scene();
    // Equal limits mean ImGui applies none, so the centre can go anywhere.
    ImGui::DragFloat3("Centre##secbox", glm::value_ptr(s.boxCentre), 0.01f, 0.0f, 0.0f, "%.3f");
    note_active_widget();
    ImGui::DragFloat3("Size##secbox", glm::value_ptr(s.boxSize), 0.01f, 0.001f, 1000000.0f, "%.3f");
    note_active_widget();
    ImGui::DragFloat3("Rotate##secbox", glm::value_ptr(s.boxEuler), 0.5f, -360.0f, 360.0f, "%.1f");
    note_active_widget();
}

void draw_export_button() {
    ImGui::BeginDisabled(!section_export_enabled());
    if (ImGui::Button("Export DXF...")) {
        const std::string path = save_file_dialog({{"DXF", {"*.dxf"}}}, "dxf", "Export Section Outline", "section.dxf");
        // An empty path means the dialog was cancelled: nothing is written and no toast appears.
        if (!path.empty()) {
            int32_t count = 0;
            const bool ok = export_section_dxf(path, count);
            post_toast(section_export_message(ok, count));
        }
    }
    ImGui::EndDisabled();
}

void draw_section_gizmo(int w, int h) {
    // The size check also keeps the aspect ratio below from dividing by zero.
    if (!st().on || !section_gizmo_on || w <= 0 || h <= 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    gizmo::SetOrthographic(false);
    gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
    gizmo::SetRect(0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y);
    const glm::mat4 view = camera_view(main_camera);
    const glm::mat4 projection = camera_projection(main_camera, float(w) / float(h));
    glm::mat4 m = section_gizmo_matrix();
    // A plane gets no turn about its own normal: that would change only the two in-plane axes,
    // which are dropped when the matrix is applied.
    const gizmo::OPERATION op = st().mode == 1 ? gizmo::TRANSLATE | gizmo::ROTATE | gizmo::SCALE
                                               : gizmo::TRANSLATE | gizmo::ROTATE_X | gizmo::ROTATE_Y;
    gizmo::SetID(0x5ec7);
    // Manipulate writes the dragged result into m and returns true when it did, so an idle frame
    // leaves the state alone.
    if (gizmo::Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, gizmo::LOCAL, glm::value_ptr(m)))
        section_apply_gizmo_matrix(m);
}

}  // namespace

void draw_section_panel(int w, int h) {
    // Returns before the manipulator too, so closing the panel hides it.
    if (!section_panel_open) return;
    SectionState& s = st();
    // A copy, while s refers to the live state; the comparison at the end depends on that.
    const SectionState before = s;

    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    ImGui::SetNextWindowSize(ImVec2(ui_scale * 270.0f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.88f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##sectionPanel", nullptr, flags)) {
        ImGui::TextUnformatted("Section");
        ImGui::SameLine();
        // The checkbox works on a copy so that switching on goes through section_turn_on and its
        // first placement.
        bool on = s.on;
        if (ImGui::Checkbox("On##sec", &on)) {
            if (on) section_turn_on();
            else s.on = false;
        }
        if (point_edit_mode) ui_text_colored(note_grey(), "Edit's crop / plane override it while Edit is open");

        if (ImGui::RadioButton("Plane", s.mode != 1)) s.mode = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton("Box", s.mode == 1)) section_choose_box();
        ImGui::Separator();
        if (s.mode == 1) draw_box_controls();
        else draw_plane_controls();

        ImGui::Separator();
        ImGui::Checkbox("Caps", &s.caps);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fill cut solids (needs closed CAD solids)");
        ImGui::SameLine();
        ImGui::ColorEdit3("##capcol", glm::value_ptr(s.capColour), ImGuiColorEditFlags_NoInputs);
        ImGui::SameLine();
        ImGui::Checkbox("Outline", &s.outline);
        ImGui::SameLine();
        ImGui::Checkbox("Gizmo", &section_gizmo_on);

        if (ImGui::Button("Look at section")) section_look_at();
        ImGui::SameLine();
        draw_export_button();
        // The cache holds two end points per edge, so 8 entries read as 4 edges.
        if (s.on && !section_cut_cache.empty()) ImGui::TextDisabled("%zu cut edges", section_cut_cache.size() / 2);
    }
    // ImGui needs End even when Begin returned false.
    ImGui::End();

    draw_section_gizmo(w, h);
    if (section_states_differ(before, s)) changed();
}
