#pragma once
// The sample scan shipped for the empty-scene backdrop, made by our own
// code: a small splat scene (a turned vase on a plinth with a ring of
// stones) written as a splat PLY (binary little endian, the 14 properties
// of the splat readers: position, f_dc, logit opacity, log scale, rotation
// w x y z).

#include <cstddef>
#include <string>
#include <vector>

struct SampleSplat {
    float position[3];
    float color[3];  // base colour 0..1
    float opacity;   // 0..1
    float scale[3];  // linear extents
    float rotation[4];  // w, x, y, z
};

// The scene's splats; the same every run (a fixed pseudo-random sequence).
std::vector<SampleSplat> make_sample_scan();

// Writes the splats as a splat PLY; false with a message when the file
// cannot be written.
bool write_sample_scan(const std::string& path, const std::vector<SampleSplat>& splats, std::string& error);
