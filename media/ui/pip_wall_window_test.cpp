// The picture-in-picture wall drawn in a hidden window and read back: two
// cameras on slots 1 and 3 give two feeds in slot order, each showing its
// camera's view; a click on a feed flies the main view to that camera.

#define FRAME_TEST_WIDTH 640
#define FRAME_TEST_HEIGHT 400

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "media/media.h"
#include "present/camera_glide.h"
#include "render/camera_monitor_test_fixture.h"

namespace {

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // window pixels, y down
    bool found() const { return x1 >= 0; }
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

class PipWall : public CameraMonitors {
protected:
    void SetUp() override {
        CameraMonitors::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplGlfw_InitForOpenGL(window_->window(), false);
        ImGui_ImplOpenGL3_Init("#version 330");
        camera_flight = CameraFlight{};
    }
    void TearDown() override {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
        }
        camera_flight = CameraFlight{};
        CameraMonitors::TearDown();
    }
    // One UI frame with the wall, the mouse at (x, y) with its button as given.
    std::vector<uint8_t> frame(float x, float y, bool down) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kWidth), float(kHeight));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        pip_wall_panel(kWidth, kHeight);
        ImGui::Render();
        GlFunctionTable& gl = gl_functions;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glViewport(0, 0, kWidth, kHeight);
        gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return window_->read_pixels();
    }
    // Where pixels of a colour lie in the window.
    static Box find(const std::vector<uint8_t>& px, bool (*is)(Rgba)) {
        Box b;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = (size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 4u;
                if (!is({px[i], px[i + 1], px[i + 2], px[i + 3]})) continue;
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
        return b;
    }
};

TEST_F(PipWall, TwoFeedsInSlotOrderAndAClickFliesThere) {
    add_coloured_cubes();
    add_camera(33, {-4.0f, 0.0f, 0.5f});  // listed first, shown on slot 3
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    monitor_slots[2] = {1, 33};
    update_camera_monitors();
    ASSERT_NE(monitor_targets[0].color, 0u);
    ASSERT_NE(monitor_targets[2].color, 0u);
    std::vector<uint8_t> px;
    for (int i = 0; i < 3; ++i) px = frame(-1.0f, -1.0f, false);  // the wall sizes itself
    const Box red = find(px, reddish);
    const Box blue = find(px, bluish);
    ASSERT_TRUE(red.found());
    ASSERT_TRUE(blue.found());
    EXPECT_LT(red.y1, blue.y0) << "slot 1 above slot 3";
    for (const Box& b : {red, blue}) {
        EXPECT_GT(b.x0, kWidth / 2) << "at the top right";
        EXPECT_LE(b.x1, kWidth - 16);
        EXPECT_GE(b.y0, 56);
    }
    EXPECT_FALSE(camera_flight.active);

    frame(float(blue.cx()), float(blue.cy()), false);
    frame(float(blue.cx()), float(blue.cy()), true);
    frame(float(blue.cx()), float(blue.cy()), false);
    ASSERT_TRUE(camera_flight.active);
    EXPECT_NEAR(glm::length(camera_flight.end_target - glm::vec3(-4.0f, 0.0f, 0.5f)), 0.0f, 1e-4f);
    EXPECT_NEAR(camera_flight.end_distance, 2.5f, 1e-4f);
    EXPECT_GE(camera_flight.end_distance, 0.1f);
}

TEST_F(PipWall, NothingShowsWithoutACameraOnASlot) {
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[1] = {1, 99};  // names no camera
    std::vector<uint8_t> px;
    for (int i = 0; i < 2; ++i) px = frame(-1.0f, -1.0f, false);
    for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i] + px[i + 1] + px[i + 2], 0) << "pixel " << i / 4;
}

}  // namespace
