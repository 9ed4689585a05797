/*
 * Turns a graphics card's description into a preset number and spreads that preset's values over
 * the globals of the motion quality, the splat renderer, the lighting pass and the importer. At
 * start-up the renderer string and memory size are read from GL, classified by plain string and
 * number rules, and used unless the user's setting names a preset. Classification touches no GL,
 * so it can be run on made-up cards. The preset number doubles as the row index of the table,
 * which is why it is clamped before use.
 */
#include "app/ui/graphics_presets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/ui/motion_quality.h"
#include "app/ui/shell_settings.h"
#include "import/import.h"
#include "platform/log.h"
#include "present/motion_resolution.h"
#include "render/gl_functions.h"
#include "render/lighting_pass.h"
#include "render/splat_renderer.h"

// The row order is the preset number: 0, 1, 2. High has stride 1 and scale 1.0, so it drops
// nothing while the view moves.
const GraphicsPreset graphics_presets[3] = {
    {"Low", 4, 0.6f, false, 8000000, 2048, 1024, true},
    {"Medium", 2, 0.8f, true, 15000000, 4096, 2048, true},
    {"High", 1, 1.0f, true, 30000000, 4096, 2048, false},
};

int32_t graphics_preset = 2;
std::string gpu_name;

void apply_graphics_preset(int32_t preset, bool force) {
    const int32_t p = std::clamp(preset, 0, 2);
    const GraphicsPreset& row = graphics_presets[p];
    // The clamped value is stored, so graphics_preset can index the table directly, as the
    // start-up log line does.
    graphics_preset = p;
    graphics_level = p;  // the lighting pass picks its shadow sizes by it
    // The limit and the current value are set together, so the new preset acts at once.
    motion_quality.stride_min = motion_quality.stride = row.motion_stride;
    main_splat_renderer.motion_stride = std::max(row.motion_stride, 1);
    motion_quality.res_max = motion_quality.res = row.motion_resolution;
    set_motion_resolution_scale(row.motion_resolution);
    set_view_dependent_color(main_splat_renderer, row.view_dependent_color);
    // With Medium (15 million), a stored 50 million drops to 15 and a stored 10 million stays;
    // with force both become 15 million.
    import_manager.pointBudget =
        force ? row.point_budget : std::min(row.point_budget, import_manager.pointBudget);
}

namespace {

// The match is case-sensitive, so the text must be lower-cased first and the parts written in
// lower case.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// The rules run in a fixed order: integrated names first, then memory, then the list of fast
// names. An integrated card therefore gets 0 however much memory it reports.
int32_t classify_gpu(const std::string& renderer, int32_t memory_kb, std::string& note) {
    if (memory_kb < 0) memory_kb = 0;  // no driver reports a negative size: treat it as not known
    std::string low = renderer;
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast. The note keeps the spelling of renderer, not this copy.
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const double gb = double(memory_kb) / 1048576.0;
    std::string suffix;
    if (memory_kb != 0) {
        char text[48];
        std::snprintf(text, sizeof text, ", %.1f GB", gb);
        suffix = text;
    }
    // The leading space in " rx" matters: it marks a separate model word, so "Radeon RX Vega 56"
    // is not taken for integrated although it contains "vega".
    const bool integrated = (has(low, "intel") && !has(low, "arc")) || has(low, "llvmpipe") ||
                            has(low, "swiftshader") || has(low, "basic render") ||
                            ((has(low, "radeon(tm) graphics") || has(low, "radeon graphics") || has(low, "vega")) &&
                             !has(low, " rx"));
    if (integrated) {
        note = "integrated graphics: " + renderer + suffix;
        return 0;
    }
    if (memory_kb != 0) {
        note = renderer + suffix;
        // The unrounded size is compared: 3670016 KB is exactly 3.5 and gives 1, 3565158 KB is
        // just under 3.4 and gives 0.
        return gb < 3.5 ? 0 : gb < 7.0 ? 1 : 2;
    }
    note = renderer;
    // Reached only when the memory is not known; a name on none of the lists lands on Medium.
    for (const char* fast : {"rtx", "rx 6", "rx 7", "rx 9", "a770", "a750", "b580"})
        if (has(low, fast)) return 2;
    return 1;
}

int32_t detect_gpu(std::string& note) {
    GlFunctionTable& gl = gl_functions;
    // Before the GL table is loaded there is no card to ask about.
    if (!gl.glGetString || !gl.glGetError || !gl.glGetIntegerv) return classify_gpu("", 0, note);
    const GLubyte* text = gl.glGetString(GL_RENDERER);
    const std::string renderer = text ? reinterpret_cast<const char*>(text) : "";
    // Errors left by earlier calls would otherwise be blamed on the memory query below.
    while (gl.glGetError() != GL_NO_ERROR) {}
    // Neither memory query is core GL: a driver without the extension raises
    // an error and leaves the value alone.
    constexpr GLenum kNvxTotalMemory = 0x9048;  // GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
    constexpr GLenum kAtiTextureFree = 0x87FC;  // GL_TEXTURE_FREE_MEMORY_ATI
    GLint memory_kb = 0;
    gl.glGetIntegerv(kNvxTotalMemory, &memory_kb);
    if (gl.glGetError() != GL_NO_ERROR || memory_kb <= 0) {
        memory_kb = 0;
        // This query writes four integers, so the array needs all four; the first is the free
        // memory in KB and stands in for the total.
        GLint ati[4] = {0, 0, 0, 0};
        gl.glGetIntegerv(kAtiTextureFree, ati);
        if (gl.glGetError() == GL_NO_ERROR && ati[0] > 0) memory_kb = ati[0];
    }
    while (gl.glGetError() != GL_NO_ERROR) {}
    return classify_gpu(renderer, memory_kb, note);
}

void apply_startup_graphics_preset() {
    const int32_t detected = detect_gpu(gpu_name);
    // A negative graphics_setting means automatic. Detection runs in either case, so gpu_name is
    // filled even when the user chose a preset.
    const bool chosen = graphics_setting >= 0;
    apply_graphics_preset(chosen ? graphics_setting : detected, false);
    log_line(std::string("[graphics] ") + graphics_presets[graphics_preset].name +
             (chosen ? " (chosen)" : " (auto: " + gpu_name + ")"));
}
