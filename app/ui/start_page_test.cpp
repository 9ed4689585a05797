// The start page in a UI context without a window: input goes in through the
// UI library's IO, and what the page drew comes back in StartPageFrame.

#include "app/ui/start_page.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/ui/help_window.h"
#include "app/ui/recent_files.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "import/import.h"
#include "platform/settings.h"
#include "render/render.h"
#include "render/splat_renderer.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

TEST(StartPageLayout, WideWindowsPutThePageLeftNarrowOnesCentreIt) {
    struct Case { int w, h; float page; float x, cy, width; bool wide; };
    const Case cases[] = {
        {1000, 900, 1.0f, 190.0f, 612.0f, 620.0f, false},  // aspect 1.11: centred, at 68 % of the height
        {1280, 800, 1.0f, 38.0f, 400.0f, 620.0f, true},    // 0.27 w - w/2 is left of the toolbar's edge + 28
        {1920, 1080, 1.0f, 208.4f, 540.0f, 620.0f, true},
        {1920, 1080, 0.0f, 208.4f, 568.0f, 620.0f, true},  // first frame: 28 px low, rising into place
        {400, 300, 1.0f, 38.0f, 150.0f, 366.0f, true},     // small: 24 px narrower than the room beside the toolbar
    };
    for (const Case& c : cases) {
        StartPageLayout l = start_page_layout(c.w, c.h, 10.0f, 1.0f, c.page);
        EXPECT_NEAR(l.x, c.x, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(l.center_y, c.cy, 1e-3) << c.w << "x" << c.h;
        EXPECT_NEAR(l.width, c.width, 1e-3) << c.w << "x" << c.h;
        EXPECT_EQ(l.wide, c.wide) << c.w << "x" << c.h;
    }
}

TEST(StartPageCards, GlyphAndNameComeFromThePath) {
    struct Case { const char* path; CardGlyph glyph; const char* name; };
    const Case cases[] = {
        {"/data/Site.KORVAN", CardGlyph::Scene, "Site.KORVAN"},
        {"/data/scan.E57", CardGlyph::Scan, "scan.E57"},
        {"C:\\scans\\room.ply", CardGlyph::Scan, "C:\\scans\\room.ply"},  // a backslash is a name byte here...
        {"/data/pump.step", CardGlyph::File, "pump.step"},
        {"/data/noext", CardGlyph::File, "noext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recent_card_glyph(c.path), c.glyph) << c.path;
        if (std::string(c.path).find('\\') == std::string::npos) {
            EXPECT_EQ(recent_card_name(c.path), c.name);
        }
    }
    EXPECT_EQ(recent_card_name("C:\\scans\\room.ply"), "room.ply");  // ...but cards cut at it like the list does
}

namespace {

// A UI context, a data folder of its own, a visible page and fake actions.
class StartPage : public testing::Test {
protected:
    void SetUp() override {
        create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
        ui_scale = 1.0f;

        show_start_page = true;
        show_help = false;
        help_tab = -1;
        recovery_prompt_open = false;
        start_page_state = StartPageState{};
        recent_files.clear();

        actions_.open_dialog = [this] { ++dialogs_; };
        actions_.open_path = [this](const std::string& p) { opened_.push_back(p); };
        actions_.show_in_folder = [this](const std::string& p) { folders_.push_back(p); };
        actions_.thumbnail = [](const std::string&) { return 0u; };
        actions_.file_exists = [this](const std::string& p) { return existing_.count(p) > 0; };
    }
    void TearDown() override {
        ImGui::DestroyContext();
        show_start_page = false;
        show_help = false;
        recent_files.clear();
        import_manager.queued = 0;
    }

    // One UI frame at the next time step with the mouse where asked.
    StartPageFrame frame(ImVec2 mouse = ImVec2(-1, -1), bool left = false, bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(width_), float(height_));
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        now_ += 1.0 / 60.0;
        ImGui::NewFrame();
        StartPageFrame f = start_page_frame(width_, height_, now_, actions_);
        ImGui::EndFrame();
        return f;
    }
    // Runs past the entrance animation.
    StartPageFrame settle() {
        StartPageFrame f;
        for (int i = 0; i < 90; ++i) f = frame();
        return f;
    }
    // Hover, press and release at a point: one click.
    StartPageFrame click(ImVec2 at, bool right_button = false) {
        frame(at);
        frame(at, !right_button, right_button);
        return frame(at);
    }
    static ImVec2 centre(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2); }

    TempDataFolder data_{"start_page_test_"};
    fs::path dir_ = data_.dir;
    double now_ = 100.0;
    int width_ = 1280, height_ = 800;
    StartPageActions actions_;
    std::set<std::string> existing_;
    int dialogs_ = 0;
    std::vector<std::string> opened_, folders_;
};

}  // namespace

TEST_F(StartPage, ThreeTilesInOneRowOfFourColumns) {
    StartPageFrame f = settle();
    ASSERT_TRUE(f.drawn);
    const float content = f.layout.width - 2 * 24.0f;
    const float tile = (content - 3 * 12.0f) / 4;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(f.tile_max[k].x - f.tile_min[k].x, tile, 0.5f) << k;
        EXPECT_NEAR(f.tile_max[k].y - f.tile_min[k].y, 96.0f, 0.5f) << k;
        EXPECT_FLOAT_EQ(f.tile_min[k].y, f.tile_min[0].y) << k;
    }
    EXPECT_NEAR(f.tile_min[1].x - f.tile_max[0].x, 12.0f, 0.5f);
}

TEST_F(StartPage, TilesOpenTheDialogTheSampleAndTheControls) {
    StartPageFrame f = settle();
    ASSERT_FALSE(f.sample_enabled);  // no sample scene shipped beside the tests
    click(centre(f.tile_min[1], f.tile_max[1]));
    EXPECT_TRUE(opened_.empty());     // a disabled tile does nothing

    click(centre(f.tile_min[0], f.tile_max[0]));
    EXPECT_EQ(dialogs_, 1);

    existing_.insert(sample_scene_path());
    f = frame();
    ASSERT_TRUE(f.sample_enabled);
    click(centre(f.tile_min[1], f.tile_max[1]));
    EXPECT_EQ(opened_, std::vector<std::string>{sample_scene_path()});

    click(centre(f.tile_min[2], f.tile_max[2]));
    EXPECT_TRUE(show_help);
    EXPECT_EQ(help_tab, 0);
}

TEST_F(StartPage, AMovedAwayFileShowsADimmedCardThatDoesNotOpen) {
    const std::string here = (dir_ / "here.ply").string(), gone = (dir_ / "gone.korvan").string();
    existing_.insert(here);
    recent_files = {gone, here};
    StartPageFrame f = settle();
    ASSERT_EQ(f.cards.size(), 2u);
    EXPECT_EQ(f.cards[0].path, gone);
    EXPECT_FALSE(f.cards[0].exists);
    EXPECT_FLOAT_EQ(f.cards[0].alpha, 0.45f);
    EXPECT_TRUE(f.cards[1].exists);
    EXPECT_FLOAT_EQ(f.cards[1].alpha, 1.0f);

    click(centre(f.cards[0].min, f.cards[0].max));
    EXPECT_TRUE(opened_.empty());
    click(centre(f.cards[1].min, f.cards[1].max));
    EXPECT_EQ(opened_, std::vector<std::string>{here});
}

TEST_F(StartPage, TenRecentFilesShowEightCardsFourToARow) {
    for (int i = 0; i < 10; ++i) recent_files.push_back("/data/scan" + std::to_string(i) + ".ply");
    StartPageFrame f = settle();
    ASSERT_EQ(f.cards.size(), 8u);
    const float column = f.tile_max[0].x - f.tile_min[0].x + 12.0f;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.cards[i].path, recent_files[i]);
        EXPECT_NEAR(f.cards[i].min.x, f.tile_min[0].x + float(i % 4) * column, 0.5f) << i;  // the tiles' columns
    }
    EXPECT_FLOAT_EQ(f.cards[3].min.y, f.cards[0].min.y);
    EXPECT_GT(f.cards[4].min.y, f.cards[0].max.y);
    const float tile_w = f.tile_max[0].x - f.tile_min[0].x;
    EXPECT_NEAR(f.cards[0].max.y - f.cards[0].min.y, 2 * ImGui::GetFontSize() + tile_w * 9 / 16 + 12, 0.5f);
}

TEST_F(StartPage, RemoveFromRecentInTheCardMenuRemovesExactlyItsEntry) {
    const std::string a = "/data/a.ply", b = "/data/b.ply", c = "/data/c.ply";
    existing_ = {a, b, c};
    recent_files = {a, b, c};
    StartPageFrame f = settle();
    ASSERT_EQ(f.cards.size(), 3u);
    const ImVec2 at = centre(f.cards[1].min, f.cards[1].max);
    click(at, true);  // opens the card's menu
    frame(at);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    // The first entry, "Remove from Recent".
    const ImVec2 item(menu->Pos.x + menu->WindowPadding.x + 10, menu->Pos.y + menu->WindowPadding.y + 4);
    click(item);
    EXPECT_EQ(recent_files, (std::vector<std::string>{a, c}));
    EXPECT_EQ(load_setting("recent"), nlohmann::json(std::vector<std::string>{a, c}));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(StartPage, HiddenWhileImportingOrAskingAboutRecovery) {
    EXPECT_TRUE(frame().drawn);
    import_manager.queued = 1;
    EXPECT_FALSE(frame().drawn);
    import_manager.queued = 0;
    recovery_prompt_open = true;
    EXPECT_FALSE(frame().drawn);
    recovery_prompt_open = false;
    show_start_page = false;
    EXPECT_FALSE(frame().drawn);
}

TEST_F(StartPage, TheFirstLayerOfTheEmptySceneHidesThePageForGood) {
    EXPECT_TRUE(frame().drawn);
    import_manager.queued = 1;  // a file dropped on the page: hidden while it imports
    EXPECT_FALSE(frame().drawn);
    EXPECT_TRUE(show_start_page);
    import_manager.queued = 0;
    main_splat_renderer.splat_count = 400;  // the import's layer arrives
    EXPECT_FALSE(frame().drawn);
    EXPECT_FALSE(show_start_page);
    // Asked for again over the loaded scene (the toolbar's "Start page"), it stays.
    show_start_page = true;
    EXPECT_TRUE(frame().drawn);
    EXPECT_TRUE(frame().drawn);
    main_splat_renderer.splat_count = 0;
}

TEST_F(StartPage, TheSampleCaptionShowsOnlyBesideAWidePage) {
    SplatRenderer sample;  // no GPU objects: only its presence is looked at
    backdrop_splat_renderers[0] = &sample;
    backdrop_state.shown = true;
    backdrop_state.fade = 1.0f;
    struct Case { int w, h; bool caption; };
    const Case cases[] = {{1280, 800, true}, {1000, 900, false}, {1920, 1080, true}};
    for (const Case& c : cases) {
        width_ = c.w;
        height_ = c.h;
        StartPageFrame f = frame();
        EXPECT_TRUE(f.drawn);
        EXPECT_EQ(f.caption_drawn, c.caption) << c.w << "x" << c.h;
    }
    backdrop_state.shown = false;
    EXPECT_FALSE(frame().caption_drawn);  // no backdrop drawn this frame
    backdrop_state = BackdropState{};
    backdrop_splat_renderers[0] = nullptr;
}

TEST_F(StartPage, ShowingItAgainReplaysTheEntrance) {
    frame();
    const double first = start_page_state.shown_at;
    settle();
    EXPECT_EQ(start_page_state.shown_at, first);  // steady while it stays up
    show_start_page = false;
    frame();
    EXPECT_FALSE(start_page_state.was_visible);
    show_start_page = true;
    StartPageFrame f = frame();
    EXPECT_EQ(start_page_state.shown_at, now_);
    EXPECT_NEAR(f.layout.center_y, 400.0f + 28.0f, 0.01f);  // back at the start of its rise
}

TEST_F(StartPage, CloseHidesThePageAndShowAtStartupIsStored) {
    start_page_at_startup = true;
    StartPageFrame f = settle();
    ImGuiWindow* page = ImGui::FindWindowByName("##start");
    ASSERT_NE(page, nullptr);
    // The footer row is the window's last line: "Show at startup" at its
    // left, "Close" 52 px before the right edge of the content.
    const float row_height = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
    const float row_y = page->Pos.y + page->Size.y - 20.0f - row_height / 2;  // the page's padding is 20 px
    click(ImVec2(page->Pos.x + 24.0f + 6.0f, row_y));
    EXPECT_FALSE(start_page_at_startup);
    EXPECT_EQ(load_setting("startPage"), nlohmann::json(false));
    EXPECT_TRUE(show_start_page);
    click(ImVec2(page->Pos.x + page->Size.x - 24.0f - 52.0f + 10.0f, ImGui::GetIO().MousePos.y));
    EXPECT_FALSE(show_start_page);
    (void)f;
}
