// The web page dialog driven through the UI library with a scripted save
// answer: the status message after an export and a cancelled save.

#include "web/ui/web_page_dialog.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "platform/status_message.h"
#include "tests/support/headless_ui.h"
#include "web/web_export.h"

namespace {

struct DialogTest : ::testing::Test {
    ImGuiContext* context = nullptr;
    ImVec2 export_button{0, 0};
    bool open = false;   // opened once by the test
    bool shown = false;  // the popup was drawn in the last frame
    std::vector<std::string> exported;
    void SetUp() override {
        context = create_headless_ui_context(1000, 700, 1.0f / 60.0f);
        page_export_options = PageExportOptions{};
        toast_text.clear();
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        web_page_dialog_services = {};
    }
    // One frame with the popup open; keeps where "Export..." is.
    void frame(bool mouse_down) {
        ImGui::GetIO().MouseDown[0] = mouse_down;
        ImGui::NewFrame();
        if (!open) {
            ImGui::OpenPopup("##webShare");
            open = true;
        }
        shown = ImGui::BeginPopup("##webShare");
        if (shown) {
            const float left = ImGui::GetCursorScreenPos().x;
            draw_web_page_dialog();
            // The last item is "Cancel", on the line of "Export...".
            export_button = ImVec2(left + 8.0f, ImGui::GetItemRectMin().y + 6.0f);
            ImGui::EndPopup();
        }
        ImGui::EndFrame();
    }
    void click_export() {
        frame(false);
        frame(false);
        ImGui::GetIO().MousePos = export_button;
        frame(false);
        frame(true);
        frame(false);
    }
    void script(const std::string& path, bool ok) {
        web_page_dialog_services.ask_path = [path] { return path; };
        web_page_dialog_services.export_page = [this, ok](const std::string& p, std::string& message) {
            exported.push_back(p);
            message = ok ? "1.0 MB: 5 of 9 splats, 12 triangles, 0 views, 0 issues" : "could not create " + p;
            return ok;
        };
    }
};

}  // namespace

TEST_F(DialogTest, ExportReportsItsOutcomeInTheStatusMessage) {
    struct Case {
        bool ok;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {true, "Web page written (1.0 MB: 5 of 9 splats, 12 triangles, 0 views, 0 issues)"},
        {false, "Web share failed: could not create /x/y.html"},
    };
    for (const Case& c : cases) {
        exported.clear();
        toast_text.clear();
        script("/x/y.html", c.ok);
        click_export();
        EXPECT_EQ(exported, std::vector<std::string>{"/x/y.html"});
        EXPECT_EQ(toast_text, c.toast);
        frame(false);
        EXPECT_FALSE(shown) << "the popup closes";
        open = false;
    }
}

TEST_F(DialogTest, ACancelledSaveLeavesThePopupOpenAndExportsNothing) {
    script("", true);
    click_export();
    EXPECT_TRUE(exported.empty());
    EXPECT_TRUE(toast_text.empty());
    frame(false);
    EXPECT_TRUE(shown);
}
