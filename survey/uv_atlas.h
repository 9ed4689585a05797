#pragma once
// The UV atlas of a triangle mesh: one square page of res x res texels that
// every triangle maps into once, at one texel density for the whole mesh.
//
//  1. Charts grow from seed triangles over shared edges, taking a neighbour
//     while its normal stays within about 45 degrees of the chart's
//     area-weighted mean normal. With vertex normals given, a triangle's
//     normal is the mean of its vertices' (the faces of a surface taken from
//     a grid tilt well away from the surface they follow).
//  2. Each chart is flattened onto its mean plane. A triangle that would
//     fold (turn over in the plane) or overlap a triangle already placed is
//     split off and starts a chart of its own later.
//  3. Each chart is turned to its smallest-area bounding rectangle (long
//     side across) and the rectangles are packed in shelves with 4 texels
//     of padding between charts. The texels per scene unit are chosen to
//     fill the page; when the charts still need c pages the density drops
//     by sqrt(1.3 c) and the packing is tried again, three attempts in all.
//     When they still do not fit (a rough surface of very many small
//     charts, whose padding alone fills the page), the padding drops to 2
//     and to 1 texel, and then the page grows to twice and four times its
//     edge (up to max_size), each tried the same way.
//
// A vertex on a seam between charts is present once per chart. UV (0, 0) is
// the page's first texel row and column; u runs along rows.
//
// A large mesh is unwrapped tile by tile: cubes of space that each hold
// about tile_triangles of its surface. Charts end at the tiles' borders,
// the lists that grow and flatten them are only ever a tile's, and the
// tiles are unwrapped on parallel_for, each by one worker, then merged in
// their order, so the atlas is the same for every worker count.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct UvAtlas {
    int32_t size = 0;                  // page edge in texels: the one asked for, or larger when grown
    int32_t padding = 0;               // texels between charts
    float texels_per_unit = 0.0f;      // the packing density
    int32_t chart_count = 0;
    std::vector<uint32_t> source;      // per atlas vertex: its vertex in the input mesh
    std::vector<glm::vec2> uvs;        // per atlas vertex, 0..1 over the page
    std::vector<uint32_t> indices;     // three per triangle, in the input's triangle order
    // Per chart its first atlas vertex: a chart's vertices run up to the next
    // one's first.
    std::vector<uint32_t> chart_first_vertex;
};

constexpr size_t kAtlasTileTriangles = size_t(1) << 15;
constexpr int32_t kMaxAtlasSize = 8192;

// normals: one per position, or empty to use the faces' own normals. The
// index list is taken by value and becomes out.indices (a caller done with
// its mesh's list moves it in, so the two are never held at once).
// False (out empty) with error "UV atlas failed" for a mesh without
// triangles, an index past the positions or a non-finite position, and "UV
// atlas packing failed" when the charts do not fit one page of any layout
// tried. Besides its output it holds 4 bytes per triangle, and each
// worker about 60 bytes per triangle of its tile. workers 0: all hardware
// threads.
bool build_uv_atlas(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
                    std::vector<uint32_t> indices, int32_t size, UvAtlas& out, std::string& error,
                    size_t tile_triangles = kAtlasTileTriangles, unsigned workers = 0,
                    int32_t max_size = kMaxAtlasSize);
