/*
 * Bakes textures for a small terrain mesh and checks the files and geometry that come back. The
 * colour test decodes the PNG and looks up texels through the returned UVs, so it covers the
 * atlas, the nearest-splat search and the row order together. The others check the row order
 * alone, the error text of failing steps and the lower limit on the texture size. Files go to a
 * shared temporary folder, so each test uses its own file names.
 */
#include "survey/texture_bake.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "survey/mesh_test_splats.h"
#include "tests/support/temp_dir.h"

namespace {

// A path in this binary's own folder, removed with what the tests wrote
// there when the binary ends.
std::string temp_path(const std::string& name) {
    static const TempDir dir("korvan_bake_");
    return dir.file(name);
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Asks for three channels whatever the file holds. A file that cannot be decoded leaves rgb empty.
Image read_png(const std::string& path) {
    Image img;
    int n = 0;
    uint8_t* px = stbi_load(path.c_str(), &img.w, &img.h, &n, 3);
    if (px) img.rgb.assign(px, px + size_t(img.w) * img.h * 3);
    stbi_image_free(px);
    return img;
}

// A red half (x < 0) and a blue half of the terrain sheet.
std::vector<SplatRecord> two_colour_splats() {
    std::vector<SplatRecord> s = terrain_splats();
    // The bake clamps 1.8 to byte 255 and -1.8 to 0, so the halves come out as pure red and pure
    // blue.
    for (SplatRecord& r : s) r.color = r.position.x < 0.0f ? glm::vec3(1.8f, -1.8f, -1.8f) : glm::vec3(-1.8f, -1.8f, 1.8f);
    return s;
}

}  // namespace

TEST(TextureBake, EachSideOfTheSurfaceTakesTheColourOfItsSplats) {
    const std::vector<SplatRecord> splats = two_colour_splats();
    // The voxel 0.08 and scale 1 used here are passed to the bake again, which needs the values
    // the mesh was built with.
    const SurfaceMesh mesh = build_surface_mesh(splats, PointMask{}, mesh_test_params(0.08f), nullptr, 1.0f);
    ASSERT_FALSE(mesh.empty());
    const std::string path = temp_path("two_colour.png");
    TexturedMesh out;
    std::string error;
    std::atomic<float> progress{0.0f};
    ASSERT_TRUE(bake_mesh_texture(mesh, splats, PointMask{}, nullptr, 1.0f, 0.08f, 256, path, out, &error, &progress))
        << error;
    EXPECT_EQ(progress.load(), 1.0f);
    // Unwrapping copies vertices along seams but keeps the triangles, so the index count must not
    // change.
    ASSERT_EQ(out.indices.size(), mesh.indices.size());
    ASSERT_EQ(out.positions.size(), out.uvs.size());
    const Image img = read_png(path);
    // The lookups below multiply by 256 and index the pixels directly, so another size has to end
    // the test here.
    ASSERT_EQ(img.w, 256);
    ASSERT_EQ(img.h, 256);
    // The texel under each triangle's centre, clear of the dividing line.
    int red = 0, blue = 0, wrong = 0;
    for (size_t t = 0; t < out.indices.size(); t += 3) {
        const glm::vec3 p = (out.positions[out.indices[t]] + out.positions[out.indices[t + 1]] +
                             out.positions[out.indices[t + 2]]) / 3.0f;
        // Near x = 0 the nearest splat may be of either colour, so triangles there prove nothing.
        if (std::fabs(p.x) < 0.3f) continue;
        const glm::vec2 uv = (out.uvs[out.indices[t]] + out.uvs[out.indices[t + 1]] + out.uvs[out.indices[t + 2]]) / 3.0f;
        const int x = int(uv.x * 256), y = int(uv.y * 256);
        // A uv.y of 0.1 gives texel row 25, which is image row 230.
        const uint8_t* px = &img.rgb[(size_t(255 - y) * 256 + size_t(x)) * 3];  // image row 0 is texel row 255
        const bool is_red = px[0] > 200 && px[2] < 50, is_blue = px[2] > 200 && px[0] < 50;
        if (p.x < 0 ? is_red : is_blue)
            (p.x < 0 ? red : blue)++;
        else
            ++wrong;
    }
    EXPECT_GT(red, 50);
    EXPECT_GT(blue, 50);
    // Allows one wrong texel for every 50 right ones.
    EXPECT_LE(wrong, (red + blue) / 50);
}

TEST(TextureBake, ImageRowsRunFromTheTopTexelRowDown) {
    const int32_t res = 64;
    std::vector<uint8_t> rgb(size_t(res) * res * 3);
    // Only the red channel is set, to four times the row number; the largest value, 63 * 4 = 252,
    // still fits a byte.
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x) rgb[(size_t(y) * res + size_t(x)) * 3] = uint8_t(y * 4);
    const std::vector<uint8_t> png = encode_texture_png(rgb, res);
    ASSERT_FALSE(png.empty());
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], uint8_t((res - 1) * 4));                              // first row: texel row res - 1
    EXPECT_EQ(px[(size_t(res - 1) * res) * 3], 0);                         // last row: texel row 0
    stbi_image_free(px);
}

// Each input gets one step further than the one before: no mesh, then no usable splats, then a
// path that cannot be written.
TEST(TextureBake, FailuresSayWhichStepFailed) {
    const std::vector<SplatRecord> splats = terrain_splats();
    const SurfaceMesh& mesh = terrain_mesh();
    TexturedMesh out;
    std::string error;
    EXPECT_FALSE(bake_mesh_texture(SurfaceMesh{}, splats, PointMask{}, nullptr, 1.0f, 0.08f, 64, temp_path("e.png"),
                                   out, &error));
    EXPECT_EQ(error, "empty mesh");

    std::vector<SplatRecord> faint = splats;
    // The mesh still comes from the opaque splats, so the atlas step succeeds and the failure
    // comes from the colour sampling.
    for (SplatRecord& s : faint) s.opacity = 0.01f;
    const std::string none = temp_path("none.png");
    EXPECT_FALSE(bake_mesh_texture(mesh, faint, PointMask{}, nullptr, 1.0f, 0.08f, 64, none, out, &error));
    EXPECT_EQ(error, "no splats for colour sampling");
    EXPECT_EQ(out.indices.size(), mesh.indices.size());  // the unwrapped geometry stays
    // The bake gives up before it opens the output, so no file may appear.
    EXPECT_FALSE(std::filesystem::exists(none));

    const std::string missing = temp_path("no_such_folder/tex.png");
    EXPECT_FALSE(bake_mesh_texture(mesh, splats, PointMask{}, nullptr, 1.0f, 0.08f, 64, missing, out, &error));
    EXPECT_EQ(error, "could not write texture PNG");
    // The bake must not create the missing folder either.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing).parent_path()));
}

TEST(TextureBake, ASmallRequestGivesTheSmallestTexture) {
    const std::string path = temp_path("small.png");
    TexturedMesh out;
    std::string error;
    // Asks for 16, which the bake raises to its minimum of 64.
    ASSERT_TRUE(bake_mesh_texture(terrain_mesh(), terrain_splats(), PointMask{}, nullptr, 1.0f, 0.08f, 16, path, out,
                                  &error))
        << error;
    const Image img = read_png(path);
    EXPECT_EQ(img.w, 64);
    EXPECT_EQ(img.h, 64);
    for (const glm::vec2& uv : out.uvs) EXPECT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1);
}
