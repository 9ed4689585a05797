/*
 * Turns drags, steps, framing requests and stored poses into a new eye, target, direction and up,
 * and turns that record into matrices, pixel positions and rays. Most operations settle direction
 * and distance first and then rebuild one end of the view line: the eye for orbits, zooms, framing
 * and poses, the target for fly-look and local moves. A mouse drag starts with a begin call that
 * raises its flag, advances through drag_camera, which measures from the stored anchor, and stops
 * with end_camera_drag. Functions that set a new distance also derive the near and far planes from
 * it.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

ViewportCamera main_camera;

namespace {

const glm::vec3 kWorldUp{0.0f, 0.0f, 1.0f};
constexpr float kWide = 1.7777778f;  // 16:9
// One degree short of vertical keeps the cross product with world up usable: its length is still
// cos 89°, about 0.017, when level_camera normalizes it.
constexpr float kMaxPitch = 1.553343f;  // 89 degrees

// A thousandth of the distance, but at least 0.001: distance 5 gives 0.005, distance 0.5 gives the
// floor.
float near_for(float distance) { return std::max(0.001f, distance * 0.001f); }

// Some unit vector at right angles to v (v itself need not be unit).
glm::vec3 any_perpendicular(const glm::vec3& v) {
    glm::vec3 r = glm::cross(v, kWorldUp);
    if (glm::length(r) > 1e-6f) return glm::normalize(r);
    // v is vertical or nearly zero here. A vertical v cannot also be parallel to X, so the last
    // return is left for a vector of almost no length.
    r = glm::cross(v, glm::vec3(1.0f, 0.0f, 0.0f));
    if (glm::length(r) > 1e-6f) return glm::normalize(r);
    return glm::vec3(1.0f, 0.0f, 0.0f);
}

// normalize(cross(direction, up)), or a perpendicular of direction when the two
// are parallel, so that up can always be rebuilt from it.
glm::vec3 view_right(const glm::vec3& direction, const glm::vec3& up) {
    glm::vec3 r = glm::cross(direction, up);
    if (glm::length(r) > 1e-6f) return glm::normalize(r);
    return any_perpendicular(direction);
}

// The horizontal right vector normalize(cross(direction, +Z)). While the view
// is vertical (after a reset, or orbited to the pole) that cross product is
// zero; the view's own right vector, flattened, continues it without a jump.
glm::vec3 horizontal_right(const ViewportCamera& c) {
    glm::vec3 r = glm::cross(c.direction, kWorldUp);
    if (glm::length(r) > 1e-6f) return glm::normalize(r);
    glm::vec3 s = glm::cross(c.direction, c.up);
    s.z = 0.0f;
    if (glm::length(s) > 1e-6f) return glm::normalize(s);
    // Reached when up is vertical as well and so yields no right vector.
    return glm::vec3(1.0f, 0.0f, 0.0f);
}

// pitch_axis must have unit length, because angleAxis takes it as it is.
glm::vec3 rotate_yaw_pitch(const glm::vec3& v, float yaw, const glm::vec3& pitch_axis, float pitch) {
    // The pitch acts first, then the yaw about world up; both right-handed.
    glm::quat m = glm::angleAxis(yaw, kWorldUp) * glm::angleAxis(pitch, pitch_axis);
    return m * v;
}

// These two restore the invariant from opposite ends. Choose by what must stay still: the target
// when orbiting, the eye when looking around.
void place_eye_behind_target(ViewportCamera& c) { c.eye = c.target - c.distance * c.direction; }
void place_target_ahead_of_eye(ViewportCamera& c) { c.target = c.eye + c.distance * c.direction; }

}  // namespace

// ---- Matrices ---------------------------------------------------------------

float camera_fov_y(const ViewportCamera& camera, float aspect) {
    // Element [1][1] of a perspective matrix is 1 / tan(fov / 2), inverted here; the floor
    // prevents a division by zero.
    if (camera.explicit_matrices)
        return 2.0f * std::atan(1.0f / std::max(0.000001f, camera.explicit_projection[1][1]));
    if (aspect <= kWide) return camera.fov_y;
    // Keeps tan(fov / 2) * aspect constant. With 60 degrees at 32:9, tan 30° = 0.577 is halved to
    // 0.289, giving about 32 degrees.
    return 2.0f * std::atan(std::tan(camera.fov_y * 0.5f) * kWide / aspect);
}

glm::mat4 camera_projection(const ViewportCamera& camera, float aspect) {
    if (camera.explicit_matrices) return camera.explicit_projection;
    float t = std::tan(camera_fov_y(camera, aspect) * 0.5f);
    float n = camera.near, f = camera.far;
    glm::mat4 p(0.0f);
    // The first index is the column. far must differ from near, or the depth terms below divide by
    // zero.
    p[0][0] = 1.0f / (t * aspect);
    p[1][1] = 1.0f / t;
    p[2][2] = -(f + n) / (f - n);
    // Puts the distance in front of the eye into w, which is why world_to_screen can reject points
    // by the sign of w.
    p[2][3] = -1.0f;
    p[3][2] = -(2.0f * f * n) / (f - n);
    return p;
}

glm::mat4 camera_view(const ViewportCamera& camera) {
    if (camera.explicit_matrices) return camera.explicit_view;
    // Taken from the two points and not from camera.direction, so eye and target must be apart and
    // up must not be parallel to the line between them.
    glm::vec3 f = glm::normalize(camera.target - camera.eye);
    glm::vec3 s = glm::normalize(glm::cross(f, camera.up));
    glm::vec3 u = glm::cross(s, f);
    glm::mat4 v(1.0f);
    // The axes go into the rows, which is the inverse of the camera's rotation; the translation
    // after the loop is minus the eye measured along each row.
    for (int i = 0; i < 3; ++i) {
        v[i][0] = s[i];
        v[i][1] = u[i];
        v[i][2] = -f[i];
    }
    v[3][0] = -glm::dot(s, camera.eye);
    v[3][1] = -glm::dot(u, camera.eye);
    v[3][2] = glm::dot(f, camera.eye);
    return v;
}

void set_camera_viewport(ViewportCamera& camera, float width, float height) {
    // NaN fails the comparison too and becomes 1, so the aspect division in frame_camera_on_box
    // has a usable divisor.
    camera.viewport_width = width > 0.0f ? width : 1.0f;
    camera.viewport_height = height > 0.0f ? height : 1.0f;
}

void set_camera_viewport(float width, float height) { set_camera_viewport(main_camera, width, height); }

// ---- Projection between window pixels and the world ------------------------

glm::vec2 world_to_screen(const ViewportCamera& camera, const glm::vec3& point, int width, int height) {
    float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    glm::vec4 c = camera_projection(camera, aspect) * camera_view(camera) * glm::vec4(point, 1.0f);
    if (c.w <= 0.0f) return {-9999.0f, -9999.0f};
    // Maps -1..1 to the surface and flips y, as window pixels grow downwards: the view's centre
    // lands at (400, 300) on an 800 by 600 surface.
    return {(c.x / c.w + 1.0f) * 0.5f * float(width), (1.0f - c.y / c.w) * 0.5f * float(height)};
}

glm::vec2 world_to_screen(const glm::vec3& point, int width, int height) {
    return world_to_screen(main_camera, point, width, height);
}

ScreenRay screen_ray(const ViewportCamera& camera, float x, float y, int width, int height) {
    float w = width > 0 ? float(width) : 1.0f;
    float h = height > 0 ? float(height) : 1.0f;
    glm::mat4 p = camera_projection(camera, w / h);
    glm::mat4 v = camera_view(camera);
    // The reverse of the mapping in world_to_screen: x = 0 becomes -1, and y = 0, the top edge,
    // becomes +1.
    glm::vec4 ndc(2.0f * x / w - 1.0f, 1.0f - 2.0f * y / h, -1.0f, 1.0f);
    glm::vec4 c = glm::inverse(p) * ndc;
    c.z = -1.0f;  // a direction in eye space, not a point on the near plane
    c.w = 0.0f;
    ScreenRay ray;
    ray.origin = camera.eye;
    ray.direction = glm::normalize(glm::vec3(glm::inverse(v) * c));
    return ray;
}

ScreenRay screen_ray(float x, float y, int width, int height) {
    return screen_ray(main_camera, x, y, width, height);
}

// ---- Mouse drags -------------------------------------------------------------

void begin_camera_orbit(ViewportCamera& camera, float x, float y) {
    camera.anchor_x = x;
    camera.anchor_y = y;
    camera.orbiting = true;
    // Removes the part of up that lies along direction, so the drag starts with the two at right
    // angles.
    glm::vec3 u = camera.up - glm::dot(camera.up, camera.direction) * camera.direction;
    if (glm::length(u) > 0.0001f) {
        camera.up = glm::normalize(u);
        return;
    }
    // up was parallel to direction: take the upright one instead, or +Y when the view is vertical
    // and has no upright one.
    glm::vec3 r = glm::cross(camera.direction, kWorldUp);
    camera.up = glm::length(r) > 0.0001f ? glm::normalize(glm::cross(glm::normalize(r), camera.direction))
                                         : glm::vec3(0.0f, 1.0f, 0.0f);
}

void begin_camera_pan(ViewportCamera& camera, float x, float y) {
    camera.anchor_x = x;
    camera.anchor_y = y;
    camera.panning = true;
}

// The anchor is not set here, so the first turn is measured from the position the preceding begin
// or drag call stored. Levelling changes direction while the eye stays, hence the target is placed
// last.
void begin_camera_fly_look(ViewportCamera& camera) {
    camera.orbiting = false;
    camera.panning = false;
    camera.fly_looking = true;
    level_camera(camera);
    place_target_ahead_of_eye(camera);
}

void drag_camera(ViewportCamera& camera, float x, float y) {
    float dx = x - camera.anchor_x;
    float dy = y - camera.anchor_y;
    if (camera.fly_looking) {
        glm::vec3 r = horizontal_right(camera);
        // A turn of 0.0025 radians per pixel, half the orbit's rate: 100 pixels to the right turn
        // the view about 14 degrees to the right.
        camera.direction = glm::normalize(rotate_yaw_pitch(camera.direction, -dx * 0.0025f, r, -dy * 0.0025f));
        // Keeps the pitch within 89 degrees, which the rotation alone does not do.
        level_camera(camera);
        place_target_ahead_of_eye(camera);
    }
    if (camera.orbiting) {
        turn_camera(camera, -dx * 0.005f, -dy * 0.005f);
        place_eye_behind_target(camera);
    }
    if (camera.panning) {
        glm::vec3 right = view_right(camera.direction, camera.up);
        // The slide grows with distance: at distance 5, 100 pixels move the camera 1 unit. A
        // cursor moving down raises the camera, because pixel y grows downwards.
        float k = camera.distance * 0.002f;
        // The scene follows the cursor.
        glm::vec3 offset = camera.up * (dy * k) - right * (dx * k);
        camera.eye += offset;
        camera.target += offset;
    }
    // Each call handles only the travel since the previous one; without this the same movement
    // would be applied again.
    camera.anchor_x = x;
    camera.anchor_y = y;
}

void end_camera_drag(ViewportCamera& camera) {
    camera.orbiting = false;
    camera.panning = false;
    camera.fly_looking = false;
}

// ---- Steps -------------------------------------------------------------------

void reset_camera(ViewportCamera& camera) {
    camera.target = glm::vec3(0.0f);
    // The view starts out vertical, so horizontal_right uses its fallback until the camera is
    // turned.
    camera.direction = glm::vec3(0.0f, 0.0f, 1.0f);
    camera.up = glm::vec3(0.0f, 1.0f, 0.0f);
    camera.distance = 5.0f;
    place_eye_behind_target(camera);
    // Fixed planes, wider than the 0.005 and 500 that distance 5 would give; the next zoom or
    // framing replaces them.
    camera.near = 0.01f;
    camera.far = 1000.0f;
}

void level_camera(ViewportCamera& camera) {
    // Rounding can push a unit vector's z slightly past 1, where asin returns NaN.
    float z = std::clamp(camera.direction.z, -1.0f, 1.0f);
    glm::vec3 h = camera.direction - z * kWorldUp;
    if (glm::length(h) < 0.0001f) {
        // Straight up or down: the up vector says which way is "forward".
        h = (z < 0.0f ? 1.0f : -1.0f) * camera.up;
        // Looking down, the top of the view points forward; looking up, it points backward. After
        // reset_camera (direction +Z, up +Y) the heading is -Y, and direction becomes about (0,
        // -0.017, 1).
        h.z = 0.0f;
        if (glm::length(h) < 0.0001f) h = glm::vec3(0.0f, 1.0f, 0.0f);
    }
    h = glm::normalize(h);
    float pitch = std::clamp(std::asin(z), -kMaxPitch, kMaxPitch);
    camera.direction = h * std::cos(pitch) + kWorldUp * std::sin(pitch);
    glm::vec3 right = glm::normalize(glm::cross(camera.direction, kWorldUp));
    camera.up = glm::normalize(glm::cross(right, camera.direction));
}

// There is no pitch limit here: direction and up turn as one, so an orbit can pass over the pole
// and continue upside down. Callers must then place the eye or the target themselves.
void turn_camera(ViewportCamera& camera, float yaw, float pitch) {
    glm::vec3 right = view_right(camera.direction, camera.up);
    glm::quat m = glm::angleAxis(yaw, kWorldUp) * glm::angleAxis(pitch, right);
    camera.direction = glm::normalize(m * camera.direction);
    camera.up = glm::normalize(m * camera.up);
    // Rebuilds up from the right vector so that rounding over many small turns does not tilt it
    // away from a right angle.
    right = view_right(camera.direction, camera.up);
    camera.up = glm::normalize(glm::cross(right, camera.direction));
}

void orbit_camera(ViewportCamera& camera, float yaw, float pitch) {
    turn_camera(camera, yaw, pitch);
    place_eye_behind_target(camera);
}

// Takes scene units, unlike a pan drag, which converts pixels. Shifting both ends equally leaves
// distance and direction as they were.
void pan_camera(ViewportCamera& camera, float dx, float dy) {
    glm::vec3 right = view_right(camera.direction, camera.up);
    glm::vec3 offset = right * dx + camera.up * dy;
    camera.eye += offset;
    camera.target += offset;
}

void move_camera_local(ViewportCamera& camera, const glm::vec3& step) {
    glm::vec3 r = horizontal_right(camera);
    // The vertical step follows the world and the forward step the view, so in a pitched view
    // moving forward also changes height.
    camera.eye += r * step.x + kWorldUp * step.y + camera.direction * step.z;
    place_target_ahead_of_eye(camera);
}

void spacemouse_rotate_camera(ViewportCamera& camera, float yaw, float pitch) {
    // Read before direction changes, since the pitch has to turn about the old horizontal axis.
    glm::vec3 r = horizontal_right(camera);
    camera.direction = glm::normalize(rotate_yaw_pitch(camera.direction, yaw, r, pitch));
    level_camera(camera);
    place_target_ahead_of_eye(camera);
}

void zoom_camera(ViewportCamera& camera, float steps, float speed) {
    // Exponential steps scale the distance by equal factors, so opposite steps cancel unless a
    // limit is hit. From 5, one step at speed 0.1 gives 4.52, and minus one returns to 5.
    float d = camera.distance * std::exp(-steps * speed);
    if (d > camera.max_distance) d = camera.max_distance;
    else if (d < camera.min_distance) d = camera.min_distance;
    camera.distance = d;
    place_eye_behind_target(camera);
    camera.near = near_for(d);
    camera.far = d * 100.0f;
}

// ---- Framing -------------------------------------------------------------------

void set_camera_zoom_limits(ViewportCamera& camera, float extent) {
    // An infinite or NaN extent keeps the previous limits.
    if (!std::isfinite(extent)) return;
    float e = std::max(extent, 0.0001f);
    // An extent of 100 gives limits of 0.01 and 2000. At 1000 the lower limit is capped at 0.05
    // and the upper is 20000; at 10 the upper stays at 500.
    camera.min_distance = std::clamp(e * 0.0001f, 0.00001f, 0.05f);
    camera.max_distance = std::max(500.0f, 20.0f * e);
}

void frame_camera_on_box(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max) {
    float diag = glm::length(box_max - box_min);
    // An empty box's sentinel corners (or garbage) overflow here: nothing to frame.
    if (!std::isfinite(diag)) return;
    // Comes first because min_distance is used below as a floor for the new distance.
    set_camera_zoom_limits(camera, std::max(diag, 0.0001f));
    camera.target = (box_min + box_max) * 0.5f;
    float f = camera_fov_y(camera, camera.viewport_width / camera.viewport_height);
    // A point-sized box would put the eye on the target, inside the near plane.
    float distance = diag / (2.0f * std::tan(f * 0.5f));
    camera.distance = std::max({distance, kMinFramingDistance, camera.min_distance});
    camera.direction = glm::vec3(0.0f, 0.0f, 1.0f);
    camera.up = glm::vec3(0.0f, 1.0f, 0.0f);
    place_eye_behind_target(camera);
    camera.far = camera.distance * 100.0f;
    camera.near = near_for(camera.distance);
}

// Looks down at about 49 degrees below the horizon.
glm::vec3 oblique_view_direction() { return glm::normalize(glm::vec3(0.35f, 0.55f, -0.75f)); }

glm::vec3 oblique_view_up() {
    const glm::vec3 d = oblique_view_direction();
    // World up without its part along d: +Z - d.z * d, where 1 - d.z² equals d.x² + d.y² for a
    // unit d.
    return glm::normalize(glm::vec3(-d.x * d.z, -d.y * d.z, d.x * d.x + d.y * d.y));
}

void frame_camera_from_above(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max) {
    const float diag = glm::length(box_max - box_min);
    if (!std::isfinite(diag)) return;
    set_camera_zoom_limits(camera, std::max(diag, 0.0001f));
    // Direction and up must be in place before fit_camera_to_box, which keeps the direction and
    // puts the eye along it.
    camera.direction = oblique_view_direction();
    camera.up = oblique_view_up();
    const float aspect = camera.viewport_height > 0.0f ? camera.viewport_width / camera.viewport_height : 1.0f;
    fit_camera_to_box(camera, box_min, box_max, aspect);
}

void fit_camera_to_box(ViewportCamera& camera, const glm::vec3& box_min, const glm::vec3& box_max, float aspect) {
    const float diag = glm::length(box_max - box_min);
    if (!std::isfinite(diag)) return;
    const float a = std::isfinite(aspect) && aspect > 0.0f ? aspect : 1.0f;
    const float fov_y = camera_fov_y(camera, a);
    // The horizontal angle follows from the tangent, not from multiplying the angle. In a window
    // taller than wide it is the smaller one and decides the distance.
    const float fov_x = 2.0f * std::atan(std::tan(fov_y * 0.5f) * a);
    const float half = 0.5f * std::min(fov_y, fov_x);
    const float radius = 0.5f * diag;
    camera.target = (box_min + box_max) * 0.5f;
    // The sine makes the view cone touch the bounding sphere. For a diagonal of 2 and a half angle
    // of 30 degrees the distance is 1 / 0.5 = 2, where frame_camera_on_box, using the tangent,
    // stops at 1.73.
    camera.distance = std::max({radius / std::sin(half), kMinFramingDistance, camera.min_distance});
    camera.max_distance = std::max(camera.max_distance, camera.distance);  // a zoom does not snap it back
    place_eye_behind_target(camera);
    camera.far = std::max(camera.distance * 100.0f, camera.distance + 2.0f * radius);
    camera.near = near_for(camera.distance);
}

void aim_camera_at(ViewportCamera& camera, const glm::vec3& point) {
    glm::vec3 d = point - camera.eye;
    float length = glm::length(d);
    // Written as a negation so that a NaN length also returns, leaving the camera untouched.
    if (!(length >= 0.001f)) return;
    camera.target = point;
    camera.direction = d / length;
    camera.distance = length;
    // Starts from the old up, so the camera keeps its roll as far as the new direction allows.
    glm::vec3 right = view_right(camera.direction, camera.up);
    camera.up = glm::normalize(glm::cross(right, camera.direction));
    camera.near = near_for(length);
    camera.far = length * 100.0f;
}

// ---- Poses ---------------------------------------------------------------------

glm::quat look_rotation(const glm::vec3& direction, const glm::vec3& up) {
    float length = glm::length(direction);
    // A zero or NaN direction gives the identity rotation, which looks along -Z.
    if (!(length > 1e-12f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    glm::vec3 d = direction / length;
    glm::vec3 right = view_right(d, up);
    glm::vec3 u = glm::cross(right, d);
    // Right, up and backward form a right-handed set, as quat_cast needs a pure rotation without
    // mirroring.
    glm::mat3 m(right, u, -d);
    return glm::normalize(glm::quat_cast(m));
}

// The eye is left out because set_camera_pose recomputes it from the other three values.
CameraPose current_camera_pose(const ViewportCamera& camera) {
    CameraPose pose;
    pose.target = camera.target;
    pose.rotation = look_rotation(camera.direction, camera.up);
    pose.distance = camera.distance;
    return pose;
}

CameraPose current_camera_pose() { return current_camera_pose(main_camera); }

void set_camera_pose(ViewportCamera& camera, const glm::vec3& target, const glm::quat& rotation, float distance) {
    glm::quat q = rotation;
    float ql = glm::length(q);
    // mat3_cast expects a unit quaternion; one of zero or non-finite length is replaced by the
    // identity.
    q = ql > 1e-12f && std::isfinite(ql) ? q / ql : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    glm::mat3 r = glm::mat3_cast(q);
    // Reads back the columns look_rotation wrote, so a pose taken from a camera restores the same
    // direction and up.
    camera.direction = glm::normalize(-r[2]);
    camera.up = glm::normalize(r[1]);
    camera.target = target;
    // A pose read from a document may carry 0 or garbage; far must stay above near.
    camera.distance = std::isfinite(distance) ? std::max(distance, 0.001f) : 0.001f;
    place_eye_behind_target(camera);
    camera.near = near_for(camera.distance);
    camera.far = camera.distance * 100.0f;
}

void set_camera_pose(const glm::vec3& target, const glm::quat& rotation, float distance) {
    set_camera_pose(main_camera, target, rotation, distance);
}

void apply_camera_pose(const CameraPose& pose) { set_camera_pose(pose.target, pose.rotation, pose.distance); }
