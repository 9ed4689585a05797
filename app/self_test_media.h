#pragma once
// The self-tests of explodes, procedures, lighting and audio. Each *_lines
// function drives the program's own operations on the open scene and returns
// the lines its check logs; the *_step functions take their place in the
// fixed order of the scene self-tests (self_test.h), disarm their option,
// wait for a CAD model and log the lines.

#include <cstdint>
#include <string>
#include <vector>

struct SceneMesh;

// The nodes of the model's part tree that have a mesh node of their own and
// carry geometry, in node order.
std::vector<int32_t> live_mesh_parts(const SceneMesh& model);

// Explode, animation, collapse, a move recorded while exploded, numbered
// callouts, the three depth modes and an explode of chosen parts on model
// mi: eight lines, the last "[explode] OK" or "[explode] FAIL". Empty for a
// missing model.
std::vector<std::string> explode_test_lines(int32_t mi);

// Builds a four-step training procedure on the first four live mesh parts
// of model mi and plays it as a trainee with one wrong click and one
// rejected placement; adds the run to the training results file. A model
// with fewer than four such parts touches nothing and ends "[proc] FAIL".
std::vector<std::string> proc_test_lines(int32_t mi);

// Presets, weather, the frame's lighting block, the JSON form, a view's
// lighting and the sun position: one "[light] FAIL <label>" per failed
// check, then "[light] OK" or "[light] FAILED".
std::vector<std::string> light_test_lines();

// Sound sources free and attached to a part of model mi, their JSON form and
// undo, decoding of a synthesized WAV, the gain of a playing voice (with an
// output device) and the clip library. The WAV lives in a folder of the
// run's own, removed at the end; the sound list ends as it was.
std::vector<std::string> audio_test_lines(int32_t mi);

// The 0.5 s 440 Hz test tone as a mono 16-bit 44100 Hz PCM WAV file.
std::string test_tone_wav();

void explode_test_step();
void proc_test_step();
void light_test_step();
void audio_test_step();
