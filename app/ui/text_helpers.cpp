/*
 * Works on two shared sets of state: the names held by the scene's clouds and models, which are
 * searched linearly, and the UI library's current window and last item. The row helpers therefore
 * depend on call order, since each reads or moves the layout cursor left by the item drawn just
 * before it.
 */
#include "app/ui/text_helpers.h"

#include <algorithm>
#include <ctime>

#include <imgui.h>
#include <imgui_internal.h>

#include "present/navigation_input.h"
#include "scene/scene.h"
#include "platform/local_time.h"

bool name_in_use(const std::string& name) {
    for (const SceneCloud& c : scene_clouds)
        if (c.name == name) return true;
    for (const SceneMesh& m : scene_models)
        if (m.name == name) return true;
    return false;
}

std::string unique_name(const std::string& name) {
    if (!name_in_use(name)) return name;
    // The suffix goes on the name as passed, so a taken "scan (2)" becomes "scan (2) (2)".
    for (int n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!name_in_use(candidate)) return candidate;
    }
}

std::string current_time_text() {
    return local_time_text("%Y-%m-%d %H:%M");
}

void same_line_if_fits(const char* small_button_label) {
    same_line_if_fits(ImGui::CalcTextSize(small_button_label).x + 2.0f * ImGui::GetStyle().FramePadding.x);
}

void same_line_if_fits(float item_width) {
    ImGui::SameLine();
    // The room is measured after SameLine has moved the cursor; NewLine then undoes that move
    // without leaving a blank row.
    if (ImGui::GetContentRegionAvail().x < item_width) ImGui::NewLine();
}

namespace {
// How far left of the content region's right edge the eye's box starts.
constexpr float kEyeFromRight = 18.0f;
}  // namespace

bool visibility_toggle(bool& flag) {
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kEyeFromRight);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1.0f, 0.0f));
    const bool changed = ImGui::Checkbox("##vis", &flag);
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", flag ? "Hide" : "Show");
    return changed;
}

bool pointer_on_visibility_toggle() {
    // The box is as wide as the frame is high, with the toggle's padding.
    const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - kEyeFromRight;
    const float side = ImGui::GetFontSize() + 2.0f;
    const ImVec2 p = ImGui::GetIO().MousePos;
    // Half-open ranges keep the far edges out, so a shared edge counts for one row only.
    return p.x >= left && p.x < left + side && p.y >= ImGui::GetItemRectMin().y && p.y < ImGui::GetItemRectMax().y;
}

void note_active_widget() {
    if (!ImGui::IsItemActive()) return;
    const ImGuiID id = ImGui::GetItemID();
    // A drag widget being typed into stays active under the same id, hence the second check.
    if (!ImGui::TempInputIsActive(id)) drag_wrap_item_id = id;
}
