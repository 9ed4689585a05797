#pragma once
// A flat square of equal splats in the z = 0 plane, the small scan that
// process tests write as their splat PLY.

#include <glm/glm.hpp>

#include "scene/splat.h"

// side x side splats spacing apart from the origin, each of radius 0.05 and
// opacity 0.9; colour holds the degree-0 colour coefficients.
inline SplatSet splat_grid(int side, float spacing, const glm::vec3& colour) {
    SplatSet set;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            SplatRecord r;
            r.position = glm::vec3(float(x) * spacing, float(y) * spacing, 0.0f);
            r.scale = glm::vec3(0.05f);
            r.opacity = 0.9f;
            r.color = colour;
            set.splats.push_back(r);
        }
    return set;
}
