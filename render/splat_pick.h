#pragma once
// Picking splats of a SplatRenderer, and flat-colour overlay geometry drawn
// with its flat program. The picks search the current draw order (what the
// last finished sort kept: in front of the eye, near the frustum, not
// hidden) at the stored positions, without the live preview transform.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct SplatRenderer;
struct ViewportCamera;

// Position of the drawn splat whose projected centre is nearest to the
// window point (x, y; y down); the camera's target when there is none.
glm::vec3 nearest_splat_on_screen(const SplatRenderer& renderer, const ViewportCamera& camera, float x, float y,
                                  int32_t width, int32_t height);

// Among the drawn splats within about 2 degrees of the ray (unit direction)
// and at least 0.001 from its origin: the best-aligned splat of the nearest
// dense group (at least three candidates within 3 % of each other's
// distance), or of the nearest candidates when there is no such group, so
// a lone floating splat loses against the surface behind it.
bool pick_splat_on_ray(const SplatRenderer& renderer, const glm::vec3& origin, const glm::vec3& direction,
                       glm::vec3& position, uint32_t& index);

// Among the same candidates, the one nearest to the plane (normal used as
// given).
bool pick_splat_on_ray_near_plane(const SplatRenderer& renderer, const glm::vec3& origin,
                                  const glm::vec3& direction, const glm::vec3& plane_normal,
                                  const glm::vec3& plane_point, glm::vec3& position);

// Line segments, two points each (an odd last point is ignored), blended
// on top (depth_tested false) or against the scene's depth without writing it.
void draw_lines(SplatRenderer& renderer, const std::vector<glm::vec3>& points, const glm::vec4& color,
                const ViewportCamera& camera, int32_t width, int32_t height, bool depth_tested);

// Opaque triangles, three points each, depth-tested and depth-writing.
void draw_flat_triangles(SplatRenderer& renderer, const std::vector<glm::vec3>& points, const glm::vec4& color,
                         const ViewportCamera& camera, int32_t width, int32_t height);
// The same triangles over whatever is drawn: no depth test, no depth writes,
// blending off; the caller's stencil test decides where they land.
void draw_flat_triangles_over(SplatRenderer& renderer, const std::vector<glm::vec3>& points, const glm::vec4& color,
                              const ViewportCamera& camera, int32_t width, int32_t height);
