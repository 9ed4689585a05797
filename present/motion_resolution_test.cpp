/*
 * Runs the setter over a table of ordinary, out-of-range and non-finite inputs and reads each
 * result back from the shared renderer.
 */
#include "present/motion_resolution.h"

#include <limits>

#include <gtest/gtest.h>

#include "render/splat_renderer.h"

TEST(MotionResolution, ScaleIsClampedToAQuarterAndFull) {
    struct Case { float in, out; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0.6f, 0.6f},  {1.0f, 1.0f}, {0.25f, 0.25f}, {0.1f, 0.25f}, {-3.0f, 0.25f},
                          {2.0f, 1.0f},  {inf, 1.0f},  {-inf, 0.25f},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const Case& c : cases) {
        // No row expects 0.5, so a setter that left the field alone would fail each one.
        main_splat_renderer.motion_scale = 0.5f;
        set_motion_resolution_scale(c.in);
        EXPECT_FLOAT_EQ(main_splat_renderer.motion_scale, c.out) << c.in;
    }
    main_splat_renderer.motion_scale = 1.0f;
}
