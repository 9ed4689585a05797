/*
 * Keeps the lists of gamepads and 3D mice, the button maps and the queue of connection messages,
 * and turns device data into them. poll_gamepads copies what GLFW reports into readings;
 * update_gamepads makes states of these, compares them with the old list to find presses, arrivals
 * and departures, and then replaces that list. 3D mouse data arrives as raw reports, which
 * parse_space_mouse_report writes into an entry that must already exist.
 * register_raw_input_devices stores the window whose focus rescan_gamepads later checks.
 */
#include "present/input_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <GLFW/glfw3.h>

#include "present/space_mouse.h"

// The order is that of GLFW's gamepad buttons, because gamepad_from_reading copies them by index.
const char* const kPadButtonNames[kPadButtons] = {"A",  "B",  "X",  "Y",     "LB",    "RB",   "Back", "Start",
                                                  "Guide", "LS", "RS", "Up", "Right", "Down", "Left"};

namespace {

// Replaced as a whole on each update; until then it serves as the previous state.
std::vector<GamepadState> pad_list;
std::vector<Mouse3DState> mouse_list;
// Keyed by GUID, so devices that report the same GUID share one map.
std::map<std::string, PadMap> maps;
std::vector<std::string> messages;
GLFWwindow* input_window = nullptr;

struct KnownMouse {
    uint16_t vendor, product;
    const char* name;
};
// Exact ids, used for names and for is_known_space_mouse; is_space_mouse_vendor accepts a wider
// range without consulting this table.
const KnownMouse kKnownMice[] = {
    {0x046D, 0xC603, "SpaceMouse Plus XT"},
    {0x046D, 0xC605, "CADman"},
    {0x046D, 0xC606, "SpaceMouse Classic"},
    {0x046D, 0xC621, "SpaceBall 5000"},
    {0x046D, 0xC623, "SpaceTraveler"},
    {0x046D, 0xC625, "SpacePilot"},
    {0x046D, 0xC626, "SpaceNavigator"},
    {0x046D, 0xC627, "SpaceExplorer"},
    {0x046D, 0xC628, "SpaceNavigator for Notebooks"},
    {0x046D, 0xC629, "SpacePilot Pro"},
    {0x046D, 0xC62B, "SpaceMouse Pro"},
    {0x256F, 0xC62E, "SpaceMouse Wireless (cable)"},
    {0x256F, 0xC62F, "SpaceMouse Wireless"},
    {0x256F, 0xC631, "SpaceMouse Pro Wireless (cable)"},
    {0x256F, 0xC632, "SpaceMouse Pro Wireless"},
    {0x256F, 0xC633, "SpaceMouse Enterprise"},
    {0x256F, 0xC635, "SpaceMouse Compact"},
    {0x256F, 0xC636, "SpaceMouse Module"},
    {0x256F, 0xC652, "3Dconnexion Universal Receiver"},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two bytes, low byte first, as a signed number. The caller must have checked that r holds
// at + 2 bytes.
float axis_value(const uint8_t* r, size_t at) {
    const int16_t v = int16_t(uint16_t(r[at]) | uint16_t(r[at + 1]) << 8);
    // Bytes 5E 01 are 350 and give 1.0; 700 would give 2.0 and is held at 1.5.
    return std::clamp(float(v) / 350.0f, -1.5f, 1.5f);
}

}  // namespace

std::vector<GamepadState>& gamepads() { return pad_list; }
std::vector<Mouse3DState>& space_mice() { return mouse_list; }
std::map<std::string, PadMap>& pad_maps() { return maps; }
// Creates a default map for a GUID not met before. The reference stays valid when other maps are
// added.
PadMap& pad_map_for(const std::string& guid) { return maps[guid]; }

std::vector<std::string> take_input_device_messages() {
    std::vector<std::string> out;
    // The swap empties the queue, so each message is handed out once.
    out.swap(messages);
    return out;
}
void queue_input_device_message(std::string message) { messages.push_back(std::move(message)); }

// Reads four hex digits as two bytes, low byte first; text that is too short or not hex gives -1.
int32_t parse_hex16_le(std::string_view text, size_t position) {
    if (text.size() < position + 4) return -1;
    int d[4];
    for (int i = 0; i < 4; ++i)
        if ((d[i] = hex_digit(text[position + size_t(i)])) < 0) return -1;
    // "6d04" gives low 0x6D and high 0x04, so 0x046D.
    const int low = d[0] * 16 + d[1], high = d[2] * 16 + d[3];
    return high * 256 + low;
}

// The parameters are signed so that the -1 of a failed parse can be passed in; as a vendor it
// matches nothing.
bool is_space_mouse_vendor(int32_t vendor, int32_t product) {
    return vendor == 0x256F || (vendor == 0x046D && product >= 0xC600 && product <= 0xC6FF);
}

bool is_space_mouse_joystick(std::string_view guid, std::string_view name) {
    // In a GUID with this prefix the vendor starts at character 8 and the product at 16:
    // "030000006d04000026c60000" gives 046D and C626, a 3D mouse. Other GUIDs, and ids that do not
    // match, are judged by name.
    if (guid.size() >= 8 && guid.substr(0, 8) == "03000000") {
        const int32_t vendor = parse_hex16_le(guid, 8);
        const int32_t product = parse_hex16_le(guid, 16);
        if (is_space_mouse_vendor(vendor, product)) return true;
    }
    std::string lower(name);
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("space") != std::string::npos || lower.find("3dconnexion") != std::string::npos;
}

bool is_known_space_mouse(uint16_t vendor, uint16_t product) {
    return std::any_of(std::begin(kKnownMice), std::end(kKnownMice),
                       [&](const KnownMouse& k) { return k.vendor == vendor && k.product == product; });
}

std::string space_mouse_name(uint16_t vendor, uint16_t product) {
    for (const KnownMouse& k : kKnownMice)
        if (k.vendor == vendor && k.product == product) return k.name;
    char text[32];
    // An id missing from the table, such as 256F with C699, becomes "3D mouse 256f:c699".
    std::snprintf(text, sizeof text, "3D mouse %04x:%04x", unsigned(vendor), unsigned(product));
    return text;
}

// The result says whether the device is in the list, not whether the report was understood: an
// unknown or short report changes nothing and still returns true.
bool parse_space_mouse_report(std::vector<Mouse3DState>& mice, uint64_t device, const uint8_t* r, size_t length) {
    auto it = std::find_if(mice.begin(), mice.end(), [&](const Mouse3DState& m) { return m.device == device; });
    if (it == mice.end()) return false;
    Mouse3DState& m = *it;
    // The first byte selects the kind of report. Seven bytes hold it and three axes; with 13 or
    // more, the rotation follows in the same report.
    if (length >= 7 && r[0] == 1) {
        m.translation = {axis_value(r, 1), -axis_value(r, 3), -axis_value(r, 5)};
        if (length >= 13) m.rotation = {-axis_value(r, 7), -axis_value(r, 9), -axis_value(r, 11)};
    } else if (length >= 7 && r[0] == 2) {
        m.rotation = {-axis_value(r, 1), -axis_value(r, 3), -axis_value(r, 5)};
    } else if (length >= 2 && r[0] == 3) {
        uint32_t bits = 0;
        // At most four button bytes are read, which keeps the shift inside 32 bits. Bytes 01 02
        // give 0x0201, buttons 0 and 9.
        for (size_t i = 1; i < std::min<size_t>(length, 5); ++i) bits |= uint32_t(r[i]) << (8 * (i - 1));
        // Compared with the old buttons before they are overwritten. Presses add up, so one
        // released again by a later report is still recorded.
        m.pressed |= bits & ~m.buttons;
        m.buttons = bits;
    }
    return true;
}

// ---- Gamepads ------------------------------------------------------------------

GamepadState gamepad_from_reading(const JoystickReading& j, const PadMap& map, const GamepadState* previous) {
    GamepadState g;
    g.jid = j.jid;
    g.name = j.has_mapping && !j.gamepad_name.empty() ? j.gamepad_name
             : !j.joystick_name.empty()               ? j.joystick_name
                                                      : "Joystick";
    g.guid = j.guid;
    g.raw_axes = j.axes;
    g.raw_buttons = j.buttons;
    // A device with a mapping whose state could not be read falls back to the raw axes and the
    // map.
    if (j.has_mapping && j.has_state) {
        g.is_gamepad = true;
        const auto& a = j.gamepad_axes;
        // GLFW's stick Y grows downwards; the sign is turned so that up is positive.
        g.left = {a[0], -a[1]};
        g.right = {a[2], -a[3]};
        // GLFW triggers run from -1 released to 1 pressed; this makes them 0 to 1.
        g.left_trigger = (a[4] + 1.0f) * 0.5f;
        g.right_trigger = (a[5] + 1.0f) * 0.5f;
        for (int i = 0; i < kPadButtons; ++i) g.held[size_t(i)] = j.gamepad_buttons[size_t(i)] ? 1 : 0;
    } else {
        auto axis = [&](int slot) {
            // A negative index or one beyond the device's axes reads as 0, a stick at rest.
            const int32_t index = map.axis[size_t(slot)];
            float v = index >= 0 && size_t(index) < j.axes.size() ? j.axes[size_t(index)] : 0.0f;
            return map.invert[size_t(slot)] ? -v : v;
        };
        auto button = [&](int32_t index) {
            return index >= 0 && size_t(index) < j.buttons.size() && j.buttons[size_t(index)] != 0;
        };
        g.left = {axis(0), axis(1)};
        g.right = {axis(2), axis(3)};
        g.left_trigger = button(map.trigger[0]) ? 1.0f : 0.0f;
        g.right_trigger = button(map.trigger[1]) ? 1.0f : 0.0f;
        for (int i = 0; i < kPadButtons; ++i) g.held[size_t(i)] = button(map.button[size_t(i)]) ? 1 : 0;
        // The hat only adds to the mapped buttons. Its bits can combine: 3 is up and right
        // together.
        if (!j.hats.empty()) {
            const uint8_t h = j.hats[0];
            if (h & 1) g.held[kPadUp] = 1;
            if (h & 2) g.held[kPadRight] = 1;
            if (h & 4) g.held[kPadDown] = 1;
            if (h & 8) g.held[kPadLeft] = 1;
        }
    }
    // A press is a button held now and not before. Without a previous state, each button already
    // held counts as pressed.
    for (int i = 0; i < kPadButtons; ++i)
        g.pressed[size_t(i)] = g.held[size_t(i)] && !(previous && previous->held[size_t(i)]) ? 1 : 0;
    return g;
}

void update_gamepads(const std::vector<JoystickReading>& readings) {
    std::vector<GamepadState> list;
    for (const JoystickReading& j : readings) {
        const std::string name = j.has_mapping && !j.gamepad_name.empty() ? j.gamepad_name : j.joystick_name;
        if (is_space_mouse_joystick(j.guid, name)) continue;  // read as a 3D mouse
        const GamepadState* previous = nullptr;
        // Both slot and GUID must match, so a different device in a reused slot counts as new and
        // inherits no held buttons.
        for (const GamepadState& p : pad_list)
            if (p.jid == j.jid && p.guid == j.guid) previous = &p;
        // Both branches yield a temporary, a default map or a copy of the stored one, which the
        // reference keeps alive for this pass.
        const PadMap& map = j.has_mapping && j.has_state ? PadMap{} : pad_map_for(j.guid);
        list.push_back(gamepad_from_reading(j, map, previous));
        if (!previous) queue_input_device_message("+ " + list.back().name);
    }
    for (const GamepadState& p : pad_list)
        if (std::none_of(list.begin(), list.end(),
                         [&](const GamepadState& n) { return n.jid == p.jid && n.guid == p.guid; }))
            queue_input_device_message("- " + p.name);
    // Done last, because previous points into the old list and the departures are found by
    // comparing with it.
    pad_list = std::move(list);
}

void poll_gamepads() {
    std::vector<JoystickReading> readings;
    for (int jid = GLFW_JOYSTICK_1; jid <= GLFW_JOYSTICK_LAST; ++jid) {
        if (!glfwJoystickPresent(jid)) continue;
        JoystickReading j;
        j.jid = jid;
        if (const char* n = glfwGetJoystickName(jid)) j.joystick_name = n;
        if (const char* g = glfwGetJoystickGUID(jid)) j.guid = g;
        j.has_mapping = glfwJoystickIsGamepad(jid) == GLFW_TRUE;
        if (j.has_mapping)
            if (const char* n = glfwGetGamepadName(jid)) j.gamepad_name = n;
        int count = 0;
        // GLFW owns these arrays, so the values are copied; a null result leaves the vector empty.
        if (const float* a = glfwGetJoystickAxes(jid, &count)) j.axes.assign(a, a + count);
        if (const unsigned char* b = glfwGetJoystickButtons(jid, &count)) j.buttons.assign(b, b + count);
        if (const unsigned char* h = glfwGetJoystickHats(jid, &count)) j.hats.assign(h, h + count);
        GLFWgamepadstate state;
        if (j.has_mapping && glfwGetGamepadState(jid, &state) == GLFW_TRUE) {
            j.has_state = true;
            for (int i = 0; i < 6; ++i) j.gamepad_axes[size_t(i)] = state.axes[i];
            for (int i = 0; i < 15; ++i) j.gamepad_buttons[size_t(i)] = state.buttons[i];
        }
        readings.push_back(std::move(j));
    }
    update_gamepads(readings);
}

void rescan_gamepads() {
    poll_gamepads();
    pump_space_mice();
    // Before registration there is no stored window, so the current context's window stands in;
    // with neither, the application counts as unfocused.
    GLFWwindow* window = input_window ? input_window : glfwGetCurrentContext();
    if (window && glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE) return;
    // A mouse's values stay until its next report, so without focus the last push would go on
    // acting. Presses already recorded are left alone.
    for (Mouse3DState& m : space_mice()) {
        m.translation = m.rotation = glm::vec3(0.0f);
        m.buttons = 0;
    }
}

void register_raw_input_devices(GLFWwindow* window) {
    input_window = window;
    start_space_mouse_watch();
    // Messages are dropped before and after the first poll, so gamepads already connected at this
    // point are not announced as new.
    take_input_device_messages();
    poll_gamepads();
    take_input_device_messages();
}
