/*
 * Moves the main camera along a computed path and turns what it sees into a video, numbered PNG
 * files, a live preview or a single still. Rendering takes its path time from the frame index, so
 * a slow frame does not change the motion, while the preview takes its time from the clock. Each
 * rendered frame goes from the offscreen target through video_job.pixels into
 * video_job.frame_pixels, and from there to the writer or a PNG. The still borrows the same target
 * and pixel buffers. Starting stores the camera pose that the path is built on and that finishing
 * puts back, so the two must stay paired.
 */
#include "media/ui/video_job.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <GLFW/glfw3.h>
#include <stb/stb_image_write.h>

#include "media/video_target.h"
#include "media/video_writer.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "platform/work_progress.h"
#include "present/camera_glide.h"
#include "present/saved_views.h"
#include "render/gl_functions.h"
#include "render/mesh_passes.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "render/thumbnail_block.h"

namespace {

CameraPose camera_now() {
    CameraPose p;
    p.target = main_camera.target;
    p.rotation = look_rotation(main_camera.direction, main_camera.up);
    p.distance = main_camera.distance;
    return p;
}

// One stop on the path through the views. The distance must be above zero, because the glide
// divides by it and raises the ratio to a power.
struct PathKey {
    glm::vec3 target;
    glm::quat rotation;
    float distance;
};

// Spherical blend along the shorter way; linear when nearly equal.
glm::quat blend_rotation(glm::quat a, glm::quat b, float e) {
    // For unit quaternions the dot product is the cosine of the angle between them. q and -q are
    // the same rotation, so a negative dot means the negated b is nearer, and using it avoids the
    // long way round.
    float d = glm::dot(a, b);
    if (d < 0.0f) {
        b = -b;
        d = -d;
    }
    glm::quat q;
    // Nearly equal rotations have a sine close to 0, which the spherical weights would divide by.
    if (d > 0.9999999f) {
        q = glm::quat(a.w + (b.w - a.w) * e, a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.z + (b.z - a.z) * e);
    } else {
        const float theta = std::acos(std::min(d, 1.0f));
        const float s = std::sin(theta);
        // The weights run from (1, 0) at e = 0 to (0, 1) at e = 1. With theta at 60 degrees and e
        // = 0.5 both are 0.5 / 0.866, about 0.577.
        const float wa = std::sin((1.0f - e) * theta) / s, wb = std::sin(e * theta) / s;
        q = glm::quat(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
    }
    return glm::normalize(q);
}

CameraPose pose_of(const PathKey& k) { return CameraPose{k.target, k.rotation, k.distance}; }

// The job poses the camera itself on each step, so a flight or drag still under way must not go on
// steering it.
void stop_camera_motion() {
    camera_flight.active = false;
    end_camera_drag(main_camera);
}

// Encoded in memory and saved through the atomic writer: a failed write
// keeps the file that was there, and no link at the name is written through.
bool write_png_file(const std::string& file, int32_t w, int32_t h, const std::vector<uint8_t>& px,
                    std::string& error) {
    std::vector<uint8_t> png;
    // Four channels per pixel and rows of w * 4 bytes with no gap, which is how render_video_frame
    // lays out frame_pixels.
    if (!stbi_write_png_to_func(append_to_byte_vector, &png, w, h, 4, px.data(), w * 4)) {
        error = "could not encode " + file;
        return false;
    }
    ReplacingFile out;
    if (!open_replacing_file(out, file, error)) return false;
    write_replacing_file(out, png.data(), png.size());
    return commit_replacing_file(out, error);
}

// The folder a PNG sequence goes into must be there before the first frame.
bool folder_exists_for(const std::string& path, std::string& error) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A bare name such as "shot.png" has no parent folder and is accepted. The error_code form
    // does not throw; a failed lookup counts as a missing folder.
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return true;
    error = "cannot write " + path + ": the folder " + folder.string() + " does not exist";
    return false;
}

// Kept outside last_still, which is cleared for each new still, so that the numbers go on rising.
uint64_t result_count = 0;

}  // namespace

StillResult last_still;

float video_duration() { return video_duration(video_settings, saved_views.size()); }

// Uses the pose stored at the start, not the live camera. The path moves the live camera, so a
// turntable built on it would add each turn to the one before.
CameraPose video_camera_pose_at(float t) { return video_camera_pose_at(video_settings, video_job.saved_camera, saved_views, t); }

CameraPose video_camera_pose_at(const VideoSettings& s, const CameraPose& saved, const std::vector<SavedView>& views,
                                float t) {
    if (s.mode == 0) {
        // The floor of half a second keeps the division below away from zero.
        const float total = std::max(s.duration, 0.5f);
        // Times outside the path stay at its ends. With 90 degrees over 4 s, t = 1 gives u = 0.25
        // and a turn of 22.5 degrees.
        const float u = std::clamp(t / total, 0.0f, 1.0f);
        float a = s.degrees * u;
        if (s.clockwise) a = -a;  // positive turns counter-clockwise seen from above (Z up)
        CameraPose p = saved;
        // Multiplying on the left turns about the world's Z axis rather than the camera's own.
        // Target and distance stay as saved, so the camera orbits the target.
        p.rotation = glm::normalize(glm::angleAxis(glm::radians(a), glm::vec3(0.0f, 0.0f, 1.0f)) * saved.rotation);
        return p;
    }
    if (views.empty()) return saved;
    std::vector<PathKey> keys;
    // The floor on the distance keeps the ratio b.distance / a.distance finite and positive in the
    // glide.
    for (const SavedView& v : views)
        keys.push_back({v.target, look_rotation(glm::normalize(v.direction), glm::normalize(v.up)), std::max(v.distance, 0.001f)});
    // A single view has nowhere to return from, so it is only held.
    const bool back = s.return_to_first && views.size() >= 2;
    if (back) keys.push_back(keys.front());
    const float hold = std::max(s.hold_seconds, 0.0f);
    // A move of zero seconds would divide by zero when u is computed.
    const float move = std::max(s.move_seconds, 0.05f);
    const size_t count = keys.size();
    // Spends t stop by stop: first the hold, then the move to the next key. With a hold of 2 and a
    // move of 3, t = 3.5 leaves 1.5 after the first hold, which is half of the first move.
    for (size_t i = 0; i < count; ++i) {
        // The repeated first view closes the path without a second hold.
        const float h = back && i + 1 == count ? 0.0f : hold;
        // The last key takes whatever time is left, so keys[i + 1] below stays within the vector.
        if (t <= h || i + 1 == count) return pose_of(keys[i]);
        t -= h;
        if (t <= move) {
            const float u = t / move;
            // Smoothstep: the speed is zero at both ends, so the camera eases out of one view and
            // into the next. u = 0.25 gives e = 0.156, and u = 0.5 gives 0.5.
            const float e = (3.0f - 2.0f * u) * u * u;
            const PathKey& a = keys[i];
            const PathKey& b = keys[i + 1];
            CameraPose p;
            p.target = a.target + (b.target - a.target) * e;
            p.rotation = blend_rotation(a.rotation, b.rotation, e);
            // Blends the distance by ratio, so zooming feels even: from 2 to 8, half way is 2 *
            // 4^0.5 = 4, not 5.
            p.distance = a.distance * std::pow(b.distance / a.distance, e);
            return p;
        }
        t -= move;
    }
    return pose_of(keys.back());
}

int32_t video_supersample_factor(int32_t width, int32_t height) {
    // Stays 0 if the query writes nothing, and then 4096 is used.
    GLint limit = 0;
    gl_functions.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return video_supersample_factor(video_settings.supersample, width, height, limit > 0 ? limit : 4096);
}

void render_video_frame(int32_t w, int32_t h, int32_t factor) {
    GlFunctionTable& gl = gl_functions;
    // Full resolution and every splat, whatever the interactive frame rate.
    const float scale = main_splat_renderer.motion_scale;
    const int32_t stride = main_splat_renderer.motion_stride;
    main_splat_renderer.motion_scale = 1.0f;
    main_splat_renderer.motion_stride = 1;
    const uint8_t hidden = hide_overlays;
    hide_overlays = 1;
    // The mesh passes hold their own copy of the flag, so both must be set here and both restored
    // below.
    mesh_pass_inputs.hide_overlays = 1;

    gl.glBindFramebuffer(GL_FRAMEBUFFER, video_target.main.framebuffer);
    draw_scene(w * factor, h * factor, false);
    uint32_t read_from = video_target.main.framebuffer;
    if (factor == 2 && video_target.resolve.framebuffer) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, video_target.main.framebuffer);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, video_target.resolve.framebuffer);
        // At exactly half size each linear sample falls between four texels, so every output pixel
        // is the mean of a 2 x 2 block.
        gl.glBlitFramebuffer(0, 0, 2 * w, 2 * h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        read_from = video_target.resolve.framebuffer;
    }
    video_job.pixels.resize(size_t(w) * size_t(h) * 4);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, read_from);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, video_job.pixels.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    hide_overlays = hidden;
    mesh_pass_inputs.hide_overlays = hidden;
    // A value out of range comes back at its limit: a stride of 0 returns as 1.
    main_splat_renderer.motion_scale = std::clamp(scale, 0.25f, 1.0f);
    main_splat_renderer.motion_stride = std::max(stride, 1);

    const size_t row = size_t(w) * 4;
    video_job.frame_pixels.resize(video_job.pixels.size());
    // GL returns the bottom row first, while the writers take the top row first. For h = 1080,
    // output row 0 comes from row 1079.
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(&video_job.pixels[size_t(h - 1 - y) * row], row, &video_job.frame_pixels[size_t(y) * row]);
    for (size_t i = 3; i < video_job.frame_pixels.size(); i += 4) video_job.frame_pixels[i] = 255;
}

bool start_video_job(const std::string& path, int window_width, int window_height) {
    // Clears the error, frame index and pixels of the job before, then stores the camera before
    // anything moves it.
    video_job = VideoJob{};
    video_job.saved_camera = camera_now();
    const float length = video_duration();
    // Checked before the target exists, so this exit has nothing to free. The later failures free
    // the target themselves.
    if (length <= 0.0f) {
        video_job.error = "there are no saved views to travel through";
        post_toast("Save some views first (or use Turntable)");
        return false;
    }
    int32_t w = 0, h = 0;
    video_output_size(video_settings, window_width, window_height, w, h);
    video_job.width = w;
    video_job.height = h;
    video_job.factor = video_supersample_factor(w, h);
    video_job.frame_count = video_frame_total(video_settings.fps, length);
    if (!create_video_target(w, h, video_job.factor)) {
        video_job.error = "could not create a " + std::to_string(w * video_job.factor) + " x " +
                          std::to_string(h * video_job.factor) + " render target";
        post_toast("Video: " + video_job.error);
        return false;
    }
    video_job.path = path;
    if (!video_settings.png_sequence) {
        auto writer = std::make_shared<MfVideoWriter>();
        if (!writer->open(path, w, h, video_settings.fps, 0)) {
            video_job.error = writer->last_error();
            post_toast("Video: " + video_job.error);
            free_video_target();
            return false;
        }
        // The job gets the writer only once it is open, so a failed start leaves none behind for
        // finish_video_job to close.
        video_job.writer = std::move(writer);
    } else {
        if (!folder_exists_for(path, video_job.error)) {
            post_toast("Video: " + video_job.error);
            free_video_target();
            return false;
        }
        const std::filesystem::path p(path);
        // Drops the extension: "out/shot.png" becomes "out/shot", to which each step adds
        // "_00001.png" and so on.
        video_job.base = (p.parent_path() / p.stem()).string();
    }
    // Set only after all that can fail, so a failed start leaves step_video_job idle.
    video_job.active = true;
    video_job.start_time = glfwGetTime();
    // A negative count would wrap to a huge unsigned total, hence the floor of 0. The last
    // argument is the cancel action.
    begin_work("[video]", "Rendering " + std::filesystem::path(path).filename().string(),
               uint64_t(std::max(video_job.frame_count, 0)), "frames", video_job.start_time,
               [] { finish_video_job(true); });
    stop_camera_motion();
    return true;
}

void start_video_preview() {
    // The fresh job has active false, which together with preview_playing sends step_video_job
    // down its clock-driven branch.
    video_job = VideoJob{};
    video_job.preview_playing = true;
    video_job.saved_camera = camera_now();
    video_job.start_time = glfwGetTime();
    camera_flight.active = false;
}

void step_video_job(int window_width, int window_height) {
    if (video_job.preview_playing && !video_job.active) {
        const float t = float(glfwGetTime() - video_job.start_time);
        apply_camera_pose(video_camera_pose_at(t));
        // Past the end the last pose has just been applied, and finishing replaces it with the
        // saved camera.
        if (t > video_duration()) finish_video_job(false);
        return;
    }
    if (!video_job.active) return;
    VideoJob& job = video_job;
    // Frame 12 at 24 fps is at 0.5 s, however long the frames before it took.
    const float t = float(job.frame) / float(std::max(video_settings.fps, 1));
    apply_camera_pose(video_camera_pose_at(t));
    render_video_frame(job.width, job.height, job.factor);
    bool ok = false;
    if (job.writer) {
        ok = job.writer->write_frame(job.frame_pixels.data());
        if (!ok) job.error = job.writer->last_error();
    } else {
        char suffix[32];
        // File numbers start at 1 while frame starts at 0.
        std::snprintf(suffix, sizeof suffix, "_%05d.png", job.frame + 1);
        ok = write_png_file(job.base + suffix, job.width, job.height, job.frame_pixels, job.error);
    }

    // The finished frame, letterboxed into the window by a blit.
    GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, window_width, window_height);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    // The smaller ratio fits the whole frame in the window. A 1920 x 1080 frame in a 960 x 700
    // window gets scale 0.5, is drawn 960 x 540 and sits 80 pixels up.
    const float scale = std::min(float(window_width) / float(job.width), float(window_height) / float(job.height));
    const int32_t dw = int32_t(float(job.width) * scale), dh = int32_t(float(job.height) * scale);
    const int32_t x = int32_t((float(window_width) - float(dw)) * 0.5f);
    const int32_t y = int32_t((float(window_height) - float(dh)) * 0.5f);
    // The same choice as in render_video_frame: at factor 2 only the resolve buffer holds an image
    // of width x height.
    const uint32_t source = job.factor == 2 && video_target.resolve.framebuffer ? video_target.resolve.framebuffer
                                                                                 : video_target.main.framebuffer;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.glBlitFramebuffer(0, 0, job.width, job.height, x, y, x + dw, y + dh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // A failed write skips the count and falls through to the finish, which reports job.error. The
    // last frame takes the same way out without an error.
    if (ok) {
        ++job.frame;
        advance_work(uint64_t(job.frame), glfwGetTime());
        if (job.frame < job.frame_count) return;
    }
    finish_video_job(false);
}

void finish_video_job(bool cancelled) {
    VideoJob& job = video_job;
    // Read before the flags are cleared, because it decides below whether anything is reported.
    const bool was_rendering = job.active;
    if (job.writer) {
        if (cancelled) {
            job.writer->discard();  // the file that was at the path stays as it was
        } else if (!job.writer->finish() && job.error.empty()) {
            // An error from writing a frame came first and is kept over one from closing the file.
            job.error = job.writer->last_error();
        }
        job.writer.reset();
    }
    free_video_target();
    job.active = job.preview_playing = false;
    apply_camera_pose(job.saved_camera);
    if (!was_rendering) return;  // a preview ends silently
    end_work();
    if (cancelled) {
        post_toast("Video render cancelled");
    } else if (job.error.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "Video written: %d frames in %.0f s", job.frame_count,
                      glfwGetTime() - job.start_time);
        post_toast(text);
    } else {
        post_toast("Video: " + job.error);
    }
}

void save_still_if_requested(int window_width, int window_height) {
    if (!video_settings.still_request) return;
    // Cleared before the work, so a still that fails is not tried again on the next pass.
    video_settings.still_request = false;
    int32_t w = 0, h = 0;
    video_output_size(video_settings, window_width, window_height, w, h);
    const int32_t factor = video_supersample_factor(w, h);
    StillResult& result = last_still;
    result = StillResult{};
    result.path = video_settings.still_path;
    result.width = w;
    result.height = h;
    if (create_video_target(w, h, factor)) {
        render_video_frame(w, h, factor);
        result.ok = write_png_file(result.path, w, h, video_job.frame_pixels, result.error);
    } else {
        result.error = "could not create a " + std::to_string(w * factor) + " x " + std::to_string(h * factor) +
                       " render target";
    }
    free_video_target();
    // The scene was drawn at the still's size, so the viewport goes back to the window's.
    gl_functions.glViewport(0, 0, window_width, window_height);
    // Failed stills count too, so a change of number marks a new outcome of either kind.
    ++result_count;
    result.number = result_count;
    if (!result.ok) {
        post_toast("Error: could not render / write the still: " + result.error);
        return;
    }
    post_toast("Still saved: " + std::filesystem::path(result.path).filename().string() + " (" +
               std::to_string(w) + " x " + std::to_string(h) + ")");
}
