/*
 * Offers the panel controls for the joint of the selected part and builds the line segments that
 * show joints in the 3D view. In the panel, draw_joint_section looks up the joint of the selected
 * node and either shows the create buttons or passes the joint's index down to the controls, which
 * hand most edits to functions declared elsewhere. In the view, joint_overlay_segments collects
 * pairs of world points and draw_joint_overlays passes them to the line renderer. Both sides read
 * the global joint_sweep, so one sweep appears as text in the panel and as tracks in the view.
 */
#include "edit/ui/joint_section.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/joints.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

// The value slider pushed its undo step for the drag in progress.
bool value_drag_undo_pushed = false;

// Tests the item submitted just before the call, so it has to follow its widget directly. The "%s"
// keeps a percent sign in the text from being read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

ImVec4 grey_colour() { return ui_theme != 0 ? ImVec4(139 / 255.0f, 144 / 255.0f, 151 / 255.0f, 1.0f)
                                            : ImVec4(140 / 255.0f, 140 / 255.0f, 146 / 255.0f, 1.0f); }

// An unknown type gives an empty label, which leaves the combo's preview blank.
const char* type_label(int32_t type) {
    switch (type) {
    case kJointHinge: return "Hinge";
    case kJointSlider: return "Slider";
    case kJointFixed: return "Fixed";
    default: return "";
    }
}

void create_buttons(int32_t m, int32_t n, const std::vector<int32_t>& chain) {
    if (!chain.empty())
        ui_text_colored(grey_colour(), "Moved by %d joint%s above it (drag = reach)", int(chain.size()),
                        chain.size() == 1 ? "" : "s");
    ImGui::TextDisabled("Make this part move like the real thing:");
    if (ImGui::Button("Hinge")) create_joint(m, n, kJointHinge);
    tooltip("Turns about an axis (door, lid, valve, arm)");
    ImGui::SameLine();
    if (ImGui::Button("Slider")) create_joint(m, n, kJointSlider);
    tooltip("Moves along an axis (drawer, piston, carriage)");
    ImGui::SameLine();
    if (ImGui::Button("Fixed")) create_joint(m, n, kJointFixed);
    tooltip("Welded to the part it hangs on (stops a chain)");
    if (!chain.empty()) ImGui::Checkbox("Joints drive dragging", &joints_drive_dragging);
}

// A limit field: the joint list's undo step when it becomes active (taken
// from the value before this frame's change), the modified flag on a change.
void limit_field(const char* id, int32_t j, int32_t m, bool upper, float speed, const char* format) {
    // A reference into joints that is used again after push_undo_joints, so that call must not
    // move the list's storage.
    float& limit = upper ? joints[size_t(j)].hi : joints[size_t(j)].lo;
    const float before = limit;
    ImGui::SetNextItemWidth(70.0f * ui_scale);
    const bool changed = ImGui::DragFloat(id, &limit, speed, -100000.0f, 100000.0f, format);
    if (ImGui::IsItemActivated()) {
        const float now = limit;
        // The drag may already have changed the value in the frame that activates it, so the old
        // value goes back while the undo step is taken. With 10 before and 10.5 now, the step
        // records 10 and the field carries on from 10.5.
        limit = before;
        push_undo_joints(m);
        limit = now;
    }
    note_active_widget();
    if (changed) scene_modified = true;
}

void sweep_result(const Joint& joint) {
    // There is one sweep result for all joints. Matching the uid keeps another joint's result out
    // of this panel, and zero positions means there is no sweep to report.
    if (joint_sweep.uid != joint.uid || joint_sweep.positions == 0) return;
    if (joint_sweep.hits.empty()) {
        ui_text_colored(ImVec4(0.3f, 0.75f, 0.35f, 1.0f), "Clear through the whole range (%d steps)",
                        int(joint_sweep.positions));
    } else {
        for (const JointSweepHit& hit : joint_sweep.hits) {
            if (joint.type == kJointHinge)
                ui_text_colored(ImVec4(0.9f, 0.3f, 0.25f, 1.0f), "Hits %s  %.0f..%.0f deg", hit.name.c_str(),
                                double(hit.from), double(hit.to));
            else
                ui_text_colored(ImVec4(0.9f, 0.3f, 0.25f, 1.0f), "Hits %s  %.3f..%.3f m", hit.name.c_str(),
                                double(hit.from), double(hit.to));
        }
    }
    if (ImGui::SmallButton("Clear sweep")) clear_joint_sweep();
}

// The controls of a hinge or slider: axis, value, limits, zero and home, sweep.
void moving_joint_controls(int32_t j, int32_t m) {
    const bool hinge = joints[size_t(j)].type == kJointHinge;
    ImGui::TextUnformatted("Axis");
    ImGui::SameLine();
    if (ImGui::SmallButton("X")) set_joint_axis_direction(j, glm::vec3(1.0f, 0.0f, 0.0f));
    ImGui::SameLine();
    if (ImGui::SmallButton("Y")) set_joint_axis_direction(j, glm::vec3(0.0f, 1.0f, 0.0f));
    ImGui::SameLine();
    if (ImGui::SmallButton("Z")) set_joint_axis_direction(j, glm::vec3(0.0f, 0.0f, 1.0f));
    const bool waiting = joint_pick.joint == j;
    ImGui::SameLine();
    // ImGui makes the ID from the part after ### alone, so the label can change while a pick is
    // waiting and the button stays the same widget.
    if (ImGui::SmallButton(waiting && joint_pick.mode == 1 ? "Rim 3 pts...###jcircle" : "Circle###jcircle"))
        start_joint_pick(1, j);
    tooltip("Click 3 points on a round edge (hinge pin, valve stem):\nthe axis goes through its centre");
    ImGui::SameLine();
    if (ImGui::SmallButton(waiting && joint_pick.mode == 2 ? "2 points...###j2pts" : "2 pts###j2pts"))
        start_joint_pick(2, j);
    tooltip("Click two points on the axis");
    ImGui::SameLine();
    if (ImGui::SmallButton(waiting && joint_pick.mode == 3 ? "Click...###jorigin" : "Origin###jorigin"))
        start_joint_pick(3, j);
    tooltip("Click a point the axis passes through");
    // Mode 4, the attach pick, is left out because joint_controls shows it in its own button's
    // label.
    if (waiting && joint_pick.mode >= 1 && joint_pick.mode <= 3)
        ImGui::TextDisabled("  click in the view (%d so far), Esc cancels", int(joint_pick.points.size()));

    const char* format = hinge ? "%.1f deg" : "%.3f m";
    {
        const Joint& joint = joints[size_t(j)];
        // Without limits the slider still needs a finite range: 180 degrees or 5 metres each way.
        float lo = hinge ? -180.0f : -5.0f, hi = hinge ? 180.0f : 5.0f;
        if (joint.limited) {
            // The two limits can be typed in either order, so they are sorted here: lo 90 and hi
            // 10 give a slider from 10 to 90.
            lo = std::min(joint.lo, joint.hi);
            hi = std::max(joint.lo, joint.hi);
        }
        // The slider works on a copy. The joint moves only through set_joint_value, after the undo
        // step has been taken.
        float value = joint_value(joint);
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::SliderFloat("##jval", &value, lo, hi, format)) {
            if (!value_drag_undo_pushed) {
                push_undo_model_tree(m);  // one drag of the slider is one undo step
                value_drag_undo_pushed = true;
            }
            set_joint_value(joint, value, true);
        }
        // Tests the slider, so no other widget may come between them. Clearing the flag on release
        // gives the next drag an undo step of its own.
        if (ImGui::IsItemDeactivated()) value_drag_undo_pushed = false;
    }

    {
        Joint& joint = joints[size_t(j)];
        // The checkbox toggles a copy, so the undo step below still records the old flag.
        bool limited = joint.limited;
        if (ImGui::Checkbox("Limits", &limited)) {
            push_undo_joints(m);
            joints[size_t(j)].limited = limited;
            scene_modified = true;
        }
    }
    if (joints[size_t(j)].limited) {
        // Change per pixel of mouse travel: half a degree, or 5 mm.
        const float speed = hinge ? 0.5f : 0.005f;
        ImGui::SameLine();
        limit_field("##jlo", j, m, false, speed, format);
        ImGui::SameLine();
        limit_field("##jhi", j, m, true, speed, format);
        if (ImGui::SmallButton("Min here")) set_joint_limit_here(j, false);
        same_line_if_fits("Max here");
        if (ImGui::SmallButton("Max here")) set_joint_limit_here(j, true);
        // Inside the block because "Zero here" joins this row only when the limit buttons are
        // drawn; otherwise it starts its own line.
        same_line_if_fits("Zero here");
    }
    if (ImGui::SmallButton("Zero here")) zero_joint_here(j);
    tooltip("Where it is now becomes 0");
    same_line_if_fits("Home");
    if (ImGui::SmallButton("Home")) move_joint_home(j);
    same_line_if_fits("Set home");
    if (ImGui::SmallButton("Set home")) set_joint_home_here(j);

    if (ImGui::Button("Sweep clearance")) sweep_joint_clearance(j, 36);
    tooltip("Run it through its range: what it hits, and the space it sweeps");
    const char* ignore = "ignore what it hangs on";
    // A checkbox is wider than its text, so the width is added up by hand: the square box, the gap
    // and the label.
    same_line_if_fits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(ignore).x);
    ImGui::Checkbox(ignore, &joint_sweep.ignoreParent);
    sweep_result(joints[size_t(j)]);
}

void joint_controls(int32_t j, int32_t m, int32_t n) {
    const SceneMesh& model = scene_models[size_t(m)];
    {
        // Filled again from the joint each frame, and only Enter calls rename_joint, so text left
        // without Enter is dropped. Names are cut at 127 bytes here.
        char name[128];
        std::snprintf(name, sizeof name, "%s", joints[size_t(j)].name.c_str());
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::InputText("##jname", name, sizeof name, ImGuiInputTextFlags_EnterReturnsTrue))
            rename_joint(j, name);
    }

    ImGui::SetNextItemWidth(90.0f * ui_scale);
    if (begin_styled_combo("##jtype", type_label(joints[size_t(j)].type))) {
        int32_t picked = -1;
        // Relies on the three joint types having the values 0 to 2.
        for (int32_t t = 0; t < 3; ++t)
            if (ImGui::Selectable(type_label(t), t == joints[size_t(j)].type)) picked = t;
        // An open styled combo leaves three colours and one style variable pushed; they are popped
        // only on this path, before EndCombo.
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar(1);
        ImGui::EndCombo();
        if (picked >= 0) set_joint_type(j, picked);
    }
    ImGui::SameLine();
    const int32_t parent = model.hierarchy[size_t(n)].parent;
    // A node without a parent hangs on the model itself, so the model's name is shown.
    ImGui::TextDisabled("on %s", parent >= 0 ? node_name_or_number(model, parent).c_str() : model.name.c_str());

    const bool attaching = joint_pick.mode == 4 && joint_pick.joint == j;
    if (ImGui::SmallButton(attaching ? "Click the part...###jattach" : "Attach to...###jattach"))
        start_joint_pick(4, j);
    tooltip("Click the part it hangs on (moves it under that part in the Hierarchy, nothing moves)");

    if (joints[size_t(j)].type != kJointFixed) moving_joint_controls(j, m);

    ImGui::Checkbox("Joints drive dragging", &joints_drive_dragging);
    tooltip("Off: the gizmo moves the part freely (to reposition it)");
    ImGui::SameLine();
    // Comes last because j no longer names this joint once it is removed.
    if (ImGui::SmallButton("Remove joint")) remove_joint(j);
}

}  // namespace

void draw_joint_section() {
    const ItemRef ref = selection;
    if (!item_ref_is_valid(ref) || ref.kind != ItemKind::part || has_multi_selection()) return;
    const int32_t m = ref.object, n = ref.node;
    ImGui::Separator();
    const int32_t j = find_joint_of_node(m, n);
    const std::vector<int32_t> chain = joint_chain_of_node(m, n);
    // The header starts open when there is a joint here or above. ImGui uses this default only
    // until the user toggles the header.
    const ImGuiTreeNodeFlags flags = j >= 0 || !chain.empty() ? ImGuiTreeNodeFlags_DefaultOpen : 0;
    if (!ImGui::CollapsingHeader("Joint", flags)) return;
    if (j < 0) return create_buttons(m, n, chain);
    // Scopes the widget IDs by uid, so selecting another part's joint does not carry over a
    // half-typed field.
    ImGui::PushID(joints[size_t(j)].uid);
    joint_controls(j, m, n);
    ImGui::PopID();
}

JointOverlaySegments joint_overlay_segments() {
    JointOverlaySegments out;
    const ItemRef ref = selection;
    // Unlike the panel, this does not turn away a multiple selection: the primary part's axis is
    // still shown.
    if (item_ref_is_valid(ref) && ref.kind == ItemKind::part) {
        const int32_t j = find_joint_of_node(ref.object, ref.node);
        if (j >= 0 && joints[size_t(j)].type != kJointFixed) {
            const Joint& joint = joints[size_t(j)];
            glm::vec3 o, a;
            joint_world_axis(joint, o, a);
            float diagonal = 0.0f;
            if (glm::vec3 lo, hi; selection_world_bounds(lo, hi)) diagonal = glm::length(hi - lo);
            // The 5 cm minimum is converted to scene units: at 0.01 metres per unit it is 5 units,
            // which beats 0.6 x 2 = 1.2 for a box diagonal of 2. Without bounds the diagonal stays
            // 0 and the minimum applies. The inner max prevents a division by zero.
            const float l = std::max(0.05f / std::max(1e-6f, metres_per_unit), 0.6f * diagonal);
            out.axis = {o - l * a, o + l * a};
            if (joint.type == kJointHinge) {
                // u and w span the plane across the axis, so the ring stands square to it.
                const glm::vec3 u = perpendicular_unit(a), w = glm::cross(a, u);
                const float r = l / 4.0f;
                // A 32nd of a turn, 11.25 degrees; the last segment ends at a full turn and closes
                // the ring.
                constexpr float kStep = 2.0f * 3.14159265f / 32.0f;
                for (int k = 0; k < 32; ++k) {
                    const float t0 = float(k) * kStep, t1 = float(k + 1) * kStep;
                    out.axis.push_back(o + r * (u * std::cos(t0) + w * std::sin(t0)));
                    out.axis.push_back(o + r * (u * std::cos(t1) + w * std::sin(t1)));
                }
            }
        }
    }
    for (const std::vector<glm::vec3>& track : joint_sweep.tracks) {
        // Starts at 1 so that each point pairs with the one before it: 7 points give 6 segments,
        // and a track of one point or none gives nothing.
        for (size_t i = 1; i < track.size(); ++i) {
            out.tracks.push_back(track[i - 1]);
            out.tracks.push_back(track[i]);
        }
    }
    return out;
}

void draw_joint_overlays(int width, int height) {
    if (width < 1 || height < 1 || mesh_pass_inputs.hide_overlays != 0) return;
    const JointOverlaySegments s = joint_overlay_segments();
    if (!s.axis.empty())
        draw_lines(main_splat_renderer, s.axis, kJointAxisColour, main_camera, width, height, false);
    if (!s.tracks.empty())
        draw_lines(main_splat_renderer, s.tracks, kJointTrackColour, main_camera, width, height, false);
}
