// The Views tab's list edits and its rename buffer, and the tab drawn and
// used through the UI library in a headless UI context: the row menu, the
// double-click rename and the arrows.

#include "present/ui/views_tab.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/view_thumbnails.h"
#include "present/saved_views.h"
#include "scene/scene.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "tests/support/headless_ui.h"

namespace {

struct ViewsTab : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        clear_saved_views();
        views_tab = ViewsTabState{};
        for (int i = 0; i < 4; ++i) add_saved_view();
        pending_view_thumbnail = -1;
    }
    void TearDown() override {
        clear_saved_views();
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(ViewsTab, DeletingAndMovingKeepTheCurrentViewWhereItWent) {
    struct Case {
        int current, remove, expect;
    };
    for (const Case& c : {Case{2, 2, -1}, Case{2, 0, 1}, Case{2, 3, 2}}) {
        clear_saved_views();
        for (int i = 0; i < 4; ++i) add_saved_view();
        current_view_index = c.current;
        const uint32_t uid = saved_views[size_t(c.current)].uid;
        delete_saved_view(c.remove);
        EXPECT_EQ(current_view_index, c.expect) << c.remove;
        if (c.expect >= 0) {
            EXPECT_EQ(saved_views[size_t(current_view_index)].uid, uid);
        }
    }
    current_view_index = 1;
    swap_saved_views(1, 0);  // "Move up"
    EXPECT_EQ(current_view_index, 0);
}

TEST_F(ViewsTab, RenamingToNothingKeepsTheNameAndLongNamesEndOnWholeLetters) {
    begin_view_rename(1);
    views_tab.name_buffer[0] = '\0';
    finish_view_rename();
    EXPECT_EQ(saved_views[1].name, "View 2");

    std::string long_name;
    for (int i = 0; i < 60; ++i) long_name += "\xC3\xA9";  // 120 bytes of two-byte letters
    saved_views[1].name = long_name;
    begin_view_rename(1);
    const std::string in_buffer(views_tab.name_buffer);
    EXPECT_EQ(in_buffer.size(), 94u);  // 47 whole letters in 95 bytes
    finish_view_rename();
    EXPECT_EQ(saved_views[1].name, long_name.substr(0, 94));

    EXPECT_EQ(utf8_prefix_that_fits("abc", 96), "abc");
    EXPECT_EQ(utf8_prefix_that_fits("ab\xE2\x82\xAC", 5), "ab");   // the euro sign does not fit in 4
    EXPECT_EQ(utf8_prefix_that_fits("ab\xE2\x82\xAC", 6), "ab\xE2\x82\xAC");
}

TEST_F(ViewsTab, UpdateKeepsNameUidAndPlaceAndAsksForAPicture) {
    saved_views[2].name = "Kept";
    const uint32_t uid = saved_views[2].uid;
    saved_views[2].distance = 99.0f;
    update_saved_view(2);
    EXPECT_EQ(saved_views[2].name, "Kept");
    EXPECT_EQ(saved_views[2].uid, uid);
    EXPECT_NE(saved_views[2].distance, 99.0f);
    EXPECT_EQ(pending_view_thumbnail, 2);
    EXPECT_EQ(current_view_index, 2);
}


// ---- The tab drawn and used through the UI library, without a window ----------

namespace {

constexpr float kTabWidth = 420.0f;
constexpr float kTabHeight = 700.0f;
constexpr int kBackspace = 1, kEnter = 2;

// The tab in a window of its own in a headless UI context; each frame sets
// the mouse and keys and draws the tab as the tab window does.
struct ViewsTabUi : ViewsTab {
    ImGuiContext* context = nullptr;
    ImVec2 mouse{-100.0f, -100.0f};
    float width = kTabWidth;
    ImRect last_item;  // the tab's last control, the "selection" check box

    void SetUp() override {
        ViewsTab::SetUp();
        context = create_headless_ui_context(kTabWidth, kTabHeight, 1.0f / 60.0f);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Backspace] = kBackspace;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        frame();
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        ViewsTab::TearDown();
    }

    void frame(bool left = false, bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(width, kTabHeight));
        ImGui::Begin("Views", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        draw_views_tab();
        last_item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::End();
        ImGui::EndFrame();
    }
    void click(bool right = false) {
        frame(!right, right);
        frame();
    }
    void key(int index) {
        ImGui::GetIO().KeysDown[index] = true;
        frame();
        ImGui::GetIO().KeysDown[index] = false;
        frame();
    }

    ImGuiID hovered() const { return context->HoveredId; }
    ImGuiWindow* tab_window() const { return ImGui::FindWindowByName("Views"); }
    ImGuiWindow* list_window() const {
        char name[128];
        const ImGuiID child = ImHashStr("##views", 0, tab_window()->ID);
        std::snprintf(name, sizeof(name), "Views/##views_%08X", child);
        return ImGui::FindWindowByName(name);
    }
    ImGuiID row_id(int i) const {
        const ImGuiID row = ImHashData(&i, sizeof(i), list_window()->ID);
        return ImHashStr("##view", 0, row);
    }

    // Moves the mouse along a line, a frame a step, until `want` says the
    // hovered item is the one looked for.
    template <class Want>
    bool hover_along(ImVec2 from, ImVec2 to, Want want) {
        const int steps = 400;
        for (int s = 0; s <= steps; ++s) {
            const float t = float(s) / float(steps);
            mouse = ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            frame();
            if (hovered() != 0 && want(hovered())) return true;
        }
        return false;
    }
    bool hover_row(int i) {
        const ImGuiWindow* list = list_window();
        if (!list) return false;
        const ImGuiID id = row_id(i);
        const float x = list->Pos.x + 200.0f;
        return hover_along(ImVec2(x, list->Pos.y), ImVec2(x, list->Pos.y + list->Size.y),
                           [&](ImGuiID h) { return h == id; });
    }
    // Right-clicks row i and clicks the n-th entry of its menu (0 "Go to
    // view" ... 5 "Delete"), counting the entries from the top by what the
    // mouse hovers on its way down the menu.
    bool use_row_menu(int i, int entry) {
        if (!hover_row(i)) return false;
        click(true);
        frame();  // the menu takes its size from its first frame
        if (context->OpenPopupStack.empty() || !context->OpenPopupStack.back().Window) return false;
        const ImGuiWindow* menu = context->OpenPopupStack.back().Window;
        const float x = menu->Pos.x + menu->Size.x * 0.5f;
        std::vector<ImGuiID> seen;
        const bool found = hover_along(ImVec2(x, menu->Pos.y + 1.0f), ImVec2(x, menu->Pos.y + menu->Size.y - 1.0f),
                                       [&](ImGuiID h) {
                                           if (seen.empty() || seen.back() != h) seen.push_back(h);
                                           return int(seen.size()) == entry + 1;
                                       });
        if (!found) return false;
        click();
        return true;
    }
    // The previous-view arrow, found along the first row from the right.
    bool hover_previous_arrow() {
        const ImGuiWindow* tab = tab_window();
        const ImGuiID id = ImHashStr("##vprev", 0, tab->ID);
        const float y = tab->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() * 0.5f;
        return hover_along(ImVec2(width - 1.0f, y), ImVec2(width * 0.5f, y),
                           [&](ImGuiID h) { return h == id; });
    }
};

}  // namespace

TEST_F(ViewsTabUi, DeletingFromTheMenuLeavesNoCurrentViewOrFollowsTheCurrentOne) {
    constexpr int kDelete = 5;
    struct Case {
        int current, remove, expect;
    };
    for (const Case& c : {Case{2, 2, -1}, Case{2, 0, 1}, Case{1, 3, 1}}) {
        clear_saved_views();
        for (int i = 0; i < 4; ++i) add_saved_view();
        pending_view_thumbnail = -1;
        frame();
        current_view_index = c.current;
        const uint32_t current_uid = saved_views[size_t(c.current)].uid;
        const uint32_t removed_uid = saved_views[size_t(c.remove)].uid;
        ASSERT_TRUE(use_row_menu(c.remove, kDelete)) << c.remove;
        ASSERT_EQ(saved_views.size(), 3u);
        for (const SavedView& v : saved_views) EXPECT_NE(v.uid, removed_uid);
        EXPECT_EQ(current_view_index, c.expect) << "deleting " << c.remove << " with " << c.current << " current";
        if (c.expect >= 0) {
            EXPECT_EQ(saved_views[size_t(current_view_index)].uid, current_uid);
        }
        EXPECT_TRUE(scene_modified);
        scene_modified = false;
    }
}

TEST_F(ViewsTabUi, MovingTheCurrentViewKeepsItCurrent) {
    constexpr int kMoveUp = 3, kMoveDown = 4;
    current_view_index = 2;
    const uint32_t uid = saved_views[2].uid;
    ASSERT_TRUE(use_row_menu(2, kMoveUp));
    EXPECT_EQ(current_view_index, 1);
    EXPECT_EQ(saved_views[1].uid, uid);
    ASSERT_TRUE(use_row_menu(1, kMoveDown));
    ASSERT_TRUE(use_row_menu(2, kMoveDown));
    EXPECT_EQ(current_view_index, 3);
    EXPECT_EQ(saved_views[3].uid, uid);

    // Moving another view past the current one moves the current index.
    ASSERT_TRUE(use_row_menu(2, kMoveDown));
    EXPECT_EQ(current_view_index, 2);
    EXPECT_EQ(saved_views[2].uid, uid);
}

TEST_F(ViewsTabUi, ADoubleClickRenamesAndAnEmptyNameKeepsTheOldOne) {
    ASSERT_TRUE(hover_row(1));
    click();
    click();  // the second click of a double click
    EXPECT_EQ(views_tab.rename_index, 1);
    EXPECT_EQ(current_view_index, 1);
    scene_modified = false;
    frame();  // the field takes the focus and selects all
    frame();
    key(kBackspace);
    EXPECT_STREQ(views_tab.name_buffer, "");
    key(kEnter);
    EXPECT_EQ(views_tab.rename_index, -1);
    EXPECT_EQ(saved_views[1].name, "View 2");
    EXPECT_FALSE(scene_modified);

    // Typed letters replace the selected name.
    ASSERT_TRUE(hover_row(1));
    click();
    click();
    frame();
    frame();
    for (char ch : std::string("Gate")) ImGui::GetIO().AddInputCharacter(ImWchar(ch));
    frame();
    key(kEnter);
    EXPECT_EQ(saved_views[1].name, "Gate");
    EXPECT_TRUE(scene_modified);
}

TEST_F(ViewsTabUi, UpdateFromCurrentKeepsNameUidAndPlaceAndRetakesThePictureNextFrame) {
    constexpr int kUpdate = 1;
    saved_views[2].name = "Kept";
    saved_views[2].distance = 99.0f;
    saved_views[2].thumbnail = new_view_picture();
    saved_views[2].thumbnail->width = 2;
    saved_views[2].thumbnail->height = 1;
    saved_views[2].thumbnail->pixels.assign(2 * 1 * 4, 7);
    const SavedView copy = saved_views[2];  // a review issue's copy
    const uint32_t uid = saved_views[2].uid;
    ASSERT_TRUE(use_row_menu(2, kUpdate));
    EXPECT_EQ(saved_views.size(), 4u);
    EXPECT_EQ(saved_views[2].name, "Kept");
    EXPECT_EQ(saved_views[2].uid, uid);
    EXPECT_NE(saved_views[2].distance, 99.0f);
    EXPECT_EQ(current_view_index, 2);
    EXPECT_TRUE(scene_modified);
    ASSERT_EQ(pending_view_thumbnail, 2);

    // The next frame: the frame loop hands the request to the thumbnails,
    // which cut the view's picture from the frame just drawn.
    const int w = 64, h = 36;
    const std::vector<uint8_t> frame_pixels(size_t(w) * h * 4, 180);
    thumbnail_requests = ThumbnailRequests{};
    thumbnail_requests.view_index = pending_view_thumbnail;
    pending_view_thumbnail = -1;
    EXPECT_EQ(serve_thumbnail_requests(thumbnail_requests, frame_pixels, w, h, tool_thumbnail_targets(), main_camera,
                                       false),
              1);
    ASSERT_TRUE(saved_views[2].thumbnail);
    EXPECT_GT(saved_views[2].thumbnail->width, 2u);
    EXPECT_EQ(saved_views[2].thumbnail->pixels.at(0), 180);
    EXPECT_EQ(saved_views[2].name, "Kept");
    EXPECT_EQ(saved_views[2].uid, uid);
    // The copy keeps the picture it had.
    EXPECT_EQ(copy.thumbnail->width, 2u);
    EXPECT_EQ(copy.thumbnail->pixels.at(0), 7);
}

TEST_F(ViewsTabUi, TheArrowsAreDisabledWithNoViewsAndStepWithSome) {
    // With views the arrow answers: from view 0 it wraps to the last.
    current_view_index = 0;
    ASSERT_TRUE(hover_previous_arrow());
    EXPECT_FALSE(context->HoveredIdDisabled);
    click();
    EXPECT_EQ(current_view_index, 3);

    clear_saved_views();
    frame();
    ASSERT_TRUE(hover_previous_arrow());
    EXPECT_TRUE(context->HoveredIdDisabled);
    click();
    EXPECT_EQ(current_view_index, -1);
    EXPECT_TRUE(saved_views.empty());
}

TEST_F(ViewsTabUi, TheRestoreCheckBoxesStayInsideTheTabAtEveryWidth) {
    for (float w : {kTabWidth, 300.0f, 220.0f, 150.0f}) {
        width = w;
        frame();
        frame();
        const ImRect inside = tab_window()->InnerClipRect;
        EXPECT_LE(last_item.Max.x, inside.Max.x) << "at width " << w;
        EXPECT_LE(last_item.Max.y, inside.Max.y) << "at width " << w;
        EXPECT_GT(last_item.GetWidth(), 0.0f);
        EXPECT_FALSE(tab_window()->ScrollbarY) << "at width " << w;
    }
}
