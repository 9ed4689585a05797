// The toolbar driven through the UI library's input state on an empty or a
// small real scene, and its settings changes against a settings file of the
// test's own.

#include "app/ui/toolbar.h"

#include <fstream>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "app/interaction_reset.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/fonts.h"
#include "app/ui/performance_panel.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar_test_ui.h"
#include "document/document.h"
#include "document/shell_hooks.h"
#include "edit/edit.h"
#include "import/import.h"
#include "import/import_jobs.h"
#include "platform/settings.h"
#include "present/present.h"
#include "render/splat_renderer.h"
#include "review/review.h"
#include "scene/test_support.h"
#include "scene/ui/hierarchy_panel.h"

namespace {

// Layout of the toolbar at UI scale 1: the window at (10, 10) with 6 px
// padding, 26 px buttons 4 px apart, one under the other.
ImVec2 toolbar_button_centre(int row) { return ImVec2(16.0f + 13.0f, 16.0f + 30.0f * float(row) + 13.0f); }
constexpr int kMeasureRow = 3;
constexpr int kPointCloudRow = 13;

struct ToolbarTest : SceneTest {
    TempDataFolder data{"korvan_toolbar_test_"};
    HeadlessUi ui;

    void SetUp() override {
        SceneTest::SetUp();
        ui_scale = 1.0f;
        ui_theme = 1;
        apply_theme();
        reset_shell_state();
        // As start-up installs it: a guarded open with unsaved work waits
        // behind the replace prompt.
        document_shell_hooks.ask_before_replacing = [](const std::string& path) { pending_open_path = path; };
        shell_hooks.reset_interaction_state = reset_interaction_state;
    }
    void TearDown() override {
        reset_shell_state();
        document_shell_hooks = DocumentShellHooks{};
        shell_hooks = ShellHooks{};
        SceneTest::TearDown();
    }
    static void reset_shell_state() {
        pending_open_path.clear();
        quit_requested = false;
        pending_shell_action = nullptr;
        clear_scripted_dialog_answers();
        import_manager.requests.clear();
        import_manager.queued = 0;
        scene_path.clear();
        reset_interaction_state_at(0.0);
        measure_panel_open = section_panel_open = false;
        point_cloud_mode = false;
        main_splat_renderer.point_mode = false;
        show_scene_tabs = false;
    }
    // The toolbar first and its confirmations last, as the main loop draws them.
    static void draw_frame() {
        draw_toolbar();
        draw_toolbar_confirmations();
    }
    void draw() { ui.frame(draw_frame); }
    void click(ImVec2 at) { ui.click(at, draw_frame); }
    static bool open_menu_shown() {
        ImGuiWindow* toolbar = ImGui::FindWindowByName("##toolbar");
        return toolbar && ImGui::IsPopupOpen(toolbar->GetID("##openMenu"), ImGuiPopupFlags_None);
    }
    // The centre of a confirmation's primary (0) or Cancel (1) button: the
    // button row closes the auto-sized popup, 8 px padding, 120 px buttons.
    static ImVec2 confirm_button_centre(const char* popup, int which) {
        ImGuiWindow* w = shown_window(popup);
        EXPECT_NE(w, nullptr) << popup;
        if (!w) return ImVec2(-100, -100);
        const float h = ImGui::GetFrameHeight();
        return ImVec2(w->Pos.x + 8.0f + 60.0f + float(which) * 128.0f, w->Pos.y + w->Size.y - 8.0f - h * 0.5f);
    }
    void add_loaded_model(bool modified) {
        scene_models.push_back(make_model({-1}, {true}));
        scene_modified = modified;
    }
};

}  // namespace

TEST_F(ToolbarTest, OpenButtonOnAnEmptySceneGoesStraightToTheDialogAndOpensTheFileAsTheScene) {
    ASSERT_TRUE(toolbar_scene_empty());
    set_scripted_dialog_answers({"/data/site/scan.ply"});
    click(toolbar_button_centre(0));
    EXPECT_FALSE(open_menu_shown());
    ASSERT_TRUE(pending_shell_action) << "the dialog runs after the frame";
    run_pending_shell_action();
    ASSERT_EQ(import_manager.requests.size(), 1u);
    EXPECT_EQ(import_manager.requests[0].path, "/data/site/scan.ply");
    EXPECT_TRUE(import_manager.requests[0].open_as_scene);
}

TEST_F(ToolbarTest, OpenButtonAfterALoadOpensTheMenuInstead) {
    add_loaded_model(false);
    ASSERT_FALSE(toolbar_scene_empty());
    click(toolbar_button_centre(0));
    EXPECT_TRUE(open_menu_shown());
    EXPECT_FALSE(pending_shell_action);
    EXPECT_TRUE(import_manager.requests.empty());
}

TEST_F(ToolbarTest, ReplaceSceneOnAModifiedSceneAsksFirst) {
    struct Case { int button; bool opens; };
    for (const Case c : {Case{1, false}, Case{0, true}}) {  // Cancel, then Replace
        SCOPED_TRACE(c.button);
        reset_scene_globals();
        reset_shell_state();
        add_loaded_model(true);
        click(toolbar_button_centre(0));
        ASSERT_TRUE(open_menu_shown());
        // "Replace scene..." is the menu's second row: the menu sits 12 px
        // right of the button with 8 px padding and rows 6 px apart.
        const float row = ImGui::GetTextLineHeight();
        set_scripted_dialog_answers({"/data/other site/cloud.ply"});
        click(ImVec2(16.0f + 26.0f + 12.0f + 40.0f, 16.0f + 8.0f + row + 6.0f + row * 0.5f));
        ASSERT_TRUE(pending_shell_action);
        run_pending_shell_action();
        EXPECT_EQ(pending_open_path, "/data/other site/cloud.ply");
        EXPECT_TRUE(import_manager.requests.empty()) << "nothing opens before the answer";
        draw();
        draw();
        ASSERT_NE(shown_window("##replaceConfirm"), nullptr);
        EXPECT_EQ(path_file_name(pending_open_path), "cloud.ply");

        click(confirm_button_centre("##replaceConfirm", c.button));
        EXPECT_TRUE(pending_open_path.empty());
        draw();
        EXPECT_EQ(shown_window("##replaceConfirm"), nullptr);
        if (c.opens) {
            ASSERT_EQ(import_manager.requests.size(), 1u);
            EXPECT_EQ(import_manager.requests[0].path, "/data/other site/cloud.ply");
            EXPECT_TRUE(import_manager.requests[0].open_as_scene);
        } else {
            EXPECT_TRUE(import_manager.requests.empty());
            EXPECT_EQ(scene_models.size(), 1u);
            EXPECT_TRUE(scene_modified);
        }
    }
}

TEST_F(ToolbarTest, ReplacePromptClosesWhenItsFileIsDroppedElsewhere) {
    pending_open_path = "/data/a.korvan";
    draw();
    draw();
    ASSERT_NE(shown_window("##replaceConfirm"), nullptr);
    pending_open_path.clear();  // Escape abandons the open
    draw();
    draw();
    EXPECT_EQ(shown_window("##replaceConfirm"), nullptr);
}

TEST_F(ToolbarTest, AWindowCreatedInTheFrameAPromptOpensDoesNotUpsetTheUi) {
    // The frame's other windows come between the toolbar and its prompts;
    // one seen for the first time in the frame the prompt opens.
    pending_open_path = "/data/b.korvan";
    quit_requested = true;
    ui.frame([] {
        draw_toolbar();
        ImGui::Begin("first seen now");
        ImGui::TextUnformatted("text");
        ImGui::End();
        draw_toolbar_confirmations();
    });
    draw();
    EXPECT_NE(shown_window("##replaceConfirm"), nullptr);
}

TEST_F(ToolbarTest, ToolPanelsAreExclusiveAndASecondClickCloses) {
    section_panel_open = true;
    click(toolbar_button_centre(kMeasureRow));
    EXPECT_TRUE(measure_panel_open);
    EXPECT_FALSE(section_panel_open);
    click(toolbar_button_centre(kMeasureRow));
    EXPECT_FALSE(measure_panel_open);
    EXPECT_FALSE(section_panel_open);
}

// The Measure panel is the measuring tool: open, clicks in the view pick
// its points and the panel is drawn; closed, neither.
TEST_F(ToolbarTest, TheMeasureButtonTurnsTheMeasuringToolOnAndOff) {
    reset_interaction_state_at(0.0);
    click_tool_button(ToolButton::Measure);
    EXPECT_TRUE(measure_panel_open);
    EXPECT_TRUE(measure_mode);
    click_tool_button(ToolButton::Measure);
    EXPECT_FALSE(measure_panel_open);
    EXPECT_FALSE(measure_mode);
}

TEST_F(ToolbarTest, ToolButtonsCloseTheOthersAndToggleTheirOwn) {
    struct Case { ToolButton button; bool* flag; };
    const Case cases[] = {
        {ToolButton::Measure, &measure_panel_open}, {ToolButton::Review, &pin_mode},
        {ToolButton::Section, &section_panel_open}, {ToolButton::Explode, &explode_window_open},
        {ToolButton::Spline, &spline_panel_open},   {ToolButton::Possess, &possess.panel_open},
        {ToolButton::Walk, &walk.armed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.button));
        reset_interaction_state_at(0.0);
        spline_panel_open = true;
        if (c.flag == &spline_panel_open) spline_panel_open = false;
        click_tool_button(c.button);
        EXPECT_TRUE(*c.flag);
        EXPECT_TRUE(tool_button_on(c.button));
        for (const Case& other : cases) {
            if (other.flag != c.flag) {
                EXPECT_FALSE(*other.flag) << int(other.button);
            }
        }
        click_tool_button(c.button);
        EXPECT_FALSE(*c.flag);
    }
}

TEST_F(ToolbarTest, PinModeShowsTheReviewTab) {
    scene_tab = 0;
    click_tool_button(ToolButton::Review);
    EXPECT_TRUE(pin_mode);
    EXPECT_TRUE(show_scene_tabs);
    EXPECT_EQ(scene_tab, 2);
}

TEST_F(ToolbarTest, PointCloudModeButtonIsAbsentUntilSplatsAreLoaded) {
    draw();
    draw();  // an auto-sized window fits its content from its second frame
    const float without = ImGui::FindWindowByName("##toolbar")->Size.y;
    click(toolbar_button_centre(kPointCloudRow));
    EXPECT_FALSE(point_cloud_mode) << "nothing is drawn there";

    set_splats(main_splat_renderer, line_of_splats(3));
    draw();
    draw();
    EXPECT_FLOAT_EQ(ImGui::FindWindowByName("##toolbar")->Size.y - without, 30.0f);
    click(toolbar_button_centre(kPointCloudRow));
    EXPECT_TRUE(point_cloud_mode);
    EXPECT_TRUE(main_splat_renderer.point_mode);
}

TEST_F(ToolbarTest, ToolbarRightIsTheWindowEdgePlusEight) {
    draw();
    draw();
    ImGuiWindow* w = ImGui::FindWindowByName("##toolbar");
    EXPECT_FLOAT_EQ(w->Pos.x, 10.0f);
    EXPECT_FLOAT_EQ(toolbar_right, 10.0f + w->Size.x + 8.0f);
    EXPECT_FLOAT_EQ(w->Size.x, 26.0f + 12.0f);
}

TEST_F(ToolbarTest, ARecentFileAsksBeforeReplacingUnsavedWork) {
    struct Case { bool unsaved; bool asks; };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.unsaved);
        reset_scene_globals();
        reset_shell_state();
        add_loaded_model(c.unsaved);
        open_recent_file("/data/old/site.ply");
        EXPECT_EQ(pending_open_path, c.asks ? "/data/old/site.ply" : "");
        EXPECT_EQ(import_manager.requests.size(), c.asks ? 0u : 1u);
        if (!c.asks) {
            EXPECT_TRUE(import_manager.requests[0].open_as_scene);
        } else {
            EXPECT_EQ(scene_models.size(), 1u);
        }
    }
}

TEST_F(ToolbarTest, RecentEntriesAreEnabledOnlyForFilesThatAreThere) {
    const std::filesystem::path file = data.dir / "here.ply";
    std::ofstream(file) << "ply\n";
    EXPECT_TRUE(recent_file_available(file.string()));
    EXPECT_FALSE(recent_file_available((data.dir / "gone.ply").string()));
    EXPECT_FALSE(recent_file_available(data.dir.string())) << "a folder is not a file";
    EXPECT_FALSE(recent_file_available(""));
}

TEST(ToolbarText, FileNameIsWhatFollowsTheLastSeparator) {
    struct Case { const char* path; const char* name; };
    const Case cases[] = {{"/data/site/scan.e57", "scan.e57"},
                          {"C:\\scans\\hall.las", "hall.las"},
                          {"mixed/dir\\tank.ply", "tank.ply"},
                          {"plain.ply", "plain.ply"},
                          {"/data/folder/", ""}};
    for (const Case& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

// ---- Settings written at the change ------------------------------------------

namespace {

struct SettingsChange : ::testing::Test {
    TempDataFolder data{"korvan_toolbar_test_"};
    HeadlessUi ui;  // the theme is applied to its style
    void SetUp() override {
        fonts_dirty = false;
        ui_theme = 0;
        ui_scale = 1.0f;
        display_scale = 1.0f;
        ui_scale_percent = 0;
        ui_font_size = 15.0f;
        highlight_color = glm::vec3(1.0f, 0.55f, 0.12f);
    }
    void TearDown() override {
        ui_theme = 1;
        ui_scale = display_scale = 1.0f;
        ui_scale_percent = 0;
        fonts_dirty = false;
        highlight_color = default_highlight_color();
    }
};

void expect_color(const nlohmann::json& stored, const glm::vec3& c) {
    ASSERT_TRUE(stored.is_array() && stored.size() == 3) << stored.dump();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stored[size_t(i)].get<double>(), c[i], 1e-6) << i;
}

}  // namespace

TEST_F(SettingsChange, ThemeTakesTheHighlightAlongOnlyWhileItIsTheDefault) {
    struct Case { glm::vec3 before; bool follows; };
    const glm::vec3 dark_default(95.0f / 255.0f, 179.0f / 255.0f, 196.0f / 255.0f);
    for (const Case c : {Case{{1.0f, 0.55f, 0.12f}, true}, Case{{0.2f, 0.3f, 0.4f}, false}}) {
        SCOPED_TRACE(c.follows);
        ui_theme = 0;
        highlight_color = c.before;
        save_setting("highlightColor", nullptr);
        choose_ui_theme(1);
        EXPECT_EQ(ui_theme, 1);
        EXPECT_EQ(load_setting("uiTheme"), nlohmann::json(1));
        EXPECT_TRUE(load_setting("uiTheme").is_number_integer());
        if (c.follows) {
            EXPECT_NEAR(highlight_color.x, dark_default.x, 1e-6);
            expect_color(load_setting("highlightColor"), dark_default);
        } else {
            EXPECT_EQ(highlight_color, c.before);
            EXPECT_TRUE(load_setting("highlightColor").is_null());
        }
    }
    // The Dark colours are in effect: its text is near white.
    EXPECT_GT(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.9f);
}

TEST_F(SettingsChange, UiSizeStandsAloneOrFollowsTheDisplay) {
    struct Case { int32_t percent; float display; float scale; };
    const Case cases[] = {{125, 2.0f, 1.25f}, {200, 1.0f, 2.0f}, {100, 1.5f, 1.0f}, {0, 1.5f, 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        display_scale = c.display;
        fonts_dirty = false;
        choose_ui_scale(c.percent);
        EXPECT_FLOAT_EQ(ui_scale, c.scale);
        EXPECT_EQ(ui_scale_percent, c.percent);
        EXPECT_TRUE(fonts_dirty);
        const nlohmann::json stored = load_setting("uiScale");
        EXPECT_TRUE(stored.is_number_integer()) << stored.dump();
        EXPECT_EQ(stored, nlohmann::json(c.percent));
    }
}

TEST_F(SettingsChange, FontSliderRebuildsNothingWhileDraggedAndStoresTheRoundedSize) {
    struct Step { float value; bool changed, held, released; bool applied; float size; };
    const Step steps[] = {
        {15.7f, true, true, false, false, 15.7f},  // dragging
        {16.4f, true, true, false, false, 16.4f},  // still dragging
        {16.4f, false, false, true, true, 16.0f},  // let go
        {13.6f, true, false, false, true, 14.0f},  // typed in
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        fonts_dirty = false;
        save_setting("uiFontSize", nullptr);
        EXPECT_EQ(font_size_slider_step(s.value, s.changed, s.held, s.released), s.applied);
        EXPECT_FLOAT_EQ(ui_font_size, s.size);
        EXPECT_EQ(fonts_dirty, s.applied);
        if (s.applied) EXPECT_EQ(load_setting("uiFontSize"), nlohmann::json(double(s.size)));
        else EXPECT_TRUE(load_setting("uiFontSize").is_null());
    }
}

TEST_F(SettingsChange, TheFontSizeNumberIsNotUnderTheSliderGrab) {
    for (int theme : {0, 1}) {
        ui_theme = theme;
        apply_theme();
        for (float size : {11.0f, 14.0f, 16.0f, 19.0f, 22.0f}) {
            SCOPED_TRACE(std::to_string(theme) + " " + std::to_string(size));
            ui_font_size = size;
            const auto draw = [] {
                ImGui::SetNextWindowPos(ImVec2(10, 10));
                ImGui::Begin("font size", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                                       ImGuiWindowFlags_AlwaysAutoResize);
                font_size_slider();
                ImGui::End();
            };
            ui.frame(draw);  // a new auto-sized window shows from its second frame
            ui.frame(draw);
            // The grab is the one shape in the grab's colour; the number's
            // glyphs are quads in the text colour taken from the font atlas.
            const ImU32 grab_colour = ImGui::GetColorU32(ImGuiCol_SliderGrab);
            const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
            const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
            ImVec2 grab_min(1e9f, 1e9f), grab_max(-1e9f, -1e9f);
            std::vector<std::pair<ImVec2, ImVec2>> glyphs;
            const ImDrawData* data = ImGui::GetDrawData();
            for (int l = 0; l < data->CmdListsCount; ++l) {
                const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
                for (int i = 0; i < v.Size; ++i) {
                    if (v[i].col == grab_colour) {
                        grab_min = ImVec2(std::min(grab_min.x, v[i].pos.x), std::min(grab_min.y, v[i].pos.y));
                        grab_max = ImVec2(std::max(grab_max.x, v[i].pos.x), std::max(grab_max.y, v[i].pos.y));
                    }
                    const bool glyph_corner = v[i].col == text_colour && (v[i].uv.x != white.x || v[i].uv.y != white.y);
                    if (!glyph_corner || i + 3 >= v.Size) continue;
                    // A glyph is four corners in a row: its box spans corners 0 and 2.
                    glyphs.push_back({v[i].pos, v[i + 2].pos});
                    i += 3;
                }
            }
            ASSERT_LT(grab_min.x, grab_max.x) << "no grab drawn";
            ASSERT_GE(glyphs.size(), 4u) << "no number drawn";
            for (const auto& [a, b] : glyphs) {
                const bool overlaps = std::max(a.x, b.x) > grab_min.x && std::min(a.x, b.x) < grab_max.x &&
                                      std::max(a.y, b.y) > grab_min.y && std::min(a.y, b.y) < grab_max.y;
                EXPECT_FALSE(overlaps) << "a glyph at x " << a.x << ".." << b.x << " lies under the grab at "
                                       << grab_min.x << ".." << grab_max.x;
            }
        }
    }
}

TEST_F(SettingsChange, FontHighlightStyleAndColourAreStored) {
    choose_ui_font(0);
    EXPECT_EQ(ui_font_index, 0);
    EXPECT_TRUE(fonts_dirty);
    EXPECT_EQ(load_setting("uiFont"), nlohmann::json("Classic (built in)"));
    choose_ui_font(kUiFontCount);  // no such entry
    EXPECT_EQ(ui_font_index, 0);

    choose_highlight_style(1);
    EXPECT_EQ(highlight_style, 1);
    EXPECT_EQ(load_setting("highlightStyle"), nlohmann::json(1));

    ui_theme = 1;
    highlight_color = glm::vec3(0.1f, 0.2f, 0.3f);
    store_highlight_color();
    expect_color(load_setting("highlightColor"), glm::vec3(0.1f, 0.2f, 0.3f));
    reset_highlight_color();
    EXPECT_EQ(highlight_color, default_highlight_color());
    expect_color(load_setting("highlightColor"), default_highlight_color());
}
