/*
 * Draws the list of sound sources and the clip library, and shows and moves the sources in the 3D
 * view. Rows edit the sounds in place and report a removal to the tab, which carries it out after
 * its loop. Marker drawing records a window position per source and the mouse pick searches those
 * positions, so a pick sees the latest marker pass. The selected index links the list, the
 * highlighted marker and the move handle, which clears it when it no longer names a sound.
 */
#include "media/ui/audio_tab.h"

#include <cmath>
#include <string>

#include <imgui.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "app/ui/file_dialogs.h"
#include "app/ui/theme.h"
#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "media/audio_engine.h"
#include "media/media.h"
#include "media/sound_sources.h"
#include "media/ui/lighting_tab.h"
#include "media/ui/media_panel.h"
#include "platform/status_message.h"
#include "present/presentation.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"

std::vector<glm::vec2> sound_marker_screen_positions;
bool sound_gizmo_in_use = false;

namespace {

const char* attachment_tooltip(int32_t model) {
    // The static string owns the returned text, so an earlier pointer must not be kept across
    // another call. An index outside the model list reads as free-standing.
    static std::string text;
    if (model >= 0 && size_t(model) < scene_models.size()) {
        text = "Attached to " + scene_models[size_t(model)].name + " - rides along with it";
        return text.c_str();
    }
    return "Free-standing";
}

// One source's row; true when its remove button was clicked.
bool draw_source_row(int32_t index) {
    SceneSound& s = scene_sounds[size_t(index)];
    bool removed = false;
    bool changed = false;
    // The uid, unlike the row index, stays with its source when an earlier row is removed, and
    // widget state with it.
    ImGui::PushID(int(s.uid));
    changed |= ImGui::Checkbox("##on", &s.on);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.loop ? "Play / stop" : "Play once (switch off then on to replay)");
    ImGui::SameLine();
    if (ImGui::Selectable(s.name.c_str(), selected_sound == index, 0, ImVec2(ImGui::GetContentRegionAvail().x - 24.0f * ui_scale, 0.0f))) {
        clear_selection();
        select_sound(index);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", attachment_tooltip(s.attachMesh));
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) removed = true;
    const AudioClip* clip = find_audio_clip(audio.clips, s.ref);
    // Tells a source without a clip from one whose clip is not in the library. The reference stays
    // as it is until another clip is picked.
    const char* preview = clip ? clip->name.c_str() : s.ref.empty() ? "(no clip)" : "(missing clip)";
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo("##clip", preview)) {
        for (const AudioClip& c : audio.clips) {
            // The id keeps two clips of the same name apart.
            ImGui::PushID(c.id.c_str());
            if (ImGui::Selectable(c.name.c_str(), c.id == s.ref)) {
                s.ref = c.id;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f - 2.0f * ui_scale);
    changed |= ImGui::SliderFloat("##v", &s.volume, 0.0f, 2.0f, "vol %.2f");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("Loop", &s.loop);
    changed |= ImGui::Checkbox("Spatial (fades with distance)", &s.spatial);
    if (s.spatial) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1.0f);
        // On the logarithmic scale the middle of the slider is 10 m, as 10 / 0.5 and 200 / 10 are
        // both 20, which leaves fine control over short ranges.
        changed |= ImGui::SliderFloat("##r", &s.radius, 0.5f, 200.0f, "range %.0f m", ImGuiSliderFlags_Logarithmic);
    }
    ImGui::PopID();
    if (changed) scene_modified = true;
    return removed;
}

void draw_clip_library() {
    separator_title("Clip library");
    if (audio.clips.empty()) ImGui::TextDisabled("No clips yet - add your own below.");
    // Noted in the loop and acted on after it, since a removal would change the list being walked.
    std::string remove_id;
    // Read once, so all the buttons agree within the frame even when a click starts or stops a
    // preview.
    const bool previewing = is_previewing(audio);
    for (const AudioClip& c : audio.clips) {
        ImGui::PushID(c.id.c_str());
        if (ImGui::SmallButton(previewing ? "..." : ">")) {
            if (previewing) stop_preview(audio);
            else preview_audio_clip(audio, c.id);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(c.name.c_str());
        if (!c.builtin) {
            ImGui::SameLine();
            ImGui::TextDisabled("(yours)");
            if (removal_popup()) remove_id = c.id;
        }
        ImGui::PopID();
    }
    if (!remove_id.empty()) remove_audio_clip(audio, remove_id);
    if (ImGui::Button("+ Add sound file...")) {
        const std::string path = open_sound_dialog();
        if (!path.empty()) {
            std::string error;
            // An empty path is passed over silently; an empty result from the import is the
            // failure that gets a message.
            if (import_audio_clip(audio, path, error).empty()) post_toast("Could not add sound: " + error);
        }
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("MP3 / WAV / WMA / AAC / M4A. Copied into your media library.");
}

}  // namespace

void draw_audio_tab() {
    if (!audio.started) {
        ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.4f, 1.0f), "No audio output device found.");
        ImGui::TextDisabled("Sound sources can still be placed and saved; they just won't play on this PC.");
    }
    separator_title("Sources");
    if (scene_sounds.empty()) ImGui::TextDisabled("None yet");
    // Removal waits until the rows are drawn, so the indices of later rows hold during the loop.
    int32_t remove = -1;
    for (int32_t i = 0; i < int32_t(scene_sounds.size()); ++i)
        if (draw_source_row(i)) remove = i;
    if (remove >= 0) remove_scene_sound(remove);

    add_item_buttons(add_scene_sound, "Add a free-standing source where you are now",
                     "Attach a source to the selected part, at your current position -\n"
                     "it rides along with that part through every animation from now on");
    draw_clip_library();
}

// [SECTION] Markers

void append_circle_lines(const glm::vec3& centre, const glm::vec3& a, const glm::vec3& b, float radius,
                         std::vector<glm::vec3>& lines) {
    // Point k lies 15 degrees further round per step: k = 0 gives centre + a * radius and k = 6
    // gives centre + b * radius. The axes must be perpendicular unit vectors for a true circle.
    auto at = [&](int k) {
        const float t = 2.0f * float(M_PI) * float(k) / 24.0f;
        return centre + (std::cos(t) * a + std::sin(t) * b) * radius;
    };
    for (int k = 0; k < 24; ++k) {
        lines.push_back(at(k));
        // Points go in as pairs, so each inner point appears twice; k + 1 = 24 closes the circle.
        lines.push_back(at(k + 1));
    }
}

void draw_sound_markers(int width, int height) {
    // Emptied before the early return, so markers that are no longer drawn cannot be picked.
    sound_marker_screen_positions.clear();
    const bool clean = hide_overlays != 0 || video_job.active || presentation.on;
    if (!media_panel_open || media_panel_tab != kMediaTabAudio || clean || scene_sounds.empty()) return;
    // One slot per source, so the index found by a pick is also the index of the sound.
    sound_marker_screen_positions.assign(scene_sounds.size(), glm::vec2(-9999.0f, -9999.0f));
    // Two percent of the scene radius, but at least 0.05: a radius of 10 gives 0.2, a radius of 1
    // gives 0.05.
    const float s = std::max(0.05f, 0.02f * scene_radius());
    const glm::vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    for (size_t i = 0; i < scene_sounds.size(); ++i) {
        const SceneSound& sound = scene_sounds[i];
        const glm::vec3 p = sound_world_position(sound);
        sound_marker_screen_positions[i] = world_to_screen(p, width, height);
        std::vector<glm::vec3> lines;
        // Circles in three perpendicular planes read as a ball from any side.
        append_circle_lines(p, x, y, s, lines);
        append_circle_lines(p, x, z, s, lines);
        append_circle_lines(p, y, z, s, lines);
        const bool selected = int32_t(i) == selected_sound;
        if (selected && sound.spatial) append_circle_lines(p, x, y, sound.radius, lines);
        const glm::vec4 colour = selected ? marker_accent_colour() : glm::vec4(glm::vec3(sound.on ? 0.8f : 0.45f), 0.6f);
        draw_lines(main_splat_renderer, lines, colour, main_camera, width, height, false);
    }
}

int32_t pick_sound_marker(float x, float y) { return nearest_marker(sound_marker_screen_positions, x, y); }

// [SECTION] Move handle

void sound_gizmo(int width, int height) {
    // The index can outlive its sound. The drag flag is dropped with it, so no drag carries on
    // without a source.
    if (selected_sound < 0 || size_t(selected_sound) >= scene_sounds.size()) {
        selected_sound = -1;
        sound_gizmo_in_use = false;
        return;
    }
    if (!no_modal_tool_active() || width <= 0 || height <= 0) return;
    SceneSound& s = scene_sounds[size_t(selected_sound)];
    glm::vec3 n = sound_world_position(s);
    // n goes in as the current world position and comes back moved; on false the source is left
    // untouched. Adding the index gives each source its own handle id.
    if (!point_handle(0x50d0 + selected_sound, n, width, height, sound_gizmo_in_use, push_undo_sounds)) return;
    // An attached source is attached again at the new point, which renews its offset from the
    // part. When the model or node index is out of range, the source is moved like a free one.
    if (s.attachMesh >= 0 && size_t(s.attachMesh) < scene_models.size() && s.attachNode >= 0 &&
        size_t(s.attachNode) < scene_models[size_t(s.attachMesh)].hierarchy.size())
        attach_sound_to_node(s, s.attachMesh, s.attachNode, n);
    else
        s.pos = n;
    scene_modified = true;
}
