#pragma once
// What the scene pass draws of the section: the caps over each clipping
// plane's face, the cut outline kept in section_cut_cache (rebuilt at most
// every 0.08 s while the cut's inputs change) and the section's frame, all
// handed to the renderer's section_pass_inputs once a frame. Main thread.

#include <vector>

#include <glm/glm.hpp>

struct SectionPassInputs;

// Two triangles (six points) per plane of section_clip_planes, in that
// order. Plane mode: the square of side 4E (E = section_plane_extent) about
// the plane point projected onto the plane, along plane_basis (normal).
// Box mode: each face of the box, its centre at boxCentre + s (size_i / 2)
// a_i (s = +1 for the first plane of an axis, -1 for the second) spanning
// the other two axes by their half sizes.
std::vector<glm::vec3> section_cap_triangles();

// The section's frame: the box's 12 edges, or the plane's square of half
// side E about the plane point (four edges).
std::vector<glm::vec3> section_frame_segments();

// Rebuilds section_cut_cache from section_cut_segments when
// section_state_hash differs from the stamp of the last build and at least
// 0.08 s (of now, seconds) have passed since it; true when it rebuilt.
bool update_section_cut_cache(double now);
// Forgets the stamp, so the next update rebuilds (a test or a new scene).
void invalidate_section_cut_cache();

// Fills the renderer's inputs for this frame: caps while the section is on,
// caps on and the point edit tool closed; the outline (the cache, updated
// first) while the section is on, its outline on and the tool closed; the
// frame while the section is on, the Section panel open and show_frame.
void fill_section_pass_inputs(SectionPassInputs& in, double now, bool show_frame);
