#include "edit/ui/training_step_card.h"

#include <algorithm>
#include <cfloat>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "app/ui/theme.h"
#include "edit/box_select.h"
#include "edit/manipulator.h"
#include "media/procedure_player.h"
#include "render/camera.h"
#include "scene/item_ref.h"
#include "scene/scene.h"
#include "scene/transforms.h"

std::string mistakes_text(int32_t mistakes) {
    return std::to_string(mistakes) + (mistakes == 1 ? " mistake" : " mistakes");
}

namespace {

ProcedurePlayer& P = procedure_player;
const ImVec4 kTaskColour(0.4f, 0.85f, 1.0f, 1.0f);

// The translate handle on the target part and the ring where it belongs;
// the placement is checked when a drag ends.
void placement_handle(const ProcedureStep& step, int width, int height) {
    int32_t model = -1;
    NodeEdit goal;
    if (!resolve_step_target(step, model, goal) || P.animating) return;
    const ItemRef ref{ItemKind::part, model, step.targetNode, item_stamp};
    glm::mat4 frame(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    if (!item_gizmo_frame(ref, frame, parent, pivot)) return;
    const ImGuiIO& io = ImGui::GetIO();
    const glm::mat4 view = camera_view(main_camera);
    const glm::mat4 projection = camera_projection(main_camera, float(width) / float(std::max(height, 1)));
    gizmo::SetOrthographic(false);
    gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
    gizmo::SetRect(0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y);
    if (gizmo::Manipulate(glm::value_ptr(view), glm::value_ptr(projection), gizmo::TRANSLATE, gizmo::WORLD,
                          glm::value_ptr(frame)))
        apply_item_transform(ref, frame, parent, pivot);
    glm::vec2 at;
    if (project_point_to_screen(step_target_position(model, step.targetNode, goal), width, height,
                                glm::vec2(io.DisplaySize.x, io.DisplaySize.y), at)) {
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        const ImU32 green = IM_COL32(80, 220, 120, 230);
        dl->AddCircle(ImVec2(at.x, at.y), 16.0f, green, 32, 2.5f);
        dl->AddCircle(ImVec2(at.x, at.y), 4.0f, green, 12, 2.0f);
    }
    const bool using_now = gizmo::IsUsing();
    if (P.gizmoWasInUse && !using_now) check_part_placement(step);
    P.gizmoWasInUse = using_now;
}

void summary_page(const Procedure& p) {
    ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.4f, 1.0f), "Training complete: %s", p.name.c_str());
    ImGui::Text("%s   %d steps   %.0f s   %s", P.run.trainee.c_str(), P.run.stepsDone, double(P.run.seconds),
                mistakes_text(P.run.mistakes).c_str());
    if (ImGui::Button("Close", ImVec2(100.0f * ui_scale, 0.0f))) stop_procedure(true);
}

void step_page(const Procedure& p, const ProcedureStep& s, int width, int height) {
    const int32_t count = int32_t(p.steps.size());
    ImGui::TextDisabled("Step %d of %d   %s", P.step + 1, count, p.name.c_str());
    ImGui::ProgressBar(float(P.step + 1) / float(count), ImVec2(-1.0f, 4.0f), "");
    const ImVec4 accent = ui_theme != 0 ? ImVec4(95 / 255.0f, 179 / 255.0f, 196 / 255.0f, 1.0f)
                                        : ImVec4(224 / 255.0f, 120 / 255.0f, 30 / 255.0f, 1.0f);
    const std::string title = s.title.empty() ? "Step " + std::to_string(P.step + 1) : s.title;
    ImGui::TextColored(accent, "%s", title.c_str());
    if (!s.text.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 20.0f);
        ImGui::TextUnformatted(s.text.c_str());
        ImGui::PopTextWrapPos();
    }
    if (s.advance == kAdvanceClick && !P.answered) ImGui::TextColored(kTaskColour, "Click the right part");
    if (s.advance == kAdvancePlace && !P.answered) {
        ImGui::TextColored(kTaskColour, "Move the part to its place (drag the arrows)");
        placement_handle(s, width, height);
    }
    if (s.advance == kAdvanceQuestion) {
        if (!s.question.empty()) ImGui::TextWrapped("%s", s.question.c_str());
        ImGui::BeginDisabled(P.answered);
        for (size_t i = 0; i < s.options.size(); ++i) {
            const std::string label = s.options[i] + "##q" + std::to_string(i);
            ImGui::RadioButton(label.c_str(), &P.chosenOption, int(i));
        }
        ImGui::EndDisabled();
        if (!P.answered && P.chosenOption >= 0 && ImGui::Button("Check")) {
            if (P.chosenOption == s.correct) {
                P.answered = true;
                P.answeredTime = procedure_now();
                P.feedback = "Correct";
            } else {
                P.stepMistakes += 1;
                P.feedback = "Not quite - try again";
            }
        }
    }
    if (!P.feedback.empty())
        ImGui::TextColored(P.answered ? ImVec4(0.4f, 0.9f, 0.4f, 1.0f) : ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "%s",
                           P.feedback.c_str());
    if (ImGui::Button("< Back", ImVec2(90.0f * ui_scale, 0.0f))) procedure_prev_step();
    ImGui::SameLine();
    const bool waits = s.advance == kAdvanceAuto || (s.advance >= kAdvanceClick && !P.answered);
    ImGui::BeginDisabled(waits);
    if (ImGui::Button(P.step + 1 >= count ? "Finish" : "Next >", ImVec2(90.0f * ui_scale, 0.0f))) procedure_next_step();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Stop", ImVec2(70.0f * ui_scale, 0.0f))) {
        stop_procedure(false);
        return;
    }
    if (P.training) {
        ImGui::SameLine();
        ImGui::Text("%s   %.0f s", P.run.trainee.c_str(), double(P.run.seconds) + (procedure_now() - P.stepStart));
    }
}

}  // namespace

void training_step_card(int width, int height) {
    if (!P.playing || width < 1) return;
    if (P.procedure < 0 || size_t(P.procedure) >= procedures.size()) return;
    const Procedure& p = procedures[size_t(P.procedure)];
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 24.0f), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    const float card_width = std::min(io.DisplaySize.x - 40.0f, 620.0f * ui_scale);
    ImGui::SetNextWindowSizeConstraints(ImVec2(card_width, 0.0f), ImVec2(card_width, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.9f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##stepCard", nullptr, flags)) {
        if (size_t(P.step) >= p.steps.size()) summary_page(p);
        else if (P.step >= 0) step_page(p, p.steps[size_t(P.step)], width, height);
    }
    ImGui::End();
}
