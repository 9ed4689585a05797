// The Video tab of the Advanced window: the camera path, the output size,
// rate and format, preview, render and still buttons, and the progress of a
// render in progress.

#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/ui/advanced_tabs.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "media/media.h"
#include "media/ui/video_job.h"
#include "media/video_settings.h"
#include "media/video_writer.h"
#include "present/present.h"
#include "present/saved_views.h"

namespace {

ImVec4 muted_colour() {
    return ui_theme == 0 ? ImVec4(0.549f, 0.549f, 0.573f, 1.0f) : ImVec4(0.545f, 0.565f, 0.592f, 1.0f);
}

// AlwaysClamp holds typed values to lo and hi too, not just dragged ones.
void drag_field(const char* label, float* value, float speed, float lo, float hi, const char* format) {
    ImGui::SetNextItemWidth(80.0f * ui_scale);
    ImGui::DragFloat(label, value, speed, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    note_active_widget();
}

// Refers to the last item submitted, so it must directly follow its widget. The "%s" keeps a
// percent sign in the text from being read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void draw_progress() {
    const VideoJob& job = video_job;
    ImGui::Text("Rendering %d x %d%s", job.width, job.height, job.factor == 2 ? "  (2x supersampled)" : "");
    char overlay[48];
    std::snprintf(overlay, sizeof overlay, "frame %d / %d", job.frame, job.frame_count);
    ImGui::ProgressBar(job.frame_count > 0 ? float(job.frame) / float(job.frame_count) : 0.0f, ImVec2(-1.0f, 0.0f),
                       overlay);
    // Without a finished frame there is no average to work from, and the estimate would divide by
    // zero.
    if (job.frame > 0) {
        const double elapsed = glfwGetTime() - job.start_time;
        // Average time per frame times the frames left: 10 s for 40 of 120 frames gives 0.25 * 80
        // = 20 s.
        const double left = elapsed / job.frame * (job.frame_count - job.frame);
        ImGui::TextDisabled("%.0f s elapsed, about %.0f s left", elapsed, left);
    }
    if (ImGui::Button("Cancel")) finish_video_job(true);
}

}  // namespace

void draw_video_panel(int width, int height) {
    if (!video_tool_open) return;
    advanced_panel_header(advanced_panel_width(ToolMode::Video));
    // The settings are hidden during a render because step_video_job reads the path and frame rate
    // from video_settings on each frame. Changing them midway would bend the path.
    if (video_job.active) {
        draw_progress();
        ImGui::End();
        return;
    }
    VideoSettings& s = video_settings;
    ImGui::Text("Camera path");
    ImGui::RadioButton("Turntable", &s.mode, 0);
    tooltip("Orbit around the current view's target (world vertical axis)");
    ImGui::SameLine();
    ImGui::RadioButton("Through views", &s.mode, 1);
    tooltip("Glide from saved view to saved view (Views tab), in order");
    if (s.mode == 0) {
        // ImGui hides what follows "##" but uses it for the widget's identity. The lower limit of
        // 1 s is above the half second that the path itself enforces.
        drag_field("Seconds##spin", &s.duration, 0.1f, 1.0f, 600.0f, "%.1f");
        drag_field("Degrees", &s.degrees, 1.0f, 10.0f, 3600.0f, "%.0f");
        ImGui::Checkbox("Clockwise (seen from above)", &s.clockwise);
    } else {
        drag_field("Move s", &s.move_seconds, 0.1f, 0.2f, 60.0f, "%.1f");
        ImGui::SameLine();
        drag_field("Hold s", &s.hold_seconds, 0.1f, 0.0f, 60.0f, "%.1f");
        ImGui::Checkbox("Return to the first view", &s.return_to_first);
        if (saved_views.empty()) ui_text_colored(muted_colour(), "No saved views (Views tab)");
        else ImGui::TextDisabled("%d views", int(saved_views.size()));
    }
    // Worked out after the fields above, so it already includes an edit made in this pass.
    const float length = video_duration();
    ImGui::TextDisabled("Length %.1f s", length);
    ImGui::Separator();

    ImGui::Text("Output");
    ImGui::SetNextItemWidth(-1.0f);
    // A size outside the table is shown as entry 1, but s.size itself changes only when an entry
    // is picked.
    if (ImGui::BeginCombo("##vres", kVideoSizes[s.size >= 0 && s.size < 7 ? s.size : 1].label)) {
        for (int32_t i = 0; i < 7; ++i)
            if (ImGui::Selectable(kVideoSizes[i].label, s.size == i)) s.size = i;
        ImGui::EndCombo();
    }
    char rate[16];
    bool listed = false;
    // A rate that is not in the list is shown as 30 fps and stays as it is until one is chosen.
    for (int32_t r : kVideoRates) listed |= r == s.fps;
    std::snprintf(rate, sizeof rate, "%d fps", listed ? s.fps : 30);
    ImGui::SetNextItemWidth(90.0f * ui_scale);
    if (ImGui::BeginCombo("##vfps", rate)) {
        for (int32_t r : kVideoRates) {
            char label[16];
            std::snprintf(label, sizeof label, "%d fps", r);
            if (ImGui::Selectable(label, s.fps == r)) s.fps = r;
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::Checkbox("2x supersample", &s.supersample);
    tooltip("Render at twice the size and filter down:\nsmoother edges, slower");
    const char* formats[2] = {"MP4 (H.264)", "PNG sequence"};
    // The combo works on an int index, so the flag is turned into 0 or 1 here and written back
    // only on a change.
    int32_t format = s.png_sequence ? 1 : 0;
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::Combo("##vfmt", &format, formats, 2)) s.png_sequence = format == 1;
    if (!s.png_sequence && !h264_encoder_available())
        ui_text_colored(muted_colour(), "No H.264 encoder (libx264) is available - choose PNG sequence");
    int32_t w = 0, h = 0;
    video_output_size(s, width, height, w, h);
    ImGui::TextDisabled("%d x %d, %d frames", w, h, int(std::ceil(float(s.fps) * length)));
    ImGui::Separator();

    // A path of zero length can be neither previewed nor rendered, and start_video_job would
    // refuse it too.
    ImGui::BeginDisabled(length <= 0.0f);
    if (ImGui::Button(video_job.preview_playing ? "Stop preview" : "Preview")) {
        // Passing false ends the preview and puts the camera back; no message appears because
        // nothing was being rendered.
        if (video_job.preview_playing) finish_video_job(false);
        else start_video_preview();
    }
    tooltip("Play the camera path in the viewport (real time)");
    ImGui::SameLine();
    if (ImGui::Button("Render video...")) {
        const std::string path = s.png_sequence
                                     ? save_file_dialog({{"PNG frames", {"png"}}}, "png",
                                                        "Render PNG Sequence (name_00001.png ...)", "frame.png")
                                     : save_file_dialog({{"MP4 video", {"mp4"}}}, "mp4", "Render Video", "korvan_video.mp4");
        // An empty path means that no file was chosen. The result of the start can be ignored,
        // since a failure posts its own toast.
        if (!path.empty()) start_video_job(path, width, height);
    }
    ImGui::EndDisabled();
    // Placed after EndDisabled because a still needs no path and works without saved views.
    if (ImGui::Button("Save still (PNG)...")) {
        const std::string path = save_file_dialog({{"PNG image", {"png"}}}, "png", "Save Still", "korvan_still.png");
        if (!path.empty()) {
            s.still_path = path;
            // Only leaves a request. save_still_if_requested picks it up and does the rendering,
            // so no scene is drawn while the panel is being built.
            s.still_request = true;
        }
    }
    tooltip("The current view at the output resolution\n(no UI, no selection highlight)");
    ImGui::End();
}
