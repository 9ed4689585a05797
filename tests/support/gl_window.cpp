#include "tests/support/gl_window.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "render/gl_functions.h"

namespace {

void print_glfw_error(int code, const char* text) { std::fprintf(stderr, "GLFW error 0x%x: %s\n", code, text); }

}  // namespace

GlTestWindow::GlTestWindow(int width, int height, bool with_ui) : width_(width), height_(height) {
    glfwSetErrorCallback(print_glfw_error);
    // With many test programs starting at once the X server's queue of new
    // connections can be full for a while (longer on a loaded machine); the
    // connection is tried again for up to 30 s.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int attempt = 0; !window_ && (attempt == 0 || std::chrono::steady_clock::now() < give_up); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!glfwInit()) continue;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(width, height, "test", nullptr, nullptr);
        if (!window_) glfwTerminate();
    }
    if (!window_) return;
    glfwMakeContextCurrent(window_);
    load_gl_functions([](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); });
    if (with_ui) {
        ui_ = true;
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplGlfw_InitForOpenGL(window_, false);
        ImGui_ImplOpenGL3_Init("#version 330");
    }
}

GlTestWindow::~GlTestWindow() {
    if (ui_) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
}

void GlTestWindow::begin_ui_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void GlTestWindow::end_ui_frame() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

std::vector<uint8_t> GlTestWindow::read_pixels() const {
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
    gl_functions.glFinish();
    gl_functions.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_functions.glReadBuffer(GL_BACK);
    gl_functions.glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
