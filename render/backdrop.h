#pragma once
// The empty-scene backdrop: while the scene is empty and the start page is
// up, a slowly orbiting sample splat scan on the backdrop floor with its
// mirror image below. The sample is loaded once, on a thread of its own;
// the frame only polls for it. Main thread only.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "scene/splat.h"

// What the backdrop needs of the shell, written by it before each frame.
struct BackdropInputs {
    bool wanted = false;           // start page up, import manager idle, no recovery prompt
    bool presentation_on = false;  // presentation mode hides the backdrop at once
    bool video_active = false;     // a video job renders: its frames never show the backdrop
    int32_t ui_theme = 0;          // 0: the orange accent, else teal
    std::string sample_folder;     // the folder of the sample scene document
    // Starts the sample load (the sample and its mirrored copy, z negated).
    std::function<std::future<std::pair<SplatSet, SplatSet>>(const std::string& path)> start_sample_load;
    // Seconds; the window library's clock unless a test sets its own.
    std::function<double()> clock;
};
extern BackdropInputs backdrop_inputs;

// Draws the backdrop when the scene is empty; true when it drew (the frame
// is then complete).
bool draw_empty_scene_backdrop(int32_t width, int32_t height);

// Switches the backdrop off for good once the user opens a file.
void hide_empty_scene_backdrop();

// The backdrop was drawn this frame, has faded in fully, more than 2 s have
// passed since its load started, and no started load is still waiting to
// be taken when there is no sample yet.
bool backdrop_settled();

// Robust corners of a sample: 2 % / 98 % of x and y and 1 % / 99 % of z
// over the splats with opacity above 0.5; zero without such splats.
void backdrop_sample_bounds(const SplatSet& set, glm::vec3& low, glm::vec3& high);

// The orbit's projection shift in normalised device coordinates for an aspect.
glm::vec3 backdrop_projection_shift(float aspect);

// Shuts the two sample renderers down and forgets the sample and the load
// (shutdown, and tests).
void release_empty_scene_backdrop();
