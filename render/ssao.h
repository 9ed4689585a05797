#pragma once
// Screen-space ambient occlusion of the opaque CAD meshes: a normal and
// depth pass into its own targets, a 12-sample hemisphere estimate per
// pixel and a 4 x 4 box blur. The lighting pre-pass drives it:
//   ensure_ssao_targets -> draw_meshes_depth(normal mode) -> run_ssao
// Main thread only.

#include <cstdint>

#include <glm/glm.hpp>

// Makes the programs and targets at that size and begins the normal pass;
// false when switched off by an earlier failure, for a size below 1, or
// when the targets cannot be completed.
bool ensure_ssao_targets(int32_t width, int32_t height);

// Occlusion and blur from the normal pass; restores the framebuffer and the
// viewport that ensure_ssao_targets found.
void run_ssao(const glm::mat4& projection, float radius, float strength);

// The blurred occlusion texture (0 none) and the targets' size.
uint32_t ssao_occlusion_texture();
int32_t ssao_width();
int32_t ssao_height();

// Links both programs once; false after a failure (occlusion stays off).
bool ensure_ssao_programs();

// Deletes every framebuffer, texture, program and the VAO (shutdown).
void release_ssao_resources();

#include <vector>
// The blurred occlusion (one byte per texel, bottom row first), for tests;
// empty when there is none.
std::vector<uint8_t> read_ssao_occlusion();
