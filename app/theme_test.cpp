#include "app/theme.h"

#include <gtest/gtest.h>

TEST(Theme, TextColoursAdaptToTheLightTheme) {
    struct Case { int theme; ImVec4 in, out; };
    const Case cases[] = {
        {0, {1, 1, 1, 0.5f}, {0.314f, 0.325f, 0.353f, 0.5f}},
        {0, {0.5f, 1, 0.5f, 1}, {0.3f, 0.6f, 0.3f, 1}},
        {0, {0.9f, 0.9f, 0.8f, 1}, {0.54f, 0.54f, 0.48f, 1}},
        {1, {1, 1, 1, 0.5f}, {1, 1, 1, 0.5f}},
    };
    for (const Case& c : cases) {
        ui_theme = c.theme;
        ImVec4 got = themed_text_color(c.in);
        EXPECT_NEAR(got.x, c.out.x, 1e-5);
        EXPECT_NEAR(got.y, c.out.y, 1e-5);
        EXPECT_NEAR(got.z, c.out.z, 1e-5);
        EXPECT_NEAR(got.w, c.out.w, 1e-5);
    }
    ui_theme = 1;
}
