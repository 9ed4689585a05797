#pragma once
// The texture of the splat mesh: the mesh is unwrapped into one square UV
// atlas (uv_atlas.h) at the texture's own resolution, every texel a
// triangle covers takes the DC colour of the kept splat nearest to the
// surface point under it (searched in the 27 cells of a hash grid with cells
// of 3 voxels), colours grow up to six texels over the chart borders, and
// the texture is stored as an 8-bit RGB PNG with v = 0 at the bottom of the
// image.
//
//   build_surface_mesh -> bake_mesh_texture -> write_fbx (fbx_writer.h)

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "platform/replace_file.h"
#include "survey/surface_mesh.h"

// The mesh after unwrapping: a vertex on a chart seam is present once per
// chart, each copy with its source vertex's position and normal.
struct TexturedMesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;  // 0..1
    std::vector<uint32_t> indices;
    int32_t texture_size = 0;  // the texture's edge: the size asked for, or larger when the atlas grew it
    int32_t chart_count = 0;
    int32_t padding = 0;       // texels between the atlas's charts
};

// The mesh is taken by value: a caller done with it moves it in, and it is
// let go array by array as the unwrapped copy is made. The texture is
// res x res with res = max(64, size), or larger when the atlas needs a
// larger page for its charts (out.texture_size says which); scale (<= 0 acts as 1)
// and voxel must be the ones the mesh was built with. The PNG is written to
// png_path under a temporary name and renamed over it when complete; with
// `staged` given it is left finished but uncommitted in *staged, for the
// caller to commit together with the file that names it.
// False with *error one of: "empty mesh", "UV atlas failed", "UV atlas
// packing failed", "no splats for colour sampling", "could not write texture
// PNG"; after the atlas step `out` holds the unwrapped geometry even then.
// Progress, when given, goes 0.4, 0.5, 0.85, 1.0. The texel bake runs on
// parallel_for (workers 0: all hardware threads).
bool bake_mesh_texture(SurfaceMesh mesh, const std::vector<SplatRecord>& splats, const PointMask& mask,
                       const SplatCropBox* crop, float scale, float voxel, int32_t size, const std::string& png_path,
                       TexturedMesh& out, std::string* error = nullptr, std::atomic<float>* progress = nullptr,
                       ReplacingFile* staged = nullptr, unsigned workers = 0);

// The PNG bytes of a res x res RGB buffer whose row 0 is v = 0: the rows go
// out in reverse order, flipped in a buffer of our own (the encoder's
// process-wide flip switch is never touched). Empty when encoding fails.
std::vector<uint8_t> encode_texture_png(const std::vector<uint8_t>& rgb, int32_t res);
