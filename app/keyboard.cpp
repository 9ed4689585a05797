#include "app/keyboard.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "analysis/analysis.h"
#include "app/interaction_reset.h"
#include "app/main_loop.h"
#include "app/mouse_input.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/help_window.h"
#include "app/ui/performance_panel.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/window_events.h"
#include "document/document.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "media/media.h"
#include "platform/settings.h"
#include "present/present.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "review/review.h"
#include "scene/folders.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/undo.h"
#include "survey/survey.h"

namespace {

// Escape pressed while a menu was open: the next UI frame closes it.
bool close_menus_requested = false;

bool is_any(int key, std::initializer_list<int> keys) {
    for (int k : keys)
        if (key == k) return true;
    return false;
}

bool is_fly_key(int key) {
    return is_any(key, {GLFW_KEY_W, GLFW_KEY_A, GLFW_KEY_S, GLFW_KEY_D, GLFW_KEY_Q, GLFW_KEY_E});
}

bool right_button_held(GLFWwindow* window) {
    return window && glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS;
}

// Spline rows: true when one of them took the key.
bool spline_keys(int key) {
    if (!spline_panel_open || selected_spline < 0 || selected_spline >= int(splines.size())) return false;
    SceneSpline& s = splines[size_t(selected_spline)];
    const bool circle = s.type == 2;
    if (spline_drawing) {
        if (is_any(key, {GLFW_KEY_ESCAPE, GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER})) {
            finish_spline_drawing();
            return true;
        }
        if (key == GLFW_KEY_C && !circle) {
            push_undo_splines();
            s.closed = true;
            finish_spline_drawing();
            return true;
        }
        if (key == GLFW_KEY_BACKSPACE && !s.pts.empty()) {
            push_undo_splines();
            s.pts.pop_back();
            s.pathHash = 0;
            return true;
        }
    }
    if (selected_spline_point >= 0) {
        if (key == GLFW_KEY_ESCAPE) {
            selected_spline_point = -1;
            return true;
        }
        if (is_any(key, {GLFW_KEY_BACKSPACE, GLFW_KEY_DELETE}) && !circle && s.pts.size() >= 3) {
            // An index left over from an older spline is dropped, not used.
            if (selected_spline_point < int(s.pts.size())) {
                push_undo_splines();
                s.pts.erase(s.pts.begin() + selected_spline_point);
                s.pathHash = 0;
                scene_modified = true;
            }
            selected_spline_point = -1;
            return true;
        }
    }
    return false;
}

// The tool and mode rows from walk down to presentation mode: true when the
// key was taken (or swallowed by the mode).
bool mode_keys(GLFWwindow* window, int key, bool ctrl) {
    const bool esc = key == GLFW_KEY_ESCAPE;
    if (walk.running && key == GLFW_KEY_SPACE) {
        walk.jump_requested = true;
        return true;
    }
    if (walk.running || possess.active) {
        if (esc) {
            if (walk.running) end_walk();
            if (possess.active) {
                stop_possess();
                reset_possess_drive_state();
            }
        }
        return true;
    }
    if (esc && walk.armed) {
        walk.armed = false;
        return true;
    }
    if (key == GLFW_KEY_V && !ctrl) {
        bool was = walk.armed;  // the reset disarms it; the toggle is of the state before
        reset_interaction_state();
        walk.armed = !was;
        return true;
    }
    if (key == GLFW_KEY_G && !ctrl && !drag_in_progress) {
        bool was = possess.panel_open;
        reset_interaction_state();
        possess.panel_open = !was;
        return true;
    }
    if (is_fly_key(key) && (main_camera.orbiting || main_camera.fly_looking) && right_button_held(window)) {
        if (!main_camera.fly_looking) {
            navigation_key(window, key, true);  // the orbit turns into fly-look
            viewport_requests.orbit_pivot.requested = false;
        }
        return true;
    }
    if (calibrate_mode != 0) {
        if (esc) {
            leave_calibrate_tool();
            return true;
        }
        if (key == GLFW_KEY_DELETE && (calibrate_mode == 1 || calibrate_mode == 3)) {
            calibrate_delete_last();
            return true;
        }
    }
    if (measure_mode) {
        if (esc) {
            leave_measure_mode();
            end_camera_drag(main_camera);
            return true;
        }
        if (is_any(key, {GLFW_KEY_BACKSPACE, GLFW_KEY_DELETE})) {
            remove_last_measure_point();
            return true;
        }
    }
    if (digitize_mode) {
        if (esc) {
            leave_digitize_mode();
            end_camera_drag(main_camera);
            return true;
        }
        if (is_any(key, {GLFW_KEY_BACKSPACE, GLFW_KEY_DELETE})) {
            remove_last_digitized_point();
            return true;
        }
    }
    if (video_job.active || video_job.preview_playing) {
        if (esc) finish_video_job(true);
        return true;  // every other key waits for the video
    }
    if (procedure_player.playing) {
        if (esc || key == GLFW_KEY_F5) {
            stop_procedure();
            if (presentation.on) exit_presentation_mode();
            return true;
        }
        if (is_any(key, {GLFW_KEY_SPACE, GLFW_KEY_ENTER, GLFW_KEY_RIGHT, GLFW_KEY_PAGE_DOWN})) {
            procedure_next_step();
            return true;
        }
        if (is_any(key, {GLFW_KEY_BACKSPACE, GLFW_KEY_LEFT, GLFW_KEY_PAGE_UP})) {
            procedure_prev_step();
            return true;
        }
        if (presentation.on) return true;
    }
    if (presentation.on) {
        if (esc || key == GLFW_KEY_F5) exit_presentation_mode();
        else if (is_any(key, {GLFW_KEY_SPACE, GLFW_KEY_RIGHT, GLFW_KEY_DOWN, GLFW_KEY_PAGE_DOWN}))
            step_presentation_view(+1);
        else if (is_any(key, {GLFW_KEY_BACKSPACE, GLFW_KEY_LEFT, GLFW_KEY_UP, GLFW_KEY_PAGE_UP}))
            step_presentation_view(-1);
        else if (key == GLFW_KEY_HOME) go_to_view(0);
        else if (key == GLFW_KEY_END) go_to_view(saved_view_count() - 1);
        else if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) go_to_view(key - GLFW_KEY_1);
        return true;
    }
    return false;
}

// H: the primary part's hidden flag, inverted, goes to every selected part.
void toggle_selected_parts_hidden() {
    const SceneMesh& primary = scene_models[size_t(selection.object)];
    bool hide = !(size_t(selection.node) < primary.nodeHidden.size() && primary.nodeHidden[size_t(selection.node)]);
    for (const ItemRef& item : selected_items()) {
        if (item.kind != ItemKind::part) continue;
        SceneMesh& m = scene_models[size_t(item.object)];
        if (size_t(item.node) < m.nodeHidden.size()) m.nodeHidden[size_t(item.node)] = hide ? 1 : 0;
    }
    for (SceneMesh& m : scene_models) update_model_nodes(m);
    scene_modified = true;
}

void open_with_dialog(bool add) {
    std::string path = open_any_dialog();
    if (path.empty()) return;
    if (add) open_file(path, false);
    else if (scene_has_unsaved_changes()) pending_open_path = path;  // the replace prompt asks
    else open_file(path, true);
}

void save_with_dialog(bool save_as) {
    std::string path = !save_as && !scene_path.empty() ? scene_path : save_scene_dialog();
    if (!path.empty()) save_scene_file(path, false);
}

void command_keys(GLFWwindow* window, int key, bool ctrl, bool shift) {
    const bool esc = key == GLFW_KEY_ESCAPE;
    if (key == GLFW_KEY_F5) return enter_presentation_mode();
    if (esc && pin_mode) {
        pin_mode = false;
        return;
    }
    if (key == GLFW_KEY_I && !ctrl) {
        bool was = pin_mode;
        reset_interaction_state();
        pin_mode = !was;
        if (pin_mode) {
            show_scene_tabs = true;
            scene_tab = 2;
        }
        return;
    }
    if (key == GLFW_KEY_I && ctrl) {
        show_inspector = !show_inspector;
        save_setting("inspector", show_inspector);
        return;
    }
    if (key == GLFW_KEY_Z && ctrl) return shift ? redo() : undo();
    if (key == GLFW_KEY_Y && ctrl) return redo();
    if (key == GLFW_KEY_F1) {
        // F1 toggles the window, except that over another tab it brings
        // Controls to the front instead of closing.
        if (!(show_help && help_front_tab != 0)) show_help = !show_help;
        help_tab = 0;
        return;
    }
    if (key == GLFW_KEY_S && ctrl) {
        pending_shell_action = [shift] { save_with_dialog(shift); };
        return;
    }

    const bool valid = item_ref_is_valid(selection);
    const bool modal = !no_modal_tool_active();
    const bool part = valid && selection.kind == ItemKind::part;
    if (key == GLFW_KEY_D && ctrl && valid && !modal) {
        duplicate_requested = true;
        return;
    }
    if (key == GLFW_KEY_G && ctrl && valid &&
        (selection.kind == ItemKind::cloud || selection.kind == ItemKind::model)) {
        show_scene_tabs = true;
        post_new_folder_for_selection();
        return;
    }
    if (key == GLFW_KEY_F2 && part) {
        show_scene_tabs = true;
        reveal_selection = true;
        begin_node_rename(selection.object, selection.node);
        return;
    }
    if (key == GLFW_KEY_G && ctrl && part) {
        show_scene_tabs = true;
        reveal_selection = true;
        post_group_selection(selection.object, selection.node);
        return;
    }
    if (!ctrl && valid && !modal) {
        switch (key) {
            case GLFW_KEY_W: gizmo_operation = 0; return;
            case GLFW_KEY_E: gizmo_operation = 1; return;
            case GLFW_KEY_R: gizmo_operation = 2; return;
            case GLFW_KEY_T: gizmo_operation = 3; return;
            case GLFW_KEY_F: return frame_camera_on_selection();
            case GLFW_KEY_M: return bring_selection_to_view();
            case GLFW_KEY_H:
                if (part) return toggle_selected_parts_hidden();
                break;
            case GLFW_KEY_ESCAPE:
                if (pivot_pick_pending) pivot_pick_pending = false;
                else if (pivot_edit_mode) pivot_edit_mode = false;
                else if (joint_picking()) cancel_joint_picking();
                else if (viewport_requests.box.armed) viewport_requests.box.armed = false;
                else {
                    clear_selection();
                    selected_light = selected_camera = selected_sound = -1;
                }
                return;
            default: break;
        }
    }
    if (esc) {
        if (point_edit_mode) leave_point_edit_mode();
        else if (scene_has_unsaved_changes()) quit_requested = true;  // the quit confirmation asks
        else if (window) glfwSetWindowShouldClose(window, GLFW_TRUE);
        return;
    }
    if (is_any(key, {GLFW_KEY_HOME, GLFW_KEY_PAGE_DOWN, GLFW_KEY_PAGE_UP})) {
        navigation_key(window, key, true);  // reset the camera / step the saved views
        return;
    }
    if (key == GLFW_KEY_O) {
        pending_shell_action = [shift] { open_with_dialog(shift); };
        return;
    }
    if (key == GLFW_KEY_P) {
        point_cloud_mode = !point_cloud_mode;
        main_splat_renderer.point_mode = point_cloud_mode;
    }
}

}  // namespace

void on_key(GLFWwindow* window, int key, int, int action, int mods) {
    last_input_time = glfwGetTime();
    if (action != GLFW_PRESS) return;  // releases and auto-repeats do nothing
    if (!pending_open_path.empty()) {
        if (key == GLFW_KEY_ESCAPE) pending_open_path.clear();  // the open is abandoned
        return;
    }
    if (quit_requested) {
        if (key == GLFW_KEY_ESCAPE) quit_requested = false;
        return;
    }
    if (ui_wants_keyboard) return;  // a text field or a modal window edits or ignores it
    if (ui_popup_open) {
        if (key == GLFW_KEY_ESCAPE) close_menus_requested = true;
        return;
    }
    const bool ctrl = (mods & GLFW_MOD_CONTROL) != 0, shift = (mods & GLFW_MOD_SHIFT) != 0;
    if (spline_keys(key)) return;
    if (mode_keys(window, key, ctrl)) return;
    command_keys(window, key, ctrl, shift);
}

void close_menus_for_keys() {
    if (!close_menus_requested) return;
    close_menus_requested = false;
    // Modal windows (the prompts) close through their own answers only.
    if (ImGui::GetCurrentContext()) ImGui::ClosePopupsExceptModals();
}
