/*
 * Keeps the list of saved views, fills a view from the live scene and writes one back to it.
 * Adding and updating go through capture_saved_view, stepping through apply_saved_view, and layers
 * and models are found again by name, not by index. current_view_index and pending_view_thumbnail
 * are positions in saved_views, so code that reorders or shortens the list has to move both.
 * Pictures are shared blocks whose deleter frees the texture; release_view_pictures has to run
 * while the GL context is still current, and after it the deleter leaves OpenGL and the window
 * library alone.
 */
#include "present/saved_views.h"

#include <GLFW/glfw3.h>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "platform/uid.h"
#include "present/camera_glide.h"
#include "present/present.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/image_texture.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

std::vector<SavedView> saved_views;
ViewRestore view_restore;
int32_t current_view_index = -1;
int32_t pending_view_thumbnail = -1;
SavedViewHooks saved_view_hooks;

namespace {

// Resets the primary selection only; multi_selection and the active indices stay as they are.
void clear_primary_selection() {
    selection = ItemRef{};
}

}  // namespace

// ---- Capture and apply ---------------------------------------------------------

void capture_saved_view(SavedView& view) {
    view.target = main_camera.target;
    view.direction = main_camera.direction;
    view.up = main_camera.up;
    view.distance = main_camera.distance;

    view.lighting = saved_view_hooks.lighting_to_json ? saved_view_hooks.lighting_to_json() : nlohmann::json();

    // update_saved_view captures into a view that already has entries, so without this the old
    // ones would stay beside the new.
    view.visibility.clear();
    for (const SceneCloud& c : scene_clouds) view.visibility.push_back({false, c.name, c.visible, 1.0f, {}});
    for (const SceneMesh& m : scene_models) {
        ViewVisibility v{true, m.name, m.visible, m.opacity, {}};
        // Turns the per-node flags into a list of indices: flags 0, 1, 0, 1 give {1, 3}.
        for (size_t n = 0; n < m.nodeHidden.size(); ++n)
            if (m.nodeHidden[n]) v.hidden_nodes.push_back(int32_t(n));
        view.visibility.push_back(std::move(v));
    }

    view.edit_mode = point_edit_mode;
    view.crop_on = crop_box_on;
    view.plane_on = crop_plane_on;
    view.cylinder_on = crop_cyl_on;
    view.plane_flip = crop_plane_flip;
    view.crop_center = crop_box_center;
    view.crop_size = crop_box_size;
    view.crop_euler = crop_box_euler;
    view.plane_normal = crop_plane_normal;
    view.plane_dist = crop_plane_offset;
    view.cylinder_center = crop_cyl_center;
    view.cylinder_axis = crop_cyl_axis;
    view.cylinder_radius = crop_cyl_radius;
    view.cylinder_height = crop_cyl_height;

    view.section_tool = section_state;

    // The view may hold an earlier selection, so it is reset first and stays at "none" when
    // nothing valid is selected.
    view.selection_kind = 0;
    view.selection_name.clear();
    view.selection_part = -1;
    if (item_ref_is_valid(selection)) {
        // The enum value is stored as a number, and apply_saved_view compares it with 1, 2 and 3,
        // so the order of ItemKind must not change. A part is stored under its model's name, with
        // the node telling which part.
        view.selection_kind = int32_t(selection.kind);
        view.selection_name = selection.kind == ItemKind::cloud ? scene_clouds[size_t(selection.object)].name
                                                                : scene_models[size_t(selection.object)].name;
        view.selection_part = selection.node;
    }
}

void apply_saved_view(const SavedView& view) {
    if (view_restore.camera) start_camera_flight(view.target, view.direction, view.up, view.distance);

    if (view.lighting.is_object() && saved_view_hooks.lighting_from_json) saved_view_hooks.lighting_from_json(view.lighting);

    if (view_restore.visibility) {
        // One entry sets every layer or model of its name. Where several entries share a name, the
        // last one wins.
        for (const ViewVisibility& v : view.visibility) {
            if (!v.is_mesh) {
                for (SceneCloud& c : scene_clouds)
                    if (c.name == v.name) c.visible = v.visible;
                continue;
            }
            for (SceneMesh& m : scene_models) {
                if (m.name != v.name) continue;
                m.visible = v.visible;
                m.opacity = v.opacity;
                // The view lists hidden nodes only, so all flags are cleared before the listed
                // ones are set. Indices outside the model's present node count are skipped: {2, 9,
                // -1} on four nodes gives 0, 0, 1, 0.
                std::fill(m.nodeHidden.begin(), m.nodeHidden.end(), uint8_t(0));
                for (int32_t n : v.hidden_nodes)
                    if (n >= 0 && size_t(n) < m.nodeHidden.size()) m.nodeHidden[size_t(n)] = 1;
                update_model_nodes(m);
            }
        }
        point_masks_dirty = true;
    }

    if (view_restore.section) {
        // The Edit tool is opened only for a view captured with it open and at least one shape on.
        // Otherwise the shapes are switched off, but their positions and sizes are kept.
        if (!view.edit_mode || !(view.crop_on || view.plane_on || view.cylinder_on)) {
            crop_box_on = crop_plane_on = crop_cyl_on = false;  // an open Edit tool stays open
        } else {
            // With the tool already open, neither the reset nor the mode switch runs. The shapes
            // are assigned after the switch, so the view's values are the ones that remain.
            if (!point_edit_mode) {
                if (saved_view_hooks.reset_interaction_state) saved_view_hooks.reset_interaction_state();
                set_tool_mode(ToolMode::PointEdit);
            }
            crop_box_on = view.crop_on;
            crop_plane_on = view.plane_on;
            crop_cyl_on = view.cylinder_on;
            crop_plane_flip = view.plane_flip;
            crop_box_center = view.crop_center;
            crop_box_size = view.crop_size;
            crop_box_euler = view.crop_euler;
            crop_plane_normal = view.plane_normal;
            crop_plane_offset = view.plane_dist;
            crop_cyl_center = view.cylinder_center;
            crop_cyl_axis = view.cylinder_axis;
            crop_cyl_radius = view.cylinder_radius;
            crop_cyl_height = view.cylinder_height;
        }
        section_state = view.section_tool;
    }

    if (view_restore.selection) {
        // Clearing comes before the search, so a view without a selection, or with a name that is
        // gone, leaves no primary selection.
        clear_primary_selection();
        ItemRef found;
        if (view.selection_kind == 1) {
            for (size_t i = 0; i < scene_clouds.size() && found.kind == ItemKind::none; ++i)
                if (scene_clouds[i].name == view.selection_name) found = {ItemKind::cloud, int32_t(i), -1, 0};
        } else if (view.selection_kind == 2 || view.selection_kind == 3) {
            // A part also needs its node to exist in the hierarchy. Part 5 of a model with four
            // nodes leaves found empty, and later models of the same name are not tried.
            for (size_t i = 0; i < scene_models.size(); ++i) {
                if (scene_models[i].name != view.selection_name) continue;
                if (view.selection_kind == 2) found = {ItemKind::model, int32_t(i), -1, 0};
                else if (view.selection_part >= 0 && size_t(view.selection_part) < scene_models[i].hierarchy.size())
                    found = {ItemKind::part, int32_t(i), view.selection_part, 0};
                break;  // the first model of that name only
            }
        }
        if (found.kind != ItemKind::none) {
            multi_selection.clear();
            found.stamp = item_stamp;
            selection = found;
            // Lights, cameras and sounds have selection indices of their own, which are dropped so
            // that the restored item is the only one selected.
            selected_light = selected_camera = selected_sound = -1;
            if (found.kind == ItemKind::cloud) {
                active_cloud_index = found.object;
                active_is_model = false;
            } else {
                active_model_index = found.object;
                active_is_model = true;
            }
        }
    }
}

// ---- The list --------------------------------------------------------------------

void add_saved_view() {
    SavedView view;
    capture_saved_view(view);
    // Counted before the view is appended, so the fourth view is "View 4". Names can repeat after
    // a deletion; the uid is what tells views apart.
    view.name = "View " + std::to_string(saved_views.size() + 1);
    view.uid = new_uid();
    saved_views.push_back(std::move(view));
    current_view_index = pending_view_thumbnail = int32_t(saved_views.size() - 1);
    scene_modified = true;
}

void step_saved_view(int delta) {
    const int n = int(saved_views.size());
    // Also keeps the remainder below from dividing by zero.
    if (n == 0) return;
    int target;
    // In C++ a remainder keeps the sign of the dividend, so n is added and the remainder taken
    // again. With n = 3, stepping -1 from 0 gives -1 % 3 = -1, then 3 - 1 = 2, the last view.
    if (current_view_index < 0) target = delta >= 1 ? 0 : n - 1;
    else target = (n + (current_view_index + delta) % n) % n;
    current_view_index = target;
    apply_saved_view(saved_views[size_t(target)]);
}

std::string saved_view_summary(const SavedView& v) {
    std::string s = "camera";
    size_t hidden = 0;
    // A hidden item counts as one and its hidden nodes are added on top, even when the model
    // itself is hidden.
    for (const ViewVisibility& e : v.visibility) hidden += (e.visible ? 0 : 1) + e.hidden_nodes.size();
    if (hidden > 0) s += ", " + std::to_string(hidden) + " hidden";
    // At most one kind of clipping is named, the first that matches. The Edit tool's shapes count
    // only with edit_mode set, and they come before the section tool.
    if (v.edit_mode && v.crop_on) s += ", crop box";
    else if (v.edit_mode && v.plane_on) s += ", section plane";
    else if (v.edit_mode && v.cylinder_on) s += ", cylinder crop";
    else if (v.section_tool.on) s += v.section_tool.mode == 1 ? ", section box" : ", section";
    if (v.selection_kind != 0) s += ", selection";
    return s;
}

void update_saved_view(int32_t index) {
    if (index < 0 || size_t(index) >= saved_views.size()) return;
    capture_saved_view(saved_views[size_t(index)]);  // name, uid and picture stay
    pending_view_thumbnail = current_view_index = index;
    scene_modified = true;
}

void delete_saved_view(int32_t index) {
    if (index < 0 || size_t(index) >= saved_views.size()) return;
    // The picture goes with its last owner: copies elsewhere keep theirs.
    saved_views.erase(saved_views.begin() + index);
    // Views behind the removed one move down by one, so an index of 3 becomes 2 when view 1 goes.
    // The pending picture follows the same rule.
    if (current_view_index == index) current_view_index = -1;
    else if (current_view_index > index) --current_view_index;
    if (pending_view_thumbnail == index) pending_view_thumbnail = -1;
    else if (pending_view_thumbnail > index) --pending_view_thumbnail;
    scene_modified = true;
}

void swap_saved_views(int32_t a, int32_t b) {
    const int32_t n = int32_t(saved_views.size());
    if (a < 0 || b < 0 || a >= n || b >= n || a == b) return;
    std::swap(saved_views[size_t(a)], saved_views[size_t(b)]);
    // The else matters: with two separate ifs, an index moved from a to b would be moved straight
    // back.
    if (current_view_index == a) current_view_index = b;
    else if (current_view_index == b) current_view_index = a;
    if (pending_view_thumbnail == a) pending_view_thumbnail = b;
    else if (pending_view_thumbnail == b) pending_view_thumbnail = a;
    scene_modified = true;
}

void clear_saved_views() {
    saved_views.clear();
    current_view_index = -1;
    pending_view_thumbnail = -1;
}

int saved_view_count() { return int(saved_views.size()); }

// ---- Pictures ----------------------------------------------------------------------

namespace {
// Set at shutdown once the pictures' context is about to go: later owners
// drop their blocks without asking the window library, which is ended then.
bool picture_context_gone = false;
}  // namespace

std::shared_ptr<ThumbnailBlock> new_view_picture() {
    return std::shared_ptr<ThumbnailBlock>(new ThumbnailBlock, [](ThumbnailBlock* b) {
        // The flag is tested before glfwGetCurrentContext, so the library is not called once the
        // flag is set. The block itself is deleted in every case.
        if (b->texture != 0 && !picture_context_gone && glfwGetCurrentContext()) delete_image_texture(b->texture);
        delete b;
    });
}

void upload_view_thumbnail(SavedView& view) {
    ThumbnailBlock* b = view.thumbnail.get();
    // RGBA needs four bytes a pixel, so 4 x 2 takes 32. With fewer, glTexImage2D would read past
    // the end of the pixels.
    if (!b || b->pixels.empty() || b->width < 1 || b->height < 1 ||
        b->pixels.size() < size_t(b->width) * b->height * 4 || !glfwGetCurrentContext())
        return;
    picture_context_gone = false;  // a context is current again
    const GlFunctionTable& gl = gl_functions;
    if (b->texture == 0) {
        GLuint id = 0;
        gl.glGenTextures(1, &id);
        b->texture = id;
    }
    gl.glBindTexture(GL_TEXTURE_2D, b->texture);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps, without which
    // the texture would be incomplete.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed; setting this here makes the upload independent of the alignment
    // left by earlier code.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(b->width), GLsizei(b->height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    b->pixels.data());
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// The pointer is borrowed from the view: it dangles once the last view holding the block is gone
// or has been given another.
ThumbnailBlock* saved_view_thumbnail(int32_t index) {
    if (index < 0 || size_t(index) >= saved_views.size()) return nullptr;
    SavedView& view = saved_views[size_t(index)];
    // The shell replaces the block's texture when it fills it; a picture
    // other copies still hold must not lose its texture under them.
    if (!view.thumbnail || view.thumbnail.use_count() > 1) view.thumbnail = new_view_picture();
    return view.thumbnail.get();
}

void release_view_pictures() {
    for (SavedView& v : saved_views)
        if (v.thumbnail && v.thumbnail->texture != 0) {
            delete_image_texture(v.thumbnail->texture);
            // The block may be shared with other views in the list or with copies elsewhere. Zero
            // tells them that the texture is already freed; the pixels stay.
            v.thumbnail->texture = 0;
        }
    picture_context_gone = true;
}
