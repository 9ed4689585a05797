// The CPU side of the splat renderer: covariances, colours, the list
// bookkeeping of set_splats and the preview transform's sort requests.
// No context is needed: before init_splat_renderer nothing is uploaded.

#include "render/splat_renderer.h"

#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

namespace {

SplatRecord splat_at(glm::vec3 p) {
    SplatRecord s;
    s.position = p;
    return s;
}

// The covariance as a matrix from the 12-float geometry record.
glm::mat3 covariance_of(const SplatRecord& s) {
    float g[12];
    build_splat_geometry(&s, 1, g);
    return glm::mat3(g[4], g[5], g[6], g[5], g[7], g[8], g[6], g[8], g[9]);
}

}  // namespace

TEST(SplatGeometry, CovarianceIsRotatedScaleSquared) {
    SplatRecord s = splat_at({1, 2, 3});
    s.scale = {2.0f, 0.5f, 1.0f};
    s.opacity = 0.7f;
    const glm::quat q = glm::angleAxis(glm::radians(30.0f), glm::normalize(glm::vec3(1, 1, 0)));
    // Stored unnormalised: the upload normalises it.
    s.rotation = glm::vec4(q.x, q.y, q.z, q.w) * 3.0f;
    float g[12];
    build_splat_geometry(&s, 1, g);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[1], 2.0f);
    EXPECT_EQ(g[2], 3.0f);
    EXPECT_EQ(g[3], 0.7f);
    EXPECT_EQ(g[10], 0.0f);
    EXPECT_EQ(g[11], 0.0f);
    const glm::mat3 r = glm::mat3_cast(q);
    const glm::mat3 want = r * glm::mat3(glm::vec3(4, 0, 0), glm::vec3(0, 0.25f, 0), glm::vec3(0, 0, 1)) * glm::transpose(r);
    const glm::mat3 got = covariance_of(s);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[c][k], want[c][k], 1e-5f);
}

TEST(SplatGeometry, ZeroQuaternionCountsAsNoRotation) {
    SplatRecord s = splat_at({0, 0, 0});
    s.scale = {1.0f, 2.0f, 3.0f};
    for (glm::vec4 q : {glm::vec4(0.0f), glm::vec4(NAN, 0, 0, 1), glm::vec4(INFINITY, 0, 0, 0)}) {
        s.rotation = q;
        float g[12];
        build_splat_geometry(&s, 1, g);
        for (float v : g) EXPECT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(g[4], 1.0f);  // xx
        EXPECT_FLOAT_EQ(g[7], 4.0f);  // yy
        EXPECT_FLOAT_EQ(g[9], 9.0f);  // zz
        EXPECT_EQ(g[5], 0.0f);
        EXPECT_EQ(g[6], 0.0f);
        EXPECT_EQ(g[8], 0.0f);
    }
}

TEST(SplatColors, BaseColourBytes) {
    SplatRenderer r;
    SplatSet set;
    set.splats.resize(3);
    set.splats[0].color = {-2.0f, 2.0f, 0.0f};
    set.splats[1].color = {1.0f, -1.0f, 0.5f};
    set.splats[2].color = {10.0f, -10.0f, 0.0f};
    set_splats(r, set);
    const std::vector<uint8_t> b = build_splat_colors(r);
    ASSERT_EQ(b.size(), 12u);
    const uint8_t want[12] = {0, 255, 128, 255, 199, 56, 163, 255, 255, 0, 128, 255};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b[size_t(i)], want[i]) << i;
}

TEST(SplatColors, ValueRampAndToleranceBand) {
    struct Case {
        float v, lo, hi, tol;
        uint8_t r, g, b;
    } cases[] = {
        {NAN, -1, 1, 0.1f, 115, 115, 115},
        {0.1f, -1, 1, 0.1f, 64, 204, 89},    // exactly +tol: in tolerance
        {-0.1f, -1, 1, 0.1f, 64, 204, 89},   // exactly -tol
        {1.0f, -1, 1, 0.1f, 255, 26, 26},    // t = 1 above
        {-1.0f, -1, 1, 0.1f, 26, 51, 230},   // t = 1 below
        {5.0f, -1, 1, 0.1f, 255, 26, 26},    // beyond the range: held at t = 1
        {-1.0f, 0, 10, 0.0f, 38, 89, 255},   // below the ramp
        {0.0f, 0, 10, 0.0f, 38, 89, 255},    // start of the ramp
        {5.0f, 0, 10, 0.0f, 255, 255, 255},  // middle
        {10.0f, 0, 10, 0.0f, 255, 51, 38},   // end
        {20.0f, 0, 10, 0.0f, 255, 51, 38},   // past the end
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        value_color_bytes(c.v, c.lo, c.hi, c.tol, out);
        EXPECT_EQ(out[0], c.r) << c.v;
        EXPECT_EQ(out[1], c.g) << c.v;
        EXPECT_EQ(out[2], c.b) << c.v;
        EXPECT_EQ(out[3], 255);
    }
}

TEST(SplatColors, TooFewValuesChangeNothing) {
    SplatRenderer r;
    SplatSet set;
    set.splats.resize(4);
    set_splats(r, set);
    color_splats_by_value(r, {1.0f, 2.0f, 3.0f}, 0.0f, 1.0f, 0.0f);
    EXPECT_FALSE(r.color_override);
    color_splats_by_value(r, {1.0f, 2.0f, 3.0f, 4.0f}, 0.0f, 1.0f, 0.0f);
    EXPECT_TRUE(r.color_override);
    refresh_splat_colors(r);
    EXPECT_FALSE(r.color_override);
}

TEST(SetSplats, ReplacesTheListAndResetsTheOrder) {
    SplatRenderer r;
    SplatSet set;
    for (int i = 0; i < 5; ++i) set.splats.push_back(splat_at({float(i), 0, 0}));
    r.clip.crop_on = true;
    r.color_override = true;
    set_splats(r, set);
    EXPECT_EQ(r.splat_count, 5);
    EXPECT_EQ(r.front_count, 5);
    EXPECT_EQ(r.sort.back_count, 0);
    ASSERT_EQ(r.front.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.front[size_t(i)], i);
    EXPECT_EQ(r.positions[3], glm::vec3(3, 0, 0));
    EXPECT_EQ(r.sort.back.size(), 5u);
    EXPECT_EQ(r.depth_keys.size(), 5u);
    EXPECT_TRUE(r.sort.resort_wanted);
    EXPECT_TRUE(r.index_upload_needed);
    EXPECT_EQ(r.last_view, glm::mat4(0.0f));
    EXPECT_FALSE(r.clip.crop_on);
    EXPECT_FALSE(r.color_override);
}

TEST(SetSplats, MovedSetIsTakenOverWithoutACopy) {
    SplatRenderer r;
    SplatSet set;
    set.splats.resize(1000);
    set.sh.resize(1000);
    set.shDegree = 2;
    const SplatRecord* records = set.splats.data();
    const SplatSH* blocks = set.sh.data();
    set_splats(r, std::move(set));
    EXPECT_EQ(r.store.splats.data(), records);
    EXPECT_EQ(r.store.sh.data(), blocks);
    EXPECT_EQ(r.store.shDegree, 2);
}

TEST(SetSplats, ABoundRendererDrawsItsOwnersSetAndUploadsItWhenReplaced) {
    SplatSet shared;
    SplatRenderer bound(shared);
    SplatRenderer own;
    EXPECT_EQ(&bound.store, &shared);
    EXPECT_EQ(&own.store, &own.own_store);
    set_splats(bound, SplatSet{{splat_at({1, 2, 3})}, {}, 0});
    ASSERT_EQ(shared.splats.size(), 1u);  // set_splats writes the owner's set
    EXPECT_EQ(shared.splats[0].position, glm::vec3(1, 2, 3));
    // The owner replaces its set; the upload takes it as it stands, without a copy.
    shared = SplatSet{{splat_at({4, 5, 6}), splat_at({7, 8, 9})}, {}, 0};
    const SplatRecord* records = shared.splats.data();
    upload_splat_store(bound);
    EXPECT_EQ(&bound.store, &shared);
    EXPECT_EQ(shared.splats.data(), records);
    EXPECT_EQ(bound.splat_count, 2);
    ASSERT_EQ(bound.positions.size(), 2u);
    EXPECT_EQ(bound.positions[1], glm::vec3(7, 8, 9));
    EXPECT_TRUE(own.store.splats.empty());
}

TEST(SetSplats, LogLine) {
    SplatRenderer r;
    testing::internal::CaptureStdout();
    set_splats(r, SplatSet{});
    SplatSet one;
    one.splats.push_back(splat_at({1.5f, -2, 3}));
    one.splats[0].opacity = 0.25f;
    one.splats[0].scale = {0.5f, 1, 2};
    one.shDegree = 0;
    set_splats(r, one);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[renderer] set_splats: n=0 sh_degree=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[renderer] set_splats: n=1 sh_degree=0  pos=(1.5,-2,3) opacity=0.25 scale=(0.5,1,2)\n"),
              std::string::npos)
        << out;
}

TEST(SetSplats, NoShBufferWithoutBlocksOrDegree) {
    SplatRenderer r;
    SplatSet set;
    set.splats.resize(2);
    set_splats(r, set);
    EXPECT_FALSE(sh_fits_texture_buffer(r));
    set.sh.resize(2);
    set.shDegree = 0;
    set_splats(r, set);
    EXPECT_FALSE(sh_fits_texture_buffer(r));
    upload_splat_sh(r);  // no GPU objects: nothing is built
    EXPECT_FALSE(r.sh_uploaded);
    EXPECT_EQ(r.sh_buffer, 0u);
}

TEST(PreviewTransform, OnlyAChangeRequestsASort) {
    SplatRenderer r;
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0));
    r.sort.resort_wanted = false;
    set_splat_preview_transform(r, 0, 0, m);  // none, and none before
    EXPECT_FALSE(r.sort.resort_wanted);
    set_splat_preview_transform(r, 4, 0, m);
    EXPECT_FALSE(r.sort.resort_wanted);

    set_splat_preview_transform(r, 4, 10, m);
    EXPECT_TRUE(r.sort.resort_wanted);
    EXPECT_EQ(r.preview_begin, 4);
    EXPECT_EQ(r.preview_end, 14);
    r.sort.resort_wanted = false;
    set_splat_preview_transform(r, 4, 10, m);  // same range, same matrix
    EXPECT_FALSE(r.sort.resort_wanted);

    glm::mat4 nudged = m;
    nudged[3][2] = 1e-7f;
    set_splat_preview_transform(r, 4, 10, nudged);
    EXPECT_TRUE(r.sort.resort_wanted);
    r.sort.resort_wanted = false;
    set_splat_preview_transform(r, 0, 0, nudged);  // the preview ends
    EXPECT_TRUE(r.sort.resort_wanted);
    EXPECT_EQ(r.preview_end, 0);
}
