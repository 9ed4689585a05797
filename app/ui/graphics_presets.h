#pragma once
// The three graphics presets (Low, Medium, High), the graphics card's class
// and the preset start-up puts in force.
//   start-up: detect_gpu -> apply_startup_graphics_preset -> apply_graphics_preset
//   Performance panel's Graphics combo: apply_graphics_preset(p, force = true)

#include <cstdint>
#include <string>

struct GraphicsPreset {
    const char* name;
    int32_t motion_stride;     // draw every n-th splat while the view moves
    float motion_resolution;   // render scale while the view moves
    bool view_dependent_color;
    uint64_t point_budget;     // points kept per scan
    int32_t sun_shadow_map;    // texels per side
    int32_t spot_shadow_map;
    bool half_res_occlusion;   // ambient occlusion at half resolution
};
extern const GraphicsPreset graphics_presets[3];  // Low, Medium, High

extern int32_t graphics_preset;  // the preset in force, 0..2 (initial 2)
extern std::string gpu_name;     // what the detection found, for tooltips

// Puts preset p (clamped to 0..2) in force: motion limits of the adaptive
// quality, the splat renderer's stride and moving-view scale, view-dependent
// colour and the renderer's shadow level. The scan point budget becomes the
// preset's with force, else the smaller of it and the current budget (so a
// lower stored budget survives start-up).
void apply_graphics_preset(int32_t preset, bool force);

// The preset that suits a graphics card, from its renderer string and its
// video memory in KB (0 when not known); note says why.
int32_t classify_gpu(const std::string& renderer, int32_t memory_kb, std::string& note);

// Reads the current context's renderer string and video memory and
// classifies them. Needs a current context.
int32_t detect_gpu(std::string& note);

// Start-up: detects the card (filling gpu_name), puts graphics_setting's
// preset or the detected one in force without forcing the budget, and logs
// "[graphics] <name> (chosen)" or "[graphics] <name> (auto: <gpu_name>)".
void apply_startup_graphics_preset();
