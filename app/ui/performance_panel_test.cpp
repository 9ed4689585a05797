/*
 * Checks the performance window both by calling its actions directly and by driving the real
 * widgets with a simulated mouse in a headless ImGui context. The settings under test are program
 * globals, so the fixture points files at a temporary folder and puts the globals back after each
 * test. Mouse tests first draw a few frames to open the window, then find a combo by its ImGui id,
 * click it and read the outcome from the globals, the settings file and performance_panel. The
 * last two tests need no UI and go through the item tables and the placement rule.
 */
#include "app/ui/performance_panel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/graphics_presets.h"
#include "app/ui/motion_quality.h"
#include "app/ui/shell_settings.h"
#include "app/ui/theme.h"
#include "import/import.h"
#include "import/import_cache.h"
#include "platform/settings.h"
#include "render/splat_renderer.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_data_folder.h"

namespace {

constexpr uint64_t kGiB = 1ull << 30;

// A data folder of the test's own (the settings file lives there) and a UI
// context without a window system.
struct PanelTest : ::testing::Test {
    // Declared before dir, because members are initialised in order and dir copies its path from
    // here.
    TempDataFolder data{"korvan_panel_"};
    std::filesystem::path dir = data.dir;

    void SetUp() override {
        // Expanded frames start a cache size scan, so the cache has to point into the temporary
        // folder before anything is drawn.
        import_cache.folder = (dir / "cache").string();
        create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // A scan started by a drawn frame may still be running; it is waited for before the folder
        // it was started with is cleared.
        if (import_cache.size_scan.joinable()) import_cache.size_scan.join();
        import_cache.folder.clear();
        // The globals outlive the fixture, so values left by one test would otherwise decide what
        // the next one sees.
        import_manager.pointBudget = 30000000;
        import_manager.cacheLimitBytes = 20 * kGiB;
        graphics_setting = -1;
        graphics_preset = 2;
        motion_quality = MotionQuality{};
        main_splat_renderer.motion_stride = 1;
        main_splat_renderer.motion_scale = 1.0f;
        main_splat_renderer.view_dependent_color = true;
        performance_panel = PerformancePanelState{};
    }

    std::string settings_text() const {
        // Binary mode keeps the bytes as they are for the before and after comparisons. A file
        // that cannot be opened gives an empty string.
        std::ifstream in(settings_path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Frames of the panel; the window starts collapsed and is expanded once.
    void draw_frames(int frames) {
        for (int i = 0; i < frames; ++i) {
            ImGui::NewFrame();
            draw_performance_panel(1280, 800);
            ImGui::EndFrame();
            // The window has to exist before it can be found by name, hence after the first frame.
            // The panel's own collapse request applies once and was used up by then, so the window
            // stays open. A fresh context therefore needs at least two frames to show any rows.
            if (i == 0) ImGui::SetWindowCollapsed("Performance", false);
        }
    }

    // One frame with the mouse at p; the item under it afterwards.
    ImGuiID frame_with_mouse(ImVec2 p, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        draw_performance_panel(1280, 800);
        ImGui::EndFrame();
        // Read after the panel has been drawn, since items claim the hover while they are
        // submitted. Zero means that no item is under the mouse.
        return ImGui::GetCurrentContext()->HoveredId;
    }
    void click(ImVec2 p) {
        // ImGui acts on a press and release over the same item, so the button needs a frame down
        // and a frame up; the frame before them lets the item be hovered first.
        frame_with_mouse(p, false);
        frame_with_mouse(p, true);
        frame_with_mouse(p, false);
    }
    // Walks the mouse down a column of the window; where each item under it
    // begins, top to bottom.
    std::vector<std::pair<ImGuiID, ImVec2>> items_down(const char* window_name, float dx) {
        std::vector<std::pair<ImGuiID, ImVec2>> items;
        ImGuiWindow* w = ImGui::FindWindowByName(window_name);
        if (!w) return items;
        // A copy taken before the walk, so the range stays fixed although each step draws another
        // frame.
        const ImRect r = w->Rect();
        for (float y = r.Min.y + 1.0f; y < r.Max.y; y += 2.0f) {
            const ImVec2 p(r.Min.x + dx, y);
            const ImGuiID id = frame_with_mouse(p, false);
            // Steps of two pixels hit the same item several times; only the first hit is kept, and
            // gaps without an item are skipped.
            if (id != 0 && (items.empty() || items.back().first != id)) items.push_back({id, p});
        }
        return items;
    }
    // Opens the panel's combo of that label with a click and clicks entry
    // index of its list; false when either is not found.
    bool choose_in_combo(const char* label, size_t index, size_t entries) {
        ImGuiWindow* panel = ImGui::FindWindowByName("Performance");
        if (!panel) return false;
        // ImGui derives an item's id by hashing its label with the window's id as the seed, so the
        // combo can be recognised without the panel reporting where it is.
        const ImGuiID combo = ImHashStr(label, 0, panel->ID);
        ImVec2 at(-1.0f, -1.0f);
        for (const auto& [id, p] : items_down("Performance", 20.0f))
            if (id == combo) at = p;
        if (at.x < 0.0f) return false;
        click(at);
        frame_with_mouse(at, false);  // the list lays itself out
        // ImGui's name for the popup of a combo opened at the outermost level.
        const auto list = items_down("##Combo_00", 20.0f);
        // A different count means that an entry was missed or something else was hit, and index
        // would then point at the wrong entry.
        if (list.size() != entries) return false;
        click(list[index].second);
        // One more frame, with the mouse away, because the panel records its labels before it
        // handles a choice.
        frame_with_mouse(ImVec2(0, 0), false);
        return true;
    }
};

}  // namespace

TEST_F(PanelTest, ChoosingMediumInTheGraphicsComboStoresIt) {
    // Starts away from Medium's budget, so that the stored 15000000 can only come from the choice.
    import_manager.pointBudget = 50000000;
    draw_frames(3);
    // Item 2 is Medium, which is setting 1 because Auto takes item 0.
    ASSERT_TRUE(choose_in_combo("Graphics", 2, 4));  // Auto, Low, Medium, High
    EXPECT_EQ(graphics_setting, 1);
    EXPECT_EQ(load_setting("graphics"), nlohmann::json(1));
    EXPECT_EQ(load_setting("pointBudget"), nlohmann::json(15000000));
    EXPECT_EQ(performance_panel.graphics_shown, "Medium");
}

TEST_F(PanelTest, ChoosingAMotionLodChangesTheLimitsButStoresNothing) {
    // Puts a settings file in place first, so the comparison at the end is made against real
    // content.
    ASSERT_TRUE(save_setting_to(settings_path(), "graphics", 2));
    const std::string before = settings_text();
    draw_frames(3);
    ASSERT_TRUE(choose_in_combo("Motion LOD", 2, 3));
    EXPECT_EQ(motion_quality.stride_min, 4);
    EXPECT_EQ(performance_panel.motion_lod_shown, "4x (quarter splats)");
    EXPECT_EQ(settings_text(), before);
}

TEST_F(PanelTest, StartsCollapsedAndShowsTheStoredChoices) {
    // The first frame lays the window out unseen; from then on it is collapsed.
    for (int i = 0; i < 3; ++i) {
        // Cleared before each frame, so text found afterwards would prove that the last frame drew
        // the cache rows.
        performance_panel.limit_shown.clear();
        ImGui::NewFrame();
        draw_performance_panel(1280, 800);
        ImGui::EndFrame();
    }
    EXPECT_FALSE(performance_panel.expanded);
    EXPECT_TRUE(performance_panel.limit_shown.empty());  // nothing drawn while collapsed

    graphics_setting = 1;
    motion_quality.stride_min = 4;
    draw_frames(2);
    EXPECT_TRUE(performance_panel.expanded);
    EXPECT_EQ(performance_panel.graphics_shown, "Medium");
    EXPECT_EQ(performance_panel.motion_lod_shown, "4x (quarter splats)");
    EXPECT_EQ(performance_panel.limit_shown, "20 GB");
}

TEST_F(PanelTest, OldThreeGigabyteLimitShowsTwentyAndStays) {
    // Goes through the file and the loader, as a limit kept from an earlier run would. No combo
    // entry has 3 GB.
    ASSERT_TRUE(save_setting_to(settings_path(), "cacheLimitBytes", 3 * kGiB));
    load_import_settings(import_manager);
    ASSERT_EQ(import_manager.cacheLimitBytes, 3 * kGiB);
    draw_frames(3);
    EXPECT_EQ(performance_panel.limit_shown, "20 GB");
    EXPECT_EQ(import_manager.cacheLimitBytes, 3 * kGiB);  // showing chose nothing
    EXPECT_EQ(load_setting("cacheLimitBytes"), nlohmann::json(3 * kGiB));
}

TEST_F(PanelTest, GraphicsChoiceStoresTheSettingAndThePresetsBudget) {
    import_manager.pointBudget = 50000000;
    choose_graphics_setting(1);
    EXPECT_EQ(graphics_preset, 1);
    EXPECT_EQ(import_manager.pointBudget, 15000000u);
    EXPECT_EQ(load_setting("graphics"), nlohmann::json(1));
    EXPECT_EQ(load_setting("pointBudget"), nlohmann::json(15000000));
    // A choice forces the budget up as well as down.
    choose_graphics_setting(2);
    // Goes from Medium's 15000000 up to 30000000, the rise that the comment above speaks of.
    EXPECT_EQ(load_setting("graphics"), nlohmann::json(2));
    EXPECT_EQ(load_setting("pointBudget"), nlohmann::json(30000000));
    draw_frames(2);
    EXPECT_EQ(performance_panel.graphics_shown, "High");
    // Auto stores -1; without a graphics context the detection finds no card.
    choose_graphics_setting(-1);
    EXPECT_EQ(load_setting("graphics"), nlohmann::json(-1));
    // One frame is enough here because the window was already expanded by the earlier draw_frames
    // call.
    draw_frames(1);
    // The expected text is built from whichever preset detection settled on, so the test does not
    // depend on that outcome.
    EXPECT_EQ(performance_panel.graphics_shown,
              std::string("Auto (") + graphics_presets[graphics_preset].name + ")");
}

TEST_F(PanelTest, MotionLodAndMotionResAreNotStored) {
    ASSERT_TRUE(save_setting_to(settings_path(), "graphics", 0));
    const std::string before = settings_text();
    choose_motion_lod(2);
    EXPECT_EQ(motion_quality.stride_min, 4);
    EXPECT_EQ(motion_quality.stride, 4);
    choose_motion_lod(1);
    EXPECT_EQ(motion_quality.stride_min, 2);
    choose_motion_res(70.0f);
    EXPECT_FLOAT_EQ(motion_quality.res_max, 0.7f);
    EXPECT_FLOAT_EQ(motion_quality.res, 0.7f);
    choose_motion_res(20.0f);  // the slider's range holds
    EXPECT_FLOAT_EQ(motion_quality.res_max, 0.5f);
    // Drawing comes before the comparison, so it also shows that displaying the overrides writes
    // nothing.
    draw_frames(2);
    EXPECT_EQ(settings_text(), before);
    // The next preset change takes the overrides back.
    apply_graphics_preset(2, false);
    EXPECT_EQ(motion_quality.stride_min, 1);
    EXPECT_FLOAT_EQ(motion_quality.res_max, 1.0f);
}

// Checks exact matches, values in no entry such as 3 * kGiB and kGiB + 1, and then the round trip
// from item to value and back for every table position. The loop bounds 8 and 6 are the table
// sizes and have to grow with them.
TEST(PerformanceItems, ComboItemsForStoredValues) {
    struct Limit { uint64_t bytes; const char* label; };
    const Limit limits[] = {{kGiB, "1 GB"},         {2 * kGiB, "2 GB"},   {5 * kGiB, "5 GB"},
                            {10 * kGiB, "10 GB"},   {20 * kGiB, "20 GB"}, {50 * kGiB, "50 GB"},
                            {100 * kGiB, "100 GB"}, {0, "Unlimited"},     {3 * kGiB, "20 GB"},
                            {kGiB + 1, "20 GB"}};
    for (const Limit& l : limits) EXPECT_STREQ(cache_limit_label(cache_limit_item(l.bytes)), l.label) << l.bytes;
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(cache_limit_item(cache_limit_bytes(i)), i);

    struct Budget { uint64_t points; const char* label; };
    const Budget budgets[] = {{5000000, "5 M"},   {10000000, "10 M"}, {20000000, "20 M"}, {30000000, "30 M"},
                              {50000000, "50 M"}, {80000000, "80 M"}, {8000000, "30 M"},  {0, "30 M"}};
    for (const Budget& b : budgets)
        EXPECT_STREQ(point_budget_label(point_budget_item(b.points)), b.label) << b.points;
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(point_budget_item(point_budget_points(i)), i);

    // Includes strides the combo does not offer: 0 counts as Off, 3 as 2x and 8 as 4x.
    struct Lod { int32_t stride_min, item; };
    for (const Lod& l : {Lod{1, 0}, Lod{0, 0}, Lod{2, 1}, Lod{3, 1}, Lod{4, 2}, Lod{8, 2}})
        EXPECT_EQ(motion_lod_item(l.stride_min), l.item) << l.stride_min;
}

TEST(PerformanceItems, PointSizeWindowSitsBesideTheOpenToolPanel) {
    struct Case { ToolPanelsOpen open; float scale, want; };
    // Opens one panel by its place in the precedence order, or none for -1. The flag list has to
    // keep that order for the numbers in the cases to mean the right panel.
    auto open = [](int which) {
        ToolPanelsOpen o;
        bool* flags[] = {&o.measure, &o.advanced_0_to_5, &o.section, &o.possess, &o.session, &o.media, &o.advanced_6};
        if (which >= 0) *flags[which] = true;
        return o;
    };
    ToolPanelsOpen both = open(2);
    both.advanced_6 = true;  // the first match wins
    ToolPanelsOpen wide_media = open(5);
    wide_media.media_width = 366.0f;  // widened by its tab labels
    // Scale 2 separates the widths that follow the UI scale from the fixed ones: 330 becomes 660,
    // but section stays at 270. The wide media case takes the drawn 366 because it exceeds 300.
    const Case cases[] = {{wide_media, 1.0f, 10 + 366 + 8},{open(-1), 2.0f, 10.0f},         {open(0), 2.0f, 10 + 220 + 8},
                          {open(1), 2.0f, 10 + 660 + 8},   {open(2), 2.0f, 10 + 270 + 8},
                          {open(3), 2.0f, 10 + 260 + 8},   {open(4), 2.0f, 10 + 300 + 8},
                          {open(5), 2.0f, 10 + 600 + 8},   {open(6), 2.0f, 10 + 380 + 8},
                          {both, 1.0f, 10 + 270 + 8}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(point_size_panel_x(c.open, 10.0f, c.scale), c.want);
}
