/*
 * Draws the camera list with its monitor buttons, the camera markers and move handle in the 3D
 * view, and the wall of live feeds. A row's buttons toggle the camera on a monitor slot by its
 * uid; the wall asks for the current feeds and shows the texture of each slot. A click on a feed
 * starts a flight of the main view to that camera. The selected index ties the list, the marker
 * colour and the handle together, and the handle clears it when it names no camera.
 */
#include "media/ui/cameras_tab.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "app/ui/theme.h"
#include "edit/edit.h"
#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "media/media.h"
#include "media/pip_wall.h"
#include "media/scene_camera_pose.h"
#include "media/scene_cameras.h"
#include "media/ui/lighting_tab.h"
#include "present/camera_glide.h"
#include "present/presentation.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"

std::vector<glm::vec2> camera_marker_positions;
bool camera_gizmo_in_use = false;

namespace {

// Slots count from 0 in the code and from 1 on the buttons, so slot 0 is labelled "1".
constexpr int kMonitorSlots = 4;

// The texture number travels as a pointer value and is not a memory address. Widening it to
// pointer size first makes the sizes match for the cast.
ImTextureID texture_id(uint32_t texture) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)); }

// One camera's row; true when its remove button was clicked.
bool draw_camera_row(int32_t index) {
    SceneCamera& c = scene_cameras[size_t(index)];
    bool removed = false;
    ImGui::PushID(int(c.uid));
    // Leaves 80 scaled pixels at the right for the Scan box and the remove button on the same
    // line.
    if (ImGui::Selectable(c.name.c_str(), selected_camera == index, 0,
                          ImVec2(ImGui::GetContentRegionAvail().x - 80.0f * ui_scale, 0.0f))) {
        clear_selection();
        select_camera(index);
    }
    if (ImGui::IsItemHovered()) {
        // An index outside the model list is shown as free-standing rather than used to look up a
        // name.
        if (c.attachMesh >= 0 && size_t(c.attachMesh) < scene_models.size())
            ImGui::SetTooltip("Attached to %s - rides along with it", scene_models[size_t(c.attachMesh)].name.c_str());
        else
            ImGui::SetTooltip("Free-standing");
    }
    ImGui::SameLine();
    if (ImGui::Checkbox("Scan", &c.showScan)) scene_modified = true;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Include the splat scan in this camera's feed\n(off is cheaper: no depth sort for it)");
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) removed = true;
    ImGui::TextDisabled("  Monitor");
    for (int k = 0; k < kMonitorSlots; ++k) {
        ImGui::SameLine();
        // Read before the button, so the colours and the tooltip agree within the frame even when
        // the click toggles the slot.
        const bool lit = monitor_slot_shows(k, c.uid);
        // Counts the colours pushed, so that the pop below matches: 0 for an unlit button, 2 for a
        // lit one, 3 when theme 0 adds white text. A mismatch would carry colours over into later
        // widgets.
        int pushed = 0;
        if (lit) {
            const ImVec4 face = ui_theme == 0 ? palette(kPalAccent) : ImVec4(14 / 255.0f, 15 / 255.0f, 17 / 255.0f, 1.0f);
            ImGui::PushStyleColor(ImGuiCol_Button, face);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, face);
            pushed = 2;
            if (ui_theme == 0) {
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
                pushed = 3;
            }
        }
        char label[16];
        std::snprintf(label, sizeof label, "%d", k + 1);
        if (ImGui::SmallButton(label)) toggle_monitor_slot(k, c.uid);
        ImGui::PopStyleColor(pushed);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", lit ? "Remove from this monitor" : "Show here (replaces whatever's on it)");
    }
    ImGui::PopID();
    return removed;
}

}  // namespace

void draw_cameras_tab() {
    separator_title("Cameras");
    if (scene_cameras.empty()) ImGui::TextDisabled("None yet");
    int32_t remove = -1;
    for (int32_t i = 0; i < int32_t(scene_cameras.size()); ++i)
        if (draw_camera_row(i)) remove = i;
    // Done after the loop, because a removal shifts the cameras behind it while the rows still go
    // by index.
    if (remove >= 0) remove_scene_camera(remove);

    add_item_buttons(add_scene_camera, "Add a free-standing camera where you are now, aimed where you're looking",
                     "Attach a camera to the selected part, at your current position and view -\n"
                     "it rides along with that part through every animation from now on");
    ImGui::TextDisabled("W moves the selected camera, E drags what it's aimed at.\nUp to %d can show live on the "
                        "monitor wall at once - the rest cost\nnothing until you put them on one.",
                        kMonitorSlots);
}

// [SECTION] Markers

void draw_scene_camera_markers(int width, int height) {
    // Cleared ahead of the early return, so a hidden pass leaves no old positions behind.
    camera_marker_positions.clear();
    const bool clean = hide_overlays != 0 || video_job.active || presentation.on;
    if (!media_panel_open || media_panel_tab != kMediaTabCameras || clean || scene_cameras.empty()) return;
    camera_marker_positions.assign(scene_cameras.size(), glm::vec2(-9999.0f, -9999.0f));
    for (size_t i = 0; i < scene_cameras.size(); ++i) {
        const SceneCamera& c = scene_cameras[i];
        glm::vec3 eye, target, up;
        scene_camera_world_pose(c, eye, target, up);
        // Stored before the checks below, so a camera whose outline cannot be drawn still has its
        // marker position.
        camera_marker_positions[i] = world_to_screen(eye, width, height);
        const float length = glm::length(target - eye);
        // With the eye on the aim point there is no direction, and the division below would be by
        // nearly zero.
        if (length < 1e-6f) continue;
        const glm::vec3 f = (target - eye) / length;
        // Right comes from the view and up, then up is rebuilt from right and the view, so the
        // frame is square even when the camera's up leans. With up along the view the cross
        // product is zero and normalising it gives no finite numbers.
        const glm::vec3 r = glm::normalize(glm::cross(f, up));
        const glm::vec3 u = glm::normalize(glm::cross(r, f));
        if (!std::isfinite(r.x) || !std::isfinite(u.x)) continue;  // up along the view: no frame to draw
        // A tenth of the scene radius, but at most a quarter of the way to the aim: radius 20 with
        // the aim 4 away gives min(2, 1) = 1.
        const float d = std::min(0.1f * scene_radius(), 0.25f * length);
        // The outline widens with the camera's angle and keeps a 16:9 shape: 90 degrees at d = 1
        // gives hw = 1.3 and hh of about 0.73.
        const float hw = std::tan(glm::radians(c.fovY) / 2.0f) * d * 1.3f;
        const float hh = hw * 9.0f / 16.0f;
        const glm::vec3 centre = eye + f * d;
        // The corners go round the rectangle in order; the loop that joins neighbours relies on it
        // and would draw diagonals otherwise.
        const glm::vec3 corners[4] = {centre + r * hw + u * hh, centre - r * hw + u * hh, centre - r * hw - u * hh,
                                      centre + r * hw - u * hh};
        std::vector<glm::vec3> lines;
        for (const glm::vec3& k : corners) {
            lines.push_back(eye);
            lines.push_back(k);
        }
        for (int k = 0; k < 4; ++k) {
            lines.push_back(corners[k]);
            // The remainder joins corner 3 back to corner 0. With the four edges from the eye that
            // makes eight lines, or 16 points.
            lines.push_back(corners[(k + 1) % 4]);
        }
        const glm::vec4 colour = int32_t(i) == selected_camera ? marker_accent_colour() : glm::vec4(0.8f, 0.8f, 0.8f, 0.8f);
        draw_lines(main_splat_renderer, lines, colour, main_camera, width, height, false);
    }
}

// [SECTION] Move handle

void camera_gizmo(int width, int height) {
    // A selection that no longer names a camera is dropped together with the drag flag, before the
    // index is used.
    if (selected_camera < 0 || size_t(selected_camera) >= scene_cameras.size()) {
        selected_camera = -1;
        camera_gizmo_in_use = false;
        return;
    }
    if (!no_modal_tool_active() || width <= 0 || height <= 0) return;
    SceneCamera& c = scene_cameras[size_t(selected_camera)];
    glm::vec3 eye, target, up;
    scene_camera_world_pose(c, eye, target, up);
    const bool aim_mode = gizmo_operation == 1;  // Rotate (E) drags the aim point
    // The handle stands on the point it moves. The same flag goes to move_scene_camera, so the
    // dragged position is applied to the aim or to the eye to match.
    glm::vec3 point = aim_mode ? target : eye;
    if (point_handle(0xca70 + selected_camera, point, width, height, camera_gizmo_in_use, push_undo_cameras))
        move_scene_camera(c, point, aim_mode);
}

// [SECTION] The wall

void pip_wall_panel(int width, int height) {
    // Fetched anew on each call, as the camera index in a feed is used directly on scene_cameras
    // below. Without feeds no window is opened at all.
    const std::vector<PipFeed> feeds = pip_wall_feeds();
    if (feeds.empty() || width < 1 || height < 1) return;
    const bool dark = ui_theme == 1;
    // Three colours and three style variables are pushed from here on; the two pops at the end
    // must keep the same counts.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, dark ? ImVec4(22 / 255.0f, 24 / 255.0f, 27 / 255.0f, 0.92f)
                                                  : ImVec4(233 / 255.0f, 228 / 255.0f, 225 / 255.0f, 0.92f));
    ImGui::PushStyleColor(ImGuiCol_Border, dark ? ImVec4(1, 1, 1, 0.06f) : ImVec4(0, 0, 0, 0.1f));
    ImGui::PushStyleColor(ImGuiCol_Text, dark ? ImVec4(232 / 255.0f, 233 / 255.0f, 235 / 255.0f, 1.0f)
                                              : ImVec4(80 / 255.0f, 83 / 255.0f, 90 / 255.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, dark ? 10.0f : 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 8));
    // The pivot (1, 0) pins the window's top right corner, so its automatic resizing grows it to
    // the left and down. In a view 1280 wide the right edge stays at 1264.
    ImGui::SetNextWindowPos(ImVec2(float(width) - 16.0f, 56.0f), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##pipWall", nullptr, flags)) {
        // 160 by 90 at a scale of 1, the same 16:9 shape as the marker outlines.
        const ImVec2 size(160.0f * ui_scale, 160.0f * ui_scale * 9.0f / 16.0f);
        for (const PipFeed& feed : feeds) {
            ImGui::PushID(feed.slot);
            ImGui::TextUnformatted(scene_cameras[size_t(feed.camera)].name.c_str());
            const uint32_t texture = monitor_targets[feed.slot].color;
            bool clicked = false;
            if (texture != 0) {
                // The image button of this UI library takes its id from the
                // texture; "##feed" under the slot's id keeps feeds apart.
                ImGui::PushID("##feed");
                ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
                // The vertical texture coordinate runs from 1 to 0, which turns the picture over;
                // a texture whose first row is the bottom one would otherwise stand on its head.
                clicked = ImGui::ImageButton(texture_id(texture), size, ImVec2(0, 1), ImVec2(1, 0), 0,
                                             ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
                ImGui::PopStyleColor();
                ImGui::PopID();
                // Refers to the last item drawn, so it still means the image button after its id
                // has been popped.
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Fly the main view here");
            } else {
                // Holds the place of a feed without a texture, so the wall keeps its layout when
                // the picture arrives.
                ImGui::Dummy(size);
            }
            if (clicked) {
                const CameraFlightGoal goal = scene_camera_flight_goal(feed.camera);
                start_camera_flight(goal.target, goal.direction, goal.up, goal.distance);
            }
            ImGui::PopID();
        }
    }
    // ImGui wants End after every Begin, even one that returned false, so it stands outside the
    // if.
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(3);
}
