/*
 * Stages a named panel with suitable demo content, lets the UI draw it for a number of frames,
 * then writes the window's back buffer as a PNG and asks the window to close.
 * take_ui_screenshot_if_requested drives this: once the scene has settled, each call moves
 * ui_shot_frame on through ui_shot_step, which says when to set up and when to capture. The set-up
 * first makes a selection and then runs the panel's rows, which may replace or clear it. Without a
 * picture path the same set-up runs once and the program carries on. The set-ups write straight
 * into the global scene and UI state, and reading or drawing the frame needs the current GL
 * context.
 */
#include "app/ui_shot.h"

#include <cmath>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/change_detection.h"
#include "analysis/deviation.h"
#include "app/batch_exports.h"
#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/ui/help_window.h"
#include "app/ui/primitives.h"
#include "app/ui/start_page.h"
#include "app/ui/text_helpers.h"
#include "app/window_events.h"
#include "collab/collab.h"
#include "edit/callouts.h"
#include "edit/edit.h"
#include "edit/explode.h"
#include "edit/joints.h"
#include "edit/spline_models.h"
#include "edit/spline_use.h"
#include "media/media.h"
#include "media/lighting.h"
#include "media/sky.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "platform/replace_file.h"
#include "present/present.h"
#include "render/backdrop.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/mesh_passes.h"
#include "render/splat_renderer.h"
#include "review/issues.h"
#include "review/records.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/ui/hierarchy_panel.h"
#include "vr/vr_fx.h"
#include "vr/vr_interaction.h"
#include "vr/vr_visuals.h"

// Counts the passes that qualified, not the frames drawn: it stands still while the scene is
// loading.
int32_t ui_shot_frame = 0;

namespace {

// Set only once splats were there to compare, so a set-up that came too early does not use up the
// one run.
bool dev_set_up_done = false;

// A node past the end of the flag list counts as having no geometry, so the list may be shorter
// than the hierarchy.
bool part_has_geometry(const SceneMesh& m, size_t node) {
    return node < m.nodeHasGeometry.size() && m.nodeHasGeometry[node] != 0;
}

// Needs at least one model, which the caller checks. If no part has geometry, the selection stays
// as it was.
void select_first_part_of_first_model() {
    const SceneMesh& m = scene_models[0];
    for (size_t n = 0; n < m.hierarchy.size(); ++n)
        if (part_has_geometry(m, n)) {
            select_only(ItemKind::part, 0, static_cast<int32_t>(n));
            return;
        }
}

void hide_tabs() { show_scene_tabs = false; }

// Adds a primitive and reports the model it made, -1 when none was added.
int32_t add_primitive_model(const std::string& kind) {
    // Success is read from the model count: with 3 models before and 4 after, the new one is index
    // 3.
    size_t before = scene_models.size();
    add_primitive(kind);
    return scene_models.size() > before ? static_cast<int32_t>(scene_models.size() - 1) : -1;
}

// The set-ups add their demo items only to a scene that lacks what the
// picture shows; a user's own scene is shown as it is.
bool scene_is_empty() { return scene_models.empty() && scene_clouds.empty(); }

void set_up_hierarchy() {
    // A scene holding only clouds counts as filled and gets no primitives.
    if (scene_is_empty()) for (const char* kind : {"box", "cylinder", "sphere"}) add_primitive(kind);
    // Three models are needed so that one stays outside the folder: of box, cylinder and sphere
    // the last two go in and the box stays at the top level. Existing folders are left alone.
    if (scene_models.size() >= 3 && scene_folders.empty()) {
        scene_folders.push_back(SceneFolder{"Props", -1});
        int32_t props = static_cast<int32_t>(scene_folders.size() - 1);
        scene_models[scene_models.size() - 1].folder = props;
        scene_models[scene_models.size() - 2].folder = props;
    }
    show_scene_tabs = true;
    clear_selection();
}

void set_up_clash() {
    // Two boxes are added only to a scene without models, and the index kept is the second one's.
    // A failure of either gives -1 and skips the move below.
    const int32_t second = scene_models.empty() && add_primitive_model("box") >= 0 ? add_primitive_model("box") : -1;
    if (second >= 0) {
        SceneMesh& m = scene_models[second];
        // Shifts the second box from where it was added. The nodes have to be updated afterwards,
        // as the position was written straight into the model.
        m.trsPos += glm::vec3(0.5f, 0.3f, 0.1f);
        update_model_nodes(m);
    }
    // The added boxes have to be in the cached bounds before the clash tool starts.
    update_scene_bounds_cache();
    set_tool_mode(ToolMode::Clash);
    run_clash_check(false);
    clear_selection();
}

void set_up_light() {
    media_panel_open = true;
    media_panel_tab = kMediaTabLighting;
    clear_selection();
    hide_tabs();
    apply_lighting_preset(2);
    const BoundsBox& b = scene_bounds_cache;
    // Bounds with nothing in them have min above max and give no place for a lamp. Otherwise it
    // goes 30 % along x, halfway along y and at the lowest z: with x from -10 to 10 that is x =
    // -4.
    if (spotlights.empty() && b.min.x <= b.max.x) {
        add_spotlight(glm::vec3(b.min.x + 0.3f * (b.max.x - b.min.x), 0.5f * (b.min.y + b.max.y), b.min.z));
    }
}

void set_up_audio() {
    media_panel_open = true;
    media_panel_tab = kMediaTabAudio;
    clear_selection();
    hide_tabs();
    if (scene_sounds.empty()) {
        SceneSound sound;
        sound.uid = new_uid();
        sound.name = "Siren (approach)";
        // The camera's target puts the sound in the middle of the view.
        sound.pos = main_camera.target;
        scene_sounds.push_back(sound);
    }
    // The list cannot be empty here. In a scene with sounds of its own the last one is selected.
    select_sound(static_cast<int32_t>(scene_sounds.size() - 1));
}

// A hinge on the selected part at 35 degrees, unless the part has a joint.
void set_up_joint() {
    // The reference is checked first, because the selected model or node may no longer exist and
    // its numbers are used in the joint lookup. The selection comes from set_up_ui_shot, which
    // runs before the panel rows.
    if (item_ref_is_valid(selection) && selection.kind == ItemKind::part &&
        find_joint_of_node(selection.object, selection.node) < 0) {
        const int32_t j = create_joint(selection.object, selection.node, 0);
        // The joint may not have been created, so the index is checked at both ends before use.
        if (j >= 0 && size_t(j) < joints.size()) set_joint_value(joints[size_t(j)], 35.0f, true);
    }
    hide_tabs();
}

// The "Handrail run": a smooth spline with a pipe of radius 0.3, unless
// the scene has splines of its own.
void set_up_spline() {
    if (splines.empty()) {
        SceneSpline s;
        s.uid = int32_t(new_uid());
        s.name = "Handrail run";
        s.type = 0;
        s.pts = {{-6.0f, -3.0f, 0.0f}, {-2.0f, 2.0f, 0.0f}, {4.0f, -1.0f, 0.0f}, {9.0f, 3.0f, 0.0f}};
        SplineUse pipe = new_spline_use(2);
        pipe.radius = 0.3f;
        s.uses.push_back(pipe);
        splines.push_back(std::move(s));
        // Built only after the move into the list, so that the geometry belongs to the stored
        // spline and its pipe; s is moved from and must not be used any more.
        build_spline_geometry(splines.back(), splines.back().uses.back());
        update_scene_bounds_cache();
    }
    clear_selection();
}

// An issue in progress with a comment, unless the scene has issues.
void set_up_review() {
    if (review_issues.empty()) {
        // Without a model the issue sits at the origin, otherwise at the middle of the first
        // model's world bounds.
        glm::vec3 centre(0.0f);
        if (!scene_models.empty()) {
            glm::vec3 lo, hi;
            model_world_bounds(scene_models[0], lo, hi);
            centre = 0.5f * (lo + hi);
        }
        const int32_t i = create_issue(centre, MeasAnchor{});
        // Taken after create_issue, since growing the list could move its elements, and no longer
        // used once the comment is posted.
        ReviewIssue& issue = review_issues[size_t(i)];
        issue.title = "Clearance looks tight here";
        issue.status = 1;
        issue.priority = 2;
        post_issue_comment(i, "Flagging for a second look before sign-off.", 0);
    }
    show_scene_tabs = true;
    scene_tab = 2;
    clear_selection();
    // Withdraws the reveal that set_up_ui_shot may have asked for, as nothing is selected any
    // more.
    reveal_selection = false;
}

void set_up_texture() {
    if (scene_models.empty()) return;
    media_panel_open = true;
    media_panel_tab = kMediaTabTextures;
    SceneMesh& m = scene_models[0];
    m.modelTexture.ref = "media:textures/brick_red.jpg";
    m.modelTexture.tile = 1.0f;
    update_model_nodes(m);
    // Selects the model as a whole (node -1) in place of the part chosen before.
    select_only(ItemKind::model, 0, -1);
}

// An explode of model 0 fully out with its first five moved parts numbered,
// the labels and parts list on and the first label highlighted.
void set_up_dock() {
    // The uid of the callout to highlight; 0 means that none was found or made.
    int32_t first = 0;
    // A scene with numbered callouts of its own shows those.
    for (const Callout& c : callouts)
        if (first == 0 && c.number >= 1) first = c.uid;
    if (first != 0) show_labels_and_parts_list = true;
    if (first == 0 && !scene_models.empty()) {
        ExplodeState e;
        e.uid = int32_t(new_uid());
        e.name = "Explode 1";
        e.model = scene_models[0].name;
        e.spread = 1.5f;
        // The offsets have to exist before the amount is applied, and the callouts below are
        // placed on the nodes listed in them.
        compute_explode_offsets(e);
        apply_explode_amount(e, 1.0f);
        int32_t i = 0;
        for (const auto& entry : e.offsets) {
            // i is raised before the test, so the numbers run from 1 to 5 and a sixth entry ends
            // the loop. A model with fewer moved parts gets fewer callouts.
            if (++i > 5) break;
            Callout c;
            c.uid = int32_t(new_uid());
            c.model = e.model;
            c.node = entry.first;
            c.number = i;
            // Fans the labels out so that they do not cover each other: the cosine swings x
            // between left and right while y moves 15 further each time. Number 1 gets about (16,
            // -55), number 2 about (-51, -70) and number 5 about (59, -115).
            c.offset = glm::vec2(60.0f * std::cos(1.3f * float(i)), -40.0f - 15.0f * float(i));
            callouts.push_back(c);
            if (first == 0) first = c.uid;
        }
        explodes.push_back(e);
        show_labels_and_parts_list = true;
    }
    hide_tabs();
    clear_selection();
    if (first != 0) {
        highlighted_callout = first;
        // The cleared selection counts as seen, so the highlight stays.
        callout_selection_seen = CalloutSelectionSeen{false, selection, item_stamp};
    }
}

void set_up_names() {
    if (!scene_models.empty()) {
        const SceneMesh& m = scene_models[0];
        // With 5 nodes this is index 2. An empty hierarchy gives 0, which the next test turns
        // away. The hover takes the node's instance, not its place in the hierarchy.
        size_t middle = m.hierarchy.size() / 2;
        if (middle < m.hierarchy.size()) {
            hovered_model = 0;
            hovered_node = m.hierarchy[middle].instance;
        }
    }
    hide_tabs();
}

// The splats compared with the CAD design: the scene's own models, or, when
// it has none, a "Reference box" over the splats' bounds shrunk to 0.9.
void set_up_dev() {
    // Returning before the flag is set lets a later call do the work once splats are there.
    if (dev_set_up_done || main_splat_renderer.splat_count == 0) return;
    dev_set_up_done = true;
    if (scene_models.empty()) {
        // Starts inverted, so the first splat sets both corners.
        BoundsBox b;
        for (const SplatRecord& r : main_splat_renderer.store.splats) {
            b.min = glm::min(b.min, r.position);
            b.max = glm::max(b.max, r.position);
        }
        const PrimitiveShape* box = find_primitive_shape("box");
        SceneMesh entry;
        // For splats spanning 10 units the box is 9 wide and, once centred, each face lies 0.5
        // inside the bounds, so the comparison has differences to show.
        if (box && create_mesh_layer("box", 0.9f * (b.max - b.min), box->segments, "Reference box", entry)) {
            entry.baseXf = glm::translate(glm::mat4(1.0f), 0.5f * (b.min + b.max));
            scene_models.push_back(std::move(entry));
            // Works on the stored model, since entry has been moved from.
            update_model_nodes(scene_models.back());
            update_scene_bounds_cache();
            scene_modified = true;
        }
    }
    // The reference has to be chosen before the check runs, as the check takes it from these
    // globals.
    compare_reference_kind = 1;
    deviation_model_index = -1;
    set_tool_mode(ToolMode::Compare);
    run_deviation_check();
    clear_selection();
}

// The table of panel set-ups. Several rows can match one name; each that
// matches runs, in this order.
void set_up_panel(const std::string& p) {
    if (p == "trn") {
        explode_window_open = true;
        explode_window_tab = 0;
    }
    // This name has a second row further down that adds the demo spline.
    if (p == "spl") spline_panel_open = true;
    // Opens the same tool as "clash", but adds no boxes and runs no check.
    if (p == "adv") set_tool_mode(ToolMode::Clash);
    if (p == "edit") {
        set_tool_mode(ToolMode::PointEdit);
        clear_selection();
    }
    if (p == "calib") {
        set_tool_mode(ToolMode::Calibrate);
        clear_selection();
    }
    if (p == "input") show_input_devices = true;
    if (p == "sel" && !scene_models.empty()) select_only(ItemKind::model, 0, -1);
    if (p == "meas" || p == "meascyl") {
        measure_mode = true;
        measure_type = p == "meas" ? 0 : 5;
        clear_selection();
    }
    // Shows the tab as it is; "review" opens the same one but first makes sure that there is an
    // issue to see.
    if (p == "issues") {
        show_scene_tabs = true;
        scene_tab = 2;
        reveal_selection = false;
    }
    // One model made from a primitive is enough. Imported models alone do not count, so the
    // cylinder is added beside them.
    if (p == "prim" && std::none_of(scene_models.begin(), scene_models.end(),
                                    [](const SceneMesh& m) { return !m.primitive.empty(); }))
        add_primitive("cylinder");
    if (p == "hier") set_up_hierarchy();
    if (p == "start") {
        show_start_page = true;
        clear_selection();
        hide_tabs();
    }
    if (p == "light") set_up_light();
    if (p == "weather") {
        media_panel_open = true;
        media_panel_tab = kMediaTabLighting;
        clear_selection();
        hide_tabs();
        apply_lighting_preset(0);
        // Applied after the lighting preset, so where both set the same value the weather has the
        // last word.
        weather_preset(1);
    }
    if (p == "audio") set_up_audio();
    if (p == "drop") {
        show_start_page = true;
        clear_selection();
        hide_tabs();
        // The time passed lies one second back, so the drag does not look as if it began in this
        // very frame.
        drag_enter({"boiler_house.e57", "Factory_Exterior.glb"}, glfwGetTime() - 1.0);
    }
    if (p == "help") {
        show_help = true;
        help_tab = 0;
        clear_selection();
        hide_tabs();
    }
    if (p == "names") set_up_names();
    if (p == "joint") set_up_joint();
    if (p == "proc") {
        explode_window_open = true;
        explode_window_tab = 2;
    }
    if (p == "dock") set_up_dock();
    if (p == "clash") set_up_clash();
    if (p == "digi") set_tool_mode(ToolMode::Digitize);
    if (p == "export") set_tool_mode(ToolMode::Export);
    if (p == "vid") {
        set_tool_mode(ToolMode::Video);
        clear_selection();
    }
    if (p == "sec") {
        // The plane is turned before the section is switched on, so no frame is cut along the old
        // one.
        set_section_plane_normal(glm::vec3(0.0f, 1.0f, 0.0f));
        section_panel_open = true;
        section_state.on = true;
        clear_selection();
    }
    if (p == "spl") set_up_spline();
    if (p == "sky") {
        media_panel_open = true;
        media_panel_tab = kMediaTabSky;
        set_sky_name("proc:blue");
        clear_selection();
    }
    if (p == "tex") set_up_texture();
    if (p == "views" || p == "websh") {
        show_scene_tabs = true;
        scene_tab = 1;
        clear_selection();
        reveal_selection = false;
    }
    // One view beside the document's own.
    if (p == "views") add_saved_view();
    if (p == "collab") {
        session_panel_open = true;
        hide_tabs();
        clear_selection();
    }
    if (p == "poss") {
        possess.panel_open = true;
        hide_tabs();
        clear_selection();
    }
    if (p == "review") set_up_review();
    if (p == "dev") set_up_dev();
}

// A controller at the place, its pointer along forward, turned about it.
VrHandInput preview_controller(const glm::vec3& at, const glm::vec3& forward) {
    // Builds a pose that points along its own -z axis. A forward of (0, 0, -1) gives back (0, 0,
    // 1), right (1, 0, 0) and up (0, 1, 0), so no turn at all. The forward must be neither zero
    // nor vertical: a cross product or length would then be zero and the axes not numbers.
    VrHandInput hand;
    hand.aim_valid = true;
    const glm::vec3 back = -glm::normalize(forward);
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), back));
    hand.aim = glm::mat4(glm::vec4(right, 0.0f), glm::vec4(glm::cross(back, right), 0.0f), glm::vec4(back, 0.0f),
                         glm::vec4(at, 1.0f));
    hand.grip = hand.aim;
    return hand;
}

// The "vrfx" preview: the headset's effects drawn from a fixed pair of hand
// poses, with a beam, a ribbon, a box and a label beside them, seen from a
// standing eye, over a dark background in place of the scene and the UI.
void draw_vr_preview(int width, int height) {
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glViewport(0, 0, width, height);
    gl_functions.glClearColor(0.035f, 0.04f, 0.05f, 1.0f);
    gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Leaves before the division by the height further down.
    if (width < 1 || height < 1) return;

    const glm::vec3 eye(0.0f, 1.6f, 0.25f);
    VrHands hands;
    hands.input[0] = preview_controller(glm::vec3(-0.25f, 1.15f, -0.35f), glm::vec3(0.1f, -0.1f, -1.0f));
    hands.input[1] = preview_controller(glm::vec3(0.25f, 1.2f, -0.3f), glm::vec3(-0.05f, -0.15f, -1.0f));
    // A fixed time in place of the clock keeps animated effects the same in every picture.
    const float t = 1.5f;
    const ImFont* font = vr_label_font();
    VrFxList faint, strong;
    // The hands may add to either list, while the beam, ribbon, box and label go into the strong
    // one only.
    draw_vr_hands_for(hands, faint, strong, eye, t, font);
    const glm::vec4 cyan(0.3f, 0.85f, 1.0f, 1.0f), amber(1.0f, 0.7f, 0.25f, 1.0f);
    vr_fx_add_beam(strong, glm::vec3(-0.6f, 0.9f, -1.4f), glm::vec3(0.7f, 1.3f, -1.6f), 0.012f, cyan);
    vr_fx_add_ribbon(strong, {{-0.5f, 1.0f, -0.9f}, {-0.2f, 1.1f, -1.0f}, {0.1f, 1.05f, -1.1f}, {0.4f, 1.2f, -1.0f}},
                     0.02f, amber, 0.2f, 1.0f);
    vr_fx_add_box(strong, kFxHalo, glm::vec3(0.1f, 1.15f, -1.0f), glm::vec3(0.0f, 0.3f, 1.0f), 0.12f, cyan, 0.5f);
    VrLabelContext label{font, eye, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f), &strong};
    draw_vr_label(label, glm::vec3(0.1f, 1.3f, -1.0f), "2.340 m", 1.0f);

    // Aims at the box's centre, with the label just above it.
    const glm::mat4 view = glm::lookAt(eye, glm::vec3(0.1f, 1.15f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(glm::radians(70.0f), float(width) / float(height), 0.05f, 100.0f);
    const uint32_t font_texture =
        ImGui::GetCurrentContext() ? uint32_t(reinterpret_cast<uintptr_t>(ImGui::GetIO().Fonts->TexID)) : 0u;
    // Both lists need the eye before they are drawn. The faint one is drawn first, so the strong
    // effects lie over it.
    faint.eye = strong.eye = eye;
    draw_vr_effects(faint, projection * view, t, font_texture, 0.25f);
    draw_vr_effects(strong, projection * view, t, font_texture, 0.8f);
}

}  // namespace

// While this is false the frame count rests, so the passes before the picture start only when the
// scene has settled and the window has a width. An emptied path ends the sequence.
bool ui_shot_pass_qualifies(const std::string& path, bool settled, int width) {
    return !path.empty() && settled && width > 0;
}

// The frames run from 0: the panel is set up at 2, leaving the passes after it for the UI to lay
// itself out, and the picture is taken at 24, the 25th pass.
UiShotStep ui_shot_step(int32_t frame, const std::string& panel, bool hold_start) {
    UiShotStep step;
    step.set_up = frame == 2;
    step.vr_preview = frame == 24 && panel == "vrfx";
    // Going back to 23 makes the next frame 24 again, so this pass repeats without a capture until
    // the hold ends. Other panels ignore the hold.
    if (frame == 24 && panel == "start" && hold_start) frame = 23;
    step.next_frame = frame + 1;
    step.capture = step.next_frame == 25;
    return step;
}

// Empty names are skipped and spaces are kept: "a,,b," gives "a" and "b", while "a, b" gives "a"
// and " b".
std::vector<std::string> split_part_names(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // Equality is allowed for a list ending in a comma: the last round then finds an empty name,
    // adds nothing and steps past the end.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Looks for each name exactly as written and takes the first part with geometry that bears it, in
// model order. Nothing is logged here; the messages go back to the caller.
std::vector<std::string> select_parts_by_name(const std::string& list) {
    std::vector<std::string> lines;
    bool first = true;
    for (const std::string& name : split_part_names(list)) {
        bool found = false;
        for (size_t m = 0; m < scene_models.size() && !found; ++m) {
            const SceneMesh& model = scene_models[m];
            for (size_t n = 0; n < model.hierarchy.size(); ++n) {
                if (!part_has_geometry(model, n) || model.hierarchy[n].name != name) continue;
                // The first part found replaces the old selection and the later ones join it. If
                // no name matches, the old selection stays.
                if (first) select_only(ItemKind::part, static_cast<int32_t>(m), static_cast<int32_t>(n));
                else toggle_item_selection(ItemKind::part, static_cast<int32_t>(m), static_cast<int32_t>(n));
                first = false;
                found = true;
                break;
            }
        }
        if (!found) lines.push_back("[select-parts] not found: \"" + name + "\"");
    }
    reveal_selection = true;
    // Listed even when every name was found, so the log always shows which names can be used.
    std::string available = "[select-parts] available:";
    for (const SceneMesh& model : scene_models)
        for (size_t n = 0; n < model.hierarchy.size(); ++n)
            if (part_has_geometry(model, n)) available += " \"" + model.hierarchy[n].name + "\"";
    lines.push_back(available);
    return lines;
}

void set_up_ui_shot(const std::string& panel, const std::string& select_parts) {
    // Set before the panel rows run, as several of them hide the tabs again.
    show_scene_tabs = true;
    if (!scene_models.empty()) {
        if (select_parts.empty()) {
            select_first_part_of_first_model();
            reveal_selection = true;
        } else {
            for (const std::string& line : select_parts_by_name(select_parts)) log_line(line);
        }
    }
    // Comes last because the rows build on the selection made above or clear it; the joint set-up,
    // for one, needs the selected part.
    set_up_panel(panel);
}

// GL delivers the bottom row first and a PNG starts at the top. Of 180 rows, output row 0 comes
// from input row 179. The input has to hold width x height x 4 bytes, which is not checked here.
std::vector<uint8_t> flip_rows(const std::vector<uint8_t>& rgba, int width, int height) {
    const size_t stride = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> out(rgba.size());
    for (int i = 0; i < height; ++i)
        std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - i) * stride), stride,
                    out.begin() + static_cast<std::ptrdiff_t>(i * stride));
    return out;
}

std::vector<uint8_t> read_back_buffer(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // The 3D frame may leave an offscreen target bound; the picture is the
    // window's own back buffer, which now holds the whole frame.
    gl_functions.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_functions.glReadBuffer(GL_BACK);
    // Rows are packed without gaps, whatever alignment was set before: with 8, a 5 pixel row of 20
    // bytes would be padded to 24 and the picture would outgrow the buffer. The setting stays in
    // force afterwards.
    gl_functions.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_functions.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

bool write_rgba_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    // The encoder reads exactly this many bytes and cannot see the vector's size itself.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    // Encoded in memory and written through the one atomic writer: a failed
    // shot never leaves half a picture, and no link at the name is followed.
    std::vector<uint8_t> png;
    // The encoder hands over its output through the callback, which gathers it in png.
    if (!stbi_write_png_to_func(append_to_byte_vector, &png, width, height, 4, rgba.data(), width * 4)) return false;
    ReplacingFile out;
    std::string error;
    // Each step runs only if the one before it worked, and the file at path is replaced by the
    // commit alone.
    if (open_replacing_file(out, path, error) && write_replacing_file(out, png.data(), png.size()) &&
        commit_replacing_file(out, error))
        return true;
    log_line("[ui] " + error);
    return false;
}

// Reports success or failure in the log either way; the caller decides what a failure means for
// the run.
bool capture_ui_shot(const std::string& path, int width, int height) {
    bool ok = write_rgba_png(path, flip_rows(read_back_buffer(width, height), width, height), width, height);
    log_line(std::string(ok ? "[ui] wrote " : "[ui] FAILED ") + path);
    return ok;
}

void set_up_ui_panel_without_shot() {
    static bool done = false;
    // The flag is set only after all conditions hold, so this is tried again each frame until the
    // scene settles and then runs once. With a picture path given, the screenshot pass does the
    // set-up instead.
    if (done || !launch.ui_shot_path.empty() || launch.ui_panel_name.empty() || !scene_settled()) return;
    done = true;
    set_up_ui_shot(launch.ui_panel_name, launch.select_parts);
}

void take_ui_screenshot_if_requested(int width, int height) {
    if (!ui_shot_pass_qualifies(launch.ui_shot_path, scene_settled(), width)) return;
    const std::string& panel = launch.ui_panel_name;
    // Only a scene without models and splats can hold the picture back, and only until the
    // backdrop has settled; ui_shot_step applies this to the start page alone.
    bool hold = scene_models.empty() && main_splat_renderer.splat_count == 0 && !backdrop_settled();
    UiShotStep step = ui_shot_step(ui_shot_frame, panel, hold);
    if (step.set_up) set_up_ui_shot(panel, launch.select_parts);
    if (step.vr_preview) draw_vr_preview(width, height);
    // Stored before the early return, since the passes without a capture are the ones that move
    // the count on.
    ui_shot_frame = step.next_frame;
    if (!step.capture) return;
    // The capturing pass drew the scene and the UI again: the preview is
    // drawn over them once more, so the picture holds the effects alone.
    if (panel == "vrfx") draw_vr_preview(width, height);
    // A failed write ends the run as a failed batch output would.
    if (!capture_ui_shot(launch.ui_shot_path, width, height)) note_batch_failure();
    // Without a path no later pass qualifies, so one request gives one picture. The close below
    // only sets a flag, so further frames may still be drawn.
    launch.ui_shot_path.clear();
    glfwSetWindowShouldClose(main_window, GLFW_TRUE);
}
