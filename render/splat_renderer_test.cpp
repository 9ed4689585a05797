// The CPU side of the splat renderer: covariances, colours, the list
// bookkeeping of set_splats and the preview transform's sort requests.
// No context is needed: before init_splat_renderer nothing is uploaded.

#include "render/splat_renderer.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "scene/sh_rotation.h"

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

namespace {

// Records whose rotations, scales and base colours reach every branch of the
// conversions: zero, NaN and infinite quaternions, base colours whose halves
// are NaN, infinite, overflowing, subnormal, zero or rounded up into the
// next exponent, then many ordinary ones of every size (a changed order of
// operations shows in their last bits). Not a multiple of four, so that
// groups of four leave a tail.
std::vector<SplatRecord> awkward_records() {
    const float nan = std::nanf(""), inf = INFINITY;
    const glm::vec4 rotations[] = {{0, 0, 0, 1}, {0.3f, -0.2f, 0.9f, 0.1f}, {0, 0, 0, 0}, {nan, 0, 0, 1},
                                   {inf, 0, 0, 0}, {1e-30f, 0, 0, 0}, {2, 3, -4, 5}};
    // Base colour channels c give c * 0.2820948 + 0.5 on the way to a half.
    const float colours[] = {0.0f, 1.0f, -1.7724539f, nan, inf, -inf, 1e6f, 2.3e5f, -1.77245f, -1.7724538f,
                             3.14159f, -0.5f, 7.0f, 0.01f, 1e-3f, -1.772f};
    std::vector<SplatRecord> out(13);
    for (size_t i = 0; i < out.size(); ++i) {
        SplatRecord& s = out[i];
        s.position = {float(i), -0.5f * float(i), 1e3f};
        s.rotation = rotations[i % 7];
        s.scale = {0.01f * float(i + 1), i == 4 ? inf : 2.0f, 1e-20f};
        s.opacity = 0.1f * float(i);
        s.color = {colours[i], colours[(i + 5) % 16], colours[(i + 11) % 16]};
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), power(-6.0f, 6.0f);
    auto any = [&] { return unit(rng) * std::pow(10.0f, power(rng)); };
    for (int i = 0; i < 1001; ++i) {
        SplatRecord s;
        s.position = {any(), any(), any()};
        s.rotation = {unit(rng), unit(rng), unit(rng), unit(rng)};
        s.scale = {any(), any(), any()};
        s.opacity = unit(rng);
        // Ordinary colours, colours that overflow a half, and halves on
        // their rounding boundaries (mantissa bit 12 set, with and without
        // a carry into the exponent).
        for (int c = 0; c < 3; ++c) {
            float v = i % 3 == 0 ? unit(rng) * 3.0f : i % 3 == 1 ? unit(rng) * 4e5f : 0.0f;
            if (i % 3 == 2) {
                uint32_t bits = (uint32_t(120 + rng() % 20) << 23) | (rng() & 0x7fe000u) | 0x1000u;
                if (rng() % 4 == 0) bits |= 0x7fe000u;
                std::memcpy(&v, &bits, 4);
                v = (v - 0.5f) / 0.2820948f;
            }
            s.color[c] = v;
        }
        out.push_back(s);
    }
    return out;
}

std::vector<uint32_t> bits_of(const float* v, size_t n) {
    std::vector<uint32_t> b(n);
    std::memcpy(b.data(), v, 4 * n);
    return b;
}

}  // namespace

TEST(SplatGeometry, ManyRecordsAtOnceGiveTheBitsOfOneAtATime) {
    const std::vector<SplatRecord> s = awkward_records();
    std::vector<float> together(12 * s.size()), alone(12 * s.size());
    build_splat_geometry(s.data(), s.size(), together.data());
    for (size_t i = 0; i < s.size(); ++i) build_splat_geometry(&s[i], 1, alone.data() + 12 * i);
    EXPECT_EQ(bits_of(together.data(), together.size()), bits_of(alone.data(), alone.size()));
}

// The texels written in place (as the import writes them while it reads)
// are those the list's own upload makes, from any first record on.
TEST(SplatTexels, WrittenInPlaceTheyHoldTheGeometryColoursAndShOfEachRecord) {
    SplatSet set;
    set.splats = awkward_records();
    const size_t n = set.splats.size();
    set.sh.resize(n);
    for (size_t i = 0; i < n; ++i)
        for (int h = 0; h < 48; ++h) set.sh[i].half[h] = uint16_t(1000 * i + 17 * h);
    set.shDegree = 3;
    SplatRenderer r;
    set_splats(r, set);
    const std::vector<uint8_t> colours = build_splat_colors(r);
    for (size_t first : {size_t(0), size_t(1), size_t(3)}) {
        SCOPED_TRACE(first);
        // Storage that starts on a page, as the renderer's does.
        const size_t bytes = (48 + 4 + sizeof(SplatSH)) * n;
        std::unique_ptr<uint8_t, decltype(&std::free)> room(
            static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)), &std::free);
        std::memset(room.get(), 0xAB, bytes);
        SplatUploadMapping m;
        m.geometry = reinterpret_cast<float*>(room.get());
        m.sh = reinterpret_cast<SplatSH*>(room.get() + 48 * n);
        m.colors = room.get() + (48 + sizeof(SplatSH)) * n;
        m.count = n;
        write_splat_texels(set, first, n - first, m);
        std::vector<float> want(12 * n);
        build_splat_geometry(set.splats.data(), n, want.data());
        for (size_t i = first; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bits_of(m.geometry + 12 * i, 12), bits_of(want.data() + 12 * i, 12));
            EXPECT_EQ(std::memcmp(m.colors + 4 * i, colours.data() + 4 * i, 4), 0);
            const glm::vec3 dc = set.splats[i].color * 0.2820948f + 0.5f;
            for (int h = 0; h < 45; ++h) EXPECT_EQ(m.sh[i].half[h], set.sh[i].half[h]) << h;
            EXPECT_EQ(m.sh[i].half[45], float_to_half(dc.r));
            EXPECT_EQ(m.sh[i].half[46], float_to_half(dc.g));
            EXPECT_EQ(m.sh[i].half[47], float_to_half(dc.b));
        }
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
