/*
 * Draws one small panel with two bodies: the settings for taking over a CAD item, and the readout
 * and key help while it is driven. draw_possess_panel() picks the body from possess.active; the
 * first body's button calls start_possess(), the second's stop_possess(). The widgets edit the
 * shared possess state in place, so a change needs no separate apply step.
 */
#include "present/ui/possess_panel.h"

#include <cmath>
#include <string>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "present/possess.h"
#include "present/walk.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

namespace {

// Belongs to the item submitted just before the call, so it must follow its widget directly. The
// text goes through "%s" so that a percent sign in it is not read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// lo and hi limit dragging only: a number typed after Ctrl+click may lie outside them, as no clamp
// flag is passed.
void drag(const char* label, float* value, float step, float lo, float hi, const char* format) {
    ImGui::DragFloat(label, value, step, lo, hi, format);
    note_active_widget();
}

// Aircraft keeps its speed in a field of its own, so changing mode does not carry a 300 m/s flight
// speed over to a ground vehicle limited to 100.
void top_speed_field() {
    if (possess.mode == PossessMode::Aircraft) drag("top speed m/s", &possess.cruise_speed, 0.2f, 1.0f, 300.0f, "%.0f");
    else drag("top speed m/s", &possess.top_speed, 0.1f, 0.1f, 100.0f, "%.1f");
}

void aircraft_fields(bool tips) {
    ImGui::Checkbox("W pulls the nose up", &possess.w_pulls_up);
    drag("roll rate deg/s", &possess.roll_rate, 1.0f, 30.0f, 400.0f, "%.0f");
    if (tips) tooltip("How fast A/D bank it over");
    drag("turn strength", &possess.turn_strength, 0.02f, 0.3f, 4.0f, "%.2fx");
    if (tips) tooltip("How fast the heading follows the bank");
}

// The driven item's name: the part's node name, or the model's name.
std::string driven_name() {
    const ItemRef& t = possess.target;
    if (t.object < 0 || size_t(t.object) >= scene_models.size()) return "";
    const SceneMesh& m = scene_models[size_t(t.object)];
    if (t.kind == ItemKind::model || t.node < 0) return m.name;
    return node_name_or_number(m, t.node);
}

void idle_contents() {
    ImGui::TextUnformatted("Drive or fly the selected CAD");
    // The radio buttons work on an int, so the literals 0, 1 and 2 have to match the numeric
    // values of PossessMode.
    int mode = int(possess.mode);
    ImGui::RadioButton("Ground", &mode, 0);
    tooltip("Vehicle: follows the floor, stops at obstacles");
    ImGui::SameLine();
    ImGui::RadioButton("Aerial", &mode, 1);
    tooltip("Drone: free height, stays level");
    ImGui::SameLine();
    ImGui::RadioButton("Aircraft", &mode, 2);
    tooltip("Simple flight: throttle, pitch, bank to turn, stalls when slow.\n"
            "Takes off from the ground when fast enough, lands on the floor below.");
    // Written back before the fields below, which then already suit the mode clicked in this
    // frame.
    possess.mode = PossessMode(mode);
    // forward_axis is an index into this list, 2 being +Y, so reordering the entries changes what
    // a stored value means.
    const char* axes[] = {"+X", "-X", "+Y", "-Y"};
    ImGui::Combo("forward axis", &possess.forward_axis, axes, 4);
    tooltip("Which way the object's front points (its own axes)");
    top_speed_field();
    if (possess.mode == PossessMode::Ground) ImGui::Checkbox("Follow the ground", &possess.follow_ground);
    if (possess.mode == PossessMode::Aircraft) aircraft_fields(false);
    ImGui::Checkbox("Flash what it hits", &possess_flash_hits);
    tooltip("CAD parts it drives into pulse red, scan points it enters are marked.\n"
            "Touching, and the ground it stands on, don't count.");
    const bool ok = item_ref_is_valid(selection) &&
                    (selection.kind == ItemKind::model || selection.kind == ItemKind::part);
    if (!ok) ui_text_colored(ImVec4(1.0f, 0.75f, 0.2f, 1.0f), "Select a CAD part / group / model");
    // Without a valid part or model the button stays visible but cannot be clicked, so
    // start_possess() is not reached.
    ImGui::BeginDisabled(!ok);
    if (ImGui::Button("Possess")) start_possess();
    ImGui::EndDisabled();
    ImGui::TextUnformatted("Ctrl+Z afterwards puts it back");
}

void active_contents() {
    // possess.speed is in scene units per second: with 1000 units to the metre, 2500 reads as 2.5
    // m/s.
    const float k = walk_units_per_metre();
    ui_text_colored(ImVec4(0.4f, 0.85f, 1.0f, 1.0f), "Driving: %s", driven_name().c_str());
    if (possess.mode == PossessMode::Aircraft) {
        ImGui::Text("%.1f m/s   throttle %d%%", possess.speed / k, int(possess.throttle * 100.0f));
        ImGui::Text("height %.1f m   %s", possess.altitude, possess.on_ground ? "on the ground" : "flying");
        // Radians to degrees: a pitch of 0.5 shows as +29.
        ImGui::Text("pitch %+.0f  bank %+.0f", possess.pitch * 57.29578f, possess.bank * 57.29578f);
        if (possess_clock() - possess.crash_time < 2.0) ui_text_colored(ImVec4(1.0f, 0.3f, 0.25f, 1.0f), "CRASHED");
        else if (possess.stalled)
            ui_text_colored(ImVec4(1.0f, 0.6f, 0.1f, 1.0f), "STALL - nose down, more throttle");
        ImGui::TextUnformatted("Shift/Ctrl throttle   W/S pitch   A/D bank\nQ/E rudder   Space brake\n"
                               "right-drag orbit   scroll zoom");
        aircraft_fields(true);
        top_speed_field();
    } else {
        ImGui::Text("%.1f m/s%s", std::fabs(possess.speed) / k, possess.blocked ? "   blocked" : "");
        ImGui::TextUnformatted(possess.mode == PossessMode::Ground
                                   ? "W/S drive  A/D steer  Space brake\nShift faster  right-drag orbit  scroll zoom"
                                   : "W/S fwd/back  A/D turn  Q/E down/up\nShift faster  right-drag orbit  scroll zoom");
        top_speed_field();
    }
    if (ImGui::Button("Stop  Esc")) stop_possess();
}

}  // namespace

void draw_possess_panel() {
    // While driving, the panel shows even when closed, so the Stop button stays within reach.
    if (!possess.panel_open && !possess.active) return;
    ImGui::SetNextWindowPos(ImVec2(toolbar_right, 10.0f));
    // Zero height leaves that axis to the auto-resize flag; the width stays fixed.
    ImGui::SetNextWindowSize(ImVec2(260.0f * ui_scale, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("Possess", nullptr, flags)) {
        ImGui::TextUnformatted("Possess");
        ImGui::Separator();
        ImGui::PushItemWidth(120.0f * ui_scale);
        if (possess.active) active_contents();
        else idle_contents();
        ImGui::PopItemWidth();
    }
    ImGui::End();
}
