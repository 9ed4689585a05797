#pragma once
// Camera monitors drawn offscreen in a hidden window, for tests: the scene
// frame fixture with the monitor slots, the scene cameras and the monitor
// clock reset around each test (the clock is a fake one the test steps),
// two coloured cubes to look at, and reads of a monitor's texture.

#include <cstdint>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/camera_monitors.h"
#include "render/scene_test_fixture.h"
#include "scene/items.h"

inline double fake_now = 0.0;
inline double fake_clock() { return fake_now; }

inline void reset_monitor_state() {
    for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
    for (double& t : monitor_last_render) t = -1.0e9;
    scene_cameras.clear();
}

class CameraMonitors : public SceneFrameTest {
protected:
    void SetUp() override {
        SceneFrameTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        reset_monitor_state();
        saved_clock_ = monitor_clock;
        monitor_clock = fake_clock;
        fake_now = 10.0;
    }
    void TearDown() override {
        if (window_ && window_->ok()) {
            release_monitor_targets();
            monitor_clock = saved_clock_;
            reset_monitor_state();
        }
        SceneFrameTest::TearDown();
    }

    // A red cube at (+4, 0, 0.5) and a blue one at (-4, 0, 0.5), both outside
    // the main camera's view of the origin.
    void add_coloured_cubes() {
        TestMeshOptions red, blue;
        red.color = {0.9f, 0.05f, 0.05f, 1.0f};
        blue.color = {0.05f, 0.05f, 0.9f, 1.0f};
        add_model(make_cube_model(red), glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.5f)));
        add_model(make_cube_model(blue), glm::translate(glm::mat4(1.0f), glm::vec3(-4.0f, 0.0f, 0.5f)));
    }

    // A free-standing camera 2.5 units in front (-Y) of a point, looking at it.
    static void add_camera(uint32_t uid, glm::vec3 at, bool show_scan = true) {
        SceneCamera c;
        c.uid = uid;
        c.pos = at - glm::vec3(0.0f, 2.5f, 0.0f);
        c.target = at;
        c.up = {0, 0, 1};
        c.fovY = 40.0f;
        c.showScan = show_scan;
        scene_cameras.push_back(c);
    }

    static std::vector<uint8_t> read_monitor(int k) {
        std::vector<uint8_t> px(size_t(monitor_width) * monitor_height * 4u);
        GlFunctionTable& gl = gl_functions;
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, monitor_targets[k].framebuffer);
        gl.glReadPixels(0, 0, monitor_width, monitor_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    static Rgba monitor_pixel(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = (size_t(y) * monitor_width + size_t(x)) * 4u;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    static Rgba monitor_centre(int k) { return monitor_pixel(read_monitor(k), monitor_width / 2, monitor_height / 2); }
    static bool reddish(Rgba p) { return p.r > 60 && p.r > p.g + 40 && p.r > p.b + 40; }
    static bool bluish(Rgba p) { return p.b > 60 && p.b > p.r + 40 && p.b > p.g + 40; }
    static bool greenish(Rgba p) { return p.g > 60 && p.g > p.r + 40 && p.g > p.b + 40; }

    double (*saved_clock_)() = nullptr;
};
