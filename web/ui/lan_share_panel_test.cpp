// The headset share popup: its buttons with scripted services, and a frame
// of the popup drawn in every state (nothing shared, a failure, sharing).

#include "web/ui/lan_share_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/support/headless_ui.h"
#include "web/lan_share.h"

namespace {

// Replaces both services with counters, so no server starts and no page is exported. The functions
// capture this fixture and must not outlive it.
struct HeadsetSharePanel : ::testing::Test {
    int shares = 0, stops = 0;
    bool succeed = true;
    void SetUp() override {
        headset_share_panel_services.share = [this](std::string& message) {
            ++shares;
            // The message is filled on success too, so the test can tell that press_share_button
            // keeps it only after a failure.
            message = succeed ? "1.0 MB: 5 of 9 splats" : "Export failed: could not create /x/K7QD.html";
            if (succeed) lan_share_code = "K7QD";
            return succeed;
        };
        headset_share_panel_services.stop = [this] { ++stops; };
        lan_share_code.clear();
        lan_share_error.clear();
    }
    void TearDown() override {
        // Leaves both functions empty, not at their defaults; a test that presses a button has to
        // set them first.
        headset_share_panel_services = {};
        lan_share_code.clear();
        lan_share_error.clear();
    }
};

}  // namespace

TEST_F(HeadsetSharePanel, AFailedShareShowsItsMessageUntilTheNextPress) {
    succeed = false;
    press_share_button();
    EXPECT_EQ(shares, 1);
    EXPECT_EQ(lan_share_error, "Export failed: could not create /x/K7QD.html");
    EXPECT_TRUE(lan_share_code.empty());
    succeed = true;
    press_share_button();
    EXPECT_TRUE(lan_share_error.empty());
    EXPECT_EQ(lan_share_code, "K7QD");
    press_stop_sharing();
    EXPECT_EQ(stops, 1);
    // The scripted stop only counts, so it is press_stop_sharing itself that clears the code.
    EXPECT_TRUE(lan_share_code.empty());
}

TEST_F(HeadsetSharePanel, DrawsInEveryState) {
    ImGuiContext* context = create_headless_ui_context(900, 700, 1.0f / 60.0f);
    // The states build on each other: the error set in round 1 is still there in round 2, when the
    // code is added.
    for (int state = 0; state < 3; ++state) {
        if (state == 1) lan_share_error = "Could not start the share server: ports 443 and 8443 are both in use";
        if (state == 2) lan_share_code = "K7QD";
        ImGui::NewFrame();
        // The popup has to be opened within a frame before BeginPopup can return true.
        ImGui::OpenPopup("##lanShare");
        ASSERT_TRUE(ImGui::BeginPopup("##lanShare"));
        draw_headset_share_panel();
        ImGui::EndPopup();
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(context);
    EXPECT_EQ(shares, 0) << "drawing presses nothing";
}
