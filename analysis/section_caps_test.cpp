// The section's drawing inputs (caps, throttled cut outline, frame) and its
// outline as DXF records.

#include "analysis/section_caps.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_meshes.h"
#include "analysis/section.h"
#include "analysis/section_outline.h"
#include "render/section_pass.h"
#include "scene/test_support.h"

namespace {

// The section's state, the cut cache with its stamp and the two mode flags are globals, so they
// are reset around every test. Clearing the cache without dropping the stamp would not do: an
// equal hash would then leave the cache empty.
struct SectionDrawTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        section_state = SectionState{};
        section_cut_cache.clear();
        invalidate_section_cut_cache();
        point_edit_mode = section_panel_open = false;
    }
    void TearDown() override {
        section_state = SectionState{};
        section_cut_cache.clear();
        invalidate_section_cut_cache();
        section_panel_open = false;
        SceneTest::TearDown();
    }
    // A model of closed boxes, one mesh instance each, placed as given.
    static void add_boxes(const std::vector<std::pair<glm::vec3, glm::vec3>>& boxes) {
        // Building the trees must follow the last box, since the cut walks a group's triangle tree
        // and gives nothing for a group without one. The bounds are refreshed at the end because
        // section_plane_extent, and with it the caps' size and the cut's tolerances, depends on
        // them.
        auto model = std::make_shared<MeshModel>();
        for (const auto& [lo, hi] : boxes) add_box_part(*model, lo, hi);
        build_trees(*model);
        SceneMesh m;
        m.name = "boxes";
        m.model = model;
        m.instanceMatrix.assign(model->nodes.size(), glm::mat4(1.0f));
        m.instanceHidden.assign(model->nodes.size(), 0);
        scene_models.push_back(m);
        update_scene_bounds_cache();
    }
    // Sets the fields directly, without normalising n or moving the point onto the plane, so a
    // test can hand over a plane point that lies off the plane.
    static void set_plane(const glm::vec3& n, float d, const glm::vec3& point) {
        section_state.mode = 0;
        section_state.normal = n;
        section_state.offset = d;
        section_state.planePoint = point;
    }
};

// With E = 5 the side is 20, so about the projected point (1, 2, 0.5) the square runs from -9 to
// 11 in x and from -8 to 12 in y. For a normal along Z the basis vectors lie along the x and y
// axes, which is why the bounds of the points measure the sides.
TEST_F(SectionDrawTest, ThePlaneCapIsASquareOfSide4EAboutThePlanePointOnThePlane) {
    set_plane({0, 0, 1}, 0.5f, {1, 2, 7});  // the point lies off the plane: projected
    const float e = section_plane_extent();  // empty scene: 5
    const std::vector<glm::vec3> tris = section_cap_triangles();
    ASSERT_EQ(tris.size(), 6u);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const glm::vec3& p : tris) {
        EXPECT_FLOAT_EQ(p.z, 0.5f);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    EXPECT_NEAR(hi.x - lo.x, 4.0f * e, 1e-4f);
    EXPECT_NEAR(hi.y - lo.y, 4.0f * e, 1e-4f);
    EXPECT_NEAR((lo.x + hi.x) / 2, 1.0f, 1e-4f);
    EXPECT_NEAR((lo.y + hi.y) / 2, 2.0f, 1e-4f);
}

// Three different edge lengths make a mix-up of axes show. The first cap lies at x = 1 + 1 = 2 and
// the second at x = 1 - 1 = 0, each spanning 4 in y and 6 in z.
TEST_F(SectionDrawTest, TheBoxCapsCoverEachFaceInThePlanesOrder) {
    section_state.mode = 1;
    section_state.boxCentre = glm::vec3(1, 0, 0);
    section_state.boxSize = glm::vec3(2, 4, 6);
    const std::vector<glm::vec4> planes = section_clip_planes();
    const std::vector<glm::vec3> tris = section_cap_triangles();
    ASSERT_EQ(planes.size(), 6u);
    ASSERT_EQ(tris.size(), 36u);
    for (size_t k = 0; k < 6; ++k) {
        const glm::vec3 n(planes[k]);
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (size_t j = 0; j < 6; ++j) {
            const glm::vec3& p = tris[k * 6 + j];
            // Caps and planes are built by separate functions and matched only by position, so
            // this ties cap k to plane k.
            EXPECT_NEAR(glm::dot(n, p), planes[k].w, 1e-5f) << "cap " << k << " lies on its plane";
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        const int axis = int(k / 2);
        for (int i = 0; i < 3; ++i) {
            // A cap is flat along its own axis, so only the other two extents are measured.
            if (i == axis) continue;
            EXPECT_NEAR(hi[i] - lo[i], section_state.boxSize[i], 1e-5f) << k << " " << i;
        }
    }
}

TEST_F(SectionDrawTest, TheCutOutlineIsRebuiltOnlyWhenTheCutChangedAndAtMostEvery80Ms) {
    add_boxes({{glm::vec3(-1.0f), glm::vec3(1.0f)}});
    set_plane({0, 0, 1}, 0.0f, {0, 0, 0});
    // SetUp dropped the stamp, so the first call builds whatever the time.
    EXPECT_TRUE(update_section_cut_cache(10.0));
    EXPECT_EQ(section_cut_cache.size(), 16u);  // eight segments around the cube
    EXPECT_FALSE(update_section_cut_cache(10.5)) << "nothing changed";
    section_state.offset = 5.0f;  // above the cube: nothing cut
    // The hash has changed and 0.6 s have passed since the build at 10.0. An empty result is
    // stamped like any other.
    EXPECT_TRUE(update_section_cut_cache(10.6));
    EXPECT_TRUE(section_cut_cache.empty());
    section_state.offset = 0.5f;
    // Only 0.05 s after the build at 10.6, so the changed offset has to wait and the cache keeps
    // the old, empty cut.
    EXPECT_FALSE(update_section_cut_cache(10.65)) << "within 0.08 s of the last build";
    EXPECT_TRUE(section_cut_cache.empty());
    // Now 0.09 s after that build. The refused call left the stamp alone, so the change is still
    // noticed.
    EXPECT_TRUE(update_section_cut_cache(10.69));
    EXPECT_EQ(section_cut_cache.size(), 16u);
}

TEST_F(SectionDrawTest, ThePassInputsFollowOnCapsOutlineEditModeAndThePanel) {
    add_boxes({{glm::vec3(-1.0f), glm::vec3(1.0f)}});
    set_plane({0, 0, 1}, 0.0f, {0, 0, 0});
    SectionPassInputs in;
    // Caps and outline are on by default here; the section itself being off is enough to empty
    // everything.
    fill_section_pass_inputs(in, 1.0, true);
    EXPECT_FALSE(in.caps);
    EXPECT_TRUE(in.outline.empty() && in.frame.empty());

    section_state.on = true;
    section_panel_open = true;
    fill_section_pass_inputs(in, 2.0, true);
    EXPECT_TRUE(in.caps);
    // One plane gives one cap of two triangles, the cube's cut eight segments and the plane's
    // square four edges, at two points per segment.
    EXPECT_EQ(in.planes.size(), 1u);
    EXPECT_EQ(in.cap_triangles.size(), 6u);
    EXPECT_EQ(in.outline.size(), 16u);
    EXPECT_EQ(in.frame.size(), 8u);
    // The same inputs object is passed each time, so an empty list also proves that the last
    // frame's content was cleared.
    fill_section_pass_inputs(in, 3.0, false);
    EXPECT_TRUE(in.frame.empty()) << "overlays hidden";

    section_state.caps = section_state.outline = false;
    fill_section_pass_inputs(in, 4.0, true);
    EXPECT_FALSE(in.caps);
    EXPECT_TRUE(in.outline.empty());

    section_state.caps = section_state.outline = true;
    // Every other switch is on at this point, so the open edit tool alone has to silence caps,
    // outline and frame.
    point_edit_mode = true;
    fill_section_pass_inputs(in, 5.0, true);
    EXPECT_FALSE(in.caps);
    EXPECT_TRUE(in.outline.empty() && in.frame.empty());
    // This fixture's TearDown does not touch the flag, so the test puts it back itself.
    point_edit_mode = false;
}

// The boxes lie 3 apart in x, so their cuts share no ends and chain into two loops. Each loop has
// eight segments; the chain would end on its first point again, but the record holds eight points
// and marks the closing by its flag.
TEST_F(SectionDrawTest, AClosedSolidGivesOneClosedOutlineThatRepeatsNoVertex) {
    add_boxes({{glm::vec3(-1.0f), glm::vec3(1.0f)}, {glm::vec3(4, -1, -1), glm::vec3(6, 1, 1)}});
    set_plane({0, 1, 0}, 0.5f, {0, 0.5f, 0});
    const std::vector<DigitizeFeature> f = section_outline_features();
    ASSERT_EQ(f.size(), 2u) << "two solids, two outlines";
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].name, "SECTION_" + std::to_string(i + 1));
        EXPECT_EQ(f[i].layer, "SECTION_CAD");
        EXPECT_TRUE(f[i].closed);
        EXPECT_TRUE(f[i].visible);
        ASSERT_EQ(f[i].pts.size(), 8u);
        // The first and last points must differ, or the closed record would have an edge of no
        // length.
        EXPECT_GT(glm::length(f[i].pts.front() - f[i].pts.back()), 1e-3f);
        for (const glm::vec3& p : f[i].pts) EXPECT_NEAR(p.y, 0.5f, 1e-6f);
    }
}

TEST_F(SectionDrawTest, AnOpenSheetGivesAnOpenOutlineWithAllItsPoints) {
    // One face of a box, the square z = 0 over [0, 2] x [0, 2] in two triangles.
    auto model = std::make_shared<MeshModel>();
    MeshPrimitive sheet;
    sheet.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    sheet.indices = {0, 1, 2, 0, 2, 3};
    sheet.boundsMin = glm::vec3(0.0f);
    sheet.boundsMax = glm::vec3(2, 2, 0);
    model->primitives.push_back(sheet);
    model->groupPrimitives.push_back({0});
    MeshNode node;
    node.group = 0;
    node.boundsMax = glm::vec3(2, 2, 0);
    model->nodes.push_back(node);
    build_trees(*model);
    SceneMesh m;
    m.model = model;
    // instanceHidden stays empty: an instance beyond the end of that list counts as shown.
    m.instanceMatrix.assign(1, glm::mat4(1.0f));
    scene_models.push_back(m);
    update_scene_bounds_cache();
    // The line x = 0.5 enters at y = 0, crosses the shared diagonal at y = 0.5 and leaves at y =
    // 2, which makes the three points expected below.
    set_plane({1, 0, 0}, 0.5f, {0.5f, 0, 0});  // crosses both triangles
    const std::vector<DigitizeFeature> f = section_outline_features();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_FALSE(f[0].closed);
    EXPECT_EQ(f[0].pts.size(), 3u) << "two segments across the two triangles";
}

TEST_F(SectionDrawTest, APlaneOutsideEveryModelGivesNoRecord) {
    add_boxes({{glm::vec3(-1.0f), glm::vec3(1.0f)}});
    // The cube ends at z = 1, well short of the plane at z = 9, so there are no segments to chain.
    set_plane({0, 0, 1}, 9.0f, {0, 0, 9});
    EXPECT_TRUE(section_outline_features().empty());
}

}  // namespace
