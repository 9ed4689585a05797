/*
 * Draws the help window in immediate mode: each frame the window, its tab bar and the front tab's
 * content are built again from constant tables and text. Three globals carry the state between
 * callers and the window: whether it is open, which tab is asked for, and which tab was shown
 * last. A caller sets the first two, the next drawn frame selects the tab and drops the request,
 * and from then on the user's clicks decide. The About tab also reaches the file system, to look
 * for the notices file and to open folders with the desktop's handler.
 */
#include "app/ui/help_window.h"

#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/version.h"

bool show_help = false;
// Starts as a request for Controls, so the first opening shows that tab.
int32_t help_tab = 0;
int32_t help_front_tab = -1;

// The array size comes from the header. A row too many doesn't compile, but a row too few leaves
// null texts at the end, so change the count together with the rows.
const HelpKeyRow help_mouse_rows[kHelpMouseRowCount] = {
    {"Right drag", "orbit around the point under the cursor"},
    {"Middle drag", "pan"},
    {"Wheel", "zoom"},
    {"Left click", "select a part or a scan"},
    {"Left drag", "box select (Ctrl adds)"},
    {"Ctrl / Shift click", "add to the selection / a range in the Hierarchy"},
    {"Right drag + W A S D / Q E", "fly (Shift faster, wheel = speed)"},
};

// kHelpKeyRowCount has to follow the number of rows here in the same way.
const HelpKeyRow help_key_rows[kHelpKeyRowCount] = {
    {"W  E  R  T", "move / rotate / scale / all handles"},
    {"F", "frame the selection"},
    {"M", "bring the selection to view"},
    {"H", "hide the selection"},
    {"Esc", "clear the selection"},
    {"Home", "reset the camera"},
    {"Ctrl+Z  Ctrl+Y", "undo / redo"},
    {"Ctrl+D", "duplicate"},
    {"Ctrl+G", "group / folder"},
    {"Ctrl+S  Ctrl+Shift+S", "save the scene / save as"},
    {"V  G", "walk / possess"},
    {"I", "pin a review issue"},
    {"P", "point cloud mode"},
    {"PgUp  PgDn", "previous / next saved view"},
    {"F5", "present (start the presentation mode)"},
    {"F1", "this help"},
};

std::string third_party_notices_path_in(const std::string& folder) {
    const std::filesystem::path p = std::filesystem::path(folder) / "THIRD_PARTY_NOTICES.txt";
    std::error_code ec;
    // With an error code the check returns false instead of throwing when the file is missing or
    // can't be examined. A folder of that name gives an empty string as well.
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
}

// The About tab asks for this every frame it is drawn, so its button follows the file as it
// appears or goes.
std::string third_party_notices_path() { return third_party_notices_path_in(program_dir()); }

void open_log_folder() {
    const std::filesystem::path logs = std::filesystem::path(app_data_dir()) / "logs";
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set only when the folder can't be
    // made.
    std::filesystem::create_directories(logs, ec);
    if (ec) log_line("[shell] cannot make the log folder " + logs.string() + ": " + ec.message());
    // Runs even after a failed creation, which has only been logged.
    open_in_shell(logs.string());
}

// The result counts the buttons drawn, not those pressed.
int draw_about_buttons(const std::string& notices_path) {
    if (ImGui::Button("Open log folder")) open_log_folder();
    // Leaves before SameLine, which would otherwise pull whatever the caller draws next up beside
    // the first button.
    if (notices_path.empty()) return 1;
    ImGui::SameLine();
    if (ImGui::Button("Third-party notices")) open_in_shell(notices_path);
    return 2;
}

namespace {

void heading(const char* text) {
    ImGui::Spacing();
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

// Both tables are "##keys"; each gets its own id scope, or the two would
// share one table's column widths and clip each other's text.
void key_table(int id, const HelpKeyRow* rows, int count) {
    ImGui::PushID(id);
    // EndTable may be called only when BeginTable returned true, while PopID must run either way
    // to balance PushID.
    if (ImGui::BeginTable("##keys", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        for (int i = 0; i < count; ++i) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted(rows[i].key);
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(rows[i].action);
        }
        ImGui::EndTable();
    }
    ImGui::PopID();
}

void draw_controls_tab() {
    // With no size given the child fills the rest of the tab and scrolls by itself. EndChild is
    // required whatever BeginChild returns.
    ImGui::BeginChild("##c");
    heading("Mouse");
    key_table(0, help_mouse_rows, kHelpMouseRowCount);
    heading("Keys");
    key_table(1, help_key_rows, kHelpKeyRowCount);
    heading("VR controllers and hands");
    ImGui::TextWrapped(
        "Controllers: left stick move, right stick turn and up/down, left trigger teleport, right trigger select, "
        "grip grab, both grips move / turn / scale the world, X the palm menu, Y undo, stick click redo.");
    ImGui::TextWrapped(
        "Hands: pinch to select, fist to grab, turn your left palm to you for the menu, slingshot teleport (pinch "
        "by your left hand and pull back), two fists apart / together to move, two index fingers up / down to "
        "rise / sink, an L with each hand to select everything framed.");
    ImGui::EndChild();
}

// Bullet leaves the cursor on its line, so the text follows it. Passing the text through "%s"
// keeps a percent sign in it from being read as a format.
void bullet(const char* text) {
    ImGui::Bullet();
    ImGui::TextWrapped("%s", text);
}

void draw_whats_new_tab() {
    ImGui::BeginChild("##w");
    ImGui::TextWrapped("%s", korvan_version);
    bullet("Scans (E57, LAS, PLY, ...), CAD (STEP, FBX, OBJ, glTF) and gaussian splats in one scene");
    bullet("Measure, saved views, Hierarchy editing, pivots, size calibration");
    bullet("Walk, fly and possess vehicles and aircraft; gamepad and SpaceMouse support");
    bullet("Clash and clearance checks, scan-vs-CAD deviation, sections with DXF, review issues and reports");
    bullet("Presentation mode, video and stills, one-file web pages, share to a headset over Wi-Fi");
    bullet("Collaborative sessions, tethered VR with hand tracking and passthrough");
    bullet("Explode and training (procedures, VR training), splines, kinematics and exports");
    ImGui::EndChild();
}

void draw_about_tab() {
    ImGui::TextUnformatted(korvan_version);
    // The gap is multiplied by the UI scale to keep its proportion to the text.
    ImGui::Dummy(ImVec2(0.0f, 4.0f * ui_scale));
    ImGui::TextDisabled("%s", gl_info_text.c_str());
    ImGui::Dummy(ImVec2(0.0f, 4.0f * ui_scale));
    draw_about_buttons(third_party_notices_path());
}

}  // namespace

void draw_help_window(int width, int height) {
    if (!show_help) return;
    // The condition applies position and size only when the window appears after being hidden, so
    // it stays where the user drags it. The pivot of 0.5 places its middle: in a 1280 x 800 area
    // the middle is (640, 360), which puts the corner of a 560 x 520 window at (360, 100).
    ImGui::SetNextWindowPos(ImVec2(0.5f * float(width), 0.45f * float(height)), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560.0f * ui_scale, 520.0f * ui_scale), ImGuiCond_Appearing);
    // The close button clears show_help through the pointer. While Begin returns false, as for a
    // fully clipped window, a tab request stays pending.
    if (ImGui::Begin("Help##help", &show_help, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        if (ImGui::BeginTabBar("##helptabs")) {
            struct Tab {
                const char* name;
                void (*draw)();
            };
            // The position in this array is the tab number used by help_tab and help_front_tab, so
            // reordering it changes what callers get.
            const Tab tabs[] = {{"Controls", draw_controls_tab}, {"What's new", draw_whats_new_tab},
                                {"About", draw_about_tab}};
            for (int32_t i = 0; i < 3; ++i) {
                // The flag forces the selection; set on every frame it would keep the user from
                // switching tabs.
                const ImGuiTabItemFlags flags = help_tab == i ? ImGuiTabItemFlags_SetSelected : 0;
                // True just for the tab whose content is showing, which is how help_front_tab
                // learns the result.
                if (ImGui::BeginTabItem(tabs[i].name, nullptr, flags)) {
                    help_front_tab = i;
                    tabs[i].draw();
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
        // The request acts once, on the first frame that draws the window.
        help_tab = -1;
    }
    // ImGui requires End after every Begin, also when Begin returned false.
    ImGui::End();
}
