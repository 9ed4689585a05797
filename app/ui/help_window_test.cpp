/*
 * Runs the help window in a headless ImGui frame and checks what a caller can observe: the front
 * tab, the window's place and size, the number of About buttons and the width of the key columns.
 * The fixture resets the window's globals before each test, since they outlive a test. A tab is
 * asked for as the program does it, by setting the globals and then drawing frames. Window and
 * table details are read from ImGui's own internal state.
 */
#include "app/ui/help_window.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/toolbar_test_ui.h"
#include "tests/support/temp_dir.h"

namespace {

struct HelpWindowTest : ::testing::Test {
    HeadlessUi ui;
    void SetUp() override {
        // The size checks below expect 560 x 520, which holds only at scale 1.
        ui_scale = 1.0f;
        show_help = false;
        // No request is pending at the start, so a tab that comes to the front was asked for by
        // the test.
        help_tab = -1;
        help_front_tab = -1;
    }
    void TearDown() override {
        show_help = false;
        // Puts back the value the program starts with.
        help_tab = 0;
    }
    void draw() {
        ui.frame([] { draw_help_window(1280, 800); });
    }
    // A tab request takes effect within a frame or two, as the tab bar
    // applies selections when it lays out its tabs.
    void request_tab(int32_t tab) {
        show_help = true;
        help_tab = tab;
        draw();
        EXPECT_EQ(help_tab, -1) << "the request acts once";
        draw();
        draw();
    }
};

}  // namespace

TEST_F(HelpWindowTest, TabRequestsBringTheirTabToTheFront) {
    // Each tab differs from the one before it, so every request has to cause a real switch.
    for (int32_t tab : {1, 2, 0, 2}) {
        request_tab(tab);
        EXPECT_EQ(help_front_tab, tab);
    }
}

TEST_F(HelpWindowTest, AControlsRequestWhileAboutIsInFrontBringsControls) {
    request_tab(2);
    ASSERT_EQ(help_front_tab, 2);
    // What F1 and the menu's "Help" ask for.
    request_tab(0);
    EXPECT_EQ(help_front_tab, 0);
    EXPECT_TRUE(show_help);
}

TEST_F(HelpWindowTest, OpensCentredAndKeepsItsPlaceWhileOpen) {
    request_tab(0);
    ImGuiWindow* w = shown_window("Help##help");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 560.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 520.0f);
    // Half of 1280 less half the width gives 360; for y, 0.45 * 800 = 360 less half the height
    // gives 100.
    EXPECT_FLOAT_EQ(w->Pos.x, 640.0f - 280.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 360.0f - 260.0f);
    // Stands in for a drag by the user; the tab request that follows must not centre the window
    // again.
    ImGui::SetWindowPos("Help##help", ImVec2(20, 30));
    request_tab(1);
    EXPECT_FLOAT_EQ(w->Pos.x, 20.0f);
    show_help = false;
    // A frame without the window has to pass, or ImGui wouldn't treat the next one as appearing.
    // ImGui keeps the window object meanwhile, so w stays usable.
    draw();
    EXPECT_EQ(shown_window("Help##help"), nullptr);
    request_tab(0);
    EXPECT_FLOAT_EQ(w->Pos.x, 640.0f - 280.0f) << "reopens centred";
}

TEST_F(HelpWindowTest, AboutShowsTheNoticesButtonOnlyWithTheNoticesFile) {
    const TempDir dir;
    const std::filesystem::path& folder = dir.path;
    EXPECT_EQ(third_party_notices_path_in(folder.string()), "");
    int without = 0, with = 0;
    ui.frame([&] {
        ImGui::Begin("about");
        without = draw_about_buttons(third_party_notices_path_in(folder.string()));
        ImGui::End();
    });
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the lookup.
    std::ofstream(folder / "THIRD_PARTY_NOTICES.txt") << "notices\n";
    const std::string notices = third_party_notices_path_in(folder.string());
    EXPECT_EQ(notices, (folder / "THIRD_PARTY_NOTICES.txt").string());
    ui.frame([&] {
        ImGui::Begin("about");
        with = draw_about_buttons(notices);
        ImGui::End();
    });
    EXPECT_EQ(without, 1) << "only \"Open log folder\"";
    EXPECT_EQ(with, 2);
    // A folder of that name is not the file.
    std::filesystem::remove(folder / "THIRD_PARTY_NOTICES.txt");
    std::filesystem::create_directories(folder / "THIRD_PARTY_NOTICES.txt");
    EXPECT_EQ(third_party_notices_path_in(folder.string()), "");
}

TEST_F(HelpWindowTest, KeyTablesEachFitTheirOwnKeys) {
    request_tab(0);
    draw();
    // The widest key of each table, widest table first.
    auto widest = [](const HelpKeyRow* rows, int count) {
        float w = 0.0f;
        for (int i = 0; i < count; ++i) w = std::max(w, ImGui::CalcTextSize(rows[i].key).x);
        return w;
    };
    const float mouse = widest(help_mouse_rows, kHelpMouseRowCount);
    const float keys = widest(help_key_rows, kHelpKeyRowCount);
    // The checks below pair the wider column with the mouse table, which only makes sense while
    // its keys are the wider ones.
    ASSERT_GT(mouse, keys);
    std::vector<float> first_columns;
    // Goes through ImGui's internal table pool, where TryGetMapData returns null for a slot no
    // longer in use.
    ImPool<ImGuiTable>& tables = GImGui->Tables;
    for (int n = 0; n < tables.GetMapSize(); ++n)
        if (ImGuiTable* t = tables.TryGetMapData(n)) first_columns.push_back(t->Columns[0].WidthGiven);
    // Two tables sharing one state would size both to one of them.
    ASSERT_EQ(first_columns.size(), 2u);
    // Sorting through reverse iterators puts the widest first.
    std::sort(first_columns.rbegin(), first_columns.rend());
    EXPECT_GE(first_columns[0], mouse);
    EXPECT_GE(first_columns[1], keys);
    EXPECT_LT(first_columns[1], mouse) << "the key table keeps its own, narrower column";
}

TEST_F(HelpWindowTest, ClosedWindowLeavesTheRequestWaiting) {
    // The window is closed, so draw_help_window returns before it reaches the request. A caller
    // may therefore set the tab before opening the window.
    help_tab = 2;
    draw();
    EXPECT_EQ(help_tab, 2);
    EXPECT_EQ(shown_window("Help##help"), nullptr);
}
