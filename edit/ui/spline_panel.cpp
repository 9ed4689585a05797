/*
 * Draws the spline window with ImGui and applies its edits to the scene's splines. Each frame
 * spline_panel handles the point gizmo, then draws the drawing prompt or the new-spline row, the
 * list, and for the selected spline its shape editor followed by one editor per use. Widgets work
 * directly on the SceneSpline and SplineUse data, mostly through small helpers that record the
 * undo entry and mark the scene modified. The selection is shared as two indices, selected_spline
 * and selected_spline_point, which must be reset when the items they point at go away. The
 * functions after the helpers convert, snap and export a spline or attach a use to it.
 */
#include "edit/ui/spline_panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "edit/edit.h"
#include "edit/spline_edit.h"
#include "edit/spline_path.h"
#include "edit/spline_update.h"
#include "edit/spline_use.h"
#include "edit/ui/selection_sections.h"
#include "platform/status_message.h"
#include "scene/layers.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/transforms.h"
#include "scene/undo.h"
#include "survey/dxf_writer.h"

// Index into kTypeNames for the next "Draw new"; it lives outside the panel so the choice survives
// from frame to frame.
int32_t spline_new_type = 0;

namespace {

// The position is the value stored in SceneSpline::type, and the code tests for 1 and 2 directly,
// so the order must not change.
const char* const kTypeNames[] = {"Smooth", "Straight", "Circle / arc"};
// Indexed by SplineUse::kind: 0 to 3 in this order. Kind 2 takes no object, and kinds 0 and 1
// share the placement fields.
const char* const kUseNames[] = {"Animate", "Ride", "Pipe", "Repeat"};
// Used for both faceAxis and forward, which hold the index.
const char* const kAxisNames[] = {"+X", "-X", "+Y", "-Y"};
const char* const kLoopNames[] = {"Once", "Loop", "Ping-pong"};

// Converts metres to scene units. With 0.001 metres per unit, metres(0.05f) gives 50 units; the
// lower limit keeps a zero or negative scale from dividing by zero or flipping the sign.
float metres(float m) { return m / std::max(1e-6f, metres_per_unit); }

ImVec4 note_grey() {
    return ui_theme != 0 ? ImVec4(139 / 255.0f, 144 / 255.0f, 151 / 255.0f, 1.0f)
                         : ImVec4(140 / 255.0f, 140 / 255.0f, 146 / 255.0f, 1.0f);
}

// The text goes through "%s", so a percent sign in a status or a name is printed and not read as a
// format.
void grey(const char* text) { ui_text_colored(note_grey(), "%s", text); }

// Asks about the last item drawn, so the call must directly follow the widget it explains.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A drag or text field: the undo entry when its edit starts, modified on
// every change, the cursor wrap while it is dragged.
bool field(bool changed) {
    // The widget was drawn while the argument was evaluated, so it is still ImGui's last item
    // here. Activation is reported for one frame, which gives a long drag a single undo entry.
    if (ImGui::IsItemActivated()) push_undo_splines();
    note_active_widget();
    if (changed) scene_modified = true;
    return changed;
}

// A check box on a copy: the undo entry and the modified flag come with
// the change itself.
bool check(const char* label, bool& value) {
    // ImGui toggles the copy, so the undo entry is taken while the spline still holds the old
    // value.
    bool v = value;
    if (!ImGui::Checkbox(label, &v)) return false;
    push_undo_splines();
    value = v;
    scene_modified = true;
    return true;
}

bool combo(const char* label, int32_t& value, const char* const items[], int32_t count) {
    // A stored value out of range is shown as the nearest entry, and is not rewritten until the
    // user picks one.
    int32_t v = std::clamp(value, 0, count - 1);
    if (!styled_combo(label, &v, items, count)) return false;
    push_undo_splines();
    value = v;
    scene_modified = true;
    return true;
}

// A circle needs two clicks, so an empty point list asks for the centre and a filled one for the
// rim. Other types, and no spline at all, get the prompt for adding points.
void drawing_prompt(const SceneSpline* s) {
    const ImVec4 prompt(0.4f, 0.85f, 1.0f, 1.0f);
    if (s && s->type == 2) {
        ui_text_colored(prompt, "%s", s->pts.empty() ? "Click the centre" : "Click a point on the rim");
        grey("Esc cancels");
    } else {
        ui_text_colored(prompt, "%s", "Click to add points (on surfaces, or level with the last)");
        grey("Enter finish   C close the loop   Backspace undo point");
    }
    if (ImGui::Button("Finish  Enter")) finish_spline_drawing();
}

void new_spline_row() {
    const float ui = ui_scale;
    ImGui::SetNextItemWidth(110.0f * ui);
    styled_combo("##newType", &spline_new_type, kTypeNames, 3);
    ImGui::SameLine();
    if (ImGui::Button("Draw new")) add_spline(spline_new_type);
    tooltip("Smooth: a curve through the points\nStraight: straight runs (round corners for pipes)\n"
            "Circle: centre, then radius");
}

void spline_list() {
    const float ui = ui_scale;
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // The list grows with its rows up to 110 scaled pixels, then scrolls. At scale 1 with rows of
    // 17 pixels, three splines take 57 pixels, while seven would need 125 and are held to 110.
    ImGui::BeginChild("##splList", ImVec2(0.0f, std::min(float(splines.size()) * row + 6.0f * ui, 110.0f * ui)),
                      true);
    for (size_t i = 0; i < splines.size(); ++i) {
        SceneSpline& s = splines[i];
        // The check boxes all have the label "##vis", so the uid is what tells the rows apart.
        ImGui::PushID(s.uid);
        char text[256];
        // The path length is in scene units and is shown in metres; the trailing star marks a
        // spline that has uses.
        std::snprintf(text, sizeof text, "%s   %s, %.1f m%s", s.name.c_str(), kTypeNames[std::clamp(s.type, 0, 2)],
                      double(spline_path(s).length * metres_per_unit), s.uses.empty() ? "" : "  *");
        // The selectable ends where the check box starts, so a click on the box does not also
        // select the row.
        const float right = ImGui::GetWindowContentRegionMax().x - 18.0f * ui;
        if (ImGui::Selectable(text, int32_t(i) == selected_spline, 0, ImVec2(right - ImGui::GetCursorPosX(), 0.0f))) {
            selected_spline = int32_t(i);
            // The point index belonged to the spline selected before.
            selected_spline_point = -1;
        }
        ImGui::SameLine(right);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
        // Visibility is saved with the spline: the scene is modified, with no undo step.
        if (ImGui::Checkbox("##vis", &s.visible)) scene_modified = true;
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// Edits how the object sits on the curve. Any change sets replace, and the end of the function
// then has the object placed anew with the new settings.
void placement_fields(SceneSpline& spline, SplineUse& use) {
    const float ui = ui_scale;
    bool replace = false;
    replace |= check("face along", use.face);
    if (use.face) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(60.0f * ui);
        replace |= combo("its front", use.faceAxis, kAxisNames, 4);
        tooltip("Which of the object's own axes points along the curve");
    }
    // Read before the check box, which changes use.sit itself.
    const bool was_sitting = use.sit;
    if (check("sit on the curve", use.sit)) {
        replace = true;
        ItemRef ref;
        // Switching on measures how far the bottom lies below the pivot, unless a positive
        // distance is already stored. A pivot at z 2.0 over a box whose lowest z is 1.5 gives 0.5.
        if (use.sit && !was_sitting && use.bottom <= 0.0f && spline_attached_selection(use, ref)) {
            glm::mat4 gizmo, parent;
            glm::vec3 pivot, lo, hi;
            if (item_gizmo_frame(ref, gizmo, parent, pivot) && item_world_bounds(ref, lo, hi))
                use.bottom = gizmo[3].z - lo.z;
        }
    }
    tooltip("Its bottom on the curve (off: its pivot)");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0f * ui);
    replace |= field(ImGui::DragFloat("height", &use.lift, 0.005f, -1000.0f, 1000.0f, "%+.3f m"));
    if (!replace) return;
    use.lastRide = -1.0f;  // the next update puts the object back
    // A paused animation is placed at once, at the distance its state gives, provided the path is
    // usable. The other cases rely on the reset of lastRide.
    if (use.kind == 0 && !use.playing) {
        const SplinePath& path = spline_path(spline);
        if (path_is_usable(path)) place_on_spline(spline, use, spline_animation_distance(use, path));
    }
}

void animate_fields(SceneSpline& spline, SplineUse& use) {
    field(ImGui::DragFloat("seconds", &use.duration, 0.1f, 0.1f, 3600.0f, "%.1f"));
    combo("##loop", use.loop, kLoopNames, 3);
    placement_fields(spline, use);
    check("play when presenting", use.present);
    if (ImGui::Button(use.playing ? "Pause" : "Play")) {
        ItemRef ref;
        // Undo puts the object back where the animation started.
        if (!use.playing && spline_attached_selection(use, ref)) push_undo(capture_item_transform(ref));
        use.playing = !use.playing;
    }
    ImGui::SameLine();
    if (ImGui::Button("Rewind")) {
        // The playing flag is left alone, so an animation that is running goes on from the start
        // of the curve.
        use.time = 0.0;
        place_on_spline(spline, use, 0.0f);
    }
    ImGui::SameLine();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", use.time);
    grey(text);
}

void ride_fields(SceneSpline& spline, SplineUse& use) {
    // The slider works in percent and the use stores a fraction: 25 % becomes 0.25.
    float percent = use.ride * 100.0f;
    if (ImGui::SliderFloat("along", &percent, 0.0f, 100.0f, "%.1f %%")) {
        use.ride = percent / 100.0f;
        scene_modified = true;
    }
    placement_fields(spline, use);
    grey("Or drag it with the gizmo: it slides along");
}

void pipe_fields(const SceneSpline& spline, SplineUse& use) {
    // The use stores the radius. The copy is halved and written back after field() has run, so an
    // undo entry made there still has the old radius.
    float diameter = use.radius * 2.0f;
    if (field(ImGui::DragFloat("diameter", &diameter, 0.002f, 0.001f, 100.0f, "%.3f m"))) use.radius = diameter * 0.5f;
    if (spline.type == 1) field(ImGui::DragFloat("elbow radius", &use.elbow, 0.005f, 0.0f, 100.0f, "%.3f m"));
    field(ImGui::DragInt("sides", &use.sides, 0.2f, 3, 64, "%d"));
    field(ImGui::ColorEdit3("colour", &use.color.x, ImGuiColorEditFlags_NoInputs));
}

void repeat_fields(SplineUse& use) {
    combo("its front", use.forward, kAxisNames, 4);
    // The format doubles as a label: at zero the field shows words in place of the number. The
    // count below does the same.
    field(ImGui::DragFloat("spacing", &use.spacing, 0.01f, 0.0f, 10000.0f, use.spacing <= 0.0f ? "its length" : "%.3f m"));
    field(ImGui::DragInt("count", &use.count, 0.2f, 0, 5000, use.count <= 0 ? "as many as fit" : "%d"));
    field(ImGui::DragFloat("start at", &use.start, 0.01f, 0.0f, 100000.0f, "%.2f m"));
    field(ImGui::DragFloat("height", &use.zOffset, 0.005f, -1000.0f, 1000.0f, "%+.3f m"));
    check("bend to the curve", use.bend);
    tooltip("Each copy is deformed to follow the curve (track / road segments)");
}

// One use's header and fields; true when its "Remove" was clicked.
bool use_editor(SceneSpline& spline, SplineUse& use) {
    const float ui = ui_scale;
    ImGui::PushID(use.id);
    const int32_t kind = std::clamp(use.kind, 0, 3);
    std::string label = kUseNames[kind];
    if (kind != 2) label += ": " + use_object_label(use);
    // ImGui builds the ID from "###" onwards only, so the header stays open or closed as it was
    // when the object's name in the label changes.
    label += "###h";
    // Removal is only reported. The caller is looping over the uses and erases after its loop.
    bool remove = false;
    if (ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::PushItemWidth(130.0f * ui);
        if (kind != 2 && ImGui::SmallButton(kind == 3 ? "Use the selection as the object" : "Use the selection")) {
            push_undo_splines();
            use_selection_as_object(use, kind != 3);
        }
        if (kind == 0) animate_fields(spline, use);
        if (kind == 1) ride_fields(spline, use);
        if (kind == 2) pipe_fields(spline, use);
        if (kind == 3) repeat_fields(use);
        if ((kind == 2 || kind == 3) && !use.status.empty()) grey(use.status.c_str());
        ImGui::PopItemWidth();
        remove = ImGui::SmallButton("Remove");
    }
    ImGui::PopID();
    return remove;
}

void add_use_buttons(SceneSpline& spline) {
    // Same order as kUseNames; both are indexed by kind.
    const char* const tips[] = {"Move the selected CAD along the spline over time",
                                "Keep the selected CAD on the spline: a slider, or drag it along",
                                "A pipe along the spline (real CAD: clash, sections, export)",
                                "Copies of the selected CAD along the spline"};
    for (int32_t kind = 0; kind < 4; ++kind) {
        if (kind > 0) ImGui::SameLine();
        const std::string label = std::string("+ ") + kUseNames[kind];
        if (ImGui::Button(label.c_str())) add_spline_use(spline, kind);
        tooltip(tips[kind]);
    }
}

// The edited spline's shape fields, point, move and buttons; false when the
// spline was deleted (the window ends for this frame).
bool spline_editor(SceneSpline& s) {
    const float ui = ui_scale;
    separator_text(s.name.c_str());
    ImGui::PushItemWidth(150.0f * ui);
    // Edited in a copy that holds 95 bytes and the terminator. A longer name is cut in the field,
    // but the spline keeps it until the text is edited.
    char name[96];
    std::snprintf(name, sizeof name, "%s", s.name.c_str());
    if (field(ImGui::InputText("name", name, sizeof name))) s.name = name;
    int32_t type = std::clamp(s.type, 0, 2);
    if (styled_combo("type", &type, kTypeNames, 3) && type != s.type) {
        push_undo_splines();
        set_spline_type(s, type);
        // Turning into a circle replaces all points by one centre, so an old point index may no
        // longer exist.
        selected_spline_point = -1;
        scene_modified = true;
    }
    if (s.type == 2) {
        field(ImGui::DragFloat("radius", &s.radius, 0.01f, 0.001f, 100000.0f, "%.3f m"));
        field(ImGui::DragFloat("sweep", &s.sweepDeg, 1.0f, 1.0f, 360.0f, "%.0f deg"));
        field(ImGui::DragFloat("start", &s.startDeg, 1.0f, -360.0f, 360.0f, "%.0f deg"));
    } else {
        check("closed loop", s.closed);
    }
    if (s.type == 1) field(ImGui::DragFloat("corner radius", &s.corner, 0.01f, 0.0f, 1000.0f, "%.2f m"));
    check("drape on the surface", s.drape);
    tooltip("Follows the scan / CAD below it (roads, tracks over terrain)");
    if (s.drape) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(70.0f * ui);
        field(ImGui::DragFloat("##dro", &s.drapeOffset, 0.005f, -100.0f, 100.0f, "+%.2f m"));
    }
    // The range test matters because the point list can shrink while an index is still selected.
    if (selected_spline_point >= 0 && selected_spline_point < int32_t(s.pts.size())) {
        glm::vec3& p = s.pts[size_t(selected_spline_point)];
        field(ImGui::DragFloat3(s.type == 2 ? "centre" : "point", &p.x, 0.01f, 0.0f, 0.0f, "%.3f"));
        // Offered from three points up, so at least two remain. The erase invalidates p, which is
        // not used after it.
        if (s.type != 2 && s.pts.size() > 2) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Delete")) {
                push_undo_splines();
                s.pts.erase(s.pts.begin() + selected_spline_point);
                selected_spline_point = -1;
                scene_modified = true;
            }
        }
    }
    // Starts at zero each frame, so the field yields only this frame's step. A drag of 0.05 in x
    // adds 0.05 to each point, and the field then returns to zero.
    glm::vec3 move(0.0f);
    if (field(ImGui::DragFloat3("move all", &move.x, 0.01f, 0.0f, 0.0f, "%+.2f"))) move_spline_points(s, move);
    tooltip("Drag X / Y / Z to move every point (Z raises the whole spline)");
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::SmallButton("Snap to surface")) {
        push_undo_splines();
        snap_spline_to_surface(s);
        scene_modified = true;
    }
    tooltip("Drop each point onto the scan / CAD below it");
    if (s.type != 2 && !spline_drawing) {
        if (ImGui::Button("Add points")) {
            // Resumes drawing on this spline; the cleared new flag tells it apart from drawing a
            // fresh one.
            spline_drawing = true;
            spline_drawing_new = false;
            selected_spline_point = -1;
        }
        tooltip("Click on to extend it from its last point");
        ImGui::SameLine();
    }
    if (ImGui::Button("Export DXF...")) {
        const std::string path = save_file_dialog({{"DXF", {"*.dxf"}}}, "dxf", "Export Spline", s.name + ".dxf");
        // An empty path means no file was chosen, and nothing is written.
        if (!path.empty()) export_spline_dxf(s, path);
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete spline")) {
        push_undo_splines();
        // From here s no longer refers to this spline. Returning false makes the caller end the
        // window without touching it again.
        splines.erase(splines.begin() + selected_spline);
        selected_spline = -1;
        selected_spline_point = -1;
        scene_modified = true;
        return false;
    }
    grey("Click a point to move it (gizmo), Ctrl+click the curve");
    grey("to add one, Delete removes it.");
    return true;
}

}  // namespace

// Falls back step by step: no object, a model that is not found by name, the named node, and the
// model's own name when the node index is out of range.
std::string use_object_label(const SplineUse& use) {
    if (use.object.empty()) return "(nothing yet)";
    const int32_t m = find_model_by_name(use.object);
    if (m < 0) return use.object + " (not loaded)";
    const SceneMesh& model = scene_models[size_t(m)];
    if (use.node >= 0 && use.node < int32_t(model.hierarchy.size())) return node_name_or_number(model, use.node);
    return model.name;
}

// Only a change to circle rebuilds the geometry: the mean of the points becomes the centre, and
// the largest horizontal distance from it the radius. Points (0,0,0) and (4,0,0) at one metre per
// unit give centre (2,0,0) and radius 2. Leaving a circle keeps its single point. The caller
// records the undo entry, since the old points are lost.
void set_spline_type(SceneSpline& s, int32_t type) {
    if (type == 2 && s.type != 2) {
        glm::vec3 centre(0.0f);
        for (const glm::vec3& p : s.pts) centre += p;
        if (!s.pts.empty()) centre /= float(s.pts.size());
        // One metre is the smallest radius, which also covers a spline with no points or just one.
        float radius = metres(1.0f);
        for (const glm::vec3& p : s.pts) radius = std::max(radius, glm::length(glm::vec2(p - centre)));
        s.pts.assign(1, centre);
        s.radius = radius;
    }
    s.type = type;
}

void move_spline_points(SceneSpline& s, const glm::vec3& d) {
    for (glm::vec3& p : s.pts) p += d;
}

// The first ray starts 5 cm above the point, so a point under a roof finds the floor and not the
// roof. If that misses, the second starts 50 m up and finds a surface the point has sunk below.
// When both miss, the point keeps its height.
void snap_spline_to_surface(SceneSpline& s) {
    const glm::vec3 down(0.0f, 0.0f, -1.0f);
    for (glm::vec3& p : s.pts) {
        glm::vec3 hit;
        if (pick_ray_point(p + glm::vec3(0.0f, 0.0f, metres(0.05f)), down, hit) ||
            pick_ray_point(p + glm::vec3(0.0f, 0.0f, metres(50.0f)), down, hit))
            p.z = hit.z;
    }
}

DigitizeFeature spline_dxf_polyline(SceneSpline& s) {
    DigitizeFeature f;
    f.name = s.name;
    f.layer = "Splines";
    const SplinePath& path = spline_path(s);
    f.closed = path.closed;
    const size_t n = path.samples.size();
    // Thins long paths: 10000 samples give a step of 2 and so 5000 points, while anything below
    // 8000 keeps every sample.
    const size_t step = std::max<size_t>(1, n / 4000);
    for (size_t k = 0; k < n; k += step) f.pts.push_back(path.samples[k].pos);
    // The stride can jump over the end: with 10000 samples it stops at index 9998, so 9999 is
    // added here. Testing n first keeps n - 1 from wrapping on an empty path.
    if (n > 0 && (n - 1) % step != 0) f.pts.push_back(path.samples.back().pos);
    return f;
}

// The points are passed in scene coordinates together with scene_origin. The outcome is shown as a
// toast as well as returned.
bool export_spline_dxf(SceneSpline& s, const std::string& path) {
    const bool ok = write_dxf_polylines(path, {spline_dxf_polyline(s)}, scene_origin);
    post_toast(ok ? "Spline DXF written (real-world coordinates)" : "Spline DXF: could not write");
    return ok;
}

// Returns false and leaves the spline unchanged when the selection cannot serve as the object. A
// pipe skips that test. Appending may move the uses in memory, so no reference to one may be held
// across the call.
bool add_spline_use(SceneSpline& spline, int32_t kind) {
    SplineUse use = new_spline_use(kind);
    // The selection is checked first, so a refused use leaves no undo step.
    if (kind != 2 && !use_selection_as_object(use, kind != 3)) return false;
    push_undo_splines();
    spline.uses.push_back(std::move(use));
    scene_modified = true;
    return true;
}

void spline_panel(int w, int h) {
    if (!spline_panel_open) return;
    // Clears both indices when they no longer lead to a spline.
    if (!edited_spline()) selected_spline = selected_spline_point = -1;
    spline_control_point_gizmo(w, h, ImGui::GetIO().KeyCtrl);
    const float ui = ui_scale;
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    // Equal minimum and maximum widths fix the width, leaving the automatic resize to set only the
    // height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(330.0f * ui, 0.0f), ImVec2(330.0f * ui, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.9f);
    ImGui::Begin("##splinePanel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("Spline");
    if (spline_drawing)
        drawing_prompt(edited_spline());
    else
        new_spline_row();
    if (!splines.empty()) spline_list();
    // Looked up after the row and the list, because either may have changed the selection or the
    // spline array.
    SceneSpline* s = edited_spline();
    if (!s) {
        grey("Draw a spline, or click one in the view to edit it.");
        ImGui::End();
        return;
    }
    if (!spline_editor(*s)) {
        // Begin needs its End on each way out, the early returns included.
        ImGui::End();
        return;
    }
    separator_text("Use it for");
    // Erasing inside the loop would shift the uses still to be drawn, so the index is kept until
    // the loop is done.
    int32_t removed = -1;
    for (size_t i = 0; i < s->uses.size(); ++i)
        if (use_editor(*s, s->uses[i])) removed = int32_t(i);
    if (removed >= 0) {
        push_undo_splines();
        s->uses.erase(s->uses.begin() + removed);
        scene_modified = true;
    }
    // Comes after the loop because a click here appends to the same vector.
    add_use_buttons(*s);
    ImGui::End();
}
