#pragma once
// The sample-scene maker (--make-sample <path>): once the scene has settled
// and holds splats, one step per frame over eleven frames turns the scan
// into a presentable scene: the grey procedural sky, three saved views
// ("Three-quarter", "Top", "Ports") framed on the scan's robust box, a
// distance measurement across its top, the first view current; then the
// scene is saved to the path, "[sample] wrote <path> (3 views)" (or the
// "FAILED " form, which makes the run exit 2) is logged and the window closes.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "scene/splat.h"

// The box of the scan without its stray splats: the 1st percentile of x, y
// and z as the low corner, the 99th of x and y and the 99.5th of z as the
// high one, over the splats with opacity above 0.5, or over all splats when
// none is that opaque. A percentile p is the value at index
// min((count - 1) x p, count - 1) of the sorted values. Zero for no splats.
struct SampleBox {
    glm::vec3 lo{0.0f};
    glm::vec3 hi{0.0f};
};
SampleBox robust_sample_box(const std::vector<SplatRecord>& splats);

// The frame steps, run in the fixed order of the scene self-tests.
void sample_maker_step();
