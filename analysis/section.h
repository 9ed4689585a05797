#pragma once
// The section tool's state and the geometry every user of the section
// shares: whether a world point survives the cut, the cut as clipping
// planes, the size the plane is drawn and cut with, placing the plane, a
// change stamp of what the cut segments depend on, a basis of the plane, and
// the rotation of the point edit's crop box. Main thread only.
//
// The section cuts with one plane (what lies behind it is cut away) or with
// an oriented box (what lies outside it is cut away). It is read by the
// renderer's clipping (through the frame's clip inputs), by every ray pick
// (through pick_services.section_keeps), by box selection and spline
// draping, by saved views and the scene document. While the point edit tool
// is open (point_edit_mode) its own crop shapes take over: the section then
// keeps every point, whatever its state.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct SectionState {
    bool on = false;
    int32_t mode = 0;                        // 0 plane, 1 box
    glm::vec3 normal{0.0f, 0.0f, 1.0f};      // unit; the kept side is normal . p >= offset
    float offset = 0.0f;                     // the plane is normal . p = offset
    glm::vec3 planePoint{0.0f};              // the point the plane was placed through; moves with offset
    glm::vec3 boxCentre{0.0f};               // scene units
    glm::vec3 boxSize{2.0f};                 // full edge lengths along the box's own axes
    glm::vec3 boxEuler{0.0f};                // degrees, turned by euler_degrees_to_matrix
    bool caps = true;                        // fill cut solids
    bool outline = true;                     // draw the cut edges
    glm::vec3 capColour{0.85f, 0.30f, 0.22f};  // RGB 0..1
    int32_t scan = 0;                        // scans: 0 cut like the models, 1 only the slice about the plane
    float sliceBand = 0.02f;                 // half thickness of the slice, scene units
};
extern SectionState section_state;

// The cut segments the scene pass last computed, two points per segment; the
// outline is drawn from them and the Section panel counts them.
extern std::vector<glm::vec3> section_cut_cache;

// Rotation of the point edit tools' crop box, Euler degrees.
extern glm::vec3 crop_box_euler;

// True when the point survives the section: always while the section is off
// or the point edit tool is open. Box: inside or on the box, each half edge
// at least 5e-7. Plane: normal . p >= offset - 1e-6, so points on the plane
// and just behind it are kept.
bool section_keeps_point(const glm::vec3& point);

// The section as planes (n.x, n.y, n.z, d), a point being kept when
// n . p >= d for every one: plane mode the plane itself; box mode per box
// axis a (columns of the box rotation) the face at +half then the face at
// -half, six in all. Computed from the state whether or not it is on.
std::vector<glm::vec4> section_clip_planes();

// The length that sizes the drawn plane and caps and scales the cut's
// tolerances: half the diagonal of the scene's bounds, at least 0.1; 5 for
// an empty scene.
float section_plane_extent();

// Normalises direction into the plane's normal and puts the plane through
// the centre of the scene bounds (the main camera's orbit target when the
// scene is empty): planePoint is that centre and offset = normal . centre.
// A direction without length, or not finite, changes nothing.
void set_section_plane_normal(const glm::vec3& direction);

// The plane's offset in the coordinates the user sees: real-world ones,
// normal . (p + scene_origin), where the scene has an origin.
double section_offset_shown();
// Moves the plane along its normal so that its offset reads `shown` in
// those coordinates.
void set_section_offset_shown(double shown);

// A stamp of everything the cut segments depend on: the mode, the normal,
// the box, the offset, and per model its visibility and world matrix, per
// mesh instance its hidden flag and placement matrix. Turning the section on
// or off, its plane point, caps, outline, colour and scan settings leave it
// unchanged. Never saved: it holds only within one run.
uint64_t section_state_hash();

// Two unit vectors u, v with (u, v, n) right-handed, for a unit normal n:
// the reference axis is Z unless n is within about 25 degrees of it, then X.
void plane_basis(const glm::vec3& normal, glm::vec3& u, glm::vec3& v);

// euler_degrees_to_matrix (crop_box_euler): turns about Z, then Y, then X.
glm::mat3 crop_box_rotation();
