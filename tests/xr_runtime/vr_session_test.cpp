// The headset session against the scripted runtime, in this process: the
// real loader finds the runtime through the manifest the build wrote.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "platform/main_window.h"
#include "render/gl_functions.h"
#include "scene/scene.h"
#include "tests/support/child_process.h"
#include "tests/support/gl_window.h"
#include "tests/support/temp_dir.h"
#include "vr/vr.h"
#include "vr/vr_interaction.h"

using json = nlohmann::json;

namespace {

// The order here is the order the runtime offers. InstanceExtensionsBindingsAndSpaces expects a
// different one, with passthrough after the two hand tracking extensions, so that test pins the
// order the session asks in, not an echo of this list.
const std::vector<std::string> kAllExtensions = {
    "XR_KHR_opengl_enable", "XR_FB_passthrough", "XR_EXT_hand_tracking", "XR_FB_hand_tracking_aim",
    "XR_HTC_vive_cosmos_controller_interaction", "XR_HTC_vive_focus3_controller_interaction",
    "XR_EXT_hand_tracking_data_source"};

// One script for the runtime and the log it writes.
struct Scripted {
    // Declared first because members are initialised in declaration order and both paths below
    // come from dir.file().
    TempDir dir;
    std::string script = dir.file("script.json"), log = dir.file("log.jsonl");
    explicit Scripted(const json& j) {
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before the variables below point the runtime at it.
        std::ofstream(script) << j.dump();
        // These variables belong to the whole process and are overwritten by the next Scripted, so
        // build one before start_vr_session or print_vr_caps. The newest one decides which script
        // is read and where the log goes; they stay set after the object is gone.
        setenv("XR_RUNTIME_JSON", KORVAN_XR_MANIFEST, 1);
        setenv("KORVAN_XR_SCRIPT", script.c_str(), 1);
        setenv("KORVAN_XR_LOG", log.c_str(), 1);
    }
    // Reads the whole log again on each call, so a result holds what has been written up to now,
    // in file order. Tests call it once more after later steps to see what was added, and counts
    // grow over the life of one Scripted.
    std::vector<json> entries(const std::string& event) const {
        std::vector<json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a line that is not valid JSON gives a discarded value, which is
            // no object and is passed over. A missing log gives an empty list.
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == event) out.push_back(j);
        }
        return out;
    }
};

// The window is a member, so it is built before SetUp and outlives TearDown: the session is shut
// down while the window it was started with still exists.
class VrSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, but TearDown
        // still follows. shutdown_vr is therefore also called when no session was ever started.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        ASSERT_TRUE(window.ok());
    }
    void TearDown() override { shutdown_vr(); }
    GlTestWindow window{64, 64};
};

// Runs frames until the session runs and one frame drew both eyes.
int run_frames(int frames) {
    // Counts eye images, not frames: three frames with two views return 6 at most. A test that
    // expects 0 thus says that no eye was drawn in any frame.
    int drawn = 0;
    for (int f = 0; f < frames; ++f) {
        double t = 0;
        if (begin_vr_frame(t)) {
            for (int eye = 0; eye < vr_view_count(); ++eye) {
                uint32_t fb = 0;
                // An eye without an image is neither cleared nor released, since release pairs
                // with a successful acquire. The other eye still gets its turn.
                if (!acquire_vr_eye_image(eye, fb)) continue;
                gl_functions.glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
                gl_functions.glClear(GL_COLOR_BUFFER_BIT);
                release_vr_eye_image(eye);
                ++drawn;
            }
        }
        // Called whether or not begin_vr_frame returned true, so a frame with nothing to draw goes
        // through the same begin and end pair.
        end_vr_frame();
    }
    return drawn;
}

}  // namespace

// Each script switches off one thing the start needs, and the table runs roughly in the order the
// start meets them: instance, headset, OpenGL, session, eye images, then controller actions. The
// message has to name the step that failed.
TEST_F(VrSession, ScriptedFailuresGiveTheUsersMessages) {
    struct Case {
        json script;
        std::string message;
    };
    const Case cases[] = {
        // The loader adds its own extension, so a runtime offering none still lacks OpenGL.
        {{{"extensions", json::array()}},
         "This VR runtime has no OpenGL support (use SteamVR or Meta Quest Link)."},
        {{{"extensions", {"XR_EXT_hand_tracking"}}},
         "This VR runtime has no OpenGL support (use SteamVR or Meta Quest Link)."},
        {{{"instance", false}}, "Could not start the VR runtime."},
        {{{"headset", false}}, "No headset found (is it connected and awake? Korvan Test Runtime)"},
        {{{"hide_functions", {"xrGetOpenGLGraphicsRequirementsKHR"}}}, "VR runtime: OpenGL not available"},
        {{{"session", false}}, "Could not open the headset session"},
        {{{"swapchains", false}}, "Could not make the eye images"},
        {{{"action_set", false}}, "could not create controller actions"},
        {{{"attach", false}}, "could not attach controller actions"},
    };
    {
        // Runs before the first Scripted, which would point the loader back at the test runtime.
        setenv("XR_RUNTIME_JSON", "/nonexistent/runtime.json", 1);
        std::string error;
        EXPECT_FALSE(start_vr_session(window.window(), error));
        EXPECT_EQ(error, "No VR runtime found. Install SteamVR or the Meta Quest Link app and set it as the OpenXR runtime.");
    }
    for (const Case& c : cases) {
        // There is no shutdown_vr between the cases, so a failed start has to clean up after
        // itself. An instance left over from one case would spoil the next, which is why both the
        // session and the instance are checked after each failure.
        Scripted s(c.script);
        std::string error;
        EXPECT_FALSE(start_vr_session(window.window(), error)) << c.message;
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(vr_session_exists());
        EXPECT_FALSE(vr_session_facts().instance) << "left an instance behind: " << c.message;
    }
}

TEST_F(VrSession, InstanceExtensionsBindingsAndSpaces) {
    Scripted s(json{{"extensions", kAllExtensions}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    const auto instances = s.entries("instance");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0]["application"], "KORVAN");
    EXPECT_EQ(instances[0]["engine"], "KORVAN");
    EXPECT_EQ(instances[0]["api_version"], "1.0.63");
    EXPECT_EQ(instances[0]["extensions"],
              json({"XR_KHR_opengl_enable", "XR_EXT_hand_tracking", "XR_FB_hand_tracking_aim", "XR_FB_passthrough",
                    "XR_HTC_vive_cosmos_controller_interaction", "XR_HTC_vive_focus3_controller_interaction",
                    "XR_EXT_hand_tracking_data_source"}));
    const auto sessions = s.entries("session");
    ASSERT_EQ(sessions.size(), 1u);
    // These four values show what the runtime received in the graphics binding: a display, a
    // context that was current at the time of the call, a framebuffer configuration and a visual
    // id other than 0.
    EXPECT_TRUE(sessions[0]["display"].get<bool>());
    EXPECT_TRUE(sessions[0]["context_current"].get<bool>());
    EXPECT_TRUE(sessions[0]["fbconfig"].get<bool>());
    EXPECT_NE(sessions[0]["visualid"].get<int>(), 0);

    // Six families in order; the wand has no button_a, its right menu is B.
    std::vector<std::string> profiles;
    for (const json& b : s.entries("bindings")) profiles.push_back(b["profile"]);
    EXPECT_EQ(profiles, (std::vector<std::string>{"/interaction_profiles/oculus/touch_controller",
                                                  "/interaction_profiles/valve/index_controller",
                                                  "/interaction_profiles/htc/vive_controller",
                                                  "/interaction_profiles/htc/vive_cosmos_controller",
                                                  "/interaction_profiles/htc/vive_focus3_controller",
                                                  "/interaction_profiles/khr/simple_controller"}));
    // Both helpers take one "bindings" entry, which covers one controller family. The indices 0 to
    // 5 used below follow the profile order just checked, so a change to that order moves them
    // too.
    auto has = [](const json& entry, const std::string& action, const std::string& path) {
        for (const json& b : entry["bindings"])
            if (b["action"] == action && b["path"] == path) return true;
        return false;
    };
    auto count = [](const json& entry, const std::string& action) {
        int n = 0;
        for (const json& b : entry["bindings"]) n += b["action"] == action;
        return n;
    };
    const auto bindings = s.entries("bindings");
    EXPECT_TRUE(has(bindings[0], "button_a", "/user/hand/right/input/a/click"));
    EXPECT_TRUE(has(bindings[0], "button_a", "/user/hand/left/input/x/click"));
    EXPECT_EQ(count(bindings[2], "button_a"), 0);
    EXPECT_TRUE(has(bindings[2], "button_b", "/user/hand/right/input/menu/click"));
    // The same action is bound to a different kind of input by family: squeeze is a click on the
    // Cosmos and an analogue value on the Focus 3, while the simple controller has no squeeze at
    // all but still has haptics for both hands.
    EXPECT_TRUE(has(bindings[3], "squeeze", "/user/hand/left/input/squeeze/click"));
    EXPECT_TRUE(has(bindings[4], "squeeze", "/user/hand/right/input/squeeze/value"));
    EXPECT_EQ(count(bindings[5], "squeeze"), 0);
    EXPECT_EQ(count(bindings[5], "haptic"), 2);
    EXPECT_EQ(s.entries("action").size(), 10u);

    const auto trackers = s.entries("hand_tracker");
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[0]["hand"], "left");
    EXPECT_EQ(trackers[0]["data_sources"], json({1}));
    const VrSessionFacts f = vr_session_facts();
    EXPECT_TRUE(f.has_hand_tracking && f.has_passthrough && f.has_hand_aim);
    EXPECT_EQ(f.reference_space_type, 3);  // STAGE

    // A second start makes no second instance.
    EXPECT_TRUE(start_vr_session(window.window(), error));
    EXPECT_EQ(s.entries("instance").size(), 1u);
}

TEST_F(VrSession, NoStageGivesALocalSpaceBelowTheHead) {
    Scripted s(json{{"stage", false}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    const auto spaces = s.entries("reference_space");
    ASSERT_EQ(spaces.size(), 1u);
    EXPECT_EQ(spaces[0]["type"], "LOCAL");
    // Written as -1.6f because JSON numbers are compared as doubles: the float nearest to -1.6
    // widens to a slightly different value than the double -1.6, and the comparison is exact.
    EXPECT_EQ(spaces[0]["position"], json({0.0, -1.6f, 0.0}));
}

TEST_F(VrSession, SwapchainFormatChoice) {
    struct Case {
        std::vector<int64_t> offered;
        int64_t chosen;
    };
    // The first case takes 0x8C43 although 0x8058 is offered ahead of it, the second takes 0x8058
    // from second place, and the third, with neither on offer, falls back to the first in the
    // list. So preference comes before the runtime's order.
    const Case cases[] = {{{0x8058, 0x8C43}, 0x8C43}, {{0x881A, 0x8058}, 0x8058}, {{0x881A, 0x8814}, 0x881A}};
    for (const Case& c : cases) {
        Scripted s(json{{"formats", c.offered}});
        std::string error;
        ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
        EXPECT_EQ(vr_session_facts().swapchain_format, c.chosen);
        const auto chains = s.entries("swapchain");
        ASSERT_EQ(chains.size(), 2u);
        EXPECT_EQ(chains[0]["format"], c.chosen);
        // Needed inside the loop: a start while a session exists succeeds without making a new
        // one, so the next case would still see the format chosen for this one.
        shutdown_vr();
    }
}

TEST_F(VrSession, FramesCarryTheLayersAndExitEnds) {
    Scripted s(json{{"extensions", kAllExtensions},
                {"states",
                 {{{"frame", 0}, {"state", "READY"}},
                  {{"frame", 0}, {"state", "FOCUSED"}},
                  {{"frame", 8}, {"state", "STOPPING"}},
                  {{"frame", 8}, {"state", "EXITING"}}}}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    // The calls go 3 without passthrough, 2 with it and 2 without again. Logged from the first
    // call, frames 3 and 4 carry passthrough and 5 and 6 do not; if the first call logs nothing,
    // it is 2 and 3, then 4 and 5. Indices 0, 3 and 5 below fit both cases.
    EXPECT_GT(run_frames(3), 0);
    ASSERT_TRUE(set_vr_passthrough(true));
    ASSERT_TRUE(set_vr_passthrough(true));  // twice: the handles are made once
    EXPECT_EQ(s.entries("passthrough_created").size(), 1u);
    run_frames(2);
    ASSERT_TRUE(set_vr_passthrough(false));
    run_frames(2);
    const auto frames = s.entries("frame");
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(frames[0]["layers"].size(), 1u);
    EXPECT_EQ(frames[0]["layers"][0]["type"], "projection");
    EXPECT_EQ(frames[0]["layers"][0]["views"], 2);
    EXPECT_EQ(frames[0]["layers"][0]["flags"], 0);
    const json& with = frames[3]["layers"];
    ASSERT_EQ(with.size(), 2u);
    // OpenXR composes layers in list order, the first at the back. Passthrough has to come before
    // the projection layer or the camera picture would cover the eyes; the projection's flags also
    // change from 0 to 2 while it lies on top.
    EXPECT_EQ(with[0]["type"], "passthrough");
    EXPECT_EQ(with[1]["type"], "projection");
    EXPECT_EQ(with[1]["flags"], 2);
    EXPECT_EQ(frames[5]["layers"].size(), 1u);
    // The script's exit ends the session.
    run_frames(4);
    EXPECT_TRUE(vr_exit_requested());
    EXPECT_FALSE(vr_session_running());
}

TEST_F(VrSession, AnImageThatNeverBecomesReadySkipsTheEye) {
    Scripted s(json{{"image_never_ready", true}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    // Every frame still ends; no eye is drawn, and the waits are bounded.
    EXPECT_EQ(run_frames(4), 0);
    const auto waits = s.entries("image_wait");
    ASSERT_FALSE(waits.empty());
    // The wait is 100 ms, given in nanoseconds. A stalled runtime can delay a frame by that much
    // per wait but cannot hang it.
    EXPECT_EQ(waits[0]["timeout_ns"], 100000000);
    EXPECT_GE(s.entries("frame").size(), 3u);
    uint32_t fb = 0;
    // With two views the valid eyes are 0 and 1, so these are the nearest values outside the range
    // on either side.
    EXPECT_FALSE(acquire_vr_eye_image(-1, fb));
    EXPECT_FALSE(acquire_vr_eye_image(2, fb));
}

TEST_F(VrSession, ControllerInputsAndHapticsFromTheScript) {
    // The trigger goes from 0.7 to 0.6, not to 0: the first must count as held and the second as
    // let go. Lowering the release threshold to below 0.6 would leave the trigger pressed and fail
    // the count of releases.
    Scripted s(json{{"actions",
                 {{{"frame", 0}, {"hand", "right"}, {"action", "aim"}, {"position", {0.1, 1.2, -0.3}}},
                  {{"frame", 0}, {"hand", "right"}, {"action", "trigger"}, {"value", 0.7}},
                  {{"frame", 0}, {"hand", "right"}, {"action", "button_a"}, {"value", 1}},
                  {{"frame", 4}, {"hand", "right"}, {"action", "trigger"}, {"value", 0.6}}}}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    int pressed = 0, released = 0;
    for (int f = 0; f < 8; ++f) {
        run_frames(1);
        const VrHandInput r = vr_hand_input(1);
        // Adding up the flags over all eight frames tests that each edge lasts one frame. A flag
        // that stayed up while the trigger was held would give a sum above 1.
        pressed += r.trigger_pressed;
        released += r.trigger_released;
        // Frame 2 leaves the session time to start and take in the script, and comes before the
        // trigger drops at frame 4. Hand 1 is the right one; the script says nothing of hand 0, so
        // it must not pass for a controller.
        if (f == 2) {
            EXPECT_TRUE(r.aim_valid);
            EXPECT_NEAR(r.aim[3].x, 0.1f, 1e-6f);
            EXPECT_TRUE(r.a);
            EXPECT_TRUE(vr_hand_is_controller(1));
            EXPECT_FALSE(vr_hand_is_controller(0));
        }
    }
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
    vr_haptic_pulse(1, 0.5f, 0.25f);
    const auto haptics = s.entries("haptic");
    ASSERT_EQ(haptics.size(), 1u);
    EXPECT_EQ(haptics[0]["hand"], "/user/hand/right");
    // The pulse length is given in seconds and reaches the runtime in nanoseconds: 0.25 s is
    // 250000000. The amplitude 0.5 has an exact float value, so it can be compared for equality.
    EXPECT_EQ(haptics[0]["duration_ns"], 250000000);
    EXPECT_EQ(haptics[0]["amplitude"], 0.5);
}

TEST_F(VrSession, TrackedHandPinchesLikeATrigger) {
    // Palm at (0, 1.2, -0.3), thumb tip 1 cm from the index tip.
    json joints = {{"5", {0.0, 1.25, -0.39}}, {"10", {0.01, 1.25, -0.39}}, {"7", {0.0, 1.22, -0.36}}};
    Scripted s(json{{"extensions", {"XR_KHR_opengl_enable", "XR_EXT_hand_tracking"}},
                {"interaction_profile", ""},
                {"hands", {{{"frame", 0}, {"hand", "left"}, {"palm", {{"position", {0.0, 1.2, -0.3}}}},
                            {"joints", joints}}}}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    run_frames(4);
    const VrHandJoints h = vr_hand_joints(0);
    ASSERT_TRUE(h.valid);
    EXPECT_FLOAT_EQ(h.pinch, 1.0f);
    const VrHandInput in = vr_hand_input(0);
    EXPECT_TRUE(in.from_hand);
    EXPECT_GT(in.trigger, 0.6f);
    EXPECT_FALSE(vr_hand_joints(1).valid);
}

TEST_F(VrSession, AMirrorProgramThatDoesNotBuildIsReportedOnceAndNotDrawnWith) {
    Scripted s(json{{"extensions", {"XR_KHR_opengl_enable"}}});
    // The shader source and the main window are globals shared with other tests, so their values
    // are kept here. The broken source has to be in place before enter_vr, which is where the
    // program gets built.
    const char* kept_source = vr_mirror_fragment_source;
    vr_mirror_fragment_source = "#version 430 core\nthis does not compile\n";
    GLFWwindow* kept_window = main_window;
    main_window = window.window();
    testing::internal::CaptureStderr();
    enter_vr();
    const bool entered = vr_state.on;
    EXPECT_EQ(vr_state.mirror_program, 0u);
    EXPECT_TRUE(vr_state.mirror_failed);
    // The desktop copy exists and the panel is asked for: the frames go on
    // without it, and without a GL error from a program that is not one.
    vr_state.panel_shown = true;
    capture_window_for_vr(window.width(), window.height());
    // Empties the queue of GL errors left by the setup, so that the error read after the loop
    // comes from the four frames.
    while (gl_functions.glGetError() != GL_NO_ERROR) {}
    for (int f = 0; f < 4; ++f) vr_frame(window.width(), window.height());
    const GLenum gl_error = gl_functions.glGetError();
    leave_vr();
    enter_vr();  // a second entry does not try again
    leave_vr();
    const std::string err = testing::internal::GetCapturedStderr();
    // Both globals are put back before the first ASSERT, because a failed ASSERT returns at once
    // and would leave the broken shader and this test's window to the tests that follow. The
    // checks on the captured text wait for the same reason.
    main_window = kept_window;
    vr_mirror_fragment_source = kept_source;
    ASSERT_TRUE(entered) << vr_state.status_text;
    EXPECT_EQ(gl_error, static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_GE(s.entries("frame").size(), 3u);
    const size_t first = err.find("[vr] mirror shader: ");
    EXPECT_NE(first, std::string::npos) << err;
    // The search starts one character past the first report, so it finds a second one if the
    // second enter_vr tried the build again.
    EXPECT_EQ(err.find("[vr] mirror shader: ", first + 1), std::string::npos) << "reported twice: " << err;
}

TEST(VrCaps, NoRuntimeAndTheScriptedOne) {
    setenv("XR_RUNTIME_JSON", "/nonexistent/runtime.json", 1);
    // Runs without the fixture: the capabilities are printed with no window and no session.
    EXPECT_EQ(print_vr_caps(), "No OpenXR runtime found\n");
    Scripted s(json{{"extensions", {"XR_KHR_opengl_enable", "XR_FB_passthrough", "XR_EXT_hand_tracking"}}});
    EXPECT_EQ(print_vr_caps(),
              "runtime Korvan Test Runtime\nheadset connected\nsystem Scripted Headset\n"
              "ext XR_KHR_opengl_enable\next XR_FB_passthrough\next XR_EXT_hand_tracking\next XR_EXT_debug_utils\n");
    // Takes over the environment from s, which is still alive. This script lists no extensions,
    // and the output shows what the runtime then offers by itself: OpenGL, beside the one the
    // loader adds.
    Scripted none(json{{"headset", false}});
    EXPECT_EQ(print_vr_caps(),
              "runtime Korvan Test Runtime\nheadset not available (Link not active?)\next XR_KHR_opengl_enable\n"
              "ext XR_EXT_debug_utils\n");
}

// The hands' frame step on what the scripted runtime reports: a held stick
// turns once, a pointer into empty space ends 30 m away, and the trigger on
// the desktop panel clicks the UI's button under it (the pointer standing in
// for the mouse between the window backend's frame and the UI's).
TEST(VrSessionHands, TheScriptedControllersTurnPointAndClickThePanel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    GlTestWindow window{320, 240, true};
    ASSERT_TRUE(window.ok());
    // Fractions of the panel from its left and bottom edges. They give x = 0.56 * 0.2 = 0.112 and
    // y = 1.5 - 0.42 * 0.1 = 1.458 in space, and (224, 144) in the 320 x 240 window, whose y runs
    // downwards.
    const float u = 0.7f, v = 0.4f;
    // The panel 1 m ahead of the tracking origin at 1.5 m (0.56 x 0.42 m for
    // the 4:3 window); the controller 0.5 m in front of it, aimed at (u, v).
    const glm::vec3 on_panel(0.56f * (u - 0.5f), 1.5f + 0.42f * (v - 0.5f), -1.0f);
    const glm::vec3 aim(0.0f, 1.5f, -0.5f);
    const glm::vec3 d = glm::normalize(on_panel - aim);
    // The rotation taking -z to d, as a quaternion (x, y, z, w).
    const glm::vec3 axis = glm::cross(glm::vec3(0, 0, -1), d);
    const float half = 0.5f * std::acos(glm::dot(glm::vec3(0, 0, -1), d));
    // A quaternion holds the axis times the sine of half the angle, with the cosine as w. The
    // point must lie off the panel's centre: at u = v = 0.5 the ray would run along -z, the cross
    // product would be zero and could not be normalised.
    const glm::vec3 q = glm::normalize(axis) * std::sin(half);
    // The frames are spaced so that the steps do not overlap: the stick is held for 0 to 7, the
    // turn is checked at 9, the panel appears at 10, and the trigger is down for 14 to 16 and
    // released at 17.
    Scripted s(json{{"actions",
                     {{{"frame", 0}, {"hand", "right"}, {"action", "aim"}, {"position", {aim.x, aim.y, aim.z}},
                       {"orientation", {q.x, q.y, q.z, std::cos(half)}}},
                      {{"frame", 0}, {"hand", "right"}, {"action", "stick"}, {"xy", {1.0, 0.0}}},
                      {{"frame", 8}, {"hand", "right"}, {"action", "stick"}, {"xy", {0.0, 0.0}}},
                      {{"frame", 14}, {"hand", "right"}, {"action", "trigger"}, {"value", 1.0}},
                      {{"frame", 17}, {"hand", "right"}, {"action", "trigger"}, {"value", 0.0}}}}});
    std::string error;
    ASSERT_TRUE(start_vr_session(window.window(), error)) << error;
    vr_state = VrState{};
    vr_state.on = true;
    vr_state.panel_shown = false;
    // One scene unit is one metre, so the 30 m pointer length can be compared directly with a
    // distance in the scene.
    metres_per_unit = 1.0f;
    bool clicked = false;
    ImVec2 clicked_at(-1.0f, -1.0f);
    for (int f = 0; f < 24; ++f) {
        if (f == 10) {  // the panel appears once the turn is done; the rig back to the origin
            // Undoes the 30 degree turn. The panel's pose is set for an unturned rig, and the
            // controller's ray, which passes through the rig, would otherwise miss it.
            vr_state.rig = glm::mat4(1.0f);
            vr_state.capture_texture = 1;
            vr_state.capture_width = 640;
            vr_state.capture_height = 480;
            vr_panel_pose = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.5f, -1.0f));
            vr_state.panel_shown = true;
        }
        // The order within a frame matters: the session's frame brings in the scripted input, the
        // interaction step turns it into a pointer, and the UI frame below uses that pointer in
        // place of the mouse.
        run_frames(1);
        update_vr_interaction(1.0 / 60.0);
        if (f == 9) {
            const glm::vec3 x = glm::normalize(glm::vec3(vr_state.rig[0]));
            // The stick was held for eight frames, so a turn repeated each frame would add up to
            // far more than 30 degrees. The arc cosine gives the size of the turn, not its
            // direction; the clamp keeps rounding just above 1 from giving NaN.
            EXPECT_NEAR(glm::degrees(std::acos(std::clamp(x.x, -1.0f, 1.0f))), 30.0f, 1e-3f) << "a held stick turns once";
            EXPECT_FALSE(vr_pointer_hit);
            const glm::vec3 start(vr_state.rig * glm::vec4(aim, 1.0f));
            EXPECT_NEAR(glm::length(vr_pointer_end - start), 30.0f, 1e-3f);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        apply_vr_ui_mouse();
        ImGui::NewFrame();
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const ImVec2 target(u * size.x, (1.0f - v) * size.y);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("desktop", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Half the button's 40 x 20 size is taken off so that its centre lies on the target.
        ImGui::SetCursorScreenPos(ImVec2(target.x - 20.0f, target.y - 10.0f));
        // An ImGui button reports a click when the mouse is released over it, so the pointer has
        // to stay on the button from the press at frame 14 to the release at 17.
        if (ImGui::Button("Here", ImVec2(40.0f, 20.0f))) {
            clicked = true;
            clicked_at = ImGui::GetIO().MousePos;
        }
        ImGui::End();
        window.end_ui_frame();
        if (f >= 11) {
            EXPECT_TRUE(vr_state.pointer_on_panel) << "frame " << f;
        }
    }
    EXPECT_TRUE(clicked) << "the trigger on the panel did not click the button under the pointer";
    // The click is expected in the window's own 320 x 240 pixels, not in the 640 x 480 of the
    // captured picture.
    EXPECT_NEAR(clicked_at.x, u * 320.0f, 1.0f);
    EXPECT_NEAR(clicked_at.y, (1.0f - v) * 240.0f, 1.0f);
    EXPECT_FALSE(vr_state.panel_button_down);
    // This is a plain TEST with no TearDown, so the shared state is reset and the session closed
    // here, before the local window goes away.
    vr_state = VrState{};
    vr_panel_pose = glm::mat4(1.0f);
    shutdown_vr();
}
