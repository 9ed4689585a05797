// The step card's texts and one card drawn in a headless UI frame.
#include "edit/ui/training_step_card.h"

#include <gtest/gtest.h>

#include "media/procedure_player.h"
#include "tests/support/headless_ui.h"

#include <imgui_internal.h>

namespace {

TEST(TrainingStepCard, MistakeWordIsSingularForExactlyOne) {
    const std::vector<std::pair<int32_t, const char*>> cases = {
        {0, "0 mistakes"}, {1, "1 mistake"}, {2, "2 mistakes"}, {11, "11 mistakes"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(mistakes_text(n), text);
}

// A card drawn on an auto step and on the summary page opens its window;
// with nothing playing there is none.
TEST(TrainingStepCard, DrawsOnlyWhileAProcedurePlays) {
    ImGuiContext* ctx = create_headless_ui_context(800, 600, 1.0f / 60.0f);
    ProcedureStep s;
    s.advance = kAdvanceAuto;
    procedures = {Procedure{1, "P", {s}}};
    procedure_player = ProcedurePlayer{};
    auto frame = [] {
        ImGui::NewFrame();
        training_step_card(800, 600);
        ImGui::Render();
        ImGuiWindow* w = ImGui::FindWindowByName("##stepCard");
        return w != nullptr && w->Active;
    };
    EXPECT_FALSE(frame());
    procedure_player.playing = true;
    procedure_player.procedure = 0;
    procedure_player.step = 0;
    EXPECT_TRUE(frame());
    procedure_player.step = 1;  // the summary page
    EXPECT_TRUE(frame());
    procedure_player = ProcedurePlayer{};
    procedures.clear();
    ImGui::DestroyContext(ctx);
}

// "Next >" is pressed on the first of two steps: it moves on only on a
// `next` step and on a task step that has been answered; an `auto` step
// moves on by itself, so its button stays disabled.
TEST(TrainingStepCard, NextIsDisabledUntilTheStepMayMoveOn) {
    struct Case {
        int32_t advance;
        bool answered;
        bool moves_on;
    };
    const Case cases[] = {
        {kAdvanceNext, false, true},      {kAdvanceAuto, false, false},    {kAdvanceAuto, true, false},
        {kAdvanceClick, false, false},    {kAdvanceClick, true, true},     {kAdvancePlace, false, false},
        {kAdvanceQuestion, false, false}, {kAdvanceQuestion, true, true},
    };
    ImGuiContext* ctx = create_headless_ui_context(800, 600, 1.0f / 60.0f);
    auto frame = [](ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        training_step_card(800, 600);
        ImGui::Render();
    };
    for (const Case& c : cases) {
        ProcedureStep first, second;
        first.advance = c.advance;
        second.advance = kAdvanceNext;
        procedures = {Procedure{1, "P", {first, second}}};
        procedure_player = ProcedurePlayer{};
        procedure_player.playing = true;
        procedure_player.procedure = 0;
        procedure_player.step = 0;
        procedure_player.answered = c.answered;
        frame(ImVec2(-1000, -1000), false);
        ImGuiWindow* card = ImGui::FindWindowByName("##stepCard");
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(press_headless_item(card, card->GetID("Next >"), frame)) << c.advance;
        EXPECT_EQ(procedure_player.step, c.moves_on ? 1 : 0) << "advance " << c.advance << " answered " << c.answered;
    }
    procedure_player = ProcedurePlayer{};
    procedures.clear();
    ImGui::DestroyContext(ctx);
}

}  // namespace
