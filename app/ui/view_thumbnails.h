#pragma once
// Thumbnails cut from the 3D frame the view has just drawn, after the scene
// and before the UI is drawn over it:
//   capture_scene_thumbnail      the recent-file picture of a scene that was
//                                just opened or saved, once the view settled
//   capture_requested_thumbnails the pictures tools asked for (procedure step,
//                                saved view, review issue, review view)
// Both read the back buffer once and hand it to make_view_thumbnail, which
// crops it to 16:9 about its centre, resamples it and may paint a marker.
// Main thread only; the GL steps need the current context.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "app/ui/text_helpers.h"  // ThumbnailBlock

struct ViewportCamera;

// ---- The 16:9 thumbnail maker -----------------------------------------------

// The 16:9 part of a sw x sh frame, centred: columns x0 .. x0 + cw, rows
// y0 .. y0 + ch counted from the top.
struct CenteredCrop {
    int x0 = 0, y0 = 0, cw = 0, ch = 0;
};
CenteredCrop centered_16_9_crop(int sw, int sh);

// Fills block with a tw x th picture (rows top first, alpha 255) of the
// source frame, whose rows come bottom first as the framebuffer gives them.
// Each target pixel is the mean of up to 4 x 4 samples of its source cell.
// With marker set, a disc of radius max(tw / 42, 4) in marker_color (red in
// the low byte, then green, blue) ringed 2 px in white is painted where the
// frame pixel marker_px (window pixels, y down) lands, clipped to the image.
// False, and block untouched, when a size is below 1 or the source holds
// fewer than sw x sh x 4 bytes.
bool fill_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec2* marker_px, uint32_t marker_color);

// The same with the marker given as a world point, projected through camera
// for a sw x sh view (a point behind the eye paints nothing).
bool fill_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec3* world_point, uint32_t marker_color, const ViewportCamera& camera);

// fill_view_thumbnail through main_camera, then uploads the block's pixels
// as its texture, replacing (and deleting) the texture it had.
bool make_view_thumbnail(ThumbnailBlock& block, const std::vector<uint8_t>& source, int sw, int sh, int tw, int th,
                         const glm::vec3* world_point = nullptr, uint32_t marker_color = 0);

// GL side of a block: (re)creates its RGBA8 texture from its pixels, or
// deletes it (texture 0 afterwards).
void upload_thumbnail_texture(ThumbnailBlock& block);
void release_thumbnail_texture(ThumbnailBlock& block);

// ---- Sizes and colours ---------------------------------------------------------

enum class ThumbnailKind { RecentFile, ProcedureStep, SavedView, ReviewIssue, ReviewView };
struct ThumbnailSize {
    int width = 0, height = 0;
};
ThumbnailSize thumbnail_size(ThumbnailKind kind);

// The marker colour of a review issue's status: 2 green, 1 amber, any other
// red; opaque, red in the low byte.
uint32_t issue_status_color(int32_t status);

// ---- The recent-file picture -------------------------------------------------

// The recent file whose picture is still to be taken. add_recent_file sets
// path and requested_at (now) and clears quiet_since.
struct SceneThumbnailRequest {
    std::string path;           // empty: none
    double quiet_since = -1.0;  // window clock; -1 until the view has been quiet
    double requested_at = 0.0;  // window clock
};
extern SceneThumbnailRequest scene_thumbnail_request;

inline constexpr double kThumbnailRequestLifetime = 120.0;  // seconds before a request is given up
inline constexpr double kThumbnailQuietTime = 1.2;          // seconds the view must stay quiet

// What decides whether the view has settled enough to be photographed.
struct ViewQuietFacts {
    bool importing = false;          // an import is queued or running
    bool scene_load_waiting = false; // a scene document still waits for its imports
    bool presenting = false;
    bool explicit_matrices = false;  // the camera runs on explicit matrices (VR)
    bool nothing_to_show = false;    // no splats and no model
    // The view matrix changed since the previous frame, or a drag (orbit,
    // pan, fly-look) or a camera glide is in progress.
    bool camera_moving = false;
};
bool view_is_quiet(const ViewQuietFacts& facts);

enum class SceneThumbnailStep {
    None,     // nothing pending, or no frame to read
    Dropped,  // older than kThumbnailRequestLifetime: given up
    Waiting,  // the view is not quiet, or not for long enough yet
    Capture,  // read the frame now, then clear the request
};
// Advances the request by one frame at time now.
SceneThumbnailStep step_scene_thumbnail(SceneThumbnailRequest& request, const ViewQuietFacts& facts, double now,
                                        int width, int height);

// The facts of this frame from the globals. Keeps the view matrix it saw,
// so each call compares against the previous frame.
ViewQuietFacts current_view_quiet_facts();

// Each frame after the 3D frame: advances scene_thumbnail_request and, when
// it is due, writes the 320 x 180 picture of the framebuffer as the recent
// file's thumbnail PNG and drops that path's cached texture.
void capture_scene_thumbnail(int width, int height);

// Writes the block as a PNG at path through a temporary file renamed over
// it, creating the folder; false (and a log line) on failure.
bool write_thumbnail_png(const ThumbnailBlock& block, const std::string& path);

// ---- Pictures the tools ask for ------------------------------------------------

// Set by the procedure editor, the views panel and the review tab when a
// picture is to be retaken; 0, -1 or false for none.
struct ThumbnailRequests {
    uint32_t step_id = 0;      // every procedure step with this uid; 0 none (uids are never 0)
    int32_t view_index = -1;   // a saved view
    int32_t issue_index = -1;  // a review issue
    bool review_view = false;  // the review tab's current view record
};
extern ThumbnailRequests thumbnail_requests;
bool thumbnail_request_pending(const ThumbnailRequests& requests);

// A review issue's picture and what its marker shows.
struct IssueThumbnailTarget {
    ThumbnailBlock* block = nullptr;
    glm::vec3 pin{0.0f};
    int32_t status = 0;
};

// Where the requested pictures go; a lookup that finds nothing (or is
// unset) drops that request.
struct ThumbnailTargets {
    std::function<std::vector<ThumbnailBlock*>(uint32_t step_id)> steps;
    std::function<ThumbnailBlock*(int32_t index)> saved_view;
    std::function<bool(int32_t index, IssueThumbnailTarget& out)> issue;
    std::function<ThumbnailBlock*()> review_view;  // null when the record is not in use
};
// The targets held by the views, review and procedure tools.
ThumbnailTargets tool_thumbnail_targets();

// Takes and clears every pending request and fills the targets from one
// frame (rows bottom first). upload makes each block's texture (a procedure
// step's too, replacing the one the editor's list made). Returns how many
// pictures were made.
int serve_thumbnail_requests(ThumbnailRequests& requests, const std::vector<uint8_t>& frame, int width, int height,
                             const ThumbnailTargets& targets, const ViewportCamera& camera, bool upload);

// Each frame after the 3D frame: frees retired_step_textures
// (media/procedures.h), then serves thumbnail_requests from the framebuffer
// (requests arriving with no frame to read are lost).
void capture_requested_thumbnails(int width, int height);
// Deletes every texture on retired_step_textures and empties the list.
void release_retired_step_textures();

// Reads the bound framebuffer as RGBA8, bottom row first.
std::vector<uint8_t> read_frame_pixels(int width, int height);
