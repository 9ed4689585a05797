#include "present/motion_resolution.h"

#include <algorithm>
#include <cmath>

#include "render/splat_renderer.h"

void set_motion_resolution_scale(float scale) {
    // NaN would pass through clamp and leave the reduced target sized 0.
    if (!std::isfinite(scale)) scale = std::isinf(scale) && scale < 0.0f ? 0.25f : 1.0f;
    main_splat_renderer.motion_scale = std::clamp(scale, 0.25f, 1.0f);
}
