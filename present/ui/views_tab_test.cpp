// The Views tab's list edits and its rename buffer, and the tab drawn in a
// headless UI frame.

#include "present/ui/views_tab.h"

#include <gtest/gtest.h>

#include "present/saved_views.h"
#include "scene/scene.h"
#include "scene/test_support.h"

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

