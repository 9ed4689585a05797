#pragma once
// The camera of the 3D view: one orbit camera, main_camera, that looks from
// eye at target, distance ahead along a unit direction. Most moves turn or
// slide it about the target; fly-look keeps the eye and turns the view.
//
// World up is +Z. Lengths are scene units, angles radians. Every operation
// runs on the main thread and changes only the record it is given.
//
// Invariant: eye = target - distance * direction after every operation except
// the slides (pan, local move), which shift eye and target together.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

struct ViewportCamera {
    glm::vec3 eye{0.0f, 0.0f, -5.0f};
    glm::vec3 target{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};  // unit, from the eye towards the target
    glm::vec3 up{0.0f, 1.0f, 0.0f};         // unit, at right angles to direction
    float distance = 5.0f;
    float fov_y = 1.04719755f;              // pi/3; windows wider than 16:9 narrow it
    float near = 0.01f;
    float far = 1000.0f;
    float min_distance = 0.01f;             // zoom limits
    float max_distance = 10000.0f;
    bool orbiting = false;                  // an orbit drag is in progress
    bool panning = false;                   // a pan drag; may be on together with orbiting
    bool fly_looking = false;               // fly-look; switches the other two off
    // The user's multiplier of the navigation speed, [0.02, 50]; the global
    // fly_speed_factor (present/navigation_input.h) names this field.
    float fly_speed_factor = 1.0f;
    float anchor_x = 0.0f;                  // cursor (window pixels) at the last drag step
    float anchor_y = 0.0f;
    float viewport_width = 1.0f;            // drawing surface, for the aspect ratio
    float viewport_height = 1.0f;
    // One offscreen drawing (a headset eye, a camera monitor) copies the
    // record, sets these and puts the copy back; moves ignore them.
    bool explicit_matrices = false;
    glm::mat4 explicit_view{1.0f};
    glm::mat4 explicit_projection{1.0f};
};

// The camera as a pose: the rotation's columns are right, up and -direction,
// so the camera looks down its own -Z.
struct CameraPose {
    glm::vec3 target{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float distance = 5.0f;
};

// A ray from the eye; direction has unit length.
struct ScreenRay {
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
};

extern ViewportCamera main_camera;

// ---- Matrices ---------------------------------------------------------------

// Vertical field of view for an aspect ratio (width / height). Up to 16:9 it
// is fov_y; wider windows keep the horizontal extent of 16:9. In explicit mode
// it is the explicit projection's.
float camera_fov_y(const ViewportCamera& camera, float aspect);
// Right-handed perspective, OpenGL depth -1..1; the explicit one in explicit mode.
glm::mat4 camera_projection(const ViewportCamera& camera, float aspect);
// Look-at from eye towards target with up; the explicit one in explicit mode.
glm::mat4 camera_view(const ViewportCamera& camera);

// Stores the drawing surface's size; a value not above 0 is stored as 1.
void set_camera_viewport(ViewportCamera& camera, float width, float height);
void set_camera_viewport(float width, float height);  // main_camera

// ---- Projection between window pixels and the world ------------------------
// Window pixels have y growing downwards; width and height are the surface's.

// Pixel position of a world point; (-9999, -9999) when the point lies behind
// the eye or in its plane (callers treat it as off screen).
glm::vec2 world_to_screen(const ViewportCamera& camera, const glm::vec3& point, int width, int height);
glm::vec2 world_to_screen(const glm::vec3& point, int width, int height);  // main_camera
// The ray from the eye through a window pixel.
ScreenRay screen_ray(const ViewportCamera& camera, float x, float y, int width, int height);
ScreenRay screen_ray(float x, float y, int width, int height);  // main_camera

// ---- Mouse drags -------------------------------------------------------------

void begin_camera_orbit(ViewportCamera& camera, float x, float y);  // right button down
void begin_camera_pan(ViewportCamera& camera, float x, float y);    // middle button down
// A fly key while the right button is held: the eye stays, the view levels.
void begin_camera_fly_look(ViewportCamera& camera);
// Every cursor move: fly-look turning, orbiting and panning, in that order.
void drag_camera(ViewportCamera& camera, float x, float y);
// Clears all three drag flags.
void end_camera_drag(ViewportCamera& camera);

// ---- Steps (keys, gamepads, 3D mice) -----------------------------------------

void reset_camera(ViewportCamera& camera);
void orbit_camera(ViewportCamera& camera, float yaw, float pitch);
// Slides eye and target by right * dx + up * dy.
void pan_camera(ViewportCamera& camera, float dx, float dy);
// Moves the eye by step: x along the horizontal right, y along world +Z, z
// along the view; the target follows.
void move_camera_local(ViewportCamera& camera, const glm::vec3& step);
// Turns the view about the eye and levels it.
void spacemouse_rotate_camera(ViewportCamera& camera, float yaw, float pitch);
// distance * exp(-steps * speed) within the zoom limits; near and far follow.
void zoom_camera(ViewportCamera& camera, float steps, float speed);
// Straightens the view against world up: no roll, at most 89 degrees up or down.
void level_camera(ViewportCamera& camera);
// Turns direction and up together: pitch about the view's right, then yaw about +Z.
void turn_camera(ViewportCamera& camera, float yaw, float pitch);

// ---- Framing -------------------------------------------------------------------

// Looks along +Z at the box's centre from where the box fills the view. A box
// too small to frame is looked at from kMinFramingDistance.
void frame_camera_on_box(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max);
inline constexpr float kMinFramingDistance = 0.01f;  // ten times the near floor: the target stays in view
// The oblique direction a newly framed scene is seen along (from above, Z up)
// and the up vector that goes with it (at right angles, in the vertical plane).
glm::vec3 oblique_view_direction();
glm::vec3 oblique_view_up();
// The whole box seen from above and outside along oblique_view_direction,
// upright (fit_camera_to_box at the viewport's aspect); the zoom limits
// follow the box.
void frame_camera_from_above(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max);
// Keeps the view direction and moves the camera back from the box's centre
// until the box's bounding sphere lies inside the vertical and the
// horizontal field of view at that aspect; near and far follow, and the zoom
// limit lets the camera stand there.
void fit_camera_to_box(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max, float aspect);
// Turns the camera, from where its eye stands, to look at the point; nothing
// when the point is closer than 0.001 to the eye.
void aim_camera_at(ViewportCamera& camera, const glm::vec3& point);
// min_distance and max_distance from the scene's bounding-box diagonal.
void set_camera_zoom_limits(ViewportCamera& camera, float extent);

// ---- Poses ---------------------------------------------------------------------

// The rotation whose columns are normalize(cross(direction, up)), the up made
// perpendicular, and -direction. A direction parallel to up takes a fallback
// right vector, so the result is always a unit quaternion.
glm::quat look_rotation(const glm::vec3& direction, const glm::vec3& up);
CameraPose current_camera_pose(const ViewportCamera& camera);
CameraPose current_camera_pose();  // main_camera
// Puts the camera at the pose; near and far follow the distance.
void set_camera_pose(ViewportCamera& camera, const glm::vec3& target, const glm::quat& rotation, float distance);
void set_camera_pose(const glm::vec3& target, const glm::quat& rotation, float distance);  // main_camera
// Puts the main camera at a stored pose.
void apply_camera_pose(const CameraPose& pose);
