// The session panel in a real (hidden) window: frames go through the UI
// library's GLFW and OpenGL backends, the mouse and the typed characters
// through its input, and what was drawn is read back. Pictures of both tabs
// and of a live session are kept beside the test binary for a look.

#include "collab/ui/session_panel.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/interaction_reset.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "app/ui_shot.h"
#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/messages.h"
#include "collab/presence.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "render/test_camera.h"
#include "tests/support/gl_window.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_data_folder.h"

namespace fs = std::filesystem;

namespace {

// The window, the viewport, the aimed camera and the pixel read-back share this size, so a UI
// position names the same pixel when it is read back.
constexpr int kWidth = 800, kHeight = 600;

// One read-back pixel in 0 to 255 steps; the alpha byte is dropped.
struct Rgb {
    int r, g, b;
};

// Pixels are bottom row first; y counts from the top as the UI does.
Rgb pixel_at(const std::vector<uint8_t>& px, int x, int y) {
    // The top left pixel (0, 0) lies in the last stored row: 599 * 800 * 4 = byte 1916800. There
    // is no bounds check, so callers must keep x and y inside the window.
    const size_t i = (size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}

// The pixels within a few steps of the colour inside the box; the top-most
// row among them comes back in top (kHeight when none).
int count_colour(const std::vector<uint8_t>& px, ImVec4 colour, ImRect box, int* top = nullptr, int tolerance = 12) {
    // UI colours are floats from 0 to 1 and pixels are bytes, so 0.85 becomes 216.75 and rounds to
    // 217.
    const int r = int(std::lround(colour.x * 255)), g = int(std::lround(colour.y * 255)),
              b = int(std::lround(colour.z * 255));
    int n = 0;
    if (top) *top = kHeight;
    // The box is clipped to the window because pixel_at would otherwise index outside the buffer.
    // Its Max edges are exclusive, so adjoining boxes share no pixel.
    for (int y = std::max(0, int(box.Min.y)); y < std::min(kHeight, int(box.Max.y)); ++y)
        for (int x = std::max(0, int(box.Min.x)); x < std::min(kWidth, int(box.Max.x)); ++x) {
            const Rgb p = pixel_at(px, x, y);
            if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance) {
                ++n;
                if (top && y < *top) *top = y;
            }
        }
    return n;
}

const ImRect kEverywhere(0.0f, 0.0f, float(kWidth), float(kHeight));

// Drives the real panel frame by frame while host, join and browse are scripted, so no test here
// opens a connection through the panel. The session state lives in globals, which is why SetUp and
// TearDown both reset it.
struct SessionPanelWindow : ::testing::Test {
    // One window and UI context for every test here.
    static inline std::unique_ptr<GlTestWindow> window;
    static void SetUpTestSuite() { window = std::make_unique<GlTestWindow>(kWidth, kHeight, true); }
    static void TearDownTestSuite() { window.reset(); }

    std::unique_ptr<TempDataFolder> data;
    // Copied when the fixture object is built, which is before SetUp replaces the services, so it
    // holds what was installed before the test.
    SessionPanelServices saved = session_panel_services;
    // The on and off calls in the order the panel made them; the tests compare the whole list, so
    // a repeated call would fail them.
    std::vector<bool> browsing;
    std::vector<std::string> hosted, joined;
    // Off by default, so a test pays for the scene calls only when it has set up the camera and
    // renderer first.
    bool draw_scene = false;

    void SetUp() override {
        // The skip leaves SetUp at once with nothing below it done. GoogleTest still runs TearDown
        // afterwards, which is why that checks the window again.
        if (!window->ok()) GTEST_SKIP() << "no display";
        data = std::make_unique<TempDataFolder>("collab_ui_window_tests");
        ui_theme = 1;
        ui_scale = 1.0f;
        apply_theme();
        toolbar_right = 50.0f;
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        session_panel_open = true;
        session_panel_close = false;
        discovered_hosts_at(1e300);  // nothing heard before this test
        session_panel_services.browse = [this](bool on) { browsing.push_back(on); };
        // Stands in for hosting by setting just the state that turns the panel to its in-session
        // view. It records the participant name as it is at the moment of the call, which shows
        // whether the panel stored the typed name before calling.
        session_panel_services.host = [this](const std::string& name, std::string&) {
            hosted.push_back(name + "/" + session_role.participant_name);
            session_role.role = role_host;
            collab_session.my_id = 1;
            collab_session.presenter_id = 1;
            collab_session.session_name = name;
            collab_session.session_code = "K7Q2M9P";
            collab_session.participants[1] = CollabPeer{.id = 1, .name = session_role.participant_name};
            return true;
        };
        // Leaves the guest at join_connecting; a test then decides how the join ends by handing a
        // message to handle_session_message.
        session_panel_services.join = [this](const std::string& address, const std::string& code, std::string&) {
            joined.push_back(address + "/" + code + "/" + session_role.participant_name);
            session_role.role = role_guest;
            collab_session.join_state = join_connecting;
            collab_session.status_text = "Connecting...";
            return true;
        };
    }
    void TearDown() override {
        if (window->ok()) {
            // This frame must come before the services are restored, so that the switch-off
            // reaches the scripted browse and not the real one.
            session_panel_open = false;
            frame();  // the closed panel switches its listening off
        }
        // The scripted functions hold a pointer to this fixture, which is destroyed after the
        // test; left in place they would be called on a dead object.
        session_panel_services = saved;
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        session_panel_open = false;
        discovered_hosts_at(1e300);
    }

    // One whole frame with the mouse there and the left button up or down.
    void frame(ImVec2 mouse = ImVec2(-1000.0f, -1000.0f), bool down = false) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        // Set after the GLFW backend's own new-frame step, which may write the mouse too, and
        // before ImGui::NewFrame, which reads it. The default of -1000 hovers nothing.
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        gl_functions.glViewport(0, 0, kWidth, kHeight);
        gl_functions.glClearColor(0.12f, 0.12f, 0.14f, 1.0f);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Scene drawing has to follow the clear, which would wipe it, and the panel's draw data is
        // rendered over it at the end of the frame.
        if (draw_scene) draw_session_presence(kWidth, kHeight);
        draw_session_panel();
        if (draw_scene) draw_session_labels(kWidth, kHeight);
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // Null until the panel has been drawn once, so a test runs frames before it uses any of the ID
    // helpers below. The window object then stays even while the panel is closed.
    static ImGuiWindow* panel() { return ImGui::FindWindowByName("##collabPanel"); }
    // Rebuilds the library's own ID: the label hashed with the enclosing ID as seed. The length 0
    // means the label runs to its terminator.
    static ImGuiID tab_bar_id() { return ImHashStr("##ctabs", 0, panel()->ID); }
    // An item inside one of the two tabs.
    static ImGuiID in_tab(const char* tab, const char* label) {
        // Three hashes deep: panel to tab bar, tab bar to tab, tab to item. The same label in the
        // other tab therefore has another ID.
        return ImHashStr(label, 0, ImHashStr(tab, 0, tab_bar_id()));
    }
    static ImGuiID found_host_id(int index, const std::string& label) {
        // The list pushes its integer index before the label, and the library hashes an integer by
        // its bytes. The index counts all heard beacons, also those that get no line, so the
        // fourth one heard is 3 even when two before it are skipped.
        return ImHashStr(label.c_str(), 0, ImHashData(&index, sizeof index, ImHashStr("Join", 0, tab_bar_id())));
    }

    // The press is played through frame(), so the panel is drawn several times on the way and its
    // side effects, such as browse calls, count as in any other frame.
    bool press(ImGuiID id) {
        return press_headless_item(panel(), id, [this](ImVec2 at, bool down) { frame(at, down); });
    }
    // Where an item lies on screen, found through the UI's navigation.
    ImRect item_rect(ImGuiID id) {
        frame();
        // Focusing only names the item. Its rectangle is recorded when the item is next submitted,
        // hence the frame after this one.
        ImGui::SetFocusID(id, panel());
        frame();
        // An empty rectangle means the focus did not stay on the item; callers that need a
        // position check for a width above zero.
        if (GImGui->NavId != id) return ImRect();
        // The navigation rectangle is stored relative to where the window's content starts, so
        // that origin is added back to get screen coordinates.
        const ImVec2 o = panel()->DC.CursorStartPos;
        const ImRect r = panel()->NavRectRel[0];
        return ImRect(o.x + r.Min.x, o.y + r.Min.y, o.x + r.Max.x, o.y + r.Max.y);
    }
    void open_tab(const char* tab) {
        // The tab bar must have been laid out before it can be pressed, and a chosen tab shows its
        // content only on a following frame, so frames run on both sides of the press.
        frames(2);
        ASSERT_TRUE(press(ImHashStr(tab, 0, tab_bar_id())));
        frames(2);
    }
    void open_join_tab() { open_tab("Join"); }
    // Goes to whichever field has the keyboard, so press the field first. One character per frame
    // lets the field's filter see them singly.
    void type(const char* text) {
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            frame();
        }
    }
    // Keeps the frame as a picture and checks that the panel's text shows in it.
    void shot(const char* name) {
        frame();
        ASSERT_TRUE(capture_ui_shot((fs::path(KORVAN_SHOT_DIR) / name).string(), kWidth, kHeight));
        const std::vector<uint8_t> px = window->read_pixels();
        int light = 0;
        const ImRect box = panel()->Rect();
        for (int y = int(box.Min.y); y < int(box.Max.y); ++y)
            for (int x = int(box.Min.x); x < int(box.Max.x); ++x) {
                const Rgb p = pixel_at(px, x, y);
                // The backdrop's brightest channel is 0.14 * 255, about 36, so a pixel above 180
                // in all three channels cannot come from it.
                light += p.r > 180 && p.g > 180 && p.b > 180 ? 1 : 0;
            }
        EXPECT_GT(light, 200) << name;
    }
};

// Walks the panel through idle, hosting, idle again and closed, with the list of browse calls as
// the running check.
TEST_F(SessionPanelWindow, TheHostTabHostsUnderTheTypedNameAndListeningStopsOnceTheSessionRuns) {
    open_tab("Host");
    ASSERT_NE(panel(), nullptr);
    // Several frames have been drawn by now, yet there is one entry: the panel calls browse on a
    // change, not per frame.
    EXPECT_EQ(browsing, std::vector<bool>{true});
    // The prefilled name is cut to fit its field: a 60-character user name would appear as its
    // first 47.
    EXPECT_EQ(std::string(collab_session.name_input), default_user_name().substr(0, 47));
    EXPECT_FLOAT_EQ(panel()->Pos.x, 50.0f);
    EXPECT_FLOAT_EQ(panel()->Size.x, 300.0f);
    shot("session_panel_host_tab.png");

    std::snprintf(collab_session.name_input, sizeof collab_session.name_input, "Ann");
    EXPECT_TRUE(session_role.participant_name.empty()) << "the typed name counts only once Host is pressed";
    ASSERT_TRUE(press(in_tab("Host", "Host session")));
    // The first half is the session name the panel offered unasked. The second was empty just
    // before the press, so the panel stored it before it called host.
    EXPECT_EQ(hosted, std::vector<std::string>{"Design review/Ann"});
    frames(2);
    EXPECT_EQ(browsing, (std::vector<bool>{true, false}));

    // A failure to host says why in the status colour.
    session_role = SessionRecord{};
    session_panel_services.host = [](const std::string&, std::string& error) {
        error = "no free port (47800-47805)";
        return false;
    };
    // The panel has to be drawn without a session again before the Host tab's button exists to be
    // pressed. These frames also turn listening back on.
    frames(2);
    ASSERT_TRUE(press(in_tab("Host", "Host session")));
    EXPECT_EQ(collab_session.status_text, "Could not host: no free port (47800-47805)");

    // The toolbar's close request closes the panel and its listening.
    session_panel_close = true;
    frames(2);
    EXPECT_FALSE(session_panel_open);
    EXPECT_FALSE(session_panel_close);
    // On for the first idle panel, off once hosting, on again after the role was reset, off when
    // closed.
    EXPECT_EQ(browsing, (std::vector<bool>{true, false, true, false}));
}

TEST_F(SessionPanelWindow, TheToolbarsSessionButtonTogglesThePanelAndAnotherToolClosesIt) {
    shell_hooks.reset_interaction_state = reset_interaction_state;  // as start-up wires it
    session_panel_open = false;
    EXPECT_FALSE(tool_button_on(ToolButton::Session));
    // One click both asks open panels to close and opens this one, so the two must not cancel out
    // in the next frame.
    click_tool_button(ToolButton::Session);
    frames(2);
    EXPECT_TRUE(session_panel_open) << "its own toggle outlives the close request it makes";
    EXPECT_TRUE(tool_button_on(ToolButton::Session));
    ASSERT_NE(panel(), nullptr);
    // Active tells whether the window was submitted in the latest frame; the pointer alone stays
    // valid after the panel has closed.
    EXPECT_TRUE(panel()->Active);
    click_tool_button(ToolButton::Session);
    frames(1);
    EXPECT_FALSE(session_panel_open);
    EXPECT_FALSE(tool_button_on(ToolButton::Session));

    click_tool_button(ToolButton::Session);
    click_tool_button(ToolButton::Measure);  // every tool's click closes the others first
    frames(1);
    EXPECT_FALSE(session_panel_open);
    EXPECT_FALSE(panel()->Active);
    session_role.role = role_host;  // a running session keeps the button lit with the panel closed
    EXPECT_TRUE(tool_button_on(ToolButton::Session));
    click_tool_button(ToolButton::Measure);
    // The hook is a global that TearDown does not touch, so the test has to clear it itself.
    shell_hooks.reset_interaction_state = nullptr;
}

TEST_F(SessionPanelWindow, TheJoinTabListsOnlyObjectBeaconsAndChoosingOneFillsItsAddress) {
    // All four beacons get the same current time, so none of them is older than the others when
    // the panel lists them.
    const double now = steady_seconds();
    note_beacon(R"({"korvan":1,"session":"Plant walk","user":"Ann"})", "10.0.0.7", now);
    note_beacon("not an object", "10.0.0.5", now);
    note_beacon(R"([1,2])", "10.0.0.6", now);
    note_beacon(R"({"korvan":1,"port":47803,"session":"Yard","user":"Bo"})", "10.0.0.8", now);
    open_join_tab();
    shot("session_panel_join_tab.png");

    // The label is part of the ID, so finding the item also proves the exact text of its line.
    const ImRect first = item_rect(found_host_id(0, "Plant walk  (Ann)  10.0.0.7"));
    const ImRect last = item_rect(found_host_id(3, "Yard  (Bo)  10.0.0.8"));
    ASSERT_GT(first.GetWidth(), 0.0f);
    ASSERT_GT(last.GetWidth(), 0.0f);
    // The two beacons between them are not lines of the list: the two found
    // sessions stand one line apart.
    EXPECT_NEAR(last.Min.y - first.Min.y, ImGui::GetTextLineHeightWithSpacing(), 1.0f);

    ASSERT_TRUE(press(found_host_id(0, "Plant walk  (Ann)  10.0.0.7")));
    EXPECT_STREQ(collab_session.join_address, "10.0.0.7:47800");  // no "port": the first session port
    ASSERT_TRUE(press(found_host_id(3, "Yard  (Bo)  10.0.0.8")));
    EXPECT_STREQ(collab_session.join_address, "10.0.0.8:47803");
}

TEST_F(SessionPanelWindow, TheCodeFieldKeepsSevenCharactersTurnedToUpperCase) {
    open_join_tab();
    ASSERT_TRUE(press(in_tab("Join", "##code")));
    // Eleven characters go in. The first seven, ab3c-d9, are kept with the hyphen counted as one
    // of them, and efgh is dropped.
    type("ab3c-d9efgh");
    EXPECT_STREQ(session_role.code, "AB3C-D9");
}

// Follows a refused join from the press to the pixels: the scripted join makes a guest, the denial
// clears the role, and the panel returns to its tabs with the reason below them.
TEST_F(SessionPanelWindow, AWrongCodeShowsItsTextBelowTheTabsOnceThePanelIsBackWithoutASession) {
    open_join_tab();
    std::snprintf(collab_session.name_input, sizeof collab_session.name_input, "Cy");
    std::snprintf(collab_session.join_address, sizeof collab_session.join_address, "10.0.0.7");
    std::snprintf(session_role.code, sizeof session_role.code, "WRONG12");
    session_role.wall = true;
    ASSERT_TRUE(press(in_tab("Join", "Join")));
    // The address arrives as typed; the panel adds no port to it.
    EXPECT_EQ(joined, std::vector<std::string>{"10.0.0.7/WRONG12/Cy"});
    frames(2);

    handle_session_message(SessionMessage{1, R"({"t":"denied","why":"wrong session code"})"});
    EXPECT_EQ(session_role.role, role_none);
    EXPECT_EQ(collab_session.status_text, "Could not join: wrong session code");
    frames(3);
    const std::vector<uint8_t> px = window->read_pixels();
    const ImRect box = panel()->Rect();
    int top = 0;
    EXPECT_GT(count_colour(px, ImVec4(1.0f, 0.6f, 0.3f, 1.0f), box, &top), 30);
    const ImGuiTabBar* bar = GImGui->TabBars.GetByKey(tab_bar_id());
    ASSERT_NE(bar, nullptr);
    // Below the tabs and the whole Join tab: under its Join button.
    const ImRect join_button = item_rect(in_tab("Join", "Join"));
    EXPECT_GT(top, int(bar->BarRect.Max.y));
    // Equality is allowed because a rectangle's Max.y is already the first row below it.
    EXPECT_GE(top, int(join_button.Max.y));
}

TEST_F(SessionPanelWindow, AGuestNotLiveYetShowsItsStatusAndTheCurrentDownloadsProgress) {
    session_role.role = role_guest;
    CollabSession& s = collab_session;
    s.my_id = 2;
    s.session_name = "Design review";
    s.join_state = join_downloading;
    s.status_text = "Downloading scan.ply";
    // Two downloads, so that the bar has to pick by download_id: the first would fill a tenth (1
    // of 10), the second a quarter.
    s.downloads.resize(2);
    s.downloads[0].id = 0;
    s.downloads[0].size = 10;
    s.downloads[0].done = 1;
    s.downloads[1].id = 1;
    s.downloads[1].size = 1000;
    s.download_id = 1;
    // Progress within the current file is the bytes received since this base: 250 of 1000 gives
    // 0.25, whatever the counter stood at before.
    s.download_base_bytes = session_bytes_received() - 250;  // a quarter of it is in
    frames(3);
    const std::vector<uint8_t> px = window->read_pixels();
    const ImRect box = panel()->Rect();
    const ImVec4 fill = ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogram);
    int filled = 0, top = 0;
    const int n = count_colour(px, fill, box, &top);
    for (int x = int(box.Min.x); x < int(box.Max.x); ++x) {
        // Two rows below the bar's first coloured row, clear of its upper edge, so one row's count
        // is the filled width.
        const Rgb p = pixel_at(px, x, top + 2);
        filled += std::abs(p.r - int(fill.x * 255)) <= 12 && std::abs(p.g - int(fill.y * 255)) <= 12 ? 1 : 0;
    }
    ASSERT_GT(n, 100) << "no progress bar";
    // One bar as wide as the panel's content, a quarter of it filled.
    const float content = box.GetWidth() - 2.0f * ImGui::GetStyle().WindowPadding.x;
    // With 8 pixels of padding, for example, a 300 wide panel has 284 of content and 71 filled.
    EXPECT_NEAR(float(filled), content * 0.25f, 4.0f);
}

// Pins two hosts and forgets one, so that removing the wrong pin or both would be noticed.
TEST_F(SessionPanelWindow, AfterAChangedHostCertificateTheJoinTabForgetsThatHostsPin) {
    std::string error;
    ASSERT_TRUE(pin_certificate("10.0.0.9", std::string(64, 'a'), error)) << error;
    ASSERT_TRUE(pin_certificate("10.0.0.10", std::string(64, 'b'), error)) << error;
    open_join_tab();
    EXPECT_FALSE(session_panel_offers_forget_pin());

    session_role.role = role_guest;
    collab_session.join_state = join_connecting;
    // A host cannot send the transport's own notice to point the offer at another host.
    handle_session_message(SessionMessage{1, R"({"address":"10.0.0.10","t":"_pinChanged"})"});
    EXPECT_EQ(session_role.role, role_guest);
    EXPECT_FALSE(session_panel_offers_forget_pin());
    // The last field marks the message as the transport's own. The same kind of text without it
    // has just been ignored; with it the join ends, and its address is the one whose pin the
    // button removes.
    handle_session_message(SessionMessage{1, R"({"address":"10.0.0.9","t":"_pinChanged"})", true});
    EXPECT_EQ(collab_session.status_text, kPinChangedText);
    EXPECT_TRUE(session_panel_offers_forget_pin());
    ASSERT_TRUE(press(in_tab("Join", "Forget this host's certificate")));
    EXPECT_TRUE(pinned_certificate("10.0.0.9").empty());
    EXPECT_EQ(pinned_certificate("10.0.0.10"), std::string(64, 'b'));
    EXPECT_EQ(collab_session.status_text, "Forgot the certificate of 10.0.0.9; the next join trusts the host's new one");
    EXPECT_FALSE(session_panel_offers_forget_pin());
}

TEST_F(SessionPanelWindow, ALiveSessionShowsTheCodeTheParticipantsWithTheirTagsAndAnotherOnesMarker) {
    init_splat_renderer(main_splat_renderer);
    // The same camera later turns the marker's world position into the screen position that is
    // searched.
    aim_main_camera({0.0f, 1.0f, 10.0f}, glm::vec3(0.0f), kWidth, kHeight);
    session_role.role = role_host;
    CollabSession& s = collab_session;
    s.my_id = 1;
    s.presenter_id = 2;
    s.session_name = "Design review";
    s.session_code = "K7Q2M9P";
    s.participants[1] = CollabPeer{.id = 1, .name = "Ann", .colour = {0.3f, 0.7f, 1.0f}};
    s.participants[2] = CollabPeer{.id = 2, .name = "Bo", .colour = {0.9f, 0.3f, 0.8f}, .wall = 1};
    CollabPeer cy{.id = 3, .name = "Cy", .colour = {0.2f, 0.9f, 0.3f}, .has_camera = 1};
    const float pose[10] = {2.0f, 0.5f, -3.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 3.0f};
    std::copy(pose, pose + 10, cy.camera);
    s.participants[3] = cy;
    // The table maps a locked entry to its owner's id, so this single entry is what makes Bo
    // "moving".
    session_locks.table["m:0"] = 2;
    draw_scene = true;
    frames(3);
    shot("session_live.png");
    const std::vector<uint8_t> px = window->read_pixels();

    EXPECT_EQ(participant_line(s.participants[2], s.my_id, s.presenter_id, session_locks.table),
              "Bo  - presenting  - wall  - moving");
    EXPECT_EQ(participant_line(s.participants[1], s.my_id, s.presenter_id, session_locks.table), "Ann (you)");
    EXPECT_EQ(participant_line(s.participants[3], s.my_id, s.presenter_id, session_locks.table), "Cy");
    // The code in its colour inside the panel, at one and a half times the
    // font size (its scaled glyphs are smoothed, so near the colour counts).
    const ImRect box = panel()->Rect();
    EXPECT_GT(count_colour(px, ImVec4(1.0f, 0.85f, 0.3f, 1.0f), box, nullptr, 48), 40);
    // The title line in its colour.
    EXPECT_GT(count_colour(px, ImVec4(0.45f, 0.80f, 1.0f, 1.0f), box), 40);
    // Each participant's colour square; the marker and the label box in Cy's
    // colour outside the panel; the wall display Bo has neither.
    const glm::vec2 eye = world_to_screen(glm::vec3(2.0f, 0.5f, 0.0f), kWidth, kHeight);
    // If the marker fell behind the panel, Cy's square inside the panel could pass for it.
    ASSERT_GT(eye.x, float(box.Max.x));
    const ImRect around(eye.x - 60.0f, eye.y - 60.0f, eye.x + 60.0f, eye.y + 40.0f);
    EXPECT_GT(count_colour(px, ImVec4(0.2f, 0.9f, 0.3f, 1.0f), around), 30);
    // A full square would be 144 pixels; 80 leaves room for the rounded corners and smoothed
    // edges.
    EXPECT_GT(count_colour(px, ImVec4(0.2f, 0.9f, 0.3f, 1.0f), box), 80);  // its 12 x 12 square, rounded
    EXPECT_GT(count_colour(px, ImVec4(0.9f, 0.3f, 0.8f, 1.0f), box), 80);
    const ImRect outside(box.Max.x + 1.0f, 0.0f, float(kWidth), float(kHeight));
    EXPECT_EQ(count_colour(px, ImVec4(0.9f, 0.3f, 0.8f, 1.0f), outside), 0);

    // The presenter's own view: "You are presenting" and the bring button.
    s.presenter_id = 1;
    // The bring button belongs to the presenter, so the panel must be redrawn after the change
    // before it can be pressed.
    frames(2);
    // In a session there is no tab bar, so the buttons hash straight from the panel's ID.
    EXPECT_TRUE(press(ImHashStr("Bring everyone here", 0, panel()->ID)));
    EXPECT_TRUE(press(ImHashStr("End session", 0, panel()->ID)));
    EXPECT_EQ(session_role.role, role_none);
    shutdown_splat_renderer(main_splat_renderer);
}

// A plain test without the fixture, so it also runs where no window can be opened.
TEST(HostJoinAddresses, TheBoundAddressOrEveryLanAddressWithThePortActuallyBound) {
    struct Case {
        const char* what;
        std::string bound;
        std::vector<std::string> lan;
        int port;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"every LAN address", "", {"192.168.1.20", "10.0.0.5"}, 47802, {"192.168.1.20:47802", "10.0.0.5:47802"}},
        {"listening on all", "0.0.0.0", {"192.168.1.20"}, 47800, {"192.168.1.20:47800"}},
        {"--lan-loopback", "127.0.0.1", {"192.168.1.20"}, 47801, {"127.0.0.1:47801"}},
        {"no LAN address", "", {}, 47800, {}},
        {"no port bound", "", {"192.168.1.20"}, 0, {}},
    };
    // Whole lists are compared, so the order of the LAN addresses counts as well.
    for (const Case& c : cases) EXPECT_EQ(host_join_addresses(c.bound, c.lan, c.port), c.want) << c.what;
}

}  // namespace
