#pragma once
// VR mode as the shell sees it: entering and leaving, the headset frame
// before the desktop frame, the copy of the desktop UI that floats in the
// headset as a panel, the desktop status bar, and the one-step rig moves
// (saved views, table mode, passthrough).
//
// Main loop, per frame: draw_vr_status_bar (with the panels) -> vr_frame
// (true: the desktop scene is not drawn) -> UI rendered ->
// capture_window_for_vr -> swap.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "scene/item_ref.h"
#include "scene/items.h"  // MeasAnchor
#include "vr/xr_session.h"

struct SavedView;

// The program-side VR state; one global, built by a static initialiser.
struct VrState {
    bool on = false;               // VR mode is on
    glm::mat4 rig{1.0f};           // tracking space to world; all zero after enter_vr until the first frame
    glm::mat4 head_pose{1.0f};     // head pose in tracking space, refreshed every VR frame
    float speed_factor = 1.0f;
    bool panel_shown = true;       // the desktop panel is shown in the headset
    bool pointer_hover = false;
    glm::vec3 pointer_point{0.0f};
    int32_t grab_mode = 0;         // 0 none, 1 an item, 2 a training target
    ItemRef grab_item;             // the grabbed item
    glm::mat4 grab_offset{1.0f};   // inverse(rig x grip) x the item's gizmo matrix at grab start
    bool pointer_on_panel = false;
    bool panel_button_down = false;
    double last_frame_time = 0.0;  // program clock of the previous VR frame
    float saved_render_scale = 1.0f;
    int32_t saved_decimation_stride = 1;
    uint32_t capture_texture = 0, capture_framebuffer = 0;
    uint32_t mirror_program = 0, mirror_vao = 0, mirror_vbo = 0;
    bool mirror_failed = false;    // the mirror program did not build; the panel is not drawn
    int32_t capture_width = 0, capture_height = 0;
    std::string status_text;
    bool teleport_aiming = false;  // the teleport arc is shown
    bool landing_valid = false;    // the arc has a landing
    std::vector<glm::vec3> arc_points;  // teleport arc, tracking space
    glm::vec3 landing_point{0.0f};      // teleport landing, tracking space
    float menu_open = 0.0f;        // wrist menu open fraction 0..1
    bool menu_toggled = false;     // opened by a controller button
    bool menu_shown = false;       // the wrist menu is shown this frame
    int32_t menu_hover = -1;       // hovered wrist-menu item
    float last_poke_depth = 1.0f;  // previous fingertip depth in front of the menu, metres
    glm::mat4 menu_pose{1.0f};     // wrist menu frame: right, up, normal towards the face, centre
    double menu_ready_time = 0.0;  // program clock until which the menu counts as busy
    bool turn_latched = false;     // snap turn latch
    bool two_hand_active = false;  // two-hand world grab running
    glm::vec3 two_hand_mid{0.0f};  // hands' midpoint at its start, tracking space
    float two_hand_dist = 1.0f;    // hand distance at its start (at least 0.02)
    float two_hand_angle = 0.0f;   // hand axis angle at its start
    glm::mat4 two_hand_rig{1.0f};  // rig at its start
    bool table_mode = false;
    bool leave_requested = false;
    bool passthrough_edges = true;
    float flash = 0.0f;
    bool measure_mode = false;
    bool measure_started = false;          // the first point is taken
    glm::vec3 measure_first{0.0f};         // first measured point, world
    MeasAnchor measure_first_hit;          // what the first point's pick hit
    std::vector<glm::vec3> fingertip_trails[2];  // index fingertip trails, newest first, tracking space
    float frame_hold = 0.0f;               // how long the two-hand frame gesture is held, seconds
    bool frame_done = false, frame_valid = false;
    glm::vec3 frame_corners[4]{};          // frame rectangle, tracking space
    std::vector<std::pair<int32_t, int32_t>> framed_parts;  // (model, node) inside the frame
    bool fist_drag[2] = {false, false};    // one-fist world drag per hand
    glm::vec3 fist_anchor[2]{};            // palm where each drag last stood
    bool push_pull_active = false;         // two-fist push-pull flight
    float push_pull_dist = 0.0f;           // palm distance at its start
    float push_pull_speed = 0.0f;          // current speed, m/s
    int32_t thumbs_direction = 0;          // +1 both pointing up, -1 both down, 0 none
    std::vector<glm::vec3> brush_trail;    // brush stroke points, world
    int32_t grab_hand = 1;         // hand holding the grab: 0 left, 1 right
    bool grab_by_pinch = false;    // held by the trigger (pinch) rather than the grip
    std::vector<int32_t> joint_pieces;      // joints the grab moves; empty: free; {-1}: pinned
    std::vector<float> joint_start_values;  // their values at grab start (or hand-over)
    std::vector<float> joint_return_values; // the values a spring-back returns to
    glm::vec3 grab_point{0.0f};        // grab point at start, world
    glm::vec3 grab_point_local{0.0f};  // grab point in the grabbed node's frame
    glm::mat4 grab_gizmo{1.0f};        // item gizmo matrix at grab start
    int32_t touch_model[2] = {-1, -1}; // part touched by each hand this frame
    int32_t touch_node[2] = {-1, -1};
    bool teleport_armed = false;   // the left trigger was pressed for a teleport
    bool slingshot_active = false; // two-hand teleport aim running
    bool two_hand_pinch = false;   // the two-hand grab is held by pinches
    bool brush_active = false;     // selection brush stroke running
    bool riding = false;           // the rig rides a possessed item
    glm::vec3 ride_anchor{0.0f};   // the possessed item's position, world
    float ride_heading = 0.0f;     // its heading, radians
    bool grab_claims_lock = false; // this grab holds its item's session lock
};
extern VrState vr_state;

// The panel's pose in tracking space.
extern glm::mat4 vr_panel_pose;

void enter_vr();
void leave_vr();
// Renders the headset frame when VR is on; true when it drew the frame.
bool vr_frame(int width, int height);
void draw_vr_status_bar(int width, int height);
void capture_window_for_vr(int width, int height);
glm::mat4 vr_panel_matrix();
void place_vr_panel();

// ---- Rig ----
// Life size: scene units per metre, 1 / metres_per_unit (floored at 1e-6).
float vr_life_size();
// The head's horizontal forward in tracking space: -z of its pose with the
// height dropped, unit; (0, 0, -1) when it looks straight up or down.
glm::vec3 vr_head_forward(const glm::mat4& head);
// The rig that puts the head (tracking pose) at the world eye point, facing
// the direction's heading, at life size.
glm::mat4 vr_rig_for_pose(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& direction);
void go_to_saved_view(const SavedView& view);
void toggle_vr_table_mode();
void toggle_vr_passthrough();

// The whole scene's box for table mode: visible CAD models and visible
// clouds with points. False when there is none.
bool vr_table_box(glm::vec3& min, glm::vec3& max);
// The rig step of toggle_vr_table_mode for a given head and box (no box:
// life size only). Returns the new rig and sets table.
glm::mat4 vr_table_toggle_rig(const glm::mat4& rig, const glm::mat4& head, bool& table, bool has_box,
                              const glm::vec3& box_min, const glm::vec3& box_max);

// The UI text of the status bar in a colour; the shell sets the one that
// follows its theme. Null draws the colour as given.
extern void (*vr_text_colored_hook)(float r, float g, float b, float a, const char* text);

// The mirror quad's fragment stage; a test puts a broken one here to see
// that a program that does not build is reported once and never drawn with.
extern const char* vr_mirror_fragment_source;

// ---- Services the renderer reads ---------------------------------------------

// While VR is on: the (model, mesh instance) pairs to draw hovered, i.e. the
// VR multi-selection when it is active and the parts under the left and the
// right hand pointers.
std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts();
