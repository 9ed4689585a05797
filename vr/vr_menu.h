#pragma once
// The wrist menu: fifteen round buttons on two rings floating above the
// left hand. A controller's X or menu button opens and closes it; a tracked
// left hand opens it by turning the palm towards the face. The right hand
// picks a button with its laser or pokes it with the index fingertip. The
// actions behind the buttons live here too.
//
// Per VR frame (from update_vr_interaction):
//   place_vr_menu (placement, panel gesture, open animation)
//   ... update_vr_menu_hover (hover, poke and trigger run items)
// and per eye draw_vr_menu into the strong see-through effect list.
// Main thread only.

#include <cstdint>

#include <glm/glm.hpp>

#include "vr/vr_math.h"

struct ImFont;
struct VrFxList;

struct VrMenuItem {
    const char* label;
    int32_t ring;  // 0 inner, 1 outer
    float angle;   // degrees, counter-clockwise from the menu's right axis
};
inline constexpr int32_t kVrMenuItemCount = 15;
extern const VrMenuItem vr_menu_items[kVrMenuItemCount];

// The item's centre in the menu plane, metres.
glm::vec2 vr_menu_item_centre(int32_t index);
// The item whose button (0.96 x its radius) holds the point of the menu
// plane; the later item wins where two overlap. -1 for none.
int32_t vr_menu_item_at(const glm::vec2& point);

// What the menu asks of the shell above it, set at start-up. Unset: the
// Agenda item shows the panel without opening the Review tab.
struct VrMenuHooks {
    // Shows the right-hand tab window with its Review tab in front.
    void (*show_review_tab)() = nullptr;
};
extern VrMenuHooks vr_menu_hooks;

// Placement, the left hand's panel gesture and the open animation: sets
// menu_shown, menu_open, menu_pose and menu_toggled of vr_state. `gun` is
// the left hand's finger-gun reading (a pointing hand never opens it).
void place_vr_menu(const VrHandInput& left, const VrHandJoints& left_joints, bool left_gun, double dt);

// Hover and selection: sets menu_hover and last_poke_depth, runs the chosen
// item. True when the menu counts as near (the pointer then leaves the
// scene alone this frame).
bool update_vr_menu_hover(const VrHandInput& right, const VrHandJoints& right_joints);

// Runs item index (0..14): a pulse, half a second of menu busy time, then
// its action. Indices above 14 give only the pulse and the busy time.
void run_vr_menu_item(int32_t index);

// Next (+1) or previous (-1): the step of a playing procedure, else the
// saved view after or before the current one, wrapping; with none current
// the first or the last.
void vr_step_view(int delta);

// The primary part's group (its parent in the part tree, or the whole model
// for a root part) becomes the selection.
void select_parent_group();

// The menu's effects: nothing while it is closed (open fraction 0.01 or
// less). Labels need a font.
void draw_vr_menu(VrFxList& list, const ImFont* font, const glm::vec3& highlight);
