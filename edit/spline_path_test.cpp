/*
 * Builds splines by hand, passes them through spline_path and checks the cached path or the
 * queries that read it. The cases cover the three spline types, degenerate input, the rule that
 * keeps or rebuilds a cached path, and draping onto a scan and CAD boxes. Expected lengths and
 * positions are worked out from plain geometry, with tolerances for single precision sums. The
 * cache lives inside the spline, so a test that changes a spline calls spline_path again before it
 * looks at the result.
 */
#include "edit/spline_path.h"

#include <cmath>

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "edit/spline_test_support.h"
#include "import/triangle_tree.h"
#include "scene/test_support.h"

namespace {

// The pick services are global. The member initializer copies them when the fixture is
// constructed, before SetUp empties them, and TearDown puts them back, so a test that installs its
// own pick leaves nothing behind for the next one.
struct SplinePathTest : SceneTest {
    PickServices saved = pick_services;
    void SetUp() override {
        SceneTest::SetUp();
        pick_services = PickServices{};
    }
    void TearDown() override {
        pick_services = saved;
        SceneTest::TearDown();
    }
};

// Looks at the samples only, not at the segments between them. A hit therefore means that the
// sampler placed a sample there, and a miss does not prove that the polyline stays away from q.
bool has_point_near(const SplinePath& p, const glm::vec3& q, float tol) {
    for (const PathSample& s : p.samples)
        if (glm::distance(s.pos, q) < tol) return true;
    return false;
}

TEST_F(SplinePathTest, SamplingEdgeCases) {
    struct Case {
        const char* what;
        SceneSpline spline;
        size_t min_samples;  // 0: the path is empty
        bool closed;
        float length;        // < 0: not checked
    };
    // The sweep keeps its default, which the circle case expects to be a full turn. arc and dot
    // are copies that each change one value, so the quarter arc also has radius 2 and its length
    // is 2 * pi / 2 = 3.1416.
    SceneSpline circle = spline_of(2, {{1, 2, 3}});
    circle.radius = 2.0f;
    SceneSpline arc = circle;
    arc.sweepDeg = 90.0f;
    SceneSpline dot = circle;
    dot.radius = 0.0f;
    // A closed flag on two points is ignored: the path stays open and 4 long instead of running
    // there and back for 8. Three points do close, and the third side of the triangle adds 5 to 4
    // + 3, giving 12. Its minimum of 4 samples counts the first point twice, since a closed path
    // ends where it starts.
    const Case cases[] = {
        {"one smooth point", spline_of(0, {{1, 1, 1}}), 0, false, 0.0f},
        {"one straight point", spline_of(1, {{1, 1, 1}}), 0, false, 0.0f},
        {"no points", spline_of(0, {}), 0, false, 0.0f},
        {"two points closed", spline_of(0, {{0, 0, 0}, {4, 0, 0}}, true), 2, false, 4.0f},
        {"two straight points closed", spline_of(1, {{0, 0, 0}, {4, 0, 0}}, true), 2, false, 4.0f},
        {"three points closed", spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}, true), 4, true, 12.0f},
        {"control polygon", spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}), 3, false, 7.0f},
        {"repeated points", spline_of(1, {{0, 0, 0}, {0, 0, 0}, {4, 0, 0}, {4, 0, 0}}), 2, false, 4.0f},
        {"circle", circle, 25, true, -1.0f},
        {"quarter arc", arc, 25, false, 3.14159265f},
        {"circle of radius 0", dot, 0, false, 0.0f},
    };
    for (const Case& c : cases) {
        // A copy, because spline_path stores its result in the spline and the cases are const.
        SceneSpline s = c.spline;
        const SplinePath& p = spline_path(s);
        // One leftover sample is accepted as empty too, since a single point has no length.
        if (c.min_samples == 0) {
            EXPECT_TRUE(p.samples.size() <= 1) << c.what;
            EXPECT_EQ(p.length, 0.0f) << c.what;
            continue;
        }
        EXPECT_GE(p.samples.size(), c.min_samples) << c.what;
        EXPECT_EQ(p.closed, c.closed) << c.what;
        if (c.length >= 0.0f) {
            EXPECT_NEAR(p.length, c.length, 1e-3f) << c.what;
        }
        if (c.closed) {
            EXPECT_NEAR(glm::distance(p.samples.front().pos, p.samples.back().pos), 0.0f, 1e-5f) << c.what;
        }
        // Repeated control points must not survive as zero-length steps, which would have no
        // direction to take a tangent from.
        for (size_t i = 1; i < p.samples.size(); ++i)
            EXPECT_GT(glm::distance(p.samples[i].pos, p.samples[i - 1].pos), 1e-6f) << c.what << " sample " << i;
    }
}

TEST_F(SplinePathTest, ADegeneratePathIsRebuiltOnEveryCall) {
    SceneSpline s = spline_of(0, {{1, 1, 1}});
    spline_path(s);
    const uint64_t key = s.pathHash;
    // A path planted by hand is kept only while it is usable.
    s.path.samples = {PathSample{{9, 9, 9}}};
    // The planted sample leaves the key untouched, so only the usability test can cause this
    // rebuild. The result is empty again because one control point gives no path.
    EXPECT_TRUE(spline_path(s).samples.empty()) << "the same key does not keep an unusable path";
    EXPECT_EQ(s.pathHash, key);
    SceneSpline line = spline_of(1, {{0, 0, 0}, {1, 0, 0}});
    spline_path(line);
    // The key covers the spline's inputs and not the samples, so the altered sample goes
    // unnoticed. Finding it again at (7, 7, 7) proves that the cache was used.
    line.path.samples.front().pos = glm::vec3(7, 7, 7);  // a usable path with the same key is not rebuilt
    EXPECT_EQ(spline_path(line).samples.front().pos, glm::vec3(7, 7, 7));
}

TEST_F(SplinePathTest, TwoPointSmoothSplineIsStraight) {
    SceneSpline s = spline_of(0, {{0, 0, 0}, {3, 4, 0}});
    const SplinePath& p = spline_path(s);
    EXPECT_NEAR(p.length, 5.0f, 1e-4f);
    for (const PathSample& q : p.samples) {
        // Points on the line through (0, 0) and (3, 4) satisfy 4x = 3y, so any sideways bulge of
        // the curve shows up here.
        EXPECT_NEAR(q.pos.x * 4.0f - q.pos.y * 3.0f, 0.0f, 1e-4f);
        EXPECT_NEAR(glm::distance(q.tangent, glm::vec3(0.6f, 0.8f, 0.0f)), 0.0f, 1e-4f);
    }
}

TEST_F(SplinePathTest, SmoothSplinePassesThroughItsPoints) {
    SceneSpline s = spline_of(0, {{0, 0, 0}, {2, 1, 0}, {4, 0, 1}, {5, 3, 0}});
    const SplinePath& p = spline_path(s);
    for (const glm::vec3& c : s.pts) EXPECT_TRUE(has_point_near(p, c, 1e-4f)) << c.x;
    // Exact equality: the last control point itself ends the path, not a value computed close to
    // it.
    EXPECT_EQ(p.samples.back().pos, s.pts.back());
}

// At a right angle the arc leaves each run at a distance equal to its radius, as tan(45 degrees)
// is 1. Radius 5 is cut to 1, half of the shorter run of 2, which leaves room for another corner
// at the other end of that run.
TEST_F(SplinePathTest, CornerRadiusIsReducedToEndAtTheMiddleOfTheShorterRun) {
    struct Case {
        float corner;
        glm::vec3 arc_start, arc_end;  // where the arc leaves the runs
    };
    // Runs of 4 along X and 2 along Y meeting at a right angle at (4, 0).
    const Case cases[] = {
        {0.5f, {3.5f, 0, 0}, {4, 0.5f, 0}},
        {5.0f, {3, 0, 0}, {4, 1, 0}},  // d = min(5, 2, 1) = 1
    };
    for (const Case& c : cases) {
        SceneSpline s = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}});
        s.corner = c.corner;
        const SplinePath& p = spline_path(s);
        EXPECT_TRUE(has_point_near(p, c.arc_start, 1e-4f)) << c.corner;
        EXPECT_TRUE(has_point_near(p, c.arc_end, 2e-3f)) << c.corner;
        EXPECT_FALSE(has_point_near(p, {4, 0, 0}, 1e-2f)) << "the corner is rounded off, radius " << c.corner;
        const float d = glm::distance(c.arc_start, glm::vec3(4, 0, 0));
        const float quarter = 3.14159265f / 2.0f * d;
        // Rounding removes d from both runs and adds a quarter circle of radius d. For d = 1 that
        // is 6 - 2 + 1.571 = 5.571, for d = 0.5 it is 6 - 1 + 0.785 = 5.785.
        EXPECT_NEAR(p.length, 6.0f - 2.0f * d + quarter, 2e-3f) << c.corner;
    }
}

TEST_F(SplinePathTest, NearlyStraightAndReversingTurnsAndOpenEndsStaySharp) {
    struct Case {
        const char* what;
        std::vector<glm::vec3> pts;
        glm::vec3 corner;
    };
    const float tiny = std::tan(0.0005f) * 2.0f;  // a turn of 0.0005 rad
    // The second run of the first case goes 2 along X and rises by tiny, a turn of 0.0005. In the
    // second case the path comes back 0.01 higher, a turn of pi - 0.005 = 3.137. Both lie outside
    // the range that gets rounded, so the corner point itself must be a sample despite the corner
    // radius.
    const Case cases[] = {
        {"turn under 0.001", {{0, 0, 0}, {2, 0, 0}, {4, tiny, 0}}, {2, 0, 0}},
        {"turn over 3.13", {{0, 0, 0}, {2, 0, 0}, {0, 0.01f, 0}}, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SceneSpline s = spline_of(1, c.pts);
        s.corner = 0.5f;
        EXPECT_TRUE(has_point_near(spline_path(s), c.corner, 1e-6f)) << c.what;
    }
    SceneSpline open = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
    open.corner = 1.0f;
    const SplinePath& p = spline_path(open);
    EXPECT_EQ(p.samples.front().pos, glm::vec3(0, 0, 0));
    EXPECT_EQ(p.samples.back().pos, glm::vec3(4, 4, 0));
    SceneSpline loop = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, true);
    loop.corner = 1.0f;
    EXPECT_FALSE(has_point_near(spline_path(loop), {0, 0, 0}, 1e-2f)) << "a closed loop rounds its first corner too";
}

TEST_F(SplinePathTest, ArcSweepDecidesWhetherTheCircleCloses) {
    struct Case {
        float sweep;
        bool closed;
        float turned;  // degrees the path covers
    };
    // The expected length is the covered angle in radians, which holds for the default radius of
    // 1. A sweep of 359.999 leaves a gap of about 0.000017 and counts as closed, while 359.99
    // stays open. Sweeps are limited at both ends: 400 becomes 360 and 0 becomes 1 degree.
    const Case cases[] = {{360.0f, true, 360}, {359.999f, true, 359.999f}, {359.99f, false, 359.99f},
                          {400.0f, true, 360}, {0.0f, false, 1}};
    for (const Case& c : cases) {
        SceneSpline s = spline_of(2, {{0, 0, 0}});
        s.sweepDeg = c.sweep;
        const SplinePath& p = spline_path(s);
        EXPECT_EQ(p.closed, c.closed) << c.sweep;
        EXPECT_NEAR(p.length, c.turned * 3.14159265f / 180.0f, 2e-3f) << c.sweep;
        if (c.closed) {
            EXPECT_LT(glm::distance(p.samples.front().pos, p.samples.back().pos), 1e-4f) << c.sweep;
        }
    }
}

TEST_F(SplinePathTest, PositionQueriesClampOrWrap) {
    SceneSpline open = spline_of(1, {{0, 0, 0}, {10, 0, 0}});
    SceneSpline loop = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    struct Case {
        SceneSpline* spline;
        float s;
        glm::vec3 pos;
    };
    // The loop is 16 long. Distance -1 wraps to 15, on the last side and 1 short of the start,
    // hence (0, 1, 0); 17 wraps to 1. The open path holds 12 and -5 at its ends instead.
    const Case cases[] = {
        {&open, 3.0f, {3, 0, 0}}, {&open, 12.0f, {10, 0, 0}}, {&open, -5.0f, {0, 0, 0}},
        {&loop, -1.0f, {0, 1, 0}}, {&loop, 17.0f, {1, 0, 0}}, {&loop, 6.0f, {4, 2, 0}},
    };
    for (const Case& c : cases) {
        glm::vec3 pos, tangent;
        point_at_path_distance(spline_path(*c.spline), c.s, pos, tangent);
        EXPECT_LT(glm::distance(pos, c.pos), 1e-3f) << c.s;  // arc lengths summed in single precision
        EXPECT_NEAR(glm::length(tangent), 1.0f, 1e-5f);
    }
    glm::vec3 pos, tangent;
    // An empty path still writes both outputs, the origin and +X, so callers never read unset
    // vectors.
    point_at_path_distance(SplinePath{}, 2.0f, pos, tangent);
    EXPECT_EQ(pos, glm::vec3(0));
    EXPECT_EQ(tangent, glm::vec3(1, 0, 0));
}

TEST_F(SplinePathTest, FrameOfAVerticalRunComesFromItsNeighboursOrPlusY) {
    // A run along +X, then straight up: the vertical part takes the side the
    // horizontal part gives (+Y, to the left of +X).
    SceneSpline bend = spline_of(1, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}});
    const SplinePath& p = spline_path(bend);
    // The path is 2 long, so this is at 1.96, well up the vertical run.
    const glm::mat3 f = path_frame_at(p, p.length * 0.98f);
    EXPECT_LT(glm::distance(f[0], glm::vec3(0, 0, 1)), 1e-3f);
    EXPECT_LT(glm::distance(f[1], glm::vec3(0, 1, 0)), 1e-3f);
    SceneSpline up = spline_of(1, {{0, 0, 0}, {0, 0, 5}});
    const glm::mat3 g = path_frame_at(spline_path(up), 2.0f);
    EXPECT_LT(glm::distance(g[1], glm::vec3(0, 1, 0)), 1e-6f);
    // Up is tangent cross side, so it stays right-handed even when the path climbs straight up: +Z
    // cross +Y gives -X.
    EXPECT_LT(glm::distance(g[2], glm::cross(g[0], g[1])), 1e-6f);
    // A run heading along -Y: left is +X... the frame is right-handed.
    SceneSpline south = spline_of(1, {{0, 0, 0}, {0, -3, 0}});
    const glm::mat3 h = path_frame_at(spline_path(south), 1.0f);
    EXPECT_LT(glm::distance(h[1], glm::vec3(1, 0, 0)), 1e-6f);
    EXPECT_LT(glm::distance(h[2], glm::vec3(0, 0, 1)), 1e-6f);
}

TEST_F(SplinePathTest, NearestPathDistance) {
    SceneSpline s = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
    float d = 0.0f;
    // The foot of the first point is (2, 0, 0), at arc length 2. The second lies beside the other
    // run, with its foot at (4, 3, 0), so its arc length is 4 + 3 = 7.
    EXPECT_NEAR(nearest_path_distance(spline_path(s), {2, -1, 0}, &d), 2.0f, 1e-4f);
    EXPECT_NEAR(d, 1.0f, 1e-4f);
    EXPECT_NEAR(nearest_path_distance(spline_path(s), {6, 3, 0}, &d), 7.0f, 1e-3f);
    EXPECT_NEAR(d, 2.0f, 1e-4f);
    EXPECT_EQ(nearest_path_distance(SplinePath{}, {1, 1, 1}, &d), 0.0f);
    EXPECT_EQ(d, 1e30f);
}

// Control points moved so that 3.1x + 7.7y + 13.3z stays the same, and a
// normal turned so that x + 2y + 4z stays the same: the path must follow.
TEST_F(SplinePathTest, AnyMoveOfAPointOrTheNormalRebuildsThePath) {
    SceneSpline s = spline_of(1, {{0, 0, 0}, {7.7f, 0, 0}});
    spline_path(s);
    s.pts[1] = glm::vec3(0.0f, 3.1f, 0.0f);  // 3.1 * 7.7 either way
    // A key made from such a weighted sum would not change here and the old end at (7.7, 0, 0)
    // would come back.
    EXPECT_LT(glm::distance(spline_path(s).samples.back().pos, glm::vec3(0, 3.1f, 0)), 1e-5f);

    SceneSpline c = spline_of(2, {{0, 0, 0}});
    c.normal = glm::vec3(0, 1, 0);
    spline_path(c);
    c.normal = glm::vec3(0.8f, 0.6f, 0.0f);  // 0 + 2 = 0.8 + 1.2
    const SplinePath& p = spline_path(c);
    // The circle is centred at the origin, so its samples are perpendicular to the normal. A stale
    // path would still lie in the plane y = 0 and fail.
    for (const PathSample& q : p.samples) EXPECT_NEAR(glm::dot(q.pos, c.normal), 0.0f, 1e-4f);
}

// Drape: a scan plane at z = 1 (the splat pick) and a CAD box reaching z = 3
// over x in [4, 6].
bool splat_plane_at_one(const glm::vec3& o, const glm::vec3& d, glm::vec3& p, uint32_t& index) {
    // Level and rising rays miss, which also keeps the division below away from zero.
    if (d.z >= 0.0f) return false;
    // Solves o.z + t * d.z = 1 for t; from z = 10 straight down, t is -9 / -1 = 9.
    p = o + d * ((1.0f - o.z) / d.z);
    index = 0;
    return p.x < 8.0f;  // the scan ends at x = 8
}

TEST_F(SplinePathTest, DrapeTakesTheNearerSurfaceAndHidesItsOwnModels) {
    using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                              const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
    pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    pick_services.splat = splat_plane_at_one;
    scene_models.push_back(entry_from_model(build_primitive_model("box", {2, 2, 2}, 0, "Box"), "Box", {5, 0, 2}));
    // A pipe the spline itself made, lying right over the path at z = 20.
    scene_models.push_back(
        entry_from_model(build_primitive_model("box", {40, 40, 1}, 0, "Pipe"), "Pipe - s", {5, 0, 20}));
    // The same id as the use added to the spline below. This match marks the pipe as the spline's
    // own model, which the drape has to hide while it casts.
    scene_models.back().splineUseId = 5;
    SceneSpline s = spline_of(1, {{0, 0, 0.5f}, {12, 0, 0.5f}});
    s.drape = true;
    s.drapeOffset = 0.25f;
    s.uses.resize(1);
    s.uses[0].id = 5;
    const SplinePath& p = spline_path(s);
    ASSERT_TRUE(path_is_usable(p));
    struct Probe {
        float x, z;
    };
    // At x = 2 the scan gives 1 + 0.25, and at x = 5 the box top is hit before the scan, giving 3
    // + 0.25. At x = 10 there is neither, so the point keeps its own height of 0.5 without the
    // offset. Had the pipe been hit, all three would stand above 20.
    for (const Probe& q : {Probe{2, 1.25f}, Probe{5, 3.25f}, Probe{10, 0.5f}}) {
        // Samples need not fall exactly on the probed x, so the closest one is taken, and the
        // check on x below makes sure it is close enough to stand for it.
        const PathSample* nearest = &p.samples[0];
        for (const PathSample& ps : p.samples)
            if (std::fabs(ps.pos.x - q.x) < std::fabs(nearest->pos.x - q.x)) nearest = &ps;
        EXPECT_NEAR(nearest->pos.x, q.x, 0.05f);
        EXPECT_NEAR(nearest->pos.z, q.z, 1e-4f) << "at x = " << q.x;
    }
    EXPECT_TRUE(scene_models[1].visible) << "the spline's own model is shown again";
    // A draped path follows scene edits.
    const uint64_t key = s.pathHash;
    // None of the spline's own values change, so a different key can only come from the edit
    // counter.
    ++edit_generation;
    spline_path(s);
    EXPECT_NE(s.pathHash, key);
}

}  // namespace
