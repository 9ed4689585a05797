/*
 * Places the wrist menu, finds the button under the right hand, runs its action and draws the
 * result. Placement comes first in a frame, since hovering and drawing both rely on the pose and
 * open fraction it leaves in vr_state. Hover turns a laser hit or a fingertip into menu-plane
 * coordinates, looks up the item there and hands a chosen index to run_vr_menu_item. The index
 * into the item table ties everything together: hit test, action, lit state and label all use it.
 */
#include "vr/vr_menu.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "analysis/section.h"
#include "edit/explode.h"
#include "media/procedure_player.h"
#include "platform/status_message.h"
#include "present/present.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"
#include "vr/vr.h"
#include "vr/vr_fx.h"
#include "vr/vr_hands.h"
#include "vr/vr_ride.h"

// The order is fixed by the case numbers in item_on and run_vr_menu_item, so new items go at the
// end. The inner ring is spaced by 72 degrees and the outer by 40, except for Agenda, which sits
// at 30 between Measure and Possess. There the hit circles overlap, and Agenda wins as the later
// item.
const VrMenuItem vr_menu_items[kVrMenuItemCount] = {
    {"Undo", 0, 162.0f},      {"Redo", 0, 18.0f},        {"Spring back", 0, -54.0f}, {"Panel", 0, -126.0f},
    {"Next view", 1, 90.0f},  {"Measure", 1, 50.0f},     {"Possess", 1, 10.0f},      {"Explode", 1, -30.0f},
    {"Section", 1, -70.0f},   {"Passthrough", 1, -110.0f}, {"Table", 1, -150.0f},    {"Exit VR", 1, 170.0f},
    {"Prev view", 1, 130.0f}, {"Parent", 0, 90.0f},      {"Agenda", 1, 30.0f}};

VrMenuHooks vr_menu_hooks;

namespace {

constexpr float kRingRadius[2] = {0.0464f, 0.0944f};
constexpr float kButtonRadius[2] = {0.019f, 0.024f};

float radians(float degrees) { return degrees * 0.017453292f; }

glm::vec3 column(const glm::mat4& m, int i) { return glm::vec3(m[i]); }

// Asks where each explode is heading rather than how far it has moved, so the button lights as
// soon as the animation starts.
bool any_explode_out() {
    for (size_t i = 0; i < explodes.size(); ++i)
        if (explode_heading(int32_t(i)) > 0.5f) return true;
    return false;
}

// The item's on state, shown brighter on its button.
bool item_on(int32_t index) {
    // Items that act once and keep no state fall to the default and are never lit.
    switch (index) {
    case 2: return spring_back;
    case 3: return vr_state.panel_shown;
    case 5: return vr_state.measure_mode;
    case 6: return possess.active;
    case 7: return any_explode_out();
    case 8: return section_state.on;
    case 9: return vr_passthrough_on();
    case 10: return vr_state.table_mode;
    default: return false;
    }
}

// Must run before the explode is changed, so that undo records the state to go back to.
void push_explode_undo(const ExplodeState& explode) { push_undo_explodes(find_model_by_name(explode.model)); }

// Nothing exploded -> first -> second -> ... -> last -> nothing exploded,
// over the pinned explodes (or the first one when none is pinned).
void cycle_explodes() {
    std::vector<int32_t> list;
    for (size_t i = 0; i < explodes.size(); ++i)
        if (explodes[i].pinned) list.push_back(int32_t(i));
    if (list.empty() && !explodes.empty()) list.push_back(0);
    if (list.empty()) {
        post_toast("No explode yet: make one in Explode & training");
        return;
    }
    // A position in list, not in explodes. If several are out, the first in the list counts as
    // current.
    int32_t current = -1;
    for (size_t k = 0; k < list.size(); ++k)
        if (explode_heading(list[k]) > 0.5f) {
            current = int32_t(k);
            break;
        }
    if (current >= 0) {
        const int32_t index = list[size_t(current)];
        push_explode_undo(explodes[size_t(index)]);
        // With a successor, this explode collapses at once, because explode_animation_index holds
        // a single running animation and the next one needs it. Its own animation is cancelled
        // first, or it would go on moving the parts. The last in the list has no successor and can
        // collapse animated.
        if (size_t(current) + 1 < list.size()) {
            if (explode_animation_index == index) explode_animation_index = -1;
            apply_explode_amount(explodes[size_t(index)], 0.0f);
        } else {
            start_explode_animation(index, 0.0f, 1.2f);
        }
    }
    const size_t next = current >= 0 ? size_t(current) + 1 : 0;
    // After the last one nothing further opens, which closes the cycle. With two pinned, position
    // 1 gives next = 2 and the function ends here.
    if (next >= list.size()) return;
    const int32_t index = list[next];
    push_explode_undo(explodes[size_t(index)]);
    start_explode_animation(index, 1.0f, 1.2f);
    post_toast("Explode: " + explodes[size_t(index)].name);
}

// Unlike the Panel item this never hides the panel; one already open is placed afresh.
void show_panel() {
    vr_state.panel_shown = true;
    place_vr_panel();
}

}  // namespace

void vr_step_view(int delta) {
    if (procedure_player.playing) {
        if (delta > 0) procedure_next_step();
        else procedure_prev_step();
        return;
    }
    const int32_t n = int32_t(saved_views.size());
    if (n == 0) return;
    // With three views, none current (-1) steps forward to 0 and back to (0 - 1 + 3) % 3 = 2.
    // Adding n keeps the left side from going negative, since % would keep the minus sign.
    if (delta > 0) current_view_index = (std::max(current_view_index, -1) + 1) % n;
    else current_view_index = (std::max(current_view_index, 0) - 1 + n) % n;
    go_to_saved_view(saved_views[size_t(current_view_index)]);
}

glm::vec2 vr_menu_item_centre(int32_t index) {
    const VrMenuItem& item = vr_menu_items[index];
    const float r = kRingRadius[item.ring];
    return r * glm::vec2(std::cos(radians(item.angle)), std::sin(radians(item.angle)));
}

int32_t vr_menu_item_at(const glm::vec2& point) {
    int32_t found = -1;
    // The search runs on after a hit, which is how a later item wins.
    for (int32_t i = 0; i < kVrMenuItemCount; ++i)
        if (glm::length(point - vr_menu_item_centre(i)) <= 0.96f * kButtonRadius[vr_menu_items[i].ring]) found = i;
    return found;
}

void place_vr_menu(const VrHandInput& left, const VrHandJoints& joints, bool left_gun, double dt) {
    VrState& st = vr_state;
    const glm::vec3 head = column(st.head_pose, 3);
    bool shown = false;
    glm::vec3 centre(0.0f);
    if (!joints.valid) {
        // Only the press edge flips the toggle, so holding the button does not make the menu
        // flicker.
        if (left.aim_valid && (left.a_pressed || left.menu_pressed)) st.menu_toggled = !st.menu_toggled;
        centre = column(left.grip, 3) + glm::vec3(0.0f, 0.1f, 0.0f);
        // Losing the controller's tracking hides the menu but keeps the toggle, so it comes back
        // with the tracking.
        shown = left.aim_valid && st.menu_toggled;
    } else {
        const glm::vec3* j = joints.joint_pos;
        // The normal of the palm, from joints 1, 21 and 6. Swapping the two factors would flip it
        // and open the menu for the back of the hand.
        glm::vec3 n = glm::cross(j[21] - j[1], j[6] - j[1]);
        const float n_len = glm::length(n);
        // Joints that coincide give a zero normal. Its dot product with any direction is 0, below
        // both thresholds, so the menu stays hidden.
        n = n_len <= 1e-9f ? glm::vec3(0.0f) : n / n_len;
        const glm::vec3 palm = column(joints.palm, 3);
        const float distance = glm::length(head - palm);
        const glm::vec3 u = distance > 0.0f ? (head - palm) / distance : glm::vec3(0.0f);
        // Reads last frame's menu_shown, so this must come before it is overwritten below. The gap
        // keeps a hand held near the limit from switching the menu on and off.
        const float facing = st.menu_shown ? 0.35f : 0.6f;
        shown = glm::dot(n, u) > facing && distance < 0.7f && !left_gun;
        centre = palm + 0.03f * u + glm::vec3(0.0f, 0.09f, 0.0f);
        // Going back to a controller then starts with the menu closed.
        st.menu_toggled = false;
        if (left.menu_pressed) {
            st.panel_shown = !st.panel_shown;
            if (st.panel_shown) place_vr_panel();
        }
    }
    st.menu_shown = shown;
    // A full opening takes a sixth of a second and a full closing an eighth. The clamp absorbs
    // long frames.
    st.menu_open = std::clamp(st.menu_open + float(shown ? 6.0 * dt : -8.0 * dt), 0.0f, 1.0f);
    if (!shown) return;
    glm::vec3 w = head - centre;
    // Flattens the tilt so the menu stands more upright. A head 0.5 m in front and 0.5 m above
    // would tilt it by 45 degrees; with the height cut to 0.15 m it is about 17.
    w.y *= 0.3f;
    const float w_len = glm::length(w);
    const glm::vec3 normal = w_len <= 1e-6f ? glm::vec3(0.0f, 0.0f, 1.0f) : w / w_len;
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), normal));
    const glm::vec3 up = glm::cross(normal, right);
    // The columns are right, up and the direction to the head, all unit length. The inverse
    // therefore gives positions in metres on the plane, with positive z in front of it.
    st.menu_pose = glm::mat4(glm::vec4(right, 0.0f), glm::vec4(up, 0.0f), glm::vec4(normal, 0.0f),
                             glm::vec4(centre, 1.0f));
}

bool update_vr_menu_hover(const VrHandInput& right, const VrHandJoints& joints) {
    VrState& st = vr_state;
    st.menu_hover = -1;
    if (st.menu_open <= 0.5f || !right.aim_valid) return false;
    const glm::mat4 to_menu = glm::inverse(st.menu_pose);
    bool near = false;
    // A tracked hand without valid joints has no fingertip to poke with, so it uses the laser as
    // well.
    if (!right.from_hand || !joints.valid) {
        const glm::vec3 o(to_menu * right.aim[3]);
        const glm::vec3 d(to_menu * -right.aim[2]);
        // The ray must run into the face of the menu. This also keeps the division below away from
        // zero.
        if (d.z < -0.0001f) {
            const glm::vec2 hit = glm::vec2(o) + glm::vec2(d) * (-o.z / d.z);
            st.menu_hover = vr_menu_item_at(hit);
            // The outermost buttons react out to about 0.117 m, so the whole disc, gaps included,
            // keeps the laser off the scene.
            near = glm::length(hit) < 0.128f;
        }
        if (right.trigger_pressed && st.menu_hover >= 0) run_vr_menu_item(st.menu_hover);
        return near;
    }
    const glm::vec3 tip(to_menu * glm::vec4(joints.joint_pos[10], 1.0f));
    if (std::fabs(tip.z) < 0.05f) st.menu_hover = vr_menu_item_at(glm::vec2(tip));
    if (st.menu_hover >= 0) {
        near = true;
        // A poke needs the last frame more than 4 mm in front and this one on or behind the plane.
        // Going from 5 mm to -1 mm presses; the next frame then starts from -1 mm and cannot press
        // again.
        const bool poked = st.last_poke_depth > 0.004f && tip.z <= 0.0f;
        if (poked || right.trigger_pressed) run_vr_menu_item(st.menu_hover);
    }
    // Stored after the test, which needs the old depth, and also when no button is hovered, so an
    // approach may begin beside the button.
    st.last_poke_depth = tip.z;
    return near;
}

void run_vr_menu_item(int32_t index) {
    VrState& st = vr_state;
    vr_hand_source.pulse(1, 0.6f, 0.05f);
    st.menu_ready_time = glfwGetTime() + 0.5;
    switch (index) {
    case 0: undo(); break;
    case 1: redo(); break;
    case 2: spring_back = !spring_back; break;
    case 3:
        st.panel_shown = !st.panel_shown;
        if (st.panel_shown) place_vr_panel();
        break;
    case 4: vr_step_view(+1); break;
    case 5:
        st.measure_mode = !st.measure_mode;
        // Cleared on both switching on and off, so a half-finished measurement is not carried
        // over.
        st.measure_started = false;
        break;
    case 6: toggle_vr_possess(); break;
    case 7: cycle_explodes(); break;
    case 8:
        if (section_state.on) {
            section_state.on = false;
        } else {
            // The plane is turned to the current view direction before the section is switched on;
            // switching off leaves the plane as it was.
            set_section_plane_normal(main_camera.direction);
            section_state.on = true;
        }
        break;
    case 9: toggle_vr_passthrough(); break;
    case 10: toggle_vr_table_mode(); break;
    case 11: st.leave_requested = true; break;
    case 12: vr_step_view(-1); break;
    case 13: select_parent_group(); break;
    case 14:
        show_panel();
        if (vr_menu_hooks.show_review_tab) vr_menu_hooks.show_review_tab();
        break;
    default: break;
    }
}

void select_parent_group() {
    // Must come first: the object and node are used as indices below without further checks.
    if (!item_ref_is_valid(selection) || selection.kind != ItemKind::part) {
        post_toast("Select a part first, then Parent picks the group it is in");
        return;
    }
    const int32_t model = selection.object;
    const SceneMesh& m = scene_models[size_t(model)];
    const int32_t parent = m.hierarchy[size_t(selection.node)].parent;
    // select_only clears the other selections, stamps the reference now and
    // makes the model the active item.
    if (parent < 0) select_only(ItemKind::model, model, -1);
    else select_only(ItemKind::part, model, parent);
    reveal_selection = true;
    post_toast("Selected " + (parent < 0 ? m.name : node_name_or_number(m, parent)));
}

void draw_vr_menu(VrFxList& list, const ImFont* font, const glm::vec3& highlight) {
    const VrState& st = vr_state;
    if (st.menu_open <= 0.01f) return;
    const float a = st.menu_open;
    // Smoothstep easing: an open fraction of 0.25 gives about 0.16, and 0.5 gives 0.5. It scales
    // both size and opacity.
    const float e = (3.0f - 2.0f * a) * a * a;
    const glm::vec3 h = highlight, h2 = 0.65f * highlight + glm::vec3(0.35f);
    const glm::vec3 right = column(st.menu_pose, 0), up = column(st.menu_pose, 1), normal = column(st.menu_pose, 2);
    const glm::vec3 centre = column(st.menu_pose, 3);
    vr_fx_add_quad(list, kFxHalo, centre, 0.0256f * e * right, 0.0256f * e * up, glm::vec4(h, 0.5f * e), 0.0f, 0.0f);
    constexpr float kDrawnRing[2] = {0.058f, 0.118f};
    for (int32_t i = 0; i < kVrMenuItemCount; ++i) {
        const VrMenuItem& item = vr_menu_items[i];
        const bool hovered = st.menu_hover == i;
        const bool on = item_on(i);
        // The buttons slide outwards from 60 percent of their ring and reach the hit-test radius
        // when e is 1.
        const float ring = 0.8f * kDrawnRing[item.ring] * (0.6f + 0.4f * e);
        const float angle = radians(item.angle);
        // Buttons stand 2 mm in front of the plane, their labels 1 mm further.
        const glm::vec3 p = centre + ring * (std::cos(angle) * right + std::sin(angle) * up) + 0.002f * normal;
        // Even enlarged by the hover, a button is drawn at 0.92 of its nominal radius, just inside
        // the 0.96 that reacts.
        const float radius = kButtonRadius[item.ring] * 0.8f * e * (hovered ? 1.15f : 1.0f);
        glm::vec4 colour;
        float glow = 0.0f;
        if (hovered) {
            colour = glm::vec4(on ? h2 : h, 0.9f * e);
            glow = 1.0f;
        } else if (on) {
            colour = glm::vec4(h2, 0.7f * e);
            glow = 0.5f;
        } else {
            colour = glm::vec4(h, 0.5f * e);
        }
        vr_fx_add_quad(list, kFxMenuRing, p, radius * right, radius * up, colour, glow, 0.0f);
        // Label size does not follow e, so labels wait until the buttons have grown enough to
        // carry them.
        if (font && e > 0.6f) {
            const float size = item.ring == 0 ? (hovered ? 0.0046f : 0.004f) : (hovered ? 0.0052f : 0.0043f);
            vr_fx_add_text(list, font, item.label, p + 0.001f * normal, right, up, size,
                           glm::vec4(1.0f, 0.92f, 0.8f, hovered ? e : 0.75f * e), true);
        }
    }
    // The hovered label is repeated larger, 13.2 cm above the centre and so clear of the outer
    // ring.
    if (font && st.menu_hover >= 0 && st.menu_hover < kVrMenuItemCount)
        vr_fx_add_text(list, font, vr_menu_items[st.menu_hover].label, centre + 0.132f * up + 0.002f * normal, right, up,
                       0.0095f, glm::vec4(1.0f, 0.85f, 0.55f, e), true);
}
