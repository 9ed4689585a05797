/*
 * Turns the rendered frame, read back from OpenGL, into small 16:9 pictures. A recent-file picture
 * waits in scene_thumbnail_request until the view has stayed quiet for a while and is then written
 * as a PNG; pictures the tools ask for wait in thumbnail_requests and are served together from one
 * read of the frame. Both paths meet in fill_view_thumbnail, which crops, shrinks and flips the
 * frame. Frame reads and texture work need the OpenGL context to be current.
 */
#include "app/ui/view_thumbnails.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include "app/ui/recent_files.h"
#include "import/import.h"
#include "media/media.h"
#include "media/procedures.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "present/present.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/image_texture.h"
#include "render/splat_renderer.h"
#include "review/review.h"
#include "scene/scene.h"

SceneThumbnailRequest scene_thumbnail_request;
ThumbnailRequests thumbnail_requests;

// ---- The 16:9 thumbnail maker -----------------------------------------------

CenteredCrop centered_16_9_crop(int sw, int sh) {
    CenteredCrop c;
    // Full width is tried first. A 1000x1000 frame gives 1000x562 with y0 = 219; a 2000x900 one
    // would need 1125 rows, so it falls back to full height: 1600x900 with x0 = 200. A 1x1 frame
    // gives a height of 0, which callers have to refuse.
    c.ch = sw * 9 / 16;
    c.cw = sw;
    if (c.ch > sh) {
        c.ch = sh;
        c.cw = sh * 16 / 9;
    }
    c.x0 = (sw - c.cw) / 2;
    c.y0 = (sh - c.ch) / 2;
    return c;
}

namespace {

// Draws a filled disc with a white ring 2 px wide. The point is in frame pixels counted from the
// top left, like the crop, and the colour holds red in its lowest byte.
void paint_marker(ThumbnailBlock& block, const CenteredCrop& crop, glm::vec2 px, uint32_t color) {
    const int tw = int(block.width), th = int(block.height);
    if (crop.cw < 1 || crop.ch < 1) return;
    // From frame pixels to thumbnail pixels: with an uncropped 1920 px wide frame and a 480 px
    // target, x = 960 lands on 240.
    const float tx = (px.x - float(crop.x0)) / float(crop.cw) * float(tw);
    const float ty = (px.y - float(crop.y0)) / float(crop.ch) * float(th);
    // The radius grows with the picture but stays at least 4 px: 480 px wide gives about 11.4,
    // while 128 px would give 3 and is raised to 4.
    const float r = std::max(float(tw) / 42.0f, 4.0f);
    const float outer = r + 2.0f;
    // Only the pixels near the marker can change: a point far off the frame
    // costs nothing.
    const int xa = std::max(0, int(std::floor(tx - outer))), xb = std::min(tw - 1, int(std::ceil(tx + outer)));
    const int ya = std::max(0, int(std::floor(ty - outer))), yb = std::min(th - 1, int(std::ceil(ty + outer)));
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const float d = std::hypot(float(x) - tx, float(y) - ty);
            if (d > outer) continue;
            uint8_t* p = &block.pixels[(size_t(y) * tw + x) * 4];
            if (d <= r) {
                p[0] = uint8_t(color & 0xFF);
                p[1] = uint8_t((color >> 8) & 0xFF);
                p[2] = uint8_t((color >> 16) & 0xFF);
            } else {
                p[0] = p[1] = p[2] = 255;
            }
            p[3] = 255;
        }
}

}  // namespace

// Averages a grid of samples for each target pixel. The checks come before the first write to the
// block, so on false it still holds its former picture. The block's texture is not touched here;
// uploading is a separate step.
bool fill_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec2* marker_px, uint32_t marker_color) {
    if (sw < 1 || sh < 1 || tw < 1 || th < 1) return false;
    if (source.size() < size_t(sw) * size_t(sh) * 4) return false;
    const CenteredCrop crop = centered_16_9_crop(sw, sh);
    if (crop.cw < 1 || crop.ch < 1) return false;  // a frame too thin to hold any 16:9 part
    block.width = uint32_t(tw);
    block.height = uint32_t(th);
    // Filling with 255 also sets the alpha: the loop below writes only the three colour bytes.
    block.pixels.assign(size_t(tw) * size_t(th) * 4, 255);
    for (int y = 0; y < th; ++y) {
        // 64-bit products: a 4K frame times a large target would overflow int.
        const int r0 = crop.y0 + int(int64_t(y) * crop.ch / th);
        // At least one row, even when the target is larger than the crop. An empty range would
        // leave n at 0 and divide by it.
        const int r1 = std::max(r0 + 1, crop.y0 + int(int64_t(y + 1) * crop.ch / th));
        // Limits the cost on large frames: 12 source rows per target row are read in steps of 3,
        // so 4 of them count, while 6 rows are all read. There are never more than 7 samples in a
        // direction, so the sums stay far below the 32-bit limit.
        const int rstep = std::max(1, (r1 - r0) / 4);
        for (int x = 0; x < tw; ++x) {
            const int c0 = crop.x0 + int(int64_t(x) * crop.cw / tw);
            const int c1 = std::max(c0 + 1, crop.x0 + int(int64_t(x + 1) * crop.cw / tw));
            const int cstep = std::max(1, (c1 - c0) / 4);
            uint32_t sum[3] = {0, 0, 0}, n = 0;
            for (int r = r0; r < r1; r += rstep) {
                const uint8_t* row = &source[size_t(sh - 1 - r) * size_t(sw) * 4];  // bottom row first
                for (int c = c0; c < c1; c += cstep) {
                    sum[0] += row[size_t(c) * 4 + 0];
                    sum[1] += row[size_t(c) * 4 + 1];
                    sum[2] += row[size_t(c) * 4 + 2];
                    ++n;
                }
            }
            uint8_t* p = &block.pixels[(size_t(y) * tw + x) * 4];
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(sum[k] / n);
        }
    }
    // Painted last, at the thumbnail's own scale, so the averaging cannot blur it.
    if (marker_px) paint_marker(block, crop, *marker_px, marker_color);
    return true;
}

// Projects the point at the frame's full size and leaves crop and scale to the overload above. The
// camera has to be the one the frame was drawn with, or the marker lands beside its point.
bool fill_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec3* world_point, uint32_t marker_color, const ViewportCamera& camera) {
    glm::vec2 px;
    const glm::vec2* marker = nullptr;
    if (world_point) {
        px = world_to_screen(camera, *world_point, sw, sh);
        if (px.x > -9000.0f) marker = &px;  // behind the eye: no marker
    }
    return fill_view_thumbnail(block, source, sw, sh, tw, th, marker, marker_color);
}

// For callers that want the main camera and a texture at once. When the fill fails, the block
// keeps both its pixels and its texture.
bool make_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec3* world_point, uint32_t marker_color) {
    if (!fill_view_thumbnail(block, source, sw, sh, tw, th, world_point, marker_color, main_camera)) return false;
    upload_thumbnail_texture(block);
    return true;
}

void upload_thumbnail_texture(ThumbnailBlock& block) {
    release_thumbnail_texture(block);  // a retaken picture must not leave its old texture behind
    // The old texture is released before this check, so a block with too few pixels ends up
    // without a new one instead of reading past its buffer.
    if (block.width == 0 || block.height == 0 || block.pixels.size() < size_t(block.width) * block.height * 4) return;
    block.texture = create_image_texture(block.pixels.data(), int(block.width), int(block.height), false);
}

void release_thumbnail_texture(ThumbnailBlock& block) { delete_image_texture(block.texture); }

// ---- Sizes and colours ---------------------------------------------------------

ThumbnailSize thumbnail_size(ThumbnailKind kind) {
    // These sizes are all 16:9, the shape of the crop, so pictures are scaled without stretching.
    switch (kind) {
        case ThumbnailKind::RecentFile: return {320, 180};
        case ThumbnailKind::ProcedureStep: return {128, 72};
        case ThumbnailKind::SavedView: return {128, 72};
        case ThumbnailKind::ReviewIssue: return {480, 270};
        case ThumbnailKind::ReviewView: return {160, 90};
    }
    return {};
}

uint32_t issue_status_color(int32_t status) {
    // Packed with red lowest, the order paint_marker unpacks: 70, 185, 90 becomes 0xFF5AB946.
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | 0xFF000000u; };
    if (status == 2) return rgb(70, 185, 90);   // green
    if (status == 1) return rgb(240, 175, 40);  // amber: in progress
    // Also the answer for any status other than 1 and 2.
    return rgb(230, 75, 55);                    // red
}

// ---- The recent-file picture -------------------------------------------------

bool view_is_quiet(const ViewQuietFacts& f) {
    return !(f.importing || f.scene_load_waiting || f.presenting || f.explicit_matrices || f.nothing_to_show ||
             f.camera_moving);
}

// Advances the wait by one frame. A negative quiet_since means that no quiet stretch is running.
// Capture leaves the request in place, so the caller has to clear it or the next quiet frame would
// capture again.
SceneThumbnailStep step_scene_thumbnail(SceneThumbnailRequest& request, const ViewQuietFacts& facts, double now,
                                        int width, int height) {
    // A frame without size leaves the request as it is, but its age keeps counting from
    // requested_at.
    if (request.path.empty() || width < 1 || height < 1) return SceneThumbnailStep::None;
    // Tested before quietness, so a request past its lifetime is dropped even if the view has just
    // settled.
    if (now - request.requested_at > kThumbnailRequestLifetime) {
        request.path.clear();
        request.quiet_since = -1.0;
        return SceneThumbnailStep::Dropped;
    }
    if (!view_is_quiet(facts)) {
        // Any disturbance starts the count over: quiet from 10.0, moved at 10.3 and still again at
        // 10.5 counts from 10.5.
        request.quiet_since = -1.0;
        return SceneThumbnailStep::Waiting;
    }
    if (request.quiet_since < 0.0) {
        request.quiet_since = now;
        return SceneThumbnailStep::Waiting;
    }
    return now - request.quiet_since >= kThumbnailQuietTime ? SceneThumbnailStep::Capture
                                                            : SceneThumbnailStep::Waiting;
}

namespace {

// The view matrix of the previous frame, to tell a moving camera.
struct QuietWatch {
    // Until a first view is stored there is nothing to compare with, and the camera counts as
    // moving.
    bool have_previous = false;
    glm::mat4 previous_view{1.0f};
};
QuietWatch quiet_watch;

}  // namespace

// Call this once per frame. It stores the view it compares, so a second call in the same frame
// would find no change and hide a movement.
ViewQuietFacts current_view_quiet_facts() {
    ViewQuietFacts f;
    f.importing =
        import_running(import_manager) || import_manager.state != ImportState::Idle || import_manager.queued > 0;
    f.scene_load_waiting = !pending_scene_items.empty();
    f.presenting = presentation.on;
    f.explicit_matrices = main_camera.explicit_matrices;
    f.nothing_to_show = main_splat_renderer.splat_count == 0 && scene_models.empty();
    const glm::mat4 view = camera_view(main_camera);
    const bool view_changed = !quiet_watch.have_previous || view != quiet_watch.previous_view;
    quiet_watch.previous_view = view;
    quiet_watch.have_previous = true;
    // The flags count besides the matrix, because a drag held still leaves the view unchanged
    // although the user is not done.
    f.camera_moving = view_changed || main_camera.orbiting || main_camera.panning || main_camera.fly_looking ||
                      camera_flight.active;
    return f;
}

// Encodes in memory first, so an encoding failure never gets as far as opening the file. The
// block's rows are already top first, as PNG wants them.
bool write_thumbnail_png(const ThumbnailBlock& block, const std::string& path) {
    std::vector<uint8_t> png;
    if (block.width == 0 || block.height == 0 || block.pixels.size() < size_t(block.width) * block.height * 4 ||
        !stbi_write_png_to_func(append_to_byte_vector, &png, int(block.width), int(block.height), 4,
                                block.pixels.data(), int(block.width * 4))) {
        log_line("[thumbs] could not encode the picture for " + path);
        return false;
    }
    std::error_code ec;
    // With an error code this does not throw; a folder that could not be made shows up when the
    // file is opened.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    ReplacingFile out;
    std::string error;
    // The steps stop at the first failure, so a failed write is never committed. The write call
    // takes no error text, hence the general message when error is empty.
    if (!open_replacing_file(out, path, error) || !write_replacing_file(out, png.data(), png.size()) ||
        !commit_replacing_file(out, error)) {
        log_line("[thumbs] " + (error.empty() ? "could not write " + path : error));
        return false;
    }
    return true;
}

void capture_scene_thumbnail(int width, int height) {
    // The facts every frame, so the camera's movement is seen frame to frame
    // even while no request waits.
    const ViewQuietFacts facts = current_view_quiet_facts();
    // Copied first, because a dropped request has its path cleared before the log line needs it.
    const std::string path = scene_thumbnail_request.path;
    switch (step_scene_thumbnail(scene_thumbnail_request, facts, glfwGetTime(), width, height)) {
        case SceneThumbnailStep::Dropped:
            log_line("[thumbs] no picture for " + path + ": the view did not settle within 120 s");
            return;
        case SceneThumbnailStep::Capture: break;
        default: return;
    }
    const ThumbnailSize size = thumbnail_size(ThumbnailKind::RecentFile);
    ThumbnailBlock block;
    // Read only once the capture is due, since reading pixels back makes the CPU wait for the GPU.
    const std::vector<uint8_t> frame = read_frame_pixels(width, height);
    const std::string file = recent_thumbnail_path(path);
    if (fill_view_thumbnail(block, frame, width, height, size.width, size.height, nullptr, 0) &&
        write_thumbnail_png(block, file))
        log_line("[thumbs] " + file + " for " + path);
    forget_recent_thumbnail(path);  // the card loads the new picture next time
    // Cleared after a failure as well: one attempt per request, not a retry on each quiet frame.
    scene_thumbnail_request.path.clear();
    scene_thumbnail_request.quiet_since = -1.0;
}

// ---- Pictures the tools ask for ------------------------------------------------

bool thumbnail_request_pending(const ThumbnailRequests& r) {
    // Index 0 is a real view or issue, so -1 stands for none there, while steps use id 0 for none.
    return r.step_id != 0 || r.view_index != -1 || r.issue_index != -1 || r.review_view;
}

ThumbnailTargets tool_thumbnail_targets() {
    ThumbnailTargets t;
    t.steps = procedure_step_thumbnails;
    t.saved_view = saved_view_thumbnail;
    // Adapts a function that returns the block and fills in pin and status to the form the server
    // expects; false means there is no block to draw into.
    t.issue = [](int32_t index, IssueThumbnailTarget& out) {
        out.block = review_issue_thumbnail(index, out.pin, out.status);
        return out.block != nullptr;
    };
    t.review_view = review_view_thumbnail;
    return t;
}

// Serves what was asked for from a single frame and returns how many pictures were made. With
// upload false it makes no texture calls and needs no OpenGL context.
int serve_thumbnail_requests(ThumbnailRequests& requests, const std::vector<uint8_t>& frame, int width, int height,
                             const ThumbnailTargets& targets, const ViewportCamera& camera, bool upload) {
    const ThumbnailRequests taken = requests;
    // Reset before any work, so a request that cannot be served, even for want of a frame size, is
    // dropped and not tried again.
    requests = ThumbnailRequests{};
    if (width < 1 || height < 1) return 0;
    int made = 0;
    auto make = [&](ThumbnailBlock& block, ThumbnailKind kind, const glm::vec3* point, uint32_t color) {
        const ThumbnailSize s = thumbnail_size(kind);
        // Filling in place is fine here, as a refused fill leaves the block unchanged.
        if (!fill_view_thumbnail(block, frame, width, height, s.width, s.height, point, color, camera)) return;
        if (upload) upload_thumbnail_texture(block);
        ++made;
    };
    if (taken.step_id != 0 && targets.steps)
        for (ThumbnailBlock* step : targets.steps(taken.step_id)) {
            if (!step) continue;
            // Made on a scratch block and moved in, so a step whose picture
            // cannot be made keeps the one it had. Its texture for the
            // editor's list is made again from the new pixels.
            ThumbnailBlock scratch;
            const ThumbnailSize s = thumbnail_size(ThumbnailKind::ProcedureStep);
            if (!fill_view_thumbnail(scratch, frame, width, height, s.width, s.height, nullptr, 0, camera)) continue;
            // Only pixels and size move over. The old texture handle stays in the step, where
            // upload_thumbnail_texture finds and releases it.
            step->pixels = std::move(scratch.pixels);
            step->width = scratch.width;
            step->height = scratch.height;
            if (upload) upload_thumbnail_texture(*step);
            ++made;
        }
    if (taken.view_index != -1 && targets.saved_view)
        if (ThumbnailBlock* view = targets.saved_view(taken.view_index)) make(*view, ThumbnailKind::SavedView, nullptr, 0);
    if (taken.issue_index != -1 && targets.issue) {
        IssueThumbnailTarget issue;
        // The callback supplies the pin to project and the status that picks the marker's colour.
        if (targets.issue(taken.issue_index, issue) && issue.block)
            make(*issue.block, ThumbnailKind::ReviewIssue, &issue.pin, issue_status_color(issue.status));
    }
    if (taken.review_view && targets.review_view)
        if (ThumbnailBlock* view = targets.review_view()) make(*view, ThumbnailKind::ReviewView, nullptr, 0);
    return made;
}

void release_retired_step_textures() {
    for (uint32_t& texture : retired_step_textures) delete_image_texture(texture);
    retired_step_textures.clear();
}

void capture_requested_thumbnails(int width, int height) {
    // Ahead of the early return, so retired textures are freed on frames without a request too.
    release_retired_step_textures();
    if (!thumbnail_request_pending(thumbnail_requests)) return;
    std::vector<uint8_t> frame;
    // Without a size the frame stays empty, but the call below still runs to clear the requests.
    if (width >= 1 && height >= 1) frame = read_frame_pixels(width, height);
    serve_thumbnail_requests(thumbnail_requests, frame, width, height, tool_thumbnail_targets(), main_camera, true);
}

// Returns tightly packed RGBA rows, bottom row first, from the framebuffer bound for reading;
// 1920x1080 takes 8,294,400 bytes. A size below 1 gives an empty vector, which fill_view_thumbnail
// refuses.
std::vector<uint8_t> read_frame_pixels(int width, int height) {
    std::vector<uint8_t> pixels;
    if (width < 1 || height < 1) return pixels;
    pixels.resize(size_t(width) * size_t(height) * 4);
    gl_functions.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_functions.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
