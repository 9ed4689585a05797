/*
 * Checks the card classification against a table of renderer strings, and the effect of a preset
 * on the globals it writes. The classification cases need neither a window nor a GL context, since
 * the strings and sizes are passed in directly. The preset cases go through a fixture that puts
 * the written globals back after each test. A last test compares the preset table with the values
 * the lighting pass holds for the same level.
 */
#include "app/ui/graphics_presets.h"

#include <gtest/gtest.h>

#include "app/ui/motion_quality.h"
#include "import/import.h"
#include "render/lighting_pass.h"
#include "render/splat_renderer.h"

TEST(GraphicsPresets, ClassifiesCardsByNameAndMemory) {
    // kb is the memory size in KB, 0 when not known; want is the preset number, and note must
    // match to the letter.
    struct Case { const char* renderer; int32_t kb; int32_t want; const char* note; };
    // The rows cover the three rules in turn: integrated names, memory borders at 3.5 and 7.0 GB,
    // and the name list used when kb is 0. 7340032 KB is exactly 7.0 GB and already counts as
    // High, because the comparison is strict.
    const Case cases[] = {
        {"Intel(R) UHD Graphics 620", 0, 0, "integrated graphics: Intel(R) UHD Graphics 620"},
        {"Intel(R) Iris(R) Xe Graphics", 0, 0, "integrated graphics: Intel(R) Iris(R) Xe Graphics"},
        {"Intel(R) Arc(TM) A770 Graphics", 0, 2, "Intel(R) Arc(TM) A770 Graphics"},
        {"AMD Radeon(TM) Graphics", 0, 0, "integrated graphics: AMD Radeon(TM) Graphics"},
        {"AMD Radeon(TM) Vega 8 Graphics", 0, 0, "integrated graphics: AMD Radeon(TM) Vega 8 Graphics"},
        {"AMD Radeon RX 6700 XT", 0, 2, "AMD Radeon RX 6700 XT"},
        {"AMD Radeon RX 580 Series", 0, 1, "AMD Radeon RX 580 Series"},
        {"NVIDIA GeForce GTX 1050/PCIe/SSE2", 2097152, 0, "NVIDIA GeForce GTX 1050/PCIe/SSE2, 2.0 GB"},
        {"NVIDIA GeForce GTX 1660 SUPER/PCIe/SSE2", 6291456, 1, "NVIDIA GeForce GTX 1660 SUPER/PCIe/SSE2, 6.0 GB"},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", 12582912, 2, "NVIDIA GeForce RTX 3060/PCIe/SSE2, 12.0 GB"},
        // The memory rule comes before the name list: an RTX with 6 GB is Medium.
        {"NVIDIA GeForce RTX 4050 Laptop GPU/PCIe/SSE2", 6291456, 1,
         "NVIDIA GeForce RTX 4050 Laptop GPU/PCIe/SSE2, 6.0 GB"},
        {"Microsoft Basic Render Driver", 0, 0, "integrated graphics: Microsoft Basic Render Driver"},
        {"llvmpipe (LLVM 15.0.7, 256 bits)", 0, 0, "integrated graphics: llvmpipe (LLVM 15.0.7, 256 bits)"},
        // The 3.5 GB border, and an integrated card whose memory is known.
        {"GeForce X", 3670016, 1, "GeForce X, 3.5 GB"},
        {"GeForce X", 3565158, 0, "GeForce X, 3.4 GB"},
        {"GeForce X", 7340032, 2, "GeForce X, 7.0 GB"},
        {"Mesa Intel(R) HD 530", 1048576, 0, "integrated graphics: Mesa Intel(R) HD 530, 1.0 GB"},
        {"Radeon RX Vega 56", 0, 1, "Radeon RX Vega 56"},  // " rx" makes a Vega dedicated
        {"Unknown", -5, 1, "Unknown"},                     // a negative size is not a size
    };
    for (const Case& c : cases) {
        // Starting from a non-empty note shows that it is replaced, not appended to.
        std::string note = "stale";
        EXPECT_EQ(classify_gpu(c.renderer, c.kb, note), c.want) << c.renderer << " " << c.kb;
        EXPECT_EQ(note, c.note);
    }
}

namespace {

// apply_graphics_preset writes process-wide objects, so each test would otherwise hand its preset
// to the next one.
struct PresetTest : ::testing::Test {
    void TearDown() override {
        // The same budget as the High preset, in line with the other values restored here.
        import_manager.pointBudget = 30000000;
        motion_quality = MotionQuality{};
        main_splat_renderer.motion_stride = 1;
        main_splat_renderer.motion_scale = 1.0f;
        main_splat_renderer.view_dependent_color = true;
        graphics_preset = 2;
    }
};

}  // namespace

TEST_F(PresetTest, BudgetIsCappedAtStartAndSetWhenForced) {
    struct Case { int32_t preset; bool force; uint64_t stored, want; };
    // Without force the smaller of stored and preset budget wins; with force the stored one has no
    // say, so a stored 10 million rises to 15 million under Medium and 5 million to 30 million
    // under High.
    const Case cases[] = {
        {1, false, 50000000, 15000000}, {1, false, 10000000, 10000000}, {1, true, 50000000, 15000000},
        {1, true, 10000000, 15000000},  {0, false, 30000000, 8000000},  {2, true, 5000000, 30000000},
    };
    for (const Case& c : cases) {
        // Set again for every case, because the previous call has overwritten it.
        import_manager.pointBudget = c.stored;
        apply_graphics_preset(c.preset, c.force);
        EXPECT_EQ(import_manager.pointBudget, c.want) << c.preset << (c.force ? " forced" : "") << " " << c.stored;
    }
}

TEST_F(PresetTest, PresetSetsMotionLimitsColourAndShadowLevel) {
    // Low differs from High in every value checked here, so an assignment left out would show.
    apply_graphics_preset(0, true);
    EXPECT_EQ(graphics_preset, 0);
    EXPECT_EQ(graphics_level, 0);
    EXPECT_EQ(motion_quality.stride_min, 4);
    EXPECT_EQ(motion_quality.stride, 4);
    EXPECT_FLOAT_EQ(motion_quality.res_max, 0.6f);
    EXPECT_EQ(main_splat_renderer.motion_stride, 4);
    EXPECT_FLOAT_EQ(main_splat_renderer.motion_scale, 0.6f);
    EXPECT_FALSE(main_splat_renderer.view_dependent_color);

    apply_graphics_preset(7, true);  // clamped to High
    EXPECT_EQ(graphics_preset, 2);
    EXPECT_EQ(main_splat_renderer.motion_stride, 1);
    EXPECT_FLOAT_EQ(main_splat_renderer.motion_scale, 1.0f);
    EXPECT_TRUE(main_splat_renderer.view_dependent_color);
    // Clamping works at the lower end too, and doesn't depend on force.
    apply_graphics_preset(-3, false);
    EXPECT_EQ(graphics_preset, 0);
}

// apply_graphics_preset hands the lighting pass only the level, not these three fields. The
// numbers therefore exist twice, in the preset table and behind graphics_quality, and this test
// fails when one side is changed alone.
TEST(GraphicsPresets, ShadowFieldsMatchWhatTheLightingPassUses) {
    for (int32_t p = 0; p < 3; ++p) {
        const GraphicsQuality q = graphics_quality(p);
        EXPECT_EQ(q.sun_map, graphics_presets[p].sun_shadow_map) << p;
        EXPECT_EQ(q.spot_map, graphics_presets[p].spot_shadow_map) << p;
        EXPECT_EQ(q.half_occlusion, graphics_presets[p].half_res_occlusion) << p;
    }
}
