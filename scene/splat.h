#pragma once
// Splats as the readers build them and the renderer draws them.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// One splat: 14 floats, laid out exactly as the GPU upload and the PLY
// writers expect them.
struct SplatRecord {
    glm::vec3 position{0.0f};                    // scene units, relative to the set's origin
    glm::vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};  // unit quaternion, x y z w
    glm::vec3 scale{1.0f};                       // linear extent along the local axes
    float opacity = 1.0f;                        // 0..1
    glm::vec3 color{0.0f};                       // degree-0 colour coefficients (f_dc)
};
static_assert(sizeof(SplatRecord) == 14 * sizeof(float), "SplatRecord is 14 packed floats");

// The view-dependent colour of one splat: 48 IEEE half floats. Halves 0..44
// are the band 1..3 coefficients, colour channel fastest (half 3k + c);
// 45..47 are left for the renderer.
struct SplatSH {
    uint16_t half[48] = {};
};
static_assert(sizeof(SplatSH) == 96, "SplatSH is 48 halves");

// A list of splats with their optional view-dependent colour. When sh is not
// empty it has one block per splat, in the same order. Copies are deep.
struct SplatSet {
    std::vector<SplatRecord> splats;
    std::vector<SplatSH> sh;
    int32_t shDegree = 0;  // 0 when sh is empty, else 1..3
};
