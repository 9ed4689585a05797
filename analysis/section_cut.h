#pragma once
// Where the section meets the CAD models: the cut segments of the section
// plane, or of the six faces of the section box, with the triangles of every
// visible model, and their joining into polylines for the outline export.
// Scans take no part. Main thread (section_cut_segments reads the scene);
// the other three read only their arguments.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct MeshModel;

// The cut of every shown mesh instance of every visible model by the section
// (section_clip_planes), as world segments, two points each: models in
// scene order, instances in order (an instance beyond the hidden list counts
// as shown), then the planes in order. In box mode each face's cut is clipped
// to the box grown by section_plane_extent () x 1e-4, so lines on the box's
// rim survive and the face planes' cuts outside the box are dropped. Reads
// neither the section's on flag nor the point edit mode: callers do.
std::vector<glm::vec3> section_cut_segments();

// Appends the segments in which the world plane n . p = d meets the
// triangles of mesh instance `instance` placed by world matrix w. The plane
// is carried into the instance's frame once and the triangle tree walked
// depth first, boxes the plane misses skipped whole. A vertex exactly on the
// plane counts as in front of it, so a plane touching a triangle at a corner
// gives nothing and a plane along an edge gives that edge only when the third
// corner is behind. Nothing is appended for an instance out of range, or one
// whose group has no tree or an empty tree.
void cut_instance_with_plane(const MeshModel& model, int32_t instance, const glm::mat4& w,
                             const glm::vec3& n, float d, std::vector<glm::vec3>& out);

// Clips segment pq to the section box (centre and size of section_state,
// rotation given) grown by eps on every side. False when nothing is left;
// otherwise p and q become the ends of what is left.
bool clip_segment_to_section_box(glm::vec3& p, glm::vec3& q, const glm::mat3& rotation, float eps);

// Joins segments (two points each; an odd last point is ignored) into
// polylines, in the order of each polyline's first segment. Ends join when
// they fall into the same cell of side tol (at least 1e-9), so ends closer
// than tol in different cells stay apart; where three or more ends meet the
// earliest is taken. A closed loop ends on a point within tol of its first.
std::vector<std::vector<glm::vec3>> chain_section_segments(const std::vector<glm::vec3>& points, float tol);
