// Splat picks over the draw order: the dense-group rule of the ray pick,
// the plane pick and the screen pick.

#include "render/splat_pick.h"

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/splat_renderer.h"

namespace {

// Splats on the +x axis at the given distances from the origin, plus any
// extras; the draw order is the identity order set_splats writes.
void load(SplatRenderer& r, const std::vector<glm::vec3>& points) {
    SplatSet set;
    for (const glm::vec3& p : points) {
        SplatRecord s;
        s.position = p;
        set.splats.push_back(s);
    }
    set_splats(r, std::move(set));
}

bool pick(const SplatRenderer& r, glm::vec3& p, uint32_t& i) {
    return pick_splat_on_ray(r, glm::vec3(0.0f), glm::vec3(1, 0, 0), p, i);
}

}  // namespace

TEST(SplatRayPick, DenseGroupBeatsTheLoneNearerSplat) {
    SplatRenderer r;
    // Candidates at 1.0 (alone) and 5.0, 5.05, 5.1 (a group: 5.1 <= 5.0 + 0.15);
    // the nearer lone splat is even better aligned.
    load(r, {{1.0f, 0, 0}, {5.0f, 0.004f, 0}, {5.05f, 0.001f, 0}, {5.1f, 0.003f, 0}});
    glm::vec3 p;
    uint32_t i = 99;
    ASSERT_TRUE(pick(r, p, i));
    EXPECT_EQ(i, 2u);  // the best aligned in the group
    EXPECT_EQ(p, glm::vec3(5.05f, 0.001f, 0));
}

TEST(SplatRayPick, WithoutAGroupTheNearCandidatesCompete) {
    SplatRenderer r;
    // 1.0 and 1.02: no group of three, the fallback takes both and the
    // better aligned wins; the splat at 3 is beyond the fallback's reach.
    load(r, {{1.0f, 0.01f, 0}, {1.02f, 0.0f, 0}, {3.0f, 0, 0}});
    glm::vec3 p;
    uint32_t i = 99;
    ASSERT_TRUE(pick(r, p, i));
    EXPECT_EQ(i, 1u);
}

TEST(SplatRayPick, IgnoresSplatsAtTheOriginAndOffTheCone) {
    SplatRenderer r;
    load(r, {{0.0005f, 0, 0}, {1.0f, 0.05f, 0}});  // too close; about 2.9 degrees off
    glm::vec3 p;
    uint32_t i;
    EXPECT_FALSE(pick(r, p, i));
    load(r, {});
    EXPECT_FALSE(pick(r, p, i));
}

TEST(SplatRayPick, OnlyTheDrawOrderIsSearched) {
    SplatRenderer r;
    load(r, {{1.0f, 0, 0}, {2.0f, 0, 0}});
    r.front_count = 1;
    r.front[0] = 1;  // as if the last sort kept only splat 1
    glm::vec3 p;
    uint32_t i;
    ASSERT_TRUE(pick(r, p, i));
    EXPECT_EQ(i, 1u);
}

TEST(SplatPlanePick, NearestToThePlaneAmongCandidates) {
    SplatRenderer r;
    load(r, {{1.0f, 0, 0}, {4.0f, 0, 0}, {7.0f, 0, 0}, {4.1f, 5.0f, 0}});
    glm::vec3 p;
    ASSERT_TRUE(pick_splat_on_ray_near_plane(r, glm::vec3(0.0f), glm::vec3(1, 0, 0), glm::vec3(1, 0, 0),
                                             glm::vec3(4.2f, 0, 0), p));
    EXPECT_EQ(p, glm::vec3(4.0f, 0, 0));
    EXPECT_FALSE(pick_splat_on_ray_near_plane(r, glm::vec3(0.0f), glm::vec3(0, 0, 1), glm::vec3(1, 0, 0),
                                              glm::vec3(0.0f), p));
}

TEST(SplatScreenPick, NearestProjectedCentreOrTheTarget) {
    SplatRenderer r;
    ViewportCamera cam;
    cam.eye = {0, 0, -5};
    cam.target = {0, 0, 0};
    cam.direction = {0, 0, 1};
    cam.up = {0, 1, 0};
    EXPECT_EQ(nearest_splat_on_screen(r, cam, 10, 10, 100, 100), cam.target);
    load(r, {{0.5f, 0, 0}, {-1.0f, 0.0f, 0}, {0, 0, -10}});  // the last is behind the eye
    const glm::vec2 at = world_to_screen(cam, glm::vec3(-1.0f, 0, 0), 100, 100);
    EXPECT_EQ(nearest_splat_on_screen(r, cam, at.x + 2, at.y - 1, 100, 100), glm::vec3(-1.0f, 0, 0));
    const glm::vec2 centre = world_to_screen(cam, glm::vec3(0.0f), 100, 100);
    EXPECT_EQ(nearest_splat_on_screen(r, cam, centre.x, centre.y, 100, 100), glm::vec3(0.5f, 0, 0));
}
