#pragma once
// Gamepads and 3D mice: the two device lists with their current state, the
// mappings of joysticks the window library does not recognise, the queue of
// connect and disconnect messages, the user's input settings (the "input"
// object of the settings file), and the per-frame mapping of the devices
// onto the camera, walk, possess and presentation.
//
// Gamepads are read through GLFW's joystick and gamepad interface; 3D mice
// from the input-event devices (present/space_mouse.h). Main thread only.
//
//   start-up: register_raw_input_devices -> read_input_settings
//   each frame: report_gamepad_connections (dt)
//     -> rescan_gamepads (pads, 3D-mouse events, focus) -> status messages
//     -> poll_input_devices (dt) -> nav_input | camera | saved views

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json_fwd.hpp>

#include "present/walk.h"

struct GLFWwindow;

// Button order of GamepadState::held and pressed.
enum PadButton : int {
    kPadA, kPadB, kPadX, kPadY, kPadLB, kPadRB, kPadBack, kPadStart, kPadGuide, kPadLS, kPadRS,
    kPadUp, kPadRight, kPadDown, kPadLeft, kPadButtons
};
// "A", "B", ... "Left", in that order.
extern const char* const kPadButtonNames[kPadButtons];

struct GamepadState {
    int32_t jid = -1;      // joystick slot, 0 to 15
    std::string name;      // gamepad name, else joystick name, else "Joystick"
    std::string guid;      // as the window library reports it, empty when none
    bool is_gamepad = false;  // recognised, with a gamepad state this poll
    glm::vec2 left{0.0f};     // x right, y up, each in [-1, 1]
    glm::vec2 right{0.0f};
    float left_trigger = 0.0f, right_trigger = 0.0f;  // 0 released to 1
    std::array<uint8_t, kPadButtons> held{};
    std::array<uint8_t, kPadButtons> pressed{};  // went down since the previous poll
    std::vector<float> raw_axes;
    std::vector<uint8_t> raw_buttons;
};

struct Mouse3DState {
    uint64_t device = 0;  // identifies the device's reports
    std::string name;     // from the known-device table, else "3D mouse vvvv:pppp"
    uint16_t vendor = 0, product = 0;
    glm::vec3 translation{0.0f};  // push right, push forward, lift; each in [-1.5, 1.5]
    glm::vec3 rotation{0.0f};     // tilt forward, tilt right, twist
    uint32_t buttons = 0;         // bit 0 left, bit 1 right
    uint32_t pressed = 0;         // went down since last consumed
};

// The mapping of one unrecognised joystick; -1 means none.
struct PadMap {
    std::array<int32_t, 4> axis{0, 1, 2, 3};  // raw axis of left x, left y, right x, right y
    std::array<uint8_t, 4> invert{0, 1, 0, 1};
    std::array<int32_t, 2> trigger{6, 7};    // raw button of the left and right trigger
    std::array<int32_t, kPadButtons> button{0, 1, 2, 3, 4, 5, 8, 9, -1, 10, 11, -1, -1, -1, -1};
};

std::vector<GamepadState>& gamepads();
std::vector<Mouse3DState>& space_mice();
std::map<std::string, PadMap>& pad_maps();
PadMap& pad_map_for(const std::string& guid);
// Hands over the pending "+ name" / "- name" messages and empties the queue.
std::vector<std::string> take_input_device_messages();
void queue_input_device_message(std::string message);

// The 16-bit value written as two little-endian hexadecimal bytes at
// position ("6d04" is 0x046D); -1 for short or non-hexadecimal text.
int32_t parse_hex16_le(std::string_view text, size_t position);
// A 3D mouse that also shows up as a joystick: vendor and product from a
// GUID beginning with the USB bus type "03000000", else the name.
bool is_space_mouse_joystick(std::string_view guid, std::string_view name);
// Vendor 0x256F, or 0x046D with a product from 0xC600 to 0xC6FF.
bool is_space_mouse_vendor(int32_t vendor, int32_t product);
// The known model's name, or "3D mouse vvvv:pppp".
std::string space_mouse_name(uint16_t vendor, uint16_t product);
// Whether the pair is in the known-device table.
bool is_known_space_mouse(uint16_t vendor, uint16_t product);

// One HID input report of the device's record in mice: report 1 the
// translation (13 bytes or more: all six axes), 2 the rotation, 3 the
// buttons. Values are signed 16-bit little endian, v / 350 within
// [-1.5, 1.5]. False, and nothing changes, when no record has the device.
bool parse_space_mouse_report(std::vector<Mouse3DState>& mice, uint64_t device, const uint8_t* report,
                              size_t length);

// One joystick slot as the window library shows it.
struct JoystickReading {
    int32_t jid = -1;
    std::string joystick_name, gamepad_name, guid;
    bool has_mapping = false;  // a gamepad mapping exists
    bool has_state = false;    // and delivered a state this poll
    std::array<float, 6> gamepad_axes{};      // GLFW's gamepad axis order
    std::array<uint8_t, 15> gamepad_buttons{};  // GLFW's gamepad button order
    std::vector<float> axes;
    std::vector<uint8_t> buttons;
    std::vector<uint8_t> hats;
};
// The record of one present joystick; previous is the record of the last
// poll with the same slot and GUID, or null (then every held button counts
// as pressed). map is used when the joystick has no gamepad state.
GamepadState gamepad_from_reading(const JoystickReading& reading, const PadMap& map, const GamepadState* previous);
// Rebuilds the list from the readings, queueing "+ " and "- " messages;
// joysticks that are 3D mice are skipped.
void update_gamepads(const std::vector<JoystickReading>& readings);
// Reads GLFW's 16 slots into update_gamepads.
void poll_gamepads();
// poll_gamepads, the 3D mice's pending events; without the window's input
// focus every 3D mouse reads zero.
void rescan_gamepads();

// Start-up: watches and enumerates the 3D mice, polls the pads, and drops
// the messages that produced, so devices present at start are not announced.
void register_raw_input_devices(GLFWwindow* window);

// ---- Settings ------------------------------------------------------------------

struct InputSettings {
    bool pad_on = true;
    bool pad_invert_y = false;
    float pad_sensitivity = 1.0f;
    float pad_dead_zone = 0.15f;
    bool sm_on = true;
    int32_t sm_mode = 1;  // 0 object (orbit), 1 camera (fly)
    float sm_sensitivity = 1.0f;
    float sm_dead_zone = 0.03f;
    float sm_move_speed = 0.4f;
    std::array<bool, 6> sm_invert{};  // X, Y, Z, tilt forward, tilt right, twist
};
extern InputSettings input_settings;
// The navigation values the headset gives possess (same layout as nav_input).
extern NavInput vr_nav_input;
// Whether the VR mode runs; the main loop sets it before each poll, so that
// only a running headset's navigation reaches the possessed item.
extern bool headset_running;

// The "input" object onto the settings and pad_maps: keys of another type
// keep their value with a log line naming the key; a value that is not an
// object changes nothing.
void apply_input_settings_json(const nlohmann::json& input);
nlohmann::json input_settings_json();
void read_input_settings();
void write_input_settings();

// ---- Per frame -------------------------------------------------------------------

// Radial dead zone with a squared response beyond it.
glm::vec2 stick_dead_zone(float x, float y, float dead);
// The six 3D-mouse components after the dominant-axis filter: each below
// 0.35 of the largest is scaled by ((|v| / m) / 0.35)^2.
void dominant_axis_filter(std::array<float, 6>& v);

// The mapping capture of the Input devices window (pad index and row, -1
// none); a capture blocks all gamepad navigation.
struct PadCapture {
    int32_t pad = -1;
    int32_t row = -1;
    std::vector<float> baseline;  // the pad's raw axes when it started
};
extern PadCapture pad_capture;

// Status messages for the pending device messages, then poll_input_devices.
void report_gamepad_connections(float dt);
// The devices onto nav_input, the camera, the saved views or a presentation.
void poll_input_devices(float dt);
