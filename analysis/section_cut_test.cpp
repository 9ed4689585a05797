/*
 * Checks the cut from single triangles up to whole scenes: which contacts with a plane give a
 * segment, how world planes and placements combine, what the section box trims away, and how loose
 * segments chain into polylines. Scene tests put models into scene_models, set section_state and
 * call section_cut_segments, some passing the result on to chain_section_segments; the others call
 * one function on their own data. Trees must be built after the last part is added and before any
 * cut, as a group without a tree gives no segments.
 */
#include "analysis/section_cut.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "analysis/cad_test_meshes.h"
#include "analysis/section.h"
#include "scene/test_support.h"

namespace {

// section_state is global, so it returns to its defaults before and after each test; a box left
// behind by one test would otherwise change what the next one cuts.
struct SectionCutTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        section_state = SectionState{};
    }
    void TearDown() override {
        section_state = SectionState{};
        SceneTest::TearDown();
    }
};

// Gives each node an identity placement and a cleared hidden flag, so the world cut equals the
// local one. Call it once all parts are in the model, since both lists take their length from the
// node count at that moment.
SceneMesh scene_entry(const std::shared_ptr<MeshModel>& model) {
    SceneMesh m;
    m.name = "cut model";
    m.model = model;
    m.instanceMatrix.assign(model->nodes.size(), glm::mat4(1.0f));
    m.instanceHidden.assign(model->nodes.size(), 0);
    return m;
}

// normal has to be a unit vector, as it is stored without being normalised.
void set_plane(const glm::vec3& normal, float offset) {
    section_state.mode = 0;
    section_state.normal = normal;
    section_state.offset = offset;
}

void set_box(const glm::vec3& centre, const glm::vec3& size) {
    section_state.mode = 1;
    section_state.boxCentre = centre;
    section_state.boxSize = size;
    section_state.boxEuler = glm::vec3(0.0f);
}

// The segments as sorted pairs of sorted ends, for comparing cuts walked in
// different orders.
std::vector<std::pair<glm::vec3, glm::vec3>> sorted_segments(const std::vector<glm::vec3>& pts) {
    // Orders points by x, then y, then z with exact comparison, so it suits only cuts whose
    // coordinates agree to the last bit.
    auto less = [](const glm::vec3& a, const glm::vec3& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::vector<std::pair<glm::vec3, glm::vec3>> out;
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
        glm::vec3 a = pts[i], b = pts[i + 1];
        // Putting the smaller end first makes a segment equal to itself walked the other way.
        if (less(b, a)) std::swap(a, b);
        out.emplace_back(a, b);
    }
    std::sort(out.begin(), out.end(), [&](const auto& x, const auto& y) {
        if (x.first != y.first) return less(x.first, y.first);
        return less(x.second, y.second);
    });
    return out;
}

// The height 0.3 misses the corner rows of the two-by-two faces at z = -1, 0 and 1, so every
// triangle met is properly crossed and none is only touched.
TEST_F(SectionCutTest, PlaneThroughAClosedCubeChainsIntoOneLoopEndingOnItsFirstPoint) {
    auto model = std::make_shared<MeshModel>();
    add_box_part(*model, glm::vec3(-1.0f), glm::vec3(1.0f), 2);
    build_trees(*model);
    scene_models.push_back(scene_entry(model));
    set_plane(glm::vec3(0, 0, 1), 0.3f);

    const std::vector<glm::vec3> segments = section_cut_segments();
    // The product is 32 points, that is 16 segments of two points each.
    ASSERT_EQ(segments.size(), 4u * 2u * 2u * 2u);  // four side faces, two quads across, two triangles each
    for (const glm::vec3& p : segments) {
        EXPECT_NEAR(p.z, 0.3f, 1e-6f);
        EXPECT_NEAR(std::max(std::fabs(p.x), std::fabs(p.y)), 1.0f, 1e-6f) << "on the cube's side";
    }
    const auto lines = chain_section_segments(segments, 1e-4f);
    ASSERT_EQ(lines.size(), 1u);
    // A chain of 16 segments has 17 points, the last lying on the first again. A shorter line
    // would mean that a join was missed.
    ASSERT_EQ(lines[0].size(), segments.size() / 2 + 1);
    expect_vec_near(lines[0].front(), lines[0].back(), 1e-4f);
}

struct TriangleCut {
    const char* what;
    glm::vec3 a, b, c;
    std::vector<glm::vec3> expected;  // in either order
};

// Signed distances decide each row, with an exact 0 raised to a tiny positive value. In the
// crossing row they are -1, 1, 1: two edges change sign, both at their middle, giving (1, 0, 0)
// and (0, 1, 0). With an edge on the plane and the third corner behind, the two edges to that
// corner change sign right at the plane, so the edge itself comes out.
TEST(CutInstanceWithPlane, VertexAndEdgeContactsFollowTheFrontRule) {
    // Plane z = 0, identity placement; a corner on the plane counts as in front.
    const TriangleCut cases[] = {
        {"corner touches, rest in front", {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {}},
        {"edge on the plane, third corner behind", {0, 0, 0}, {1, 0, 0}, {0, 1, -1}, {{0, 0, 0}, {1, 0, 0}}},
        {"edge on the plane, third corner in front", {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {}},
        {"crossing", {0, 0, -1}, {2, 0, 1}, {0, 2, 1}, {{1, 0, 0}, {0, 1, 0}}},
        {"wholly behind", {0, 0, -1}, {1, 0, -1}, {0, 1, -2}, {}},
        {"lying in the plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {}},
    };
    for (const TriangleCut& t : cases) {
        MeshModel model;
        add_triangles_part(model, {t.a, t.b, t.c});
        build_trees(model);
        std::vector<glm::vec3> out;
        cut_instance_with_plane(model, 0, glm::mat4(1.0f), glm::vec3(0, 0, 1), 0.0f, out);
        ASSERT_EQ(out.size(), t.expected.size()) << t.what;
        if (out.size() == 2) {
            // The order of the two ends follows the triangle's winding: the row with an edge on
            // the plane and its third corner behind yields (1, 0, 0) first. The pair is therefore
            // matched either way round.
            const bool same = glm::length(out[0] - t.expected[0]) < 1e-6f;
            expect_vec_near(out[same ? 0 : 1], t.expected[0], 1e-6f);
            expect_vec_near(out[same ? 1 : 0], t.expected[1], 1e-6f);
        }
    }
}

TEST(CutInstanceWithPlane, PlaneIsCarriedIntoTheInstanceFrameAndPointsComeBackInTheWorld) {
    MeshModel model;
    add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f));
    build_trees(model);
    // Scaled by 2 along z and moved up 10: the world plane z = 11 cuts the
    // local box at z = 0.5.
    const glm::mat4 w = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10)), glm::vec3(1, 1, 2));
    std::vector<glm::vec3> out;
    // In the local frame the normal becomes (0, 0, 2) and the offset 11 - 10 = 1, so 2z = 1 gives
    // z = 0.5. Placing that point takes it back to 10 + 2 x 0.5 = 11.
    cut_instance_with_plane(model, 0, w, glm::vec3(0, 0, 1), 11.0f, out);
    ASSERT_EQ(out.size(), 16u);
    for (const glm::vec3& p : out) EXPECT_NEAR(p.z, 11.0f, 1e-5f);

    // Nothing for an instance out of range, a group out of range or an empty tree.
    out.clear();
    // The function only appends, so the one check at the end covers all four calls. With a single
    // instance in the model, index 1 is the first one out of range.
    cut_instance_with_plane(model, 1, w, glm::vec3(0, 0, 1), 11.0f, out);
    cut_instance_with_plane(model, -1, w, glm::vec3(0, 0, 1), 11.0f, out);
    model.nodes[0].group = 3;
    cut_instance_with_plane(model, 0, w, glm::vec3(0, 0, 1), 11.0f, out);
    // The group is made valid again so that the next call gets past the group check and meets the
    // empty tree.
    model.nodes[0].group = 0;
    model.groupTriangleTrees[0].nodes.clear();
    cut_instance_with_plane(model, 0, w, glm::vec3(0, 0, 1), 11.0f, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(SectionCutTest, HiddenInstancesAndInvisibleModelsAreNotCut) {
    auto shown = std::make_shared<MeshModel>();
    add_box_part(*shown, glm::vec3(-1.0f), glm::vec3(1.0f));       // shown
    add_box_part(*shown, glm::vec3(4, -1, -1), glm::vec3(6, 1, 1));  // hidden
    add_box_part(*shown, glm::vec3(8, -1, -1), glm::vec3(10, 1, 1)); // beyond the hidden list: shown
    build_trees(*shown);
    SceneMesh first = scene_entry(shown);
    // Two flags for three instances: the first is shown, the second hidden, and the third has no
    // flag at all.
    first.instanceHidden = {0, 1};
    scene_models.push_back(first);

    auto other = std::make_shared<MeshModel>();
    add_box_part(*other, glm::vec3(20, -1, -1), glm::vec3(22, 1, 1));
    build_trees(*other);
    SceneMesh invisible = scene_entry(other);
    // The other model has a tree and lies across the plane's height, so its visible flag is all
    // that keeps it out.
    invisible.visible = false;
    scene_models.push_back(invisible);

    set_plane(glm::vec3(0, 0, 1), 0.25f);
    const std::vector<glm::vec3> segments = section_cut_segments();
    ASSERT_EQ(segments.size(), 32u);  // two cubes of 8 segments each
    // Totals alone could hide one cube cut twice and the other not at all, so the points are also
    // counted on each side of x = 2.
    size_t near_origin = 0, far_right = 0;
    for (const glm::vec3& p : segments) {
        EXPECT_FALSE(p.x > 3.0f && p.x < 7.0f) << "the hidden instance was cut";
        EXPECT_LT(p.x, 11.0f) << "the invisible model was cut";
        (p.x < 2.0f ? near_origin : far_right)++;
    }
    EXPECT_EQ(near_origin, 16u);
    EXPECT_EQ(far_right, 16u);
}

TEST_F(SectionCutTest, BoxFacesKeepWhatLiesOnTheBoxUpToItsRim) {
    // The box is [-1, 1]^3. Part one reaches from x 0.5 to 1.5 and spans the
    // box's full height in y: the face x = 1 cuts it in a rectangle whose
    // ends lie exactly on the box's rim at y = +-1. Part two lies beside the
    // box (y 3 to 4), where the same face plane cuts it outside the box.
    auto model = std::make_shared<MeshModel>();
    add_box_part(*model, glm::vec3(0.5f, -1.0f, -0.5f), glm::vec3(1.5f, 1.0f, 0.5f));
    add_box_part(*model, glm::vec3(0.5f, 3.0f, -0.5f), glm::vec3(1.5f, 4.0f, 0.5f));
    build_trees(*model);
    scene_models.push_back(scene_entry(model));
    // Of the six face planes only x = 1 should leave lines. The planes y = 1 and y = -1 run along
    // part one's own sides, but the normals point into the box, so all its corners count as in
    // front and give nothing.
    set_box(glm::vec3(0.0f), glm::vec3(2.0f));

    const std::vector<glm::vec3> segments = section_cut_segments();
    ASSERT_FALSE(segments.empty());
    for (const glm::vec3& p : segments) {
        EXPECT_NEAR(p.x, 1.0f, 1e-5f);
        EXPECT_LE(std::fabs(p.y), 1.0f + 1e-5f) << "a cut outside the box was kept";
    }
    const auto lines = chain_section_segments(segments, 1e-4f);
    // The rectangle's sides at y = 1 and y = -1 lie right on the rim. If clipping dropped them,
    // two separate lines along z = 0.5 and z = -0.5 would be left instead of one loop.
    ASSERT_EQ(lines.size(), 1u) << "the rim's sides were lost";
    expect_vec_near(lines[0].front(), lines[0].back(), 1e-4f);
    float lo = 1e30f, hi = -1e30f;
    // Both ends must still reach the rim, which shows that clipping did not shorten the lines
    // there.
    for (const glm::vec3& p : lines[0]) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    EXPECT_NEAR(lo, -1.0f, 1e-6f);
    EXPECT_NEAR(hi, 1.0f, 1e-6f);
}

// p_after and q_after are compared only where kept is true; a dropped segment has no ends to
// check.
struct ClipCase {
    const char* what;
    glm::vec3 p, q;
    float turn_degrees;  // about z
    bool kept;
    glm::vec3 p_after, q_after;
};

TEST_F(SectionCutTest, ClipToTheBoxTable) {
    set_box(glm::vec3(0.0f), glm::vec3(2.0f, 2.0f, 2.0f));
    const ClipCase cases[] = {
        {"inside", {-0.5f, 0, 0}, {0.5f, 0, 0}, 0, true, {-0.5f, 0, 0}, {0.5f, 0, 0}},
        {"through two faces", {-3, 0.5f, 0}, {3, 0.5f, 0}, 0, true, {-1, 0.5f, 0}, {1, 0.5f, 0}},
        {"parallel outside", {-3, 1.5f, 0}, {3, 1.5f, 0}, 0, false, {}, {}},
        {"on the rim", {-3, 1, 1}, {3, 1, 1}, 0, true, {-1, 1, 1}, {1, 1, 1}},
        {"misses a corner", {0, 2.5f, 0}, {2.5f, 0, 0}, 0, false, {}, {}},
        {"box turned 45 degrees reaches sqrt 2", {0, 0, 0}, {3, 0, 0}, 45, true, {0, 0, 0}, {1.41421356f, 0, 0}},
    };
    for (const ClipCase& c : cases) {
        glm::vec3 p = c.p, q = c.q;
        // The turn is handed over as a matrix and boxEuler stays zero, because the clip takes only
        // centre and size from section_state. At 45 degrees the segment along x leaves through the
        // box's vertical edge, at the square root of 2.
        const glm::mat3 r = glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(c.turn_degrees), glm::vec3(0, 0, 1)));
        ASSERT_EQ(clip_segment_to_section_box(p, q, r, 0.0f), c.kept) << c.what;
        if (!c.kept) continue;
        expect_vec_near(p, c.p_after, 1e-5f);
        expect_vec_near(q, c.q_after, 1e-5f);
    }
    // Grown by eps, a segment just outside a face survives.
    glm::vec3 p(-3, 1.00005f, 0), q(3, 1.00005f, 0);
    // A refused segment is left unchanged, so the next line can try the same p and q again.
    EXPECT_FALSE(clip_segment_to_section_box(p, q, glm::mat3(1.0f), 0.0f));
    EXPECT_TRUE(clip_segment_to_section_box(p, q, glm::mat3(1.0f), 1e-4f));
    // The slack widens every side, so the ends move out as well: the half size 1 plus 1e-4 puts p
    // at x = -1.0001.
    EXPECT_NEAR(p.x, -1.0001f, 1e-6f);
}

struct ChainCase {
    const char* what;
    std::vector<glm::vec3> points;
    float tol;
    std::vector<std::vector<glm::vec3>> expected;
};

// With tol 0.01 a coordinate's cell is its value times 100, rounded: 0.0049 falls in cell 0 and
// 0.0051 in cell 1, so they stay apart, while 0.0149 is also in cell 1 and joins 0.0051 across a
// wider gap. At a join the line keeps the point it already has and takes only the far end of the
// new segment, so 0.0149 is missing from the expected line.
TEST(ChainSectionSegments, JoinsEndsThatShareACell) {
    const glm::vec3 A(0, 0, 0), B(1, 0, 0), C(1, 1, 0), D(0, 1, 0), E(2, 2, 0);
    const ChainCase cases[] = {
        {"no points", {}, 0.01f, {}},
        {"one point", {A}, 0.01f, {}},
        {"one segment", {A, B}, 0.01f, {{A, B}}},
        {"an odd last point is ignored", {A, B, C}, 0.01f, {{A, B}}},
        {"reversed neighbours join", {A, B, C, B, C, D}, 0.01f, {{A, B, C, D}}},
        {"extends backwards too, in the first segment's direction", {B, C, A, B}, 0.01f, {{A, B, C}}},
        {"closed square", {A, B, B, C, C, D, D, A}, 0.01f, {{A, B, C, D, A}}},
        {"three ends meet: the earliest goes on", {A, B, B, C, B, E}, 0.01f, {{A, B, C}, {B, E}}},
        {"ends in different cells stay apart", {A, {0.0049f, 0, 0}, {0.0051f, 0, 0}, B}, 0.01f,
         {{A, {0.0049f, 0, 0}}, {{0.0051f, 0, 0}, B}}},
        {"ends farther apart but in one cell join", {A, {0.0051f, 0, 0}, {0.0149f, 0, 0}, B}, 0.01f,
         {{A, {0.0051f, 0, 0}, B}}},
        {"ends in cells that mirror each other stay apart", {A, {1, -1, 0}, {-1, 1, 0}, E}, 1e-4f,
         {{A, {1, -1, 0}}, {{-1, 1, 0}, E}}},
        {"halves round away from zero", {A, {-0.005f, 0, 0}, {-0.0149f, 0, 0}, E}, 0.01f,
         {{A, {-0.005f, 0, 0}, E}}},
    };
    for (const ChainCase& c : cases) {
        const auto lines = chain_section_segments(c.points, c.tol);
        ASSERT_EQ(lines.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), c.expected[i].size()) << c.what;
            // No tolerance is needed, since chaining copies input points and never averages or
            // snaps them.
            for (size_t k = 0; k < lines[i].size(); ++k) expect_vec_near(lines[i][k], c.expected[i][k], 0.0f);
        }
    }
}

// The plane z = 0.1 passes through the middle of three rows of quads, so four sides of three quads
// with two triangles each give 24 segments. The same cut is then taken through a very deep tree,
// where a walk that lost pending nodes would return fewer.
TEST_F(SectionCutTest, TreeAHundredLevelsDeepLosesNoTriangleOfTheCut) {
    auto model = std::make_shared<MeshModel>();
    add_box_part(*model, glm::vec3(-1.0f), glm::vec3(1.0f), 3);  // 108 triangles
    build_trees(*model);
    scene_models.push_back(scene_entry(model));
    set_plane(glm::vec3(0, 0, 1), 0.1f);
    // Has to be taken before the tree is replaced below: the scene entry shares this model, so the
    // change reaches the scene at once.
    const auto shallow = sorted_segments(section_cut_segments());

    // The same triangles in a chain, those farthest along x deepest.
    make_chain_tree(*model, 0, [](const glm::vec3& a, const glm::vec3& b) { return a.x < b.x; });
    // Guards the test itself: with a shallower tree the comparison would pass without having tried
    // a deep walk.
    ASSERT_GE(tree_depth(model->groupTriangleTrees[0]), 100);
    const auto deep = sorted_segments(section_cut_segments());

    ASSERT_EQ(shallow.size(), 24u);
    ASSERT_EQ(deep.size(), shallow.size());
    for (size_t i = 0; i < deep.size(); ++i) {
        // The triangles and the arithmetic are the same in both walks and only the order differs,
        // so the sorted ends must agree exactly.
        expect_vec_near(deep[i].first, shallow[i].first, 0.0f);
        expect_vec_near(deep[i].second, shallow[i].second, 0.0f);
    }
}

}  // namespace
