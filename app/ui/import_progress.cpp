#include "app/ui/import_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/ui/toolbar.h"
#include "import/import.h"
#include "import/import_jobs.h"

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

void draw_import_progress(int width, int height) {
    const ImportBoxView view = import_box_view(import_manager);
    if (!view.shown) return;
    ImGui::SetNextWindowPos(ImVec2(0.5f * float(width), float(height) - 16.0f), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.92f);
    ImGui::Begin("##importProgress", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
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
