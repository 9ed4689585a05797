// Gamepads and 3D mice without hardware: the stick and axis shaping, the
// HID reports, the GUID reading, pad records built from joystick readings,
// the "input" settings object, and the per-frame mapping onto the camera,
// walk and possess.

#include "present/input_devices.h"

#include <cmath>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings.h"
#include "present/camera_glide.h"
#include "present/present.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "tests/support/temp_data_folder.h"

namespace {

// Drives the input code by writing to the same global lists and settings the program uses, then
// calling one function and comparing what it changed. Plain tests pass values in and check the
// result; whatever touches shared state runs in this fixture, whose clear() resets that state
// before and after each test. Fixture tests that loop over cases call clear() again at the start
// of each pass, so no case inherits from the one before. The per-frame tests add devices with
// pad() and mouse(), call poll_input_devices and read nav_input, main_camera or the view index.
struct InputDevices : SceneTest {
    // Copied while the fixture is constructed, ahead of SetUp, so TearDown can put the camera back
    // whatever the test did to it.
    ViewportCamera saved_camera = main_camera;
    void SetUp() override {
        SceneTest::SetUp();
        clear();
    }
    void TearDown() override {
        clear();
        main_camera = saved_camera;
        SceneTest::TearDown();
    }
    // Leaves headset_running, vr_nav_input, saved_views, presentation and current_view_index
    // alone. A test that sets one of those has to restore it itself, or the value leaks into the
    // tests that run later.
    static void clear() {
        gamepads().clear();
        space_mice().clear();
        pad_maps().clear();
        // Called for its side effect: taking the messages empties the queue, so a connect message
        // left by one test can't appear in another's expected list.
        take_input_device_messages();
        input_settings = InputSettings{};
        nav_input = NavInput{};
        pad_capture = PadCapture{};
        walk = WalkState{};
        possess = PossessState{};
        camera_flight = CameraFlight{};
    }
    // Adds a pad at the end of the global list, with its slot equal to its position. The returned
    // reference is good only until the next pad is added, since growing the vector can move its
    // elements; a test with two pads must index the list instead.
    static GamepadState& pad(glm::vec2 left = glm::vec2(0.0f)) {
        GamepadState g;
        g.jid = int32_t(gamepads().size());
        g.name = "pad";
        g.is_gamepad = true;
        g.left = left;
        gamepads().push_back(g);
        return gamepads().back();
    }
    // Adds a record directly, so no HID report is parsed and the values reach poll_input_devices
    // exactly as given. Here too, the reference lasts only until the list grows.
    static Mouse3DState& mouse(glm::vec3 t = glm::vec3(0.0f), glm::vec3 r = glm::vec3(0.0f)) {
        Mouse3DState m;
        m.device = 7;
        m.name = "mouse";
        m.translation = t;
        m.rotation = r;
        space_mice().push_back(m);
        return space_mice().back();
    }
};

TEST(StickDeadZone, RadialWithASquaredResponse) {
    struct Case {
        float x, y, expected_length;
    };
    const Case cases[] = {
        {0.15f, 0.0f, 0.0f},                       // at the dead zone
        {0.0f, -0.1f, 0.0f},                       // inside
        {1.0f, 0.0f, 1.0f},                        // full
        {0.0f, 0.15f + 0.85f * 0.5f, 0.25f},       // halfway beyond it
        {0.8f, 0.8f, 1.0f},                        // beyond the rim is full
    };
    // Length and direction are checked apart, because the curve may shorten the vector but must
    // not turn it. For the halfway case the length is 0.575, so (0.575 - 0.15) / 0.85 = 0.5, and
    // squared 0.25.
    for (const Case& c : cases) {
        const glm::vec2 v = stick_dead_zone(c.x, c.y, 0.15f);
        EXPECT_NEAR(glm::length(v), c.expected_length, 1e-5f) << c.x << " " << c.y;
        // A zero vector has no direction: normalizing it would divide by zero and give NaN, so the
        // cases inside the dead zone stop at the length.
        if (c.expected_length > 0.0f) {
            EXPECT_NEAR(glm::dot(glm::normalize(v), glm::normalize(glm::vec2(c.x, c.y))), 1.0f, 1e-5f);
        }
    }
}

TEST(DominantAxis, SmallDeflectionsBesideAStrongOneShrink) {
    std::array<float, 6> v{0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.2f};  // push with a fifth as much twist
    dominant_axis_filter(v);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
    // The twist is 0.2 of the largest value, below the 0.35 limit, so it is scaled by (0.2 /
    // 0.35)^2, about 0.327, and ends near 0.065.
    EXPECT_NEAR(v[5], 0.2f * std::pow(0.2f / 0.35f, 2.0f), 1e-6f);
    std::array<float, 6> w{0.0f, 0.6f, 0.0f, 0.6f, 0.0f, 0.0f};  // both deliberate
    dominant_axis_filter(w);
    EXPECT_FLOAT_EQ(w[1], 0.6f);
    EXPECT_FLOAT_EQ(w[3], 0.6f);
}

TEST(ParseHex16, LittleEndianPairs) {
    EXPECT_EQ(parse_hex16_le("6d04", 0), 0x046D);
    // In this GUID layout the vendor's four digits start at position 8 and the product's at 16,
    // the two positions a joystick GUID is read at.
    EXPECT_EQ(parse_hex16_le("030000006d04000026c6", 8), 0x046D);
    EXPECT_EQ(parse_hex16_le("030000006d04000026c6", 16), 0xC626);
    EXPECT_EQ(parse_hex16_le("6d0", 0), -1);
    // The text is long enough in total, but from position 1 only three characters remain, so the
    // length has to be judged from the position onwards.
    EXPECT_EQ(parse_hex16_le("6d04", 1), -1);
    EXPECT_EQ(parse_hex16_le("6x04", 0), -1);
}

TEST(SpaceMouseJoystick, VendorProductOrName) {
    struct Case {
        const char* guid;
        const char* name;
        bool mouse;
    };
    const Case cases[] = {
        {"030000006f25000035c6000011010000", "Pad", true},     // 0x256F, any product
        {"030000006d04000026c6000011010000", "Pad", true},     // 0x046D 0xC626
        {"030000006d0400001dc2000011010000", "F710", false},   // 0x046D 0xC21D, a gamepad
        {"050000006d04000026c6000011010000", "Pad", false},    // not the USB form
        {"03000000zz04000026c6000011010000", "3Dconnexion KMJ", true},  // the name decides
        {"", "SpaceNavigator", true},
        {"", "Xbox Controller", false},
    };
    // Covers both routes to a yes. A GUID that parses to a 3D-mouse vendor and product is enough
    // under a neutral name, and a GUID that is empty or malformed still leaves the name to decide.
    // The same vendor number with a product outside the 0xC600 range stays a gamepad.
    for (const Case& c : cases) EXPECT_EQ(is_space_mouse_joystick(c.guid, c.name), c.mouse) << c.guid << " " << c.name;
}

TEST(SpaceMouseNames, KnownTableElseVendorAndProduct) {
    EXPECT_EQ(space_mouse_name(0x046D, 0xC626), "SpaceNavigator");
    EXPECT_EQ(space_mouse_name(0x256F, 0xC652), "3Dconnexion Universal Receiver");
    // The vendor belongs to 3D mice but the product is not in the table, so the name is built from
    // both numbers in lower-case hexadecimal.
    EXPECT_EQ(space_mouse_name(0x256F, 0xC6ab), "3D mouse 256f:c6ab");
}

// Builds a report as the device sends it: the id byte, then each value with its low byte first.
// Three values make 7 bytes and six make 13, the length from which report 1 also carries the
// rotation.
std::vector<uint8_t> report(uint8_t id, std::initializer_list<int16_t> values) {
    std::vector<uint8_t> r{id};
    for (int16_t v : values) {
        // The cast to uint16_t comes before the mask and the shift so that negative values split
        // into their two's complement bytes: -350 is 0xFEA2 and becomes A2, FE.
        r.push_back(uint8_t(uint16_t(v) & 0xFF));
        r.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return r;
}

TEST(SpaceMouseReports, AxesScaleClampAndSigns) {
    std::vector<Mouse3DState> mice(1);
    mice[0].device = 5;
    // Only the first component keeps the sign of the report; the other five are negated, which the
    // later lines check for the rotation as well. The 700 gives 2.0 before the clamp, so it also
    // tests the 1.5 limit.
    auto r = report(1, {700, -350, 175});
    ASSERT_TRUE(parse_space_mouse_report(mice, 5, r.data(), r.size()));
    EXPECT_FLOAT_EQ(mice[0].translation.x, 1.5f);   // 700 / 350 clamped
    EXPECT_FLOAT_EQ(mice[0].translation.y, 1.0f);   // -(-350 / 350)
    EXPECT_FLOAT_EQ(mice[0].translation.z, -0.5f);
    EXPECT_EQ(mice[0].rotation, glm::vec3(0.0f));   // a 7-byte report leaves the rotation
    r = report(2, {-350, 35, 0});
    parse_space_mouse_report(mice, 5, r.data(), r.size());
    EXPECT_FLOAT_EQ(mice[0].rotation.x, 1.0f);
    EXPECT_FLOAT_EQ(mice[0].rotation.y, -0.1f);
    // A 13-byte report 1 sets all six.
    r = report(1, {35, 70, 105, 140, 175, -210});
    ASSERT_EQ(r.size(), 13u);
    parse_space_mouse_report(mice, 5, r.data(), r.size());
    EXPECT_FLOAT_EQ(mice[0].translation.y, -0.2f);
    EXPECT_FLOAT_EQ(mice[0].rotation.x, -0.4f);
    EXPECT_FLOAT_EQ(mice[0].rotation.y, -0.5f);
    EXPECT_FLOAT_EQ(mice[0].rotation.z, 0.6f);
    // A device without a record changes nothing.
    EXPECT_FALSE(parse_space_mouse_report(mice, 6, r.data(), r.size()));
}

TEST(SpaceMouseReports, ButtonReportsSetPressEdges) {
    std::vector<Mouse3DState> mice(1);
    mice[0].device = 1;
    // The button bits start in the byte after the report id. The reports differ in length on
    // purpose, from two bytes up to six, because the parser must accept a short one and read no
    // further than it goes.
    const uint8_t left[] = {3, 1}, both[] = {3, 3, 0}, none[] = {3, 0}, right[] = {3, 2, 0, 0, 0, 0xFF};
    parse_space_mouse_report(mice, 1, left, sizeof left);
    EXPECT_EQ(mice[0].buttons, 1u);
    EXPECT_EQ(mice[0].pressed, 1u);
    // Stands in for the consumer, which clears pressed after reading it. Without this the next
    // check would still see bit 0 and could not tell a new press from an old one.
    mice[0].pressed = 0;
    parse_space_mouse_report(mice, 1, both, sizeof both);
    EXPECT_EQ(mice[0].buttons, 3u);
    EXPECT_EQ(mice[0].pressed, 2u);  // only the new one
    parse_space_mouse_report(mice, 1, none, sizeof none);
    EXPECT_EQ(mice[0].buttons, 0u);
    EXPECT_EQ(mice[0].pressed, 2u);  // kept until consumed
    mice[0].pressed = 0;
    parse_space_mouse_report(mice, 1, right, sizeof right);  // bytes past index 4 are not bits
    EXPECT_EQ(mice[0].buttons, 2u);
}

// Follows one raw reading through the default PadMap. With no gamepad state the axes, triggers and
// buttons come from the map's raw indices, and the d-pad, which the map leaves at -1, comes from
// the hat.
TEST_F(InputDevices, AnUnrecognisedPadReadsThroughItsDefaultMap) {
    JoystickReading j;
    j.jid = 2;
    j.joystick_name = "Generic USB Joystick";
    j.guid = "03000000790000000600000010010000";
    j.axes = {0.5f, 0.25f, -0.75f, 1.0f};
    j.buttons = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    // GLFW's hat bits for right (2) and down (4) together, a diagonal, which must set two d-pad
    // buttons at once.
    j.hats = {2 | 4};
    const GamepadState g = gamepad_from_reading(j, PadMap{}, nullptr);
    EXPECT_FALSE(g.is_gamepad);
    EXPECT_EQ(g.name, "Generic USB Joystick");
    EXPECT_EQ(g.left, glm::vec2(0.5f, -0.25f));   // raw axis 1 inverted
    EXPECT_EQ(g.right, glm::vec2(-0.75f, -1.0f));
    EXPECT_EQ(g.left_trigger, 1.0f);               // raw button 6
    EXPECT_EQ(g.right_trigger, 0.0f);              // raw button 7
    EXPECT_EQ(g.held[kPadA], 1);
    EXPECT_EQ(g.held[kPadRight], 1);               // from the hat
    EXPECT_EQ(g.held[kPadDown], 1);
    EXPECT_EQ(g.held[kPadUp], 0);
    EXPECT_EQ(g.pressed, g.held);                  // no previous poll: everything held is new
    // The same reading again, now with the first record as the previous one. A button that was
    // already down is still held but no longer pressed, so holding it can't repeat its action each
    // frame.
    const GamepadState again = gamepad_from_reading(j, PadMap{}, &g);
    EXPECT_EQ(again.pressed[kPadA], 0);
}

TEST_F(InputDevices, AStandardPadReadsItsGamepadState) {
    JoystickReading j;
    j.jid = 0;
    j.joystick_name = "raw";
    j.gamepad_name = "Xbox Controller";
    j.has_mapping = j.has_state = true;
    // GLFW's order is left x, left y, right x, right y, then the two triggers. Its y axes grow
    // downwards, so -0.5 becomes 0.5 up, and its triggers rest at -1, which the record shows as 0.
    j.gamepad_axes = {0.1f, -0.5f, 0.2f, 0.4f, -1.0f, 1.0f};
    j.gamepad_buttons[GLFW_GAMEPAD_BUTTON_DPAD_LEFT] = 1;
    const GamepadState g = gamepad_from_reading(j, PadMap{}, nullptr);
    EXPECT_TRUE(g.is_gamepad);
    EXPECT_EQ(g.name, "Xbox Controller");
    EXPECT_EQ(g.left, glm::vec2(0.1f, 0.5f));
    EXPECT_EQ(g.right, glm::vec2(0.2f, -0.4f));
    EXPECT_EQ(g.left_trigger, 0.0f);
    EXPECT_EQ(g.right_trigger, 1.0f);
    EXPECT_EQ(g.held[kPadLeft], 1);
}

TEST_F(InputDevices, PadsComeAndGoWithOneMessageEachAndMiceAreSkipped) {
    JoystickReading pad_reading;
    pad_reading.jid = 0;
    pad_reading.joystick_name = "Pad";
    pad_reading.guid = "03000000790000000600000010010000";
    JoystickReading mouse_reading;
    mouse_reading.jid = 1;
    mouse_reading.joystick_name = "3Dconnexion SpaceNavigator";
    mouse_reading.guid = "030000006d04000026c6000011010000";
    update_gamepads({pad_reading, mouse_reading});
    ASSERT_EQ(gamepads().size(), 1u);  // the 3D mouse is read as a 3D mouse only
    EXPECT_EQ(take_input_device_messages(), std::vector<std::string>{"+ Pad"});
    // The mouse's reading is gone as well, yet the queue stays empty: a skipped device announces
    // neither its arrival nor its departure, and a pad that stays connected is not announced
    // twice.
    update_gamepads({pad_reading});
    EXPECT_TRUE(take_input_device_messages().empty());
    update_gamepads({});
    EXPECT_EQ(take_input_device_messages(), std::vector<std::string>{"- Pad"});
    update_gamepads({pad_reading});
    EXPECT_EQ(take_input_device_messages(), std::vector<std::string>{"+ Pad"});
}

TEST_F(InputDevices, TwoPadsAddUpClampedBeforeTheSensitivity) {
    walk.running = true;
    // A sensitivity above 1 makes the order visible. Clamping after the multiplication would cap
    // the result at 1 and hide the setting.
    input_settings.pad_sensitivity = 2.0f;
    pad(glm::vec2(0.0f, 1.0f));
    pad(glm::vec2(0.0f, 1.0f));
    poll_input_devices(1.0f / 30.0f);
    EXPECT_FLOAT_EQ(nav_input.drive, 2.0f);  // 1 + 1 clamped to 1, times 2
    gamepads().pop_back();
    gamepads()[0].left.y = 0.15f + 0.85f * 0.5f;
    poll_input_devices(1.0f / 30.0f);
    EXPECT_NEAR(nav_input.drive, 0.5f, 1e-5f);  // a quarter, times 2
}

TEST_F(InputDevices, TheMappingGoesToWalkPossessOrTheAircraft) {
    struct Case {
        const char* name;
        bool walking, possessing;
        PossessMode mode;
        float NavInput::*field;
        float expected;
    };
    // Left stick up (1) on a pad and the 3D mouse pushed forward 0.5, which
    // its squared response makes 0.25.
    const Case cases[] = {
        {"walk drive", true, false, PossessMode::Ground, &NavInput::drive, 1.25f},
        {"walk strafe", true, false, PossessMode::Ground, &NavInput::strafe, 0.0f},
        {"possess drive", false, true, PossessMode::Ground, &NavInput::drive, 1.25f},
        {"possess lift", false, true, PossessMode::Aerial, &NavInput::lift, 0.0f},
        {"aircraft pitch", false, true, PossessMode::Aircraft, &NavInput::pitch, -1.0f},
        {"aircraft throttle", false, true, PossessMode::Aircraft, &NavInput::throttle, 0.25f},
    };
    // One pair of inputs is sent through every mode. In the aircraft the stick and the 3D mouse
    // part ways: stick up pitches by -1 while the push goes to the throttle, 0.25, where the
    // ground modes add the two into drive, 1.25.
    for (const Case& c : cases) {
        clear();
        // Without a dead zone the push of 0.5 squares to exactly 0.25; the default of 0.03 would
        // shift it slightly.
        input_settings.sm_dead_zone = 0.0f;
        walk.running = c.walking;
        possess.active = c.possessing;
        possess.mode = c.mode;
        pad(glm::vec2(0.0f, 1.0f));
        mouse(glm::vec3(0.0f, 0.5f, 0.0f));
        const ViewportCamera before = main_camera;
        poll_input_devices(1.0f / 30.0f);
        EXPECT_NEAR(nav_input.*(c.field), c.expected, 1e-5f) << c.name;
        EXPECT_EQ(main_camera.eye, before.eye) << c.name;  // the camera is not theirs
    }
}

TEST_F(InputDevices, ACaptureBlocksThePadsAndNoDeviceMovesNothing) {
    const ViewportCamera before = main_camera;
    poll_input_devices(1.0f / 30.0f);
    EXPECT_EQ(main_camera.eye, before.eye);
    pad(glm::vec2(0.0f, 1.0f));
    // A pad index of 0 or more is what marks a capture as running, so this alone stops the stick
    // from flying the camera. Ending the capture below lets the same deflection through.
    pad_capture.pad = 0;
    pad_capture.row = 1;
    poll_input_devices(1.0f / 30.0f);
    EXPECT_EQ(main_camera.eye, before.eye);
    pad_capture = PadCapture{};
    poll_input_devices(1.0f / 30.0f);
    EXPECT_GT(glm::dot(main_camera.eye - before.eye, before.direction), 0.0f);  // forward along the view
}

TEST_F(InputDevices, ObjectModePushZoomsAwayAndTheRightButtonSwitchesModes) {
    input_settings.sm_mode = 0;
    input_settings.sm_dead_zone = 0.0f;
    input_settings.sm_move_speed = 1.0f;
    mouse(glm::vec3(0.0f, 1.0f, 0.0f));
    const float d0 = main_camera.distance;
    const float dt = 1.0f / 30.0f;
    poll_input_devices(dt);
    // The distance changes by a factor, not by an amount: a full push for one step of 1/30 s
    // multiplies it by e^(1.6 / 30), about 1.055. The ratio is therefore the same at whatever
    // distance the camera starts.
    EXPECT_NEAR(main_camera.distance / d0, std::exp(1.6f * dt), 1e-4f);
    // With the push removed, the second poll tests the button alone.
    space_mice()[0].translation = glm::vec3(0.0f);
    space_mice()[0].pressed = 2;
    TempDataFolder data("input_devices_test");  // the switch saves the settings
    poll_input_devices(dt);
    EXPECT_EQ(input_settings.sm_mode, 1);
    EXPECT_EQ(toast_text, "SpaceMouse: camera mode (fly)");
    EXPECT_EQ(space_mice()[0].pressed, 0u);
    EXPECT_EQ(load_setting("input").value("smMode2", -1), 1);
}

TEST_F(InputDevices, TheSettingsReadClampAndKeepDefaultsForWrongTypes) {
    struct Case {
        const char* json;
        int32_t mode;
        float sensitivity;
        bool logs;
    };
    const Case cases[] = {
        {R"({"smMode2": 5})", 1, 1.0f, false},
        {R"({"smMode2": -3})", 0, 1.0f, false},
        {R"({"smMode2": 0, "padSens": 2.5})", 0, 2.5f, false},
        {R"({"padSens": "fast"})", 1, 1.0f, true},
        {R"({"smMode2": 1.5})", 1, 1.0f, true},
        {R"([1, 2])", 1, 1.0f, false},
    };
    for (const Case& c : cases) {
        clear();
        testing::internal::CaptureStdout();
        // A rejected value leaves the setting as it was, so the expected 1 and 1.0 depend on the
        // clear() just before. The list at the end of the table is refused as a whole and logs
        // nothing.
        apply_input_settings_json(nlohmann::json::parse(c.json));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(input_settings.sm_mode, c.mode) << c.json;
        EXPECT_FLOAT_EQ(input_settings.pad_sensitivity, c.sensitivity) << c.json;
        EXPECT_EQ(!log.empty(), c.logs) << c.json << ": " << log;
        if (c.logs) {
            // The log has to name the key at fault, which in these cases is the only key of the
            // object.
            EXPECT_NE(log.find(nlohmann::json::parse(c.json).begin().key()), std::string::npos) << log;
        }
    }
}

TEST_F(InputDevices, TheInputObjectIsWrittenInByteOrderAndReadBack) {
    input_settings.sm_invert[4] = true;
    input_settings.pad_dead_zone = 0.2f;
    PadMap& m = pad_map_for("0300abcd");
    m.axis[1] = 5;
    m.invert[1] = 0;
    m.button[14] = 12;
    const nlohmann::json o = input_settings_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    const std::vector<std::string> expected = {"padDead", "padInvertY", "padMaps", "padOn", "padSens", "smDead",
                                               "smInv",   "smMode2",    "smMove",  "smOn",  "smSens"};
    EXPECT_EQ(keys, expected);
    // The text shows the stored types: inversions as booleans, everything else as integers. Button
    // 14 is the d-pad's left, the last entry of the list.
    EXPECT_EQ(o["padMaps"]["0300abcd"].dump(),
              R"({"axis":[0,5,2,3],"button":[0,1,2,3,4,5,8,9,-1,10,11,-1,-1,-1,12],"invert":[false,false,false,true],"trigger":[6,7]})");
    clear();
    // Goes through text and back, as the settings file would, so a value that only survives inside
    // the JSON object would be caught.
    apply_input_settings_json(nlohmann::json::parse(o.dump()));
    EXPECT_TRUE(input_settings.sm_invert[4]);
    EXPECT_FLOAT_EQ(input_settings.pad_dead_zone, 0.2f);
    EXPECT_EQ(pad_map_for("0300abcd").axis[1], 5);
    EXPECT_EQ(pad_map_for("0300abcd").invert[1], 0);
    EXPECT_EQ(pad_map_for("0300abcd").button[14], 12);
}

TEST_F(InputDevices, ShortListsInTheFileOverwriteOnlyTheirEntries) {
    apply_input_settings_json(nlohmann::json::parse(R"({"smInv": [true], "padMaps": {"g": {"axis": [3], "trigger": [-1, 2, 9]}}})"));
    EXPECT_TRUE(input_settings.sm_invert[0]);
    EXPECT_FALSE(input_settings.sm_invert[1]);
    const PadMap& m = pad_map_for("g");
    EXPECT_EQ(m.axis, (std::array<int32_t, 4>{3, 1, 2, 3}));
    // The stored list has three entries for two triggers. The surplus 9 is ignored, and -1 is kept
    // as a real value meaning none.
    EXPECT_EQ(m.trigger, (std::array<int32_t, 2>{-1, 2}));
}

}  // namespace

namespace {

TEST_F(InputDevices, ConnectionMessagesBecomeTheStatusAndUnfocusedMiceReadZero) {
    queue_input_device_message("+ Pad A");
    queue_input_device_message("- Pad B");
    mouse(glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 0.4f)).buttons = 1;
    const ViewportCamera before = main_camera;
    // The devices are rescanned before they are mapped, so the deflection set above is already
    // zero when the camera would be moved by it.
    report_gamepad_connections(1.0f / 30.0f);  // no window has the focus here
    EXPECT_EQ(toast_text, "Disconnected: Pad B");  // the last one shows
    EXPECT_TRUE(take_input_device_messages().empty());
    EXPECT_EQ(space_mice()[0].translation, glm::vec3(0.0f));
    EXPECT_EQ(space_mice()[0].rotation, glm::vec3(0.0f));
    EXPECT_EQ(space_mice()[0].buttons, 0u);
    EXPECT_EQ(main_camera.eye, before.eye);
}

TEST_F(InputDevices, PresentingTheButtonsStepTheViewsAndNothingMoves) {
    struct Case {
        const char* name;
        int button;      // pad button pressed, -1 none
        uint32_t mouse;  // 3D mouse pressed bits
        int32_t from, to;
    };
    const Case cases[] = {
        {"A from none is the first", kPadA, 0, -1, 0},
        {"RB steps on", kPadRB, 0, 0, 1},
        {"d-pad right wraps", kPadRight, 0, 2, 0},
        {"B from none is the last", kPadB, 0, -1, 2},
        {"LB steps back, wrapping", kPadLB, 0, 0, 2},
        {"3D mouse right is next", -1, 2, 1, 2},
        {"3D mouse left is previous", -1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        clear();
        saved_views.assign(3, SavedView{});
        presentation.on = true;
        current_view_index = c.from;
        GamepadState& g = pad(glm::vec2(0.0f, 1.0f));  // the stick does not fly while presenting
        // Sets the press edge and not held, because the views step once for each press, however
        // long the button stays down.
        if (c.button >= 0) g.pressed[size_t(c.button)] = 1;
        mouse().pressed = c.mouse;
        const glm::vec3 eye = main_camera.eye;
        poll_input_devices(1.0f / 30.0f);
        EXPECT_EQ(current_view_index, c.to) << c.name;
        EXPECT_EQ(input_settings.sm_mode, 1) << c.name;  // the right button did not switch modes
        EXPECT_EQ(main_camera.eye, eye) << c.name;
        camera_flight = CameraFlight{};
    }
    // clear() does not touch these three, and a presentation left on would take over the pads in
    // later tests.
    presentation = PresentationState{};
    saved_views.clear();
    current_view_index = -1;
}

}  // namespace

namespace {

TEST_F(InputDevices, WithTheHeadsetOnPossessStartsFromItsValues) {
    struct Case {
        bool vr, possessing;
        float drive;
    };
    // The headset gives 0.5, the pad's stick 1.0.
    for (const Case c : {Case{true, true, 1.5f}, Case{false, true, 1.0f}}) {
        clear();
        headset_running = c.vr;
        possess.active = c.possessing;
        vr_nav_input = NavInput{};
        vr_nav_input.drive = 0.5f;
        vr_nav_input.brake = 1;
        pad(glm::vec2(0.0f, 1.0f));
        poll_input_devices(1.0f / 30.0f);
        // Possess adds the devices to what nav_input starts with: 0.5 + 1.0 = 1.5 with the headset
        // running. Without it the start is zero, so the leftover 0.5 and the brake in vr_nav_input
        // must not show.
        EXPECT_FLOAT_EQ(nav_input.drive, c.drive) << c.vr;
        EXPECT_EQ(nav_input.brake, c.vr ? 1 : 0) << c.vr;
    }
    headset_running = false;
    vr_nav_input = NavInput{};
}

}  // namespace
