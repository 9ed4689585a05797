#pragma once
// The two programs of the CAD mesh drawing and their uniform locations:
//   mesh program      lit shading, the model's textures, applied textures,
//                     wetness, highlights, the outline mask;
//   geometry program  depth only, or view-space normals, for shadow maps and
//                     the ambient-occlusion normal pass.
// Both discard what the edit tools' crop box, plane, slice band and cylinder
// cut away. Each program is made once per process (per GL context) and kept;
// a failed build is tried again at the next use. Main thread only.

#include <cstdint>
#include <string_view>

#include "render/clip_state.h"

struct MeshProgram {
    uint32_t program = 0;
    int32_t model = -1, vp = -1, nmat = -1, uvxf = -1, base = -1, has_tex = -1, tex = -1, cam = -1,
            opacity = -1, highlight = -1, pulse = -1, mask = -1, selcol = -1;
    int32_t clip = -1;   // u_clip: bit 1 crop, 2 plane, 4 slice, 8 cylinder
    ClipUniforms clip_uniforms;  // the 13 values of the tests (u_edit_flags and u_plane_ghost stay -1)
    int32_t tframe = -1, ovr = -1, otex = -1, otile = -1, orot = -1, otint = -1, owet = -1;
};

struct MeshGeometryProgram {
    uint32_t program = 0;
    int32_t model = -1, vp = -1, view = -1, mode = -1;
    int32_t clip = -1;
    ClipUniforms clip_uniforms;
};

extern MeshProgram mesh_program;
extern MeshGeometryProgram mesh_geometry_program;

// Builds the mesh program when it is not made yet. False (logged) when it
// cannot be linked; nothing is kept then.
bool ensure_mesh_program();
// Same for the geometry program; a link failure logs "[mesh] geometry link
// error:".
bool ensure_mesh_geometry_program();

// Compiles one stage. A compile error is logged as "[mesh] shader error:"
// with the driver's log (at most 2048 bytes); the shader is returned anyway
// so that the link reports the failure too. 0 only when the driver cannot
// create a shader at all.
uint32_t compile_mesh_shader(uint32_t stage, std::string_view source);

// Deletes both programs, for the end of the GL context's life (shutdown, a
// test window closing). The next use builds them again.
void release_mesh_programs();

// The sources, as compiled (version line included).
extern const char* const kMeshVertexGlsl;
extern const char* const kMeshGeometryVertexGlsl;
std::string_view mesh_fragment_source();
std::string_view mesh_geometry_fragment_source();
