// The issue pins' layout and positions, and the session panel and Review
// tab drawn and used through the UI library in a headless UI context.

#include "review/ui/review_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "collab/collab.h"
#include "collab/session.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"
#include "review/review.h"
#include "review/signoff.h"
#include "scene/test_support.h"
#include "tests/support/headless_ui.h"

namespace {

// Drives the Review tab one frame at a time: a test fills the global review records, moves a
// pretend mouse, draws, and then reads back the records, the logged text or the library's own
// window state. A control is found by computing its id and sweeping the mouse down the window
// until that id is hovered, and a click then acts on whatever the sweep stopped at. The window has
// to exist before an id can be computed, so a frame comes first. The records and settings are
// globals, so the fixture saves or clears them around each test.
constexpr float kWidth = 420.0f, kHeight = 2400.0f;

// Base of the UI tests. SetUp saves the globals it changes and TearDown puts them back, so a new
// global setting changed here needs a saved copy as well.
struct ReviewUi : SceneTest {
    ImGuiContext* context = nullptr;
    // Starts outside the window, so nothing is hovered until a test moves it.
    ImVec2 mouse{-100.0f, -100.0f};
    std::string shown;  // the texts the last frame drew
    ViewportCamera saved_camera;
    std::string saved_user;
    int32_t saved_iterations = 0;

    void SetUp() override {
        SceneTest::SetUp();
        saved_camera = main_camera;
        saved_user = user_name;
        user_name = "chair";
        saved_iterations = pin_key_iterations;
        pin_key_iterations = 1000;
        clear_review_state();
        context = create_headless_ui_context(kWidth, kHeight, 1.0f / 60.0f);
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        clear_review_state();
        main_camera = saved_camera;
        user_name = saved_user;
        pin_key_iterations = saved_iterations;
        SceneTest::TearDown();
    }

    // Draws one frame with the mouse at its current place. Position and button are set before
    // NewFrame, because that is where the library turns them into hovers, presses and releases.
    void frame(bool left = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("Review", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::LogToBuffer();
        draw_review_tab();
        // Copied before LogFinish, which empties the log buffer.
        shown = context->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
    }
    // A button fires when the mouse is released over it, so a click takes a frame with the button
    // down and one with it up. The mouse must already be on the item, where a successful hover()
    // leaves it.
    void click() {
        frame(true);
        frame();
    }
    ImGuiWindow* window() const { return ImGui::FindWindowByName("Review"); }
    // The id of "##met" in row i of a criteria list of the given title.
    ImGuiID criterion_id(const char* title, int i) const {
        // Repeats the id stack of draw_checklist_item: the title, then the row number as an int,
        // then the label, each hash seeded with the one before. A change to the PushID calls there
        // must be made here too.
        const ImGuiID list = ImHashStr(title, 0, window()->ID);
        const ImGuiID row = ImHashData(&i, sizeof i, list);
        return ImHashStr("##met", 0, row);
    }
    // Fits only items drawn directly in the window, outside any PushID.
    ImGuiID button_id(const char* label) const { return ImHashStr(label, 0, window()->ID); }
    // Moves the mouse down the window at x, a frame a few pixels, until the
    // item with the id is hovered.
    bool hover(ImGuiID id, float x) {
        // Steps of 3 pixels are smaller than a control's height, so no control on the column x is
        // jumped over.
        for (float y = 1.0f; y < kHeight; y += 3.0f) {
            mouse = ImVec2(x, y);
            frame();
            if (context->HoveredId == id) return true;
        }
        return false;
    }
};

TEST_F(ReviewUi, PinHeadsStandAboveTheirPointAndFadeBehindGeometry) {
    const PinLayout current = issue_pin_layout({100.0f, 200.0f}, true, false);
    // Screen y grows downwards, so a head above its point has the smaller y: 200 - 18 = 182 for
    // the current issue, 184 for another.
    EXPECT_FLOAT_EQ(current.head.y, 200.0f - 18.0f);
    EXPECT_FLOAT_EQ(current.radius, 12.0f);
    const PinLayout other = issue_pin_layout({100.0f, 200.0f}, false, false);
    EXPECT_FLOAT_EQ(other.head.y, 200.0f - 16.0f);
    EXPECT_FLOAT_EQ(other.head.x, 100.0f);
    EXPECT_EQ(other.head_alpha, 255);
    const PinLayout faint = issue_pin_layout({0.0f, 0.0f}, false, true);
    // The three values equal the normal alphas 255, 200 and 230 scaled by 90/255 and cut to whole
    // numbers: 90, 70.6 to 70, 81.2 to 81.
    EXPECT_EQ(faint.head_alpha, 90);
    EXPECT_EQ(faint.stem_alpha, 70);
    EXPECT_EQ(faint.foot_alpha, 81);
}

TEST_F(ReviewUi, PinsBehindTheEyeOrHiddenHaveNoPosition) {
    main_camera = ViewportCamera{};  // eye at z = -5 looking along +z
    for (int k = 0; k < 3; ++k) {
        ReviewIssue i;
        i.uid = uint32_t(k + 1);
        i.number = k + 1;
        review_issues.push_back(i);
    }
    review_issues[1].pos = glm::vec3(0.0f, 0.0f, -10.0f);  // behind the eye
    review_issues[2].status = 2;
    hide_completed_pins = true;
    // The pins go to the background draw list, so an open frame is enough and no window is needed.
    ImGui::NewFrame();
    draw_issue_pins(800, 600);
    ImGui::EndFrame();
    hide_completed_pins = false;
    // Positions run parallel to review_issues: a pin that is not drawn still takes its slot,
    // marked -9999, so an index means the same issue in both.
    ASSERT_EQ(issue_pin_positions.size(), 3u);
    const glm::vec2 centre = world_to_screen(glm::vec3(0.0f), 800, 600);
    EXPECT_NEAR(issue_pin_positions[0].x, centre.x, 0.01f);
    EXPECT_NEAR(issue_pin_positions[0].y, centre.y - 16.0f, 0.01f);
    EXPECT_EQ(issue_pin_positions[1], glm::vec2(-9999.0f));
    EXPECT_EQ(issue_pin_positions[2], glm::vec2(-9999.0f));
    clear_issue_pin_hits();
    EXPECT_TRUE(issue_pin_positions.empty());
}

TEST_F(ReviewUi, EveryCriterionRowIsDrawnAndATenthOneCanBeMet) {
    review_session.entryCriteria.clear();
    for (int i = 0; i < 10; ++i) review_session.entryCriteria.push_back(ChecklistItem{"criterion " + std::to_string(i), true, 0, "", "", ""});
    for (int i = 0; i < 9; ++i) review_session.entryCriteria[size_t(i)].state = 1;
    // Creates the window, which criterion_id needs for its seed.
    frame();
    ASSERT_TRUE(hover(criterion_id("Entry criteria", 9), 12.0f));
    click();
    EXPECT_EQ(review_session.entryCriteria[9].state, 1);
    EXPECT_EQ(review_session.entryCriteria[9].checkedBy, "chair");
    // The button is enabled only once the tenth required criterion is met, so the change of status
    // also proves that the click above counted.
    ASSERT_TRUE(hover(button_id("Start review"), 30.0f));
    click();
    EXPECT_EQ(review_session.status, 1);
}

TEST_F(ReviewUi, ASignedSessionShowsOnlyItsHeaderHashAndSignatures) {
    review_session.status = 3;
    review_session.recordHash = "0123456789abcdef";
    review_session.signatures.push_back(ReviewSignature{"Ann", 0, "", "2026-03-01 10:00", "0123456789abcdef", ""});
    frame();
    frame();
    // None of the other sections' controls exist.
    for (const char* label : {"Session details", "Approvers", "Attendance", "Action register"})
        EXPECT_FALSE(hover(button_id(label), 60.0f)) << label;
    // The same sweep at the same x finds this header, so the misses above come from absent
    // controls and not from a badly placed mouse.
    EXPECT_TRUE(hover(button_id("Signatures"), 60.0f));
}

TEST_F(ReviewUi, TheProgressBarCountsResolvedIssues) {
    EXPECT_EQ(resolved_progress_text(), "");
    for (int k = 0; k < 3; ++k) {
        ReviewIssue i;
        i.uid = uint32_t(k + 1);
        i.number = k + 1;
        i.status = k == 0 ? 2 : 0;
        review_issues.push_back(i);
    }
    EXPECT_EQ(resolved_progress_text(), "1 / 3");
    issue_filter_mode = 5;  // "Mine" with no user name: an empty list, the bar still counts all
    user_name.clear();
    EXPECT_EQ(resolved_progress_text(), "1 / 3");
    issue_filter_mode = 0;
}

// "Following <presenter>" with its Stop button heads the tab only while this
// user, in a session, follows someone else who presents.
TEST_F(ReviewUi, AFollowerSeesWhomItFollowsAndStops) {
    const SessionRecord saved_role = session_role;
    collab_session.my_id = 2;
    collab_session.participants = {{1, CollabPeer{.id = 1, .name = "Ann"}}, {2, CollabPeer{.id = 2, .name = "Bo"}}};
    // In order: a presenter with a known name, one with id 3 who is not among the participants and
    // gets the general word, following switched off, the presenter being this user (id 2), and no
    // session at all.
    struct Case {
        int32_t role;
        bool follow;
        int32_t presenter;
        const char* line;  // nullptr: no line
    } cases[] = {
        {role_guest, true, 1, "Following Ann"},  {role_host, true, 3, "Following presenter"},
        {role_guest, false, 1, nullptr},          {role_guest, true, 2, nullptr},
        {role_none, true, 1, nullptr},
    };
    for (const Case& c : cases) {
        session_role.role = c.role;
        session_role.follow_presenter = c.follow;
        collab_session.presenter_id = c.presenter;
        frame();
        SCOPED_TRACE(shown);
        EXPECT_EQ(shown.find("Following") != std::string::npos, c.line != nullptr);
        if (c.line) {
            EXPECT_NE(shown.find(c.line), std::string::npos);
        }
        // Estimates where the button starts from the length of the text before it: 13 characters
        // for "Following Ann" give x = 5 + 104 = 109.
        EXPECT_EQ(hover(button_id("Stop"), 5.0f + 8.0f * float(std::string(c.line ? c.line : "").size())), c.line != nullptr);
    }
    session_role.role = role_guest;
    session_role.follow_presenter = true;
    collab_session.presenter_id = 1;
    frame();
    ASSERT_TRUE(hover(button_id("Stop"), 115.0f));
    click();
    EXPECT_FALSE(session_role.follow_presenter);
    frame();
    EXPECT_EQ(shown.find("Following"), std::string::npos);
    // The fixture does not save the session globals, so the test puts them back itself.
    session_role = saved_role;
    collab_session.participants.clear();
    collab_session.presenter_id = 1;
    collab_session.my_id = 0;
}

TEST_F(ReviewUi, FieldsAreCutOnWholeCharacters) {
    // Room for four bytes and the terminator. The three-byte character after "ab" would need five,
    // so it is dropped whole, while "a" and a two-byte character fit.
    char field[5];
    copy_to_field(field, sizeof field, "ab\xe2\x82\xac");
    EXPECT_STREQ(field, "ab");
    copy_to_field(field, sizeof field, "abcd\xc3\xa9");
    EXPECT_STREQ(field, "abcd");
    copy_to_field(field, sizeof field, "a\xc3\xa9");
    EXPECT_STREQ(field, "a\xc3\xa9");
}

}  // namespace

namespace {

// The Review tab in a panel as narrow as the Scene tabs at the window's edge.
struct NarrowReviewUi : ReviewUi {
    static constexpr float kNarrow = 300.0f;
    void narrow_frame() {
        ImGui::GetIO().MousePos = ImVec2(-100.0f, -100.0f);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(kNarrow, kHeight));
        ImGui::Begin("Review", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        draw_review_tab();
        ImGui::End();
        ImGui::EndFrame();
    }
    // How far the widest item of the last frame reaches past the panel's
    // inner right edge; 0 or less when nothing is cut off.
    float overrun() const {
        // CursorMaxPos keeps the furthest point the last frame's items reached. With a padding of
        // 8, for example, the inner edge of the 300 pixel panel lies at 292.
        ImGuiWindow* w = ImGui::FindWindowByName("Review");
        return w->DC.CursorMaxPos.x - (w->Pos.x + w->Size.x - ImGui::GetStyle().WindowPadding.x);
    }
};

}  // namespace

TEST_F(NarrowReviewUi, TheApproverRowAndTheNotesFitANarrowPanel) {
    // The first frame creates the window, whose storage the next line writes to. A header keeps
    // its open state there under its own id, so no click is needed.
    narrow_frame();
    window()->StateStorage.SetInt(button_id("Approvers"), 1);  // the section unfolded
    narrow_frame();
    narrow_frame();
    EXPECT_LE(overrun(), 1.0f) << "the \"+ Add / reset PIN\" row or the PIN note runs past the edge";
}

TEST_F(NarrowReviewUi, ASignedSessionsSha256FitsANarrowPanel) {
    review_session.status = 3;
    review_session.recordHash = "0123456789abcdef";
    // Sixty-four characters without a space, so the line can only fit if it is broken inside the
    // word.
    review_session.recordSha256 = std::string(64, 'a');
    narrow_frame();
    narrow_frame();
    EXPECT_LE(overrun(), 1.0f) << "the SHA-256 line runs past the edge";
}
