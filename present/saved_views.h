#pragma once
// Saved views: what the user was looking at, kept to come back to. A view
// records the camera, which layers and models are visible (with model
// opacity and hidden parts), the point-cloud Edit tool's crop box, plane
// and cylinder, the section tool, the selection, the lighting and a small
// picture. The scene keeps them in saved_views; review issues, messages and
// undo snapshots hold copies. Main thread only.
//
//   add_saved_view -> capture_saved_view, pending_view_thumbnail
//   step_saved_view / the Views tab / presentation -> apply_saved_view
//
// The picture is shared by every copy of a view and its texture is freed
// with the last copy, so no copy frees it twice or draws a freed one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "analysis/section.h"
#include "render/thumbnail_block.h"

// One layer's or model's visibility in a view, matched to the scene by name.
struct ViewVisibility {
    bool is_mesh = false;  // a CAD model, else a point-cloud or splat layer
    std::string name;
    bool visible = true;
    float opacity = 1.0f;               // 1 for layers
    std::vector<int32_t> hidden_nodes;  // part-tree nodes of the model that are hidden, ascending
};

struct SavedView {
    uint32_t uid = 0;  // non-zero once stored
    std::string name;
    glm::vec3 target{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    float distance = 5.0f;
    std::vector<ViewVisibility> visibility;
    // The point-cloud Edit tool at capture time.
    bool edit_mode = false;
    bool crop_on = false;
    bool plane_on = false;
    bool cylinder_on = false;
    bool plane_flip = false;
    glm::vec3 crop_center{0.0f};
    glm::vec3 crop_size{2.0f};
    glm::vec3 crop_euler{0.0f};  // degrees
    glm::vec3 plane_normal{0.0f, 1.0f, 0.0f};
    float plane_dist = 0.0f;
    glm::vec3 cylinder_center{0.0f};
    glm::vec3 cylinder_axis{0.0f, 1.0f, 0.0f};
    float cylinder_radius = 0.5f;
    float cylinder_height = 1.0f;
    // The primary selection, by name: 0 none, 1 cloud, 2 model, 3 part.
    int32_t selection_kind = 0;
    std::string selection_name;
    int32_t selection_part = -1;
    SectionState section_tool;
    nlohmann::json lighting;  // the lighting's JSON form; null when not captured
    // The picture (pixels rows top first, size, texture), shared by copies;
    // null when the view has none.
    std::shared_ptr<ThumbnailBlock> thumbnail;
};

// Which parts of a view apply_saved_view restores.
struct ViewRestore {
    bool camera = true;
    bool visibility = true;
    bool section = true;
    bool selection = false;
};

extern std::vector<SavedView> saved_views;
extern ViewRestore view_restore;
// The view last applied, added or updated; -1 none.
extern int32_t current_view_index;
// The view whose picture is taken from the next drawn frame; -1 none. The
// frame loop hands it to the shell's thumbnail requests.
extern int32_t pending_view_thumbnail;

// What saved views need from parts of the program above them; set at
// start-up. Unset members leave their step out.
struct SavedViewHooks {
    // Cancels every tool in progress before a view opens the Edit tool.
    void (*reset_interaction_state)() = nullptr;
    // The lighting settings in their JSON form, and back. Without them a
    // view captures no lighting (null) and applies none.
    nlohmann::json (*lighting_to_json)() = nullptr;
    void (*lighting_from_json)(const nlohmann::json& value) = nullptr;
};
extern SavedViewHooks saved_view_hooks;

// Fills every field from the live scene except uid, name and the picture.
void capture_saved_view(SavedView& view);
// Restores the view as far as view_restore asks; lighting whenever the view
// holds some. Never fails: names that match nothing are skipped.
void apply_saved_view(const SavedView& view);
// Captures a new view named "View N" (N = count + 1) with a fresh uid,
// appends it, makes it current and asks for its picture.
void add_saved_view();
// Applies the next (+1) or previous (-1) view, wrapping; with no current
// view the first (delta >= 1) or the last.
void step_saved_view(int delta);
// "camera[, N hidden][, crop box | section plane | cylinder crop | section
// box | section][, selection]".
std::string saved_view_summary(const SavedView& view);
// Captures view index again keeping its name, uid and place; it becomes
// current and its picture is retaken from the next frame.
void update_saved_view(int32_t index);
// Removes view index; the current index follows its view or becomes -1.
void delete_saved_view(int32_t index);
// Swaps views a and b; the current index follows its view.
void swap_saved_views(int32_t a, int32_t b);
// Empties the list; no current view and no pending picture afterwards.
void clear_saved_views();

// A new empty picture whose texture is freed with its last owner (only
// while a GL context is current: at exit there is none to free it in).
std::shared_ptr<ThumbnailBlock> new_view_picture();
// Creates or refreshes the picture's texture from its pixels (nothing
// without pixels, a size below 1 or a current GL context).
void upload_view_thumbnail(SavedView& view);
// At shutdown, while the context is still current: frees the textures of
// the list's pictures; pictures that outlive it (copies held elsewhere)
// are then dropped without touching OpenGL or the window library.
void release_view_pictures();
// The picture of view index for the shell to fill from a frame; null when
// there is no such view. A picture that copies of the view share is left
// to them and the view gets a fresh one, so retaking it changes no copy.
ThumbnailBlock* saved_view_thumbnail(int32_t index);
