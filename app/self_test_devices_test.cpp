// The self-tests of input devices, placement and possess on scenes and
// device lists made here, and the possess chase distance under the wheel.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/mouse_input.h"
#include "app/self_test.h"
#include "app/self_test_text.h"
#include "present/input_devices.h"
#include "present/possess.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "scene/test_support.h"
#include "scene/transforms.h"

namespace {

// Checks what the placement and input self-tests report, and what they leave behind, by reading
// numbers back out of their text after fixed labels; the remaining tests call the possess helpers
// directly and compare results. The tests work on state shared by the whole program: scene_models,
// the gamepad and space mouse lists, possess, input_settings and main_camera. The fixture copies
// the camera when it is constructed, before a test body runs, and TearDown puts that copy back
// along with empty device lists and default settings, so nothing plugged in or possessed by one
// test reaches the next.
struct DeviceChecks : SceneTest {
    ViewportCamera saved_camera = main_camera;
    void TearDown() override {
        gamepads().clear();
        space_mice().clear();
        possess = PossessState{};
        input_settings = InputSettings{};
        main_camera = saved_camera;
        self_test_precision = 6;  // the placement sum raises it for the rest of a run
        SceneTest::TearDown();
    }
};

// The number after the label in the line.
double number_after(const std::string& line, const std::string& label) {
    // The first occurrence counts. std::stod skips leading blanks and stops at the first character
    // that is no part of a number, so more text may follow. A missing label fails the test here,
    // whatever the caller makes of 1e30.
    const size_t at = line.find(label);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? 1e30 : std::stod(line.substr(at + label.size()));
}

}  // namespace

TEST_F(DeviceChecks, PlacementSumRepeatsAndDropsHiddenParts) {
    // Node 0 is the root and nodes 1 and 2 hang under it, each with a mesh.
    scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
    SceneMesh& m = scene_models[0];
    m.nodeLocked[2] = 1;  // unpickable while visible
    update_model_nodes(m);
    const std::string first = placement_sum_lines()[0];
    EXPECT_EQ(placement_sum_lines()[0], first);
    EXPECT_EQ(number_after(first, "  unpickable "), 1.0) << first;
    EXPECT_NE(first.find("  models 1  clouds 0  folders {"), std::string::npos) << first;
    // Node 2 is also the locked one, so hiding it must change the sum and take the unpickable
    // count from 1 to 0.
    m.nodeHidden[2] = 1;
    update_model_nodes(m);
    const std::string hidden = placement_sum_lines()[0];
    EXPECT_NE(number_after(hidden, "[placement] sum "), number_after(first, "[placement] sum ")) << hidden;
    EXPECT_EQ(number_after(hidden, "  unpickable "), 0.0) << hidden;
}

TEST(PossessTestMode, ClampedToTheThreeModes) {
    const std::pair<int32_t, int32_t> cases[] = {{7, 2}, {-1, 0}, {0, 0}, {1, 1}, {2, 2}};
    for (const auto& [given, mode] : cases) EXPECT_EQ(possess_test_mode(given), mode) << given;
}

TEST_F(DeviceChecks, InputTestPrintsEightLinesAndPutsTheDevicesBack) {
    // The names and the nonzero readings tell the user's devices apart from default ones when the
    // lists are compared after the run.
    GamepadState pad;
    pad.name = "users pad";
    pad.left.y = 0.9f;
    gamepads().assign(1, pad);
    Mouse3DState mouse;
    mouse.name = "users mouse";
    mouse.rotation.z = 0.7f;
    space_mice().assign(1, mouse);
    const std::vector<std::string> lines = input_test_lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_GT(number_after(lines[0], "), along view "), 0.99) << lines[0];
    EXPECT_NEAR(number_after(lines[7], "pitch "), -1.0, 1e-6) << lines[7];
    EXPECT_NEAR(number_after(lines[7], " roll "), 1.0, 1e-6) << lines[7];
    ASSERT_EQ(gamepads().size(), 1u);
    EXPECT_EQ(gamepads()[0].name, "users pad");
    EXPECT_EQ(gamepads()[0].left.y, 0.9f);
    ASSERT_EQ(space_mice().size(), 1u);
    EXPECT_EQ(space_mice()[0].name, "users mouse");
    EXPECT_EQ(space_mice()[0].rotation.z, 0.7f);
    EXPECT_FALSE(possess.active);
    EXPECT_EQ(possess.mode, PossessMode::Aircraft);
    EXPECT_EQ(input_settings.sm_mode, 0);
    // The last line reported full pitch and roll, so zeros here show that no deflection outlasts
    // the run.
    EXPECT_EQ(nav_input.pitch, 0.0f);
    EXPECT_EQ(nav_input.roll, 0.0f);
}

TEST_F(DeviceChecks, TenWheelNotchesShrinkTheChaseDistance) {
    possess.active = true;
    possess.radius = 1.0f;
    // 300 steps of 1/30 s are ten simulated seconds, enough for the camera to come to rest before
    // the distance is read.
    auto settled = [] {
        for (int i = 0; i < 300; ++i) update_chase_camera(1.0f / 30.0f, glm::vec3(1.0f, 0.0f, 0.0f));
        return main_camera.distance;
    };
    const float base = settled();
    EXPECT_NEAR(base, 3.0f, 1e-4f);
    for (int i = 0; i < 10; ++i) on_scroll(nullptr, 0.0, 1.0);
    // Each notch multiplies the distance by 0.88, so ten give about 0.279, still above the lower
    // limit.
    EXPECT_NEAR(settled() / base, std::pow(0.88f, 10.0f), 1e-4f);
    // Fifty notches would give about 0.0017 unlimited, so the limit decides the result.
    for (int i = 0; i < 40; ++i) on_scroll(nullptr, 0.0, 1.0);
    EXPECT_NEAR(settled() / base, 0.2f, 1e-4f);  // never below a fifth
}
