#pragma once
// The scene's sky as the user set it, and its hand-over to the renderer:
// once a frame the frame loop copies it into the scene pass's inputs
// (fill_sky_inputs). Main thread only.

#include <string>

struct ScenePassInputs;

// The sky: empty for the default, a "proc:" name, or a media-library sky id.
extern std::string sky_name;
extern float sky_rotation;    // degrees about the vertical axis
extern float sky_brightness;  // multiplier of the sky colour

// Writes the sky fields of the scene pass's inputs: name, rotation and
// brightness, and for a media-library sky id the panorama's texture and
// width as the texture cache has them now (0 while it loads or when the id
// names nothing; the first request queues the file for the loader). The
// built-in skies and the default ask the texture cache nothing.
void fill_sky_inputs(ScenePassInputs& inputs);

// Stores the name when it differs from sky_name and marks the scene modified.
void set_sky_name(const std::string& name);
