#include "app/ui/import_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/ui/nested_ui_context.h"
#include "app/ui/toolbar.h"
#include "import/import.h"
#include "import/import_jobs.h"
#include "platform/main_window.h"
#include "platform/work_progress.h"
#include "render/gl_functions.h"

ImportBoxView import_box_view(ImportManager& manager) {
    ImportBoxView view;
    if (manager.state == ImportState::Idle && manager.requests.empty()) return view;
    // Between a finished job and the start of the next, current still holds
    // the finished one: the request about to run is the one to name then.
    const bool running = manager.state != ImportState::Idle;
    const std::string& path = running ? manager.current.path : manager.requests.front().path;
    if (path.empty()) return view;
    const size_t waiting = manager.requests.size() - (running ? 0 : 1);
    view.shown = true;
    view.title = "Importing " + path_file_name(path);
    if (waiting > 0) view.queued = "(+" + std::to_string(waiting) + " queued)";
    const float f = import_progress(manager);
    // A converter that reports nonsense must not draw the bar outside its frame.
    view.fraction = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", double(view.fraction) * 100.0);
    view.overlay = import_stage_text(manager) + "  " + percent;
    return view;
}

WorkBoxView work_box_view(const WorkProgress& work, double now) {
    WorkBoxView view;
    if (!work.active) return view;
    view.shown = true;
    view.title = work.title;
    view.fraction = work.total > 0 ? std::clamp(float(double(work.done) / double(work.total)), 0.0f, 1.0f) : 0.0f;
    view.overlay = std::to_string(work.done) + " / " + std::to_string(work.total) + " " + work.unit;
    const double left = work_seconds_left(work, now);
    if (left >= 0.0) view.overlay += "  -  " + std::to_string(static_cast<long long>(std::llround(left))) + " s left";
    return view;
}

namespace {

void begin_progress_box(int width, int height) {
    ImGui::SetNextWindowPos(ImVec2(0.5f * float(width), float(height) - 16.0f), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.92f);
    ImGui::Begin("##importProgress", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

void draw_work_progress(int width, int height) {
    // On the work's own clock, which need not be the window's.
    const WorkBoxView view = work_box_view(work_progress, work_progress.now);
    if (!view.shown) return;
    begin_progress_box(width, height);
    ImGui::TextUnformatted(view.title.c_str());
    ImGui::ProgressBar(view.fraction, ImVec2(300.0f, 0.0f), view.overlay.c_str());
    if (work_progress.cancel) {
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) {
            const std::function<void()> cancel = work_progress.cancel;  // the cancel may end the work
            cancel();
        }
    }
    ImGui::End();
}

// The UI context the frames of blocking work draw with, kept from the
// work's first frame to its end.
std::unique_ptr<NestedUiContext> blocking_ui;

}  // namespace

void show_blocking_work_frame(BlockingFrame frame) {
    if (frame == BlockingFrame::ended) {
        if (!blocking_ui) return;
        // Between two frames the program's context is the current one.
        ImGui::SetCurrentContext(blocking_ui->own());
        blocking_ui.reset();  // makes the program's context current again
        return;
    }
    if (!main_window || !ImGui::GetCurrentContext()) return;
    int width = 0, height = 0;
    glfwGetFramebufferSize(main_window, &width, &height);
    if (width <= 0 || height <= 0) return;
    GlFunctionTable& gl = gl_functions;
    GLint framebuffer = 0, viewport[4] = {};
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    gl.glGetIntegerv(GL_VIEWPORT, viewport);

    if (!blocking_ui) blocking_ui = std::make_unique<NestedUiContext>();  // current from here
    else ImGui::SetCurrentContext(blocking_ui->own());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    draw_work_progress(width, height);
    ImGui::Render();
    // The window's back buffer holds nothing that can be shown again: the
    // box stands on the background, as the file browser does.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, width, height);
    gl.glClearColor(0.1f, 0.1f, 0.11f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(main_window);
    ImGui::SetCurrentContext(blocking_ui->outer());

    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void draw_import_progress(int width, int height) {
    const ImportBoxView view = import_box_view(import_manager);
    if (!view.shown) {
        draw_work_progress(width, height);
        return;
    }
    begin_progress_box(width, height);
    ImGui::TextUnformatted(view.title.c_str());
    if (!view.queued.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", view.queued.c_str());
    }
    ImGui::ProgressBar(view.fraction, ImVec2(300.0f, 0.0f), view.overlay.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) cancel_import(import_manager);
    ImGui::End();
}
