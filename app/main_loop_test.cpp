#include "app/main_loop.h"

#include <gtest/gtest.h>

TEST(MainLoop, IdleRuleKeepsDrawingOnlyWhileSomethingMoves) {
    struct Case { const char* what; IdleFacts facts; bool keep; };
    auto with = [](auto change) { IdleFacts f; change(f); return f; };
    const Case cases[] = {
        {"nothing", IdleFacts{}, false},
        {"batch run", with([](IdleFacts& f) { f.batch_run = true; }), true},
        {"batch idle test", with([](IdleFacts& f) { f.batch_run = true; f.idle_test = true; }), false},
        {"screenshot pending", with([](IdleFacts& f) { f.ui_shot_pending = true; }), true},
        {"importing", with([](IdleFacts& f) { f.importing = true; }), true},
        {"animating", with([](IdleFacts& f) { f.animating = true; }), true},
        {"camera drag", with([](IdleFacts& f) { f.interacting = true; }), true},
        {"start page over empty scene", with([](IdleFacts& f) { f.start_page_shown = true; }), true},
        {"start page behind recovery prompt",
         with([](IdleFacts& f) { f.start_page_shown = true; f.recovery_prompt_open = true; }), false},
        {"start page over a loaded scene",
         with([](IdleFacts& f) { f.start_page_shown = true; f.scene_empty = false; }), false},
        {"files dragged over", with([](IdleFacts& f) { f.files_dragging_over = true; }), true},
        {"fresh toast", with([](IdleFacts& f) { f.toast_age = 0.1; }), true},
        {"toast at 3.4 s", with([](IdleFacts& f) { f.toast_age = 3.4; }), true},
        {"toast at 3.5 s", with([](IdleFacts& f) { f.toast_age = 3.5; }), false},
        {"spline animation", with([](IdleFacts& f) { f.spline_animating = true; }), true},
    };
    for (const Case& c : cases) EXPECT_EQ(must_keep_drawing(c.facts), c.keep) << c.what;
}

TEST(MainLoop, TitleNamesFileCountsAndFrameRate) {
    struct Case { TitleFacts facts; const char* title; };
    const Case cases[] = {
        {{"", false, 0, 0, 60.0},
         "KORVAN v1.7.0  |  No file loaded - press O or drag & drop splats, scans or CAD  |  60.0 FPS"},
        {{"/data/site.korvan", true, 1200, 1, 59.94},
         "KORVAN v1.7.0  |  site *  |  1200 splats  |  1 mesh  |  59.9 FPS"},
        {{"/data/site.v2.korvan", false, 0, 3, 7.0}, "KORVAN v1.7.0  |  site.v2  |  3 meshes  |  7.0 FPS"},
        {{"", false, 5, 0, 0.04}, "KORVAN v1.7.0  |  5 splats  |  0.0 FPS"},
    };
    for (const Case& c : cases) EXPECT_EQ(build_window_title(c.facts), c.title);
}

TEST(MainLoop, MotionQualityStepsDownWhenSlowAndBackWhenFast) {
    MotionQuality q;
    // A slow frame while moving: resolution drops first, in 0.1 steps down to 0.5.
    MotionOutputs out = adapt_motion_quality(q, 0.25, true, false, true, 10.0);
    EXPECT_FLOAT_EQ(out.tiny_part_cull, 1.5f);
    EXPECT_FLOAT_EQ(q.res, 0.9f);
    EXPECT_DOUBLE_EQ(q.next_adapt_time, 10.35);
    adapt_motion_quality(q, 0.25, true, false, true, 10.1);  // too soon: no change
    EXPECT_FLOAT_EQ(q.res, 0.9f);
    for (int i = 0; i < 20; ++i) adapt_motion_quality(q, 0.25, true, false, true, 11.0 + i);
    EXPECT_FLOAT_EQ(q.res, 0.5f);
    EXPECT_EQ(q.stride, 8);  // then the stride doubles up to 8
    out = adapt_motion_quality(q, 0.25, true, false, true, 40.0);
    EXPECT_EQ(out.splat_stride, 8);
    EXPECT_FLOAT_EQ(out.resolution_scale, 0.5f);

    // Fast frames win the stride back first, then the resolution.
    for (int i = 0; i < 60; ++i) adapt_motion_quality(q, 0.001, true, false, true, 50.0 + i);
    EXPECT_EQ(q.stride, 1);
    EXPECT_FLOAT_EQ(q.res, 1.0f);

    // Still: no culling, values kept.
    q.res = 0.7f;
    out = adapt_motion_quality(q, 0.25, false, false, true, 200.0);
    EXPECT_FLOAT_EQ(out.tiny_part_cull, 0.0f);
    EXPECT_FLOAT_EQ(q.res, 0.7f);
}

// A frame longer than the 0.35 s between steps takes a step for each such
// spell it lasted: on a scan that draws in seconds the first moving frame
// already comes out lighter.
TEST(MainLoop, MotionQualityTakesAStepForEachSpellASlowFrameLasted) {
    struct Case {
        double dt;
        float res;
        int32_t stride;
    } cases[] = {{0.25, 0.9f, 1}, {0.36, 0.9f, 1}, {0.71, 0.8f, 1}, {1.8, 0.5f, 1}, {2.5, 0.5f, 4}, {10.0, 0.5f, 8}};
    for (const Case& c : cases) {
        MotionQuality q;
        const MotionOutputs out = adapt_motion_quality(q, c.dt, true, false, true, 10.0);
        EXPECT_FLOAT_EQ(out.resolution_scale, c.res) << c.dt;
        EXPECT_EQ(out.splat_stride, c.stride) << c.dt;
        EXPECT_DOUBLE_EQ(q.next_adapt_time, 10.35) << c.dt;
    }
}

TEST(MainLoop, MotionQualityRespectsPresetsVideoAndTheSwitch) {
    MotionQuality q;
    q.stride = 1;
    q.stride_min = 2;
    q.res_max = 0.75f;
    q.res = 1.0f;
    MotionOutputs out = adapt_motion_quality(q, 0.01, false, false, true, 0.0);
    EXPECT_EQ(out.splat_stride, 2);
    EXPECT_FLOAT_EQ(out.resolution_scale, 0.75f);

    q.stride = 8;
    q.res = 0.5f;
    out = adapt_motion_quality(q, 0.01, true, false, false, 0.0);  // adaptive off
    EXPECT_EQ(out.splat_stride, 2);
    EXPECT_FLOAT_EQ(out.resolution_scale, 0.75f);

    out = adapt_motion_quality(q, 0.25, true, true, true, 0.0);  // a video renders
    EXPECT_FALSE(out.quality_set);
    EXPECT_FLOAT_EQ(out.tiny_part_cull, 0.0f);
}
