// The user's input settings and the per-frame mapping of gamepads and 3D
// mice onto navigation (declared in present/input_devices.h).

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "edit/edit.h"
#include "media/media.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "present/input_devices.h"
#include "present/navigation_input.h"
#include "present/present.h"
#include "present/presentation.h"
#include "present/saved_views.h"
#include "render/camera.h"

// Keeps the input settings and turns the state of the devices into movement once per frame.
// Settings are read key by key, so a bad entry costs only itself, and are written back whole. Each
// frame report_gamepad_connections rescans the devices, shows their messages and calls
// poll_input_devices, which merges the pads into one and the 3D mice into another set of values.
// These go to exactly one consumer: the presentation, walk, possess or the camera. Walk and
// possess get theirs through nav_input, while the camera is moved directly.
InputSettings input_settings;
NavInput vr_nav_input;
bool headset_running = false;
PadCapture pad_capture;

// ---- Settings ------------------------------------------------------------------

namespace {

// Only logs. The callers leave their destination untouched, so whatever it held before the read
// stays.
void wrong_type(const std::string& key) {
    log_line("[input] settings key \"" + key + "\" has the wrong type; its default is kept");
}

void read_bool(const nlohmann::json& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (it->is_boolean()) out = it->get<bool>();
    else wrong_type(key);
}

void read_float(const nlohmann::json& o, const char* key, float& out) {
    auto it = o.find(key);
    if (it == o.end()) return;
    // Whole numbers pass too, so 2 reads as 2.0. No range is applied here.
    if (it->is_number() && std::isfinite(it->get<double>())) out = float(it->get<double>());
    else wrong_type(key);
}

// Element by element, as far as the stored list goes (at most the array's size).
template <class T, size_t N>
void read_list(const nlohmann::json& o, const char* key, std::array<T, N>& out, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (!it->is_array()) {
        wrong_type(where + key);
        return;
    }
    for (size_t i = 0; i < std::min(N, it->size()); ++i) {
        const nlohmann::json& v = (*it)[i];
        // The element type decides the stored form: uint8_t arrays hold flags and accept only
        // booleans, the others hold indices and accept only integers. A bad element is logged and
        // skipped while the rest of the list is still read.
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (v.is_boolean()) out[i] = v.get<bool>() ? 1 : 0;
            else wrong_type(where + key);
        } else {
            // Clamped as 64-bit before narrowing, so a large number can't wrap into a
            // valid-looking index. Anything below -1 becomes -1, none.
            if (v.is_number_integer()) out[i] = T(std::clamp<int64_t>(v.get<int64_t>(), -1, 1 << 20));
            else wrong_type(where + key);
        }
    }
}

}  // namespace

void apply_input_settings_json(const nlohmann::json& o) {
    if (!o.is_object()) return;
    InputSettings& s = input_settings;
    read_bool(o, "padOn", s.pad_on);
    read_bool(o, "padInvertY", s.pad_invert_y);
    read_float(o, "padSens", s.pad_sensitivity);
    read_float(o, "padDead", s.pad_dead_zone);
    read_bool(o, "smOn", s.sm_on);
    if (auto it = o.find("smMode2"); it != o.end()) {
        if (it->is_number_integer()) s.sm_mode = int32_t(std::clamp<int64_t>(it->get<int64_t>(), 0, 1));
        else wrong_type("smMode2");
    }
    read_float(o, "smSens", s.sm_sensitivity);
    read_float(o, "smDead", s.sm_dead_zone);
    read_float(o, "smMove", s.sm_move_speed);
    if (auto it = o.find("smInv"); it != o.end()) {
        if (!it->is_array()) {
            wrong_type("smInv");
        } else {
            // Has its own loop because read_list takes only uint8_t for flags; an array of bool
            // would land in its integer branch and refuse true and false.
            for (size_t i = 0; i < std::min<size_t>(6, it->size()); ++i) {
                if ((*it)[i].is_boolean()) s.sm_invert[i] = (*it)[i].get<bool>();
                else wrong_type("smInv");
            }
        }
    }
    if (auto it = o.find("padMaps"); it != o.end()) {
        if (!it->is_object()) {
            wrong_type("padMaps");
        } else {
            for (const auto& [guid, entry] : it->items()) {
                if (!entry.is_object()) {
                    wrong_type("padMaps." + guid);
                    continue;
                }
                // Writes into the map for this GUID in place, so lists absent from the entry keep
                // their values.
                PadMap& m = pad_map_for(guid);
                const std::string where = "padMaps." + guid + ".";
                read_list(entry, "axis", m.axis, where);
                read_list(entry, "invert", m.invert, where);
                read_list(entry, "trigger", m.trigger, where);
                read_list(entry, "button", m.button, where);
            }
        }
    }
}

nlohmann::json input_settings_json() {
    const InputSettings& s = input_settings;
    nlohmann::json o = nlohmann::json::object();
    o["padOn"] = s.pad_on;
    o["padInvertY"] = s.pad_invert_y;
    o["padSens"] = s.pad_sensitivity;
    o["padDead"] = s.pad_dead_zone;
    o["smOn"] = s.sm_on;
    o["smMode2"] = s.sm_mode;
    o["smSens"] = s.sm_sensitivity;
    o["smDead"] = s.sm_dead_zone;
    o["smMove"] = s.sm_move_speed;
    o["smInv"] = nlohmann::json::array();
    for (bool b : s.sm_invert) o["smInv"].push_back(b);
    // Made an object explicitly: a default JSON value is null, which the reader would report as a
    // wrong type when no maps exist.
    nlohmann::json maps = nlohmann::json::object();
    for (const auto& [guid, m] : pad_maps()) {
        nlohmann::json e = nlohmann::json::object();
        e["axis"] = m.axis;
        e["invert"] = nlohmann::json::array();
        // Written as booleans because read_list refuses numbers for these flags; assigning the
        // array directly would store 0 and 1.
        for (uint8_t b : m.invert) e["invert"].push_back(b != 0);
        e["trigger"] = m.trigger;
        e["button"] = m.button;
        maps[guid] = e;
    }
    o["padMaps"] = maps;
    return o;
}

void read_input_settings() { apply_input_settings_json(load_setting("input")); }

void write_input_settings() { save_setting("input", input_settings_json()); }

// ---- Shaping -------------------------------------------------------------------

glm::vec2 stick_dead_zone(float x, float y, float dead) {
    const float len = std::sqrt(x * x + y * y);
    // The test is on the length, not on each axis: (0.12, 0.12) has length 0.17 and passes a dead
    // zone of 0.15. It also keeps a centred stick from being divided by zero below.
    if (len <= dead) return glm::vec2(0.0f);
    const float s = std::min(1.0f, (len - dead) / (1.0f - dead));
    return glm::vec2(x, y) / len * (s * s);
}

void dominant_axis_filter(std::array<float, 6>& v) {
    float m = 0.0f;
    for (float c : v) m = std::max(m, std::fabs(c));
    // With everything at rest the ratios below would be 0 / 0.
    if (m <= 0.00001f) return;
    for (float& c : v) {
        const float r = std::fabs(c) / m;
        // The factor reaches 1 exactly at 0.35, so a component crossing the limit does not jump.
        if (r < 0.35f) c *= (r / 0.35f) * (r / 0.35f);
    }
}

// ---- Per frame -------------------------------------------------------------------

namespace {

// Saved view index after a step of delta from the current one, wrapping.
int32_t stepped_view(int32_t delta, int32_t count) {
    if (current_view_index < 0 || current_view_index >= count) return delta > 0 ? 0 : count - 1;
    // Adding count keeps the left side from going negative, since % takes its sign: from view 0 of
    // 3, a step back gives (0 - 1 + 3) % 3 = 2. Callers check that count is above zero.
    return (current_view_index + delta + count) % count;
}

}  // namespace

// The first mode that applies takes the input and returns, so the order of the checks is the
// priority: video job, presentation, walk, aircraft, other possess modes, armed walk, camera.
void poll_input_devices(float dt) {
    const InputSettings& s = input_settings;
    // Starts afresh each frame, so a released stick stops at once. Possess adds to this start
    // value; walk overwrites the fields it uses.
    nav_input = headset_running && possess.active ? vr_nav_input : NavInput{};

    // Gamepads.
    glm::vec2 left(0.0f), right(0.0f);
    float lt = 0.0f, rt = 0.0f;
    std::array<uint8_t, kPadButtons> held{}, pressed{};
    const bool pads = s.pad_on && !gamepads().empty() && pad_capture.pad < 0;
    if (pads) {
        for (const GamepadState& g : gamepads()) {
            left += stick_dead_zone(g.left.x, g.left.y, s.pad_dead_zone);
            right += stick_dead_zone(g.right.x, g.right.y, s.pad_dead_zone);
            // The strongest trigger counts, not the sum, and a resting value up to 0.1 is ignored.
            if (g.left_trigger > 0.1f) lt = std::max(lt, g.left_trigger);
            if (g.right_trigger > 0.1f) rt = std::max(rt, g.right_trigger);
            for (int i = 0; i < kPadButtons; ++i) {
                held[size_t(i)] |= g.held[size_t(i)];
                pressed[size_t(i)] |= g.pressed[size_t(i)];
            }
        }
        left = glm::clamp(left, -1.0f, 1.0f) * s.pad_sensitivity;
        right = glm::clamp(right, -1.0f, 1.0f) * s.pad_sensitivity;
        if (s.pad_invert_y) right.y = -right.y;
    }
    const float lx = left.x, ly = left.y, rx = right.x, ry = right.y;

    // 3D mice.
    std::array<float, 6> v{};
    uint32_t mouse_pressed = 0;
    if (s.sm_on) {
        for (Mouse3DState& m : space_mice()) {
            for (int i = 0; i < 3; ++i) {
                v[size_t(i)] += m.translation[i];
                v[size_t(i) + 3] += m.rotation[i];
            }
            mouse_pressed |= m.pressed;
            // Cleared before the mode is known, so a press made in a mode that ignores it is
            // dropped and does not fire later.
            m.pressed = 0;
        }
        for (size_t i = 0; i < 6; ++i) {
            const float a = std::fabs(v[i]);
            if (a <= s.sm_dead_zone) {
                v[i] = 0.0f;
                continue;
            }
            // With a dead zone of 0.03, a deflection of 0.515 gives 0.485 / 0.97 = 0.5, squared
            // 0.25. The sign is put back afterwards because squaring loses it.
            const float t = std::min(1.0f, (a - s.sm_dead_zone) / (1.0f - s.sm_dead_zone));
            v[i] = (v[i] > 0.0f ? 1.0f : -1.0f) * t * t * s.sm_sensitivity;
            if (s.sm_invert[i]) v[i] = -v[i];
        }
        // Works on the squared values, which makes it stricter on raw deflection: with no dead
        // zone, 0.5 beside 1.0 arrives as 0.25 and leaves as about 0.13.
        dominant_axis_filter(v);
    }
    const glm::vec3 t(v[0], v[1], v[2]), r(v[3], v[4], v[5]);
    const bool mouse_moving = glm::length(t) + glm::length(r) > 0.0f;
    const bool mouse_left = mouse_pressed & 1u, mouse_right = mouse_pressed & 2u;

    NavInput& n = nav_input;
    if (video_job.active) return;
    const int32_t views = int32_t(saved_views.size());
    if (presentation.on && views > 0) {
        if (pressed[kPadA] || pressed[kPadRB] || pressed[kPadRight] || mouse_right) go_to_view(stepped_view(1, views));
        else if (pressed[kPadB] || pressed[kPadLB] || pressed[kPadLeft] || mouse_left)
            go_to_view(stepped_view(-1, views));
        return;
    }
    if (walk.running) {
        n.drive = ly + t.y;
        n.strafe = lx + t.x;
        n.turn = r.z - rx;
        n.pitch = ry - r.x;
        n.boost = lt > 0.5f || held[kPadLS];
        n.jump = pressed[kPadA];
        return;
    }
    if (possess.active && possess.mode == PossessMode::Aircraft) {
        n.pitch += (possess.w_pulls_up ? ly : -ly) - r.x;
        n.roll += lx + r.y;
        n.throttle += rt - lt + t.y;
        n.turn += r.z - rx;
        if (held[kPadB]) n.brake = 1;
        return;
    }
    if (possess.active) {
        if (held[kPadRB]) n.boost = 1;
        n.drive += ly + t.y;
        n.lift += rt - lt + t.z;
        // Steers with the left stick, unlike walk and the aircraft, which turn with the right; the
        // right stick does nothing here.
        n.turn += r.z - lx;
        if (held[kPadB]) n.brake = 1;
        return;
    }
    if (walk.armed) return;

    // The camera: buttons first, then motion.
    if (views > 0 && (pressed[kPadRight] || pressed[kPadLeft])) {
        current_view_index = stepped_view(pressed[kPadRight] ? 1 : -1, views);
        apply_saved_view(saved_views[size_t(current_view_index)]);
    }
    if (pressed[kPadY]) frame_camera_on_selection();
    if (pressed[kPadBack]) reset_camera(main_camera);
    if (mouse_left) frame_camera_on_selection();
    if (mouse_right) {
        // s refers to the same object, so the motion below already uses the new mode in this call.
        input_settings.sm_mode = s.sm_mode == 0 ? 1 : 0;
        write_input_settings();
        post_toast(input_settings.sm_mode == 1 ? "SpaceMouse: camera mode (fly)" : "SpaceMouse: object mode (orbit)");
    }
    if (pads && glm::length(glm::vec2(lx, ly)) + glm::length(glm::vec2(rx, ry)) + lt + rt > 0.0f) {
        // Moving by hand ends a running camera flight. The check above needs some deflection, so a
        // connected but idle pad does not cancel it.
        camera_flight.active = false;
        // The two buttons cancel out when both are held: 4 * 0.25 = 1.
        const float speed = navigation_speed() * (held[kPadRB] ? 4.0f : 1.0f) * (held[kPadLB] ? 0.25f : 1.0f);
        move_camera_local(main_camera, glm::vec3(lx, rt - lt, ly) * speed * dt);
        spacemouse_rotate_camera(main_camera, -rx * 1.8f * dt, ry * 1.2f * dt);
    }
    if (mouse_moving) {
        camera_flight.active = false;
        const glm::vec3 tm = t * s.sm_move_speed;
        if (input_settings.sm_mode == 0) {
            orbit_camera(main_camera, -r.z * 1.6f * dt, -r.x * 1.2f * dt);
            const float distance = main_camera.distance;
            // Panning grows with the distance to keep its apparent speed similar near and far.
            pan_camera(main_camera, -tm.x * distance * 0.8f * dt, -tm.z * distance * 0.8f * dt);
            zoom_camera(main_camera, -tm.y * 1.6f * dt, 1.0f);
        } else {
            const float speed = navigation_speed();
            move_camera_local(main_camera, glm::vec3(tm.x, tm.z, tm.y) * speed * dt);
            spacemouse_rotate_camera(main_camera, r.z * 1.5f * dt, -r.x * 1.2f * dt);
        }
    }
}

void report_gamepad_connections(float dt) {
    // Has to come first: it refreshes the lists the mapping reads and queues the messages taken
    // below.
    rescan_gamepads();
    for (const std::string& m : take_input_device_messages()) {
        if (m.starts_with("+ ")) post_toast("Connected: " + m.substr(2));
        else if (m.starts_with("- ")) post_toast("Disconnected: " + m.substr(2));
    }
    poll_input_devices(dt);
}
