#include "survey/uv_atlas.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "survey/mesh_test_splats.h"

namespace {

struct AtlasCase {
    const char* surface;
    size_t tile_triangles;
    int32_t page = 1024;  // the page asked for
    // Atlas vertices per mesh vertex at most: a rough surface's many small
    // charts have most of their vertices on a seam.
    double vertex_ratio = 1.5;
};

const SurfaceMesh& aerial_mesh() {
    static const SurfaceMesh mesh = build_surface_mesh(aerial_splats(), PointMask{}, mesh_test_params(0.5f), nullptr, 1.0f);
    return mesh;
}

class UvAtlasOn : public ::testing::TestWithParam<AtlasCase> {
protected:
    const SurfaceMesh& mesh() const {
        const std::string surface = GetParam().surface;
        return surface == "ball" ? ball_mesh() : surface == "aerial" ? aerial_mesh() : terrain_mesh();
    }
};

}  // namespace

TEST_P(UvAtlasOn, MapsEveryTriangleOnceIntoItsOwnTexels) {
    const SurfaceMesh& m = mesh();
    ASSERT_FALSE(m.empty());
    UvAtlas atlas;
    std::string error;
    ASSERT_TRUE(
        build_uv_atlas(m.positions, m.normals, m.indices, GetParam().page, atlas, error, GetParam().tile_triangles))
        << error;
    const int32_t res = atlas.size;
    ASSERT_GE(res, GetParam().page);
    ASSERT_EQ(atlas.indices.size(), m.indices.size());
    ASSERT_EQ(atlas.uvs.size(), atlas.source.size());
    EXPECT_LE(double(atlas.source.size()), GetParam().vertex_ratio * double(m.positions.size()));
    EXPECT_GT(atlas.chart_count, 1);

    // Same triangles, same corner positions, in the same order.
    for (size_t i = 0; i < m.indices.size(); ++i) ASSERT_EQ(atlas.source[atlas.indices[i]], m.indices[i]) << i;
    for (const glm::vec2& uv : atlas.uvs) {
        ASSERT_GE(uv.x, 0.0f);
        ASSERT_LE(uv.x, 1.0f);
        ASSERT_GE(uv.y, 0.0f);
        ASSERT_LE(uv.y, 1.0f);
    }

    // No texel centre lies in triangles of two charts; per chart the texels
    // per unit area stay within a factor 2 (linear) of each other.
    std::vector<int32_t> owner(size_t(res) * res, -1);
    std::map<int32_t, std::pair<double, double>> areas;  // chart -> (uv texels^2, surface area)
    for (size_t t = 0; t < m.indices.size() / 3; ++t) {
        const auto first = std::upper_bound(atlas.chart_first_vertex.begin(), atlas.chart_first_vertex.end(),
                                            atlas.indices[3 * t]);
        const int32_t chart = int32_t(first - atlas.chart_first_vertex.begin()) - 1;
        const glm::vec2 a = atlas.uvs[atlas.indices[3 * t]] * float(res);
        const glm::vec2 b = atlas.uvs[atlas.indices[3 * t + 1]] * float(res);
        const glm::vec2 c = atlas.uvs[atlas.indices[3 * t + 2]] * float(res);
        const glm::vec3 &pa = m.positions[m.indices[3 * t]], &pb = m.positions[m.indices[3 * t + 1]],
                        &pc = m.positions[m.indices[3 * t + 2]];
        areas[chart].first += 0.5 * std::fabs(double((b - a).x * (c - a).y - (b - a).y * (c - a).x));
        areas[chart].second += 0.5 * double(glm::length(glm::cross(pb - pa, pc - pa)));
        const float d = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(d) < 1e-9f) continue;
        const int x0 = int(std::floor(std::min({a.x, b.x, c.x}))), x1 = int(std::ceil(std::max({a.x, b.x, c.x})));
        const int y0 = int(std::floor(std::min({a.y, b.y, c.y}))), y1 = int(std::ceil(std::max({a.y, b.y, c.y})));
        for (int y = std::max(y0, 0); y <= std::min(y1, res - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, res - 1); ++x) {
                const glm::vec2 p(float(x) + 0.5f, float(y) + 0.5f);
                const float wb = ((p - a).x * (c - a).y - (p - a).y * (c - a).x) / d;
                const float wc = ((b - a).x * (p - a).y - (b - a).y * (p - a).x) / d;
                if (wb < 0 || wc < 0 || wb + wc > 1) continue;
                int32_t& o = owner[size_t(y) * res + size_t(x)];
                ASSERT_TRUE(o < 0 || o == chart) << "texel " << x << "," << y << " in charts " << o << " and " << chart;
                o = chart;
            }
    }
    double lo = 1e300, hi = 0.0, total = 0.0;
    for (const auto& [chart, a] : areas) total += a.second;
    for (const auto& [chart, a] : areas) {
        if (a.second < total * 1e-3) continue;  // slivers say little about density
        const double density = std::sqrt(a.first / a.second);
        lo = std::min(lo, density), hi = std::max(hi, density);
    }
    EXPECT_LE(hi, 2.0 * lo);
    EXPECT_NEAR(lo, atlas.texels_per_unit, atlas.texels_per_unit * 0.5);
}

// The terrain also in tiles of about 800 triangles: charts end at the tiles'
// borders, and each tile's lists are its own. The aerial survey's charts are
// too many for a 256 px page with full padding.
INSTANTIATE_TEST_SUITE_P(Surfaces, UvAtlasOn,
                         ::testing::Values(AtlasCase{"ball", kAtlasTileTriangles},
                                           AtlasCase{"terrain", kAtlasTileTriangles}, AtlasCase{"terrain", 800},
                                           AtlasCase{"aerial", kAtlasTileTriangles, 256, 2.0}),
                         [](const auto& info) {
                             return std::string(info.param.surface) +
                                    (info.param.tile_triangles == kAtlasTileTriangles ? "" : "InTiles");
                         });

TEST(UvAtlas, BadInputAndTooManyChartsFailWithTheirTexts) {
    UvAtlas atlas;
    std::string error;
    EXPECT_FALSE(build_uv_atlas({}, {}, {}, 64, atlas, error));
    EXPECT_EQ(error, "UV atlas failed");
    error.clear();
    EXPECT_FALSE(build_uv_atlas({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 3}, 64, atlas, error));
    EXPECT_EQ(error, "UV atlas failed");
    error.clear();
    EXPECT_FALSE(build_uv_atlas({{0, 0, 0}, {1, 0, 0}, {0, NAN, 0}}, {}, {0, 1, 2}, 64, atlas, error));
    EXPECT_EQ(error, "UV atlas failed");

    // 400 separate triangles facing every way need 400 charts with padding:
    // more than a 32 x 32 page can hold at any padding.
    std::vector<glm::vec3> pos;
    std::vector<uint32_t> idx;
    for (int i = 0; i < 400; ++i) {
        const glm::vec3 o(float(i % 20) * 3.0f, float(i / 20) * 3.0f, 0.0f);
        pos.insert(pos.end(), {o, o + glm::vec3(1, 0, 0), o + glm::vec3(0, 1, float(i % 7))});
        idx.insert(idx.end(), {uint32_t(3 * i), uint32_t(3 * i + 1), uint32_t(3 * i + 2)});
    }
    error.clear();
    EXPECT_FALSE(build_uv_atlas(pos, {}, idx, 32, atlas, error, kAtlasTileTriangles, 0, 32));
    EXPECT_EQ(error, "UV atlas packing failed");

    // Each layout in turn: the page asked for with full padding, then less
    // padding, then a larger page.
    struct Case {
        int32_t size, max_size, expect_size, expect_padding;
    } cases[] = {{2048, kMaxAtlasSize, 2048, 4}, {64, 64, 64, 1}, {32, kMaxAtlasSize, 64, 1}};
    for (const Case& c : cases) {
        error.clear();
        ASSERT_TRUE(build_uv_atlas(pos, {}, idx, c.size, atlas, error, kAtlasTileTriangles, 0, c.max_size))
            << error << " at " << c.size;
        EXPECT_EQ(atlas.chart_count, 400);
        EXPECT_EQ(atlas.size, c.expect_size) << c.size;
        EXPECT_EQ(atlas.padding, c.expect_padding) << c.size;
    }
}

namespace {

// A scanned sheet: splats 5 cm apart with a little jitter in place and
// height, meshed at a 5 cm voxel, so its faces carry the pleats and tilts of
// a surface taken from a grid.
SurfaceMesh scanned_sheet() {
    std::vector<SplatRecord> splats;
    uint32_t noise = 7;
    auto jitter = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1u << 24) - 0.5f;
    };
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 100; ++i) {
            const float x = float(i) * 0.05f + 0.02f * jitter(), y = float(j) * 0.05f + 0.02f * jitter();
            splats.push_back(mesh_test_splat({x, y, 0.2f * std::sin(x) + 0.02f * jitter()}, 0.03f + 0.02f * (jitter() + 0.5f)));
        }
    return build_surface_mesh(splats, PointMask{}, mesh_test_params(0.05f), nullptr, 1.0f);
}

// A flat sheet of 40 x 40 squares facing up, whose first face stands
// upright on the sheet's first edge.
SurfaceMesh sheet_with_an_upright_first_face() {
    SurfaceMesh m;
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) m.positions.push_back({float(i) * 0.1f, float(j) * 0.1f, 0.0f});
    m.positions.push_back({0.0f, 0.0f, 0.1f});
    m.normals.assign(m.positions.size(), glm::vec3(0, 0, 1));
    m.indices = {0, 1, uint32_t(m.positions.size() - 1)};
    for (uint32_t j = 0; j < 40; ++j)
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t a = j * 41 + i;
            m.indices.insert(m.indices.end(), {a, a + 1, a + 42, a, a + 42, a + 41});
        }
    return m;
}

}  // namespace

TEST(UvAtlas, ScannedSurfacesStayInFewChartsAndFitThePage) {
    const SurfaceMesh cases[] = {scanned_sheet(), sheet_with_an_upright_first_face()};
    for (const SurfaceMesh& m : cases) {
        ASSERT_GT(m.indices.size(), 9000u);
        UvAtlas atlas;
        std::string error;
        ASSERT_TRUE(build_uv_atlas(m.positions, m.normals, m.indices, 256, atlas, error))
            << error << " on " << m.indices.size() / 3 << " triangles";
        EXPECT_LT(atlas.chart_count, 100) << m.indices.size() / 3;
        EXPECT_LE(double(atlas.source.size()), 1.2 * double(m.positions.size()));
    }
}

TEST(UvAtlas, TilesGiveTheSameAtlasWhateverTheWorkerCount) {
    const SurfaceMesh& m = terrain_mesh();
    UvAtlas one, many;
    std::string error;
    ASSERT_TRUE(build_uv_atlas(m.positions, m.normals, m.indices, 1024, one, error, 800, 1)) << error;
    ASSERT_TRUE(build_uv_atlas(m.positions, m.normals, m.indices, 1024, many, error, 800, 6)) << error;
    EXPECT_GT(one.chart_count, 16);
    EXPECT_EQ(one.chart_count, many.chart_count);
    EXPECT_EQ(one.chart_first_vertex, many.chart_first_vertex);
    EXPECT_EQ(one.source, many.source);
    EXPECT_EQ(one.indices, many.indices);
    ASSERT_EQ(one.uvs.size(), many.uvs.size());
    for (size_t v = 0; v < one.uvs.size(); ++v) ASSERT_EQ(one.uvs[v], many.uvs[v]) << v;
}
