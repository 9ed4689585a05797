/*
 * Draws the input window with ImGui and edits the global settings and pad maps in place. Each
 * section returns whether something was altered, and the panel combines the answers into one save
 * per frame. Mapping an input spans several frames: a "Set" button arms the global pad_capture
 * with a snapshot of the axes, and later frames compare the pad with it until an input answers or
 * the user cancels. The text and capture functions do no drawing, so they can run without a
 * window.
 */
#include "present/ui/input_devices_window.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "present/input_devices.h"
#include "present/present.h"

// The order is fixed by the row arithmetic used for showing, capturing and clearing: rows 0-3
// index axis, row - 4 indexes trigger and row - 6 indexes button.
const char* const kPadMapRowLabels[kPadMapRows] = {
    "Left stick: push RIGHT", "Left stick: push UP", "Right stick: push RIGHT", "Right stick: push UP",
    "Left trigger (LT)",      "Right trigger (RT)",  "A (bottom)",             "B (right)",
    "X (left)",               "Y (top)",             "LB",                     "RB",
    "Back / Select",          "Start"};

const char* pad_map_row_text(const PadMap& map, int row, char* buffer, int size) {
    // Row 5 reads trigger[1] and row 12 reads button[6]. A negative index means nothing is mapped,
    // whatever the kind of row.
    const int32_t index = row < 4 ? map.axis[size_t(row)] : row < 6 ? map.trigger[size_t(row - 4)] : map.button[size_t(row - 6)];
    if (index < 0) std::snprintf(buffer, size_t(size), "-");
    else if (row < 4) std::snprintf(buffer, size_t(size), "axis %d%s", index, map.invert[size_t(row)] ? " (inv)" : "");
    else std::snprintf(buffer, size_t(size), "button %d", index);
    return buffer;
}

// Does not check which pad it is given; the caller must pass the one named by pad_capture.pad. The
// map is left alone until an input qualifies.
bool advance_pad_capture(const GamepadState& pad, PadMap& map) {
    PadCapture& c = pad_capture;
    if (c.pad < 0 || c.row < 0) return false;
    if (c.row < 4) {
        for (size_t a = 0; a < pad.raw_axes.size(); ++a) {
            // Measuring from the snapshot keeps a trigger axis that rests at -1 from being taken
            // at once: -1 - (-1) = 0. An axis missing from the snapshot is measured from 0.
            const float base = a < c.baseline.size() ? c.baseline[a] : 0.0f;
            const float moved = pad.raw_axes[a] - base;
            if (std::fabs(moved) > 0.5f) {
                // The row has to be used before the reset, because c refers to the global capture
                // and the reset wipes it.
                map.axis[size_t(c.row)] = int32_t(a);
                map.invert[size_t(c.row)] = moved < 0.0f ? 1 : 0;
                c = PadCapture{};
                return true;
            }
        }
        return false;
    }
    // Buttons have no baseline: one already held when the capture starts is taken on the next
    // pass. With several held, the lowest index wins.
    for (size_t b = 0; b < pad.raw_buttons.size(); ++b) {
        if (!pad.raw_buttons[b]) continue;
        if (c.row < 6) map.trigger[size_t(c.row - 4)] = int32_t(b);
        else map.button[size_t(c.row - 6)] = int32_t(b);
        c = PadCapture{};
        return true;
    }
    return false;
}

namespace {

// Draws a level bar with its label to the right. A centred bar grows from the middle to either
// side, for sticks; the other kind grows from the left edge, for triggers.
void bar(const char* label, float value, bool centred) {
    const float width = 110.0f * ui_scale, height = ImGui::GetTextLineHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg));
    const ImU32 fill = ImGui::GetColorU32(palette(kPalAccent));
    const float v = std::fmax(-1.0f, std::fmin(1.0f, value));
    if (centred) {
        // At scale 1 the width is 110, so -0.5 fills from 27.5 to the middle at 55. The fmin /
        // fmax pair below puts the two ends in order for negative values.
        const float mid = at.x + width * 0.5f, end = mid + v * width * 0.5f;
        draw->AddRectFilled(ImVec2(std::fmin(mid, end), at.y), ImVec2(std::fmax(mid, end), at.y + height), fill);
    } else {
        draw->AddRectFilled(at, ImVec2(at.x + std::fmax(0.0f, v) * width, at.y + height), fill);
    }
    // Draw list shapes take no room in the layout; this reserves their area so that the label
    // lands beside the bar.
    ImGui::Dummy(ImVec2(width, height));
    ImGui::SameLine();
    ImGui::TextUnformatted(label);
}

void heading(const char* text) {
    ImGui::Spacing();
    ui_text_colored(palette(kPalAccent), "%s", text);
    ImGui::Separator();
}

// Refers to the item submitted last, so call it directly after the widget it explains.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Draws a value field; true when it changed.
bool drag(const char* label, float* value, float step, float lo, float hi, const char* format) {
    const bool changed = ImGui::DragFloat(label, value, step, lo, hi, format);
    note_active_widget();
    return changed;
}

// Draws the mapping rows of one pad and runs its capture. Maps are looked up by guid, so pads with
// the same guid share one.
bool mapping_rows(int32_t index, const GamepadState& pad) {
    bool changed = false;
    PadMap& map = pad_map_for(pad.guid);
    // Runs before the tree node is tested, so a capture in progress also finishes while the node
    // is collapsed.
    if (pad_capture.pad == index && advance_pad_capture(pad, map)) changed = true;
    if (!ImGui::TreeNode("Button / stick mapping")) return changed;
    char text[32];
    for (int row = 0; row < kPadMapRows; ++row) {
        // "Set" and "Clear" repeat on every row; the row number keeps their ImGui ids apart.
        ImGui::PushID(row);
        const bool capturing = pad_capture.pad == index && pad_capture.row == row;
        ImGui::TextUnformatted(kPadMapRowLabels[row]);
        ImGui::SameLine(190.0f * ui_scale);
        if (capturing) ImGui::TextUnformatted(row < 4 ? "move it now..." : "press it now...");
        else ImGui::TextUnformatted(pad_map_row_text(map, row, text, sizeof text));
        ImGui::SameLine(300.0f * ui_scale);
        if (ImGui::SmallButton(capturing ? "Cancel" : "Set")) {
            if (capturing) pad_capture = PadCapture{};
            else pad_capture = PadCapture{index, row, pad.raw_axes};
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear")) {
            if (row < 4) map.axis[size_t(row)] = -1;
            else if (row < 6) map.trigger[size_t(row - 4)] = -1;
            else map.button[size_t(row - 6)] = -1;
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::TextUnformatted("The d-pad is read from the pad's hat switch.");
    if (ImGui::Button("Reset mapping")) {
        // map is a reference, so this overwrites the pad's stored map with the defaults.
        map = PadMap{};
        changed = true;
    }
    // Pairs only with an open node, which is why the early return for a closed one skips it.
    ImGui::TreePop();
    return changed;
}

bool gamepad_section() {
    InputSettings& s = input_settings;
    bool changed = false;
    heading("Gamepads");
    // The |= form always evaluates its right side. With || the widgets after the first change
    // would not be drawn in that frame.
    changed |= ImGui::Checkbox("Use gamepads", &s.pad_on);
    // Drops a capture whose pad index no longer exists: with one pad left, a capture on index 1
    // ends here.
    if (pad_capture.pad >= int32_t(gamepads().size())) pad_capture = PadCapture{};
    if (gamepads().empty()) ImGui::TextUnformatted("No gamepad connected (plug one in any time)");
    for (int32_t i = 0; i < int32_t(gamepads().size()); ++i) {
        const GamepadState& g = gamepads()[size_t(i)];
        ImGui::PushID(i);
        ui_text_colored(palette(kPalAccent), "%s", g.name.c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(g.is_gamepad ? "(standard layout)" : "(not recognised: map it below)");
        bar("LX", g.left.x, true);
        ImGui::SameLine();
        bar("LY", g.left.y, true);
        ImGui::SameLine();
        bar("LT", g.left_trigger, false);
        bar("RX", g.right.x, true);
        ImGui::SameLine();
        bar("RY", g.right.y, true);
        ImGui::SameLine();
        bar("RT", g.right_trigger, false);
        std::string names;
        for (int b = 0; b < kPadButtons; ++b)
            if (g.held[size_t(b)]) names += (names.empty() ? "" : " ") + std::string(kPadButtonNames[b]);
        ImGui::Text("buttons: %s", names.empty() ? "-" : names.c_str());
        // Pads with a standard layout need no map, so they get no rows and cannot start a capture.
        if (!g.is_gamepad) changed |= mapping_rows(i, g);
        ImGui::PopID();
    }
    // The part after ## is not shown but belongs to the ImGui id, keeping this field apart from
    // the "sensitivity" of the 3D mice.
    changed |= drag("sensitivity##pad", &s.pad_sensitivity, 0.01f, 0.1f, 4.0f, "%.2f");
    changed |= drag("dead zone##pad", &s.pad_dead_zone, 0.005f, 0.0f, 0.6f, "%.2f");
    changed |= ImGui::Checkbox("Invert look up / down##pad", &s.pad_invert_y);
    if (ImGui::CollapsingHeader("Gamepad controls"))
        ImGui::TextWrapped("%s", 
            "Look around: left stick move, right stick look, LT / RT down / up,\n"
            "  LB slow, RB fast, d-pad left / right saved views, Y frame selection,\n"
            "  Back reset camera\nWalk: left stick walk, right stick look, A jump, LT run\n"
            "Possess: left stick drive / steer, LT / RT down / up, B brake\n"
            "Aircraft: left stick pitch / roll, right stick rudder,\n"
            "  RT / LT throttle, B brake\nPresenting: A / RB / right next view, B / LB / left previous");
    return changed;
}

bool mouse_section() {
    InputSettings& s = input_settings;
    bool changed = false;
    heading("3D mice (3Dconnexion)");
    changed |= ImGui::Checkbox("Use 3D mice", &s.sm_on);
    if (space_mice().empty()) ImGui::TextUnformatted("No 3D mouse found (plug one in any time)");
    static const char* const kAxisLabels[6] = {"move X", "Y", "Z", "tilt fwd", "tilt right", "twist"};
    for (size_t i = 0; i < space_mice().size(); ++i) {
        const Mouse3DState& m = space_mice()[i];
        ImGui::PushID(int(i));
        ImGui::TextUnformatted(m.name.c_str());
        ImGui::Text("%04x:%04x%s", unsigned(m.vendor), unsigned(m.product), m.buttons ? "  button" : "");
        for (int a = 0; a < 6; ++a) {
            // Starts a new line at a = 0 and a = 3, giving one row for translation and one for
            // rotation.
            if (a % 3) ImGui::SameLine();
            // Dividing by 1.5 makes an axis value of 1.5 a full bar and 0.75 half of one.
            bar(kAxisLabels[a], a < 3 ? m.translation[a] / 1.5f : m.rotation[a - 3] / 1.5f, true);
        }
        ImGui::PopID();
    }
    ImGui::TextUnformatted("Mode");
    ImGui::SameLine();
    // Both radio buttons write the same field: 0 for object, 1 for camera.
    changed |= ImGui::RadioButton("Object (orbit)", &s.sm_mode, 0);
    tooltip("The scene moves like you're holding it, turning about the pivot");
    ImGui::SameLine();
    changed |= ImGui::RadioButton("Camera (fly)", &s.sm_mode, 1);
    tooltip("You fly through the scene: push to move, twist / tilt to look");
    changed |= drag("sensitivity##sm", &s.sm_sensitivity, 0.01f, 0.1f, 4.0f, "%.2f");
    changed |= drag("dead zone##sm", &s.sm_dead_zone, 0.002f, 0.0f, 0.3f, "%.2f");
    changed |= drag("move speed##sm", &s.sm_move_speed, 0.01f, 0.05f, 2.0f, "%.2fx");
    tooltip("Push / pull / lift relative to tilt and twist");
    ImGui::TextUnformatted("Invert");
    static const char* const kInvertLabels[6] = {"X", "Y", "Z", "tilt fwd", "tilt right", "twist"};
    for (int a = 0; a < 6; ++a) {
        ImGui::SameLine();
        ImGui::PushID(a);
        changed |= ImGui::Checkbox(kInvertLabels[a], &s.sm_invert[size_t(a)]);
        ImGui::PopID();
    }
    ImGui::TextWrapped("%s",
        "Left button: frame the selection   Right button: object / camera mode\n"
        "Walk, possess and aircraft use it too (push = go, twist = turn, tilt = pitch / roll)");
    return changed;
}

}  // namespace

void draw_input_devices_panel() {
    if (!show_input_devices) return;
    const ImGuiIO& io = ImGui::GetIO();
    // Applied only when the window appears, so the user can move it afterwards. The 0.5 pivot puts
    // the window's middle, not its corner, at the screen centre.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // The width is fixed and scaled; a height of 0 leaves it to fit the content.
    ImGui::SetNextWindowSize(ImVec2(430.0f * ui_scale, 0.0f));
    bool changed = false;
    // Passing the flag gives the window a close button that clears it, so the next frame returns
    // early.
    if (ImGui::Begin("Input devices", &show_input_devices,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushItemWidth(150.0f * ui_scale);
        changed |= gamepad_section();
        changed |= mouse_section();
        ImGui::PopItemWidth();
    }
    // ImGui needs End even when Begin returned false, so it stays outside the if.
    ImGui::End();
    if (changed) write_input_settings();
}
