#pragma once
// The GLSL programs a SplatRenderer draws with: one screen-space quad per
// splat projected in the vertex stage, round points, flat-colour lines and
// triangles, and the optional compute pre-pass (project each splat once
// into a buffer, then expand that buffer into quads).
//
// The splat, points and pre-pass compute sources are assembled as
//   version line + clip block + lighting block + scan-lighting block + body.

#include <cstdint>
#include <string>

extern const char* const kScanLightingGlsl;  // u_lsgain, u_lsshadow, light_splat()

std::string splat_vertex_source();
std::string points_vertex_source();
std::string prepass_compute_source();
const char* splat_fragment_source();
const char* points_fragment_source();
const char* flat_vertex_source();
const char* flat_fragment_source();
const char* prepass_vertex_source();

// Compiles one stage; on failure logs "Shader error:" and the driver's log
// on the next line, deletes the shader and gives 0.
uint32_t compile_shader(uint32_t stage, const std::string& source);
// Compiles both stages and links; on a link failure logs "Link error:" and
// the driver's log and gives 0. The shaders are deleted in any case.
uint32_t link_program(const std::string& vertex_source, const std::string& fragment_source);
