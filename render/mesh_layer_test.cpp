// The mesh layer's decisions without a GL context: frustum planes, node
// culling, clip flags, which nodes are drawn how, and how a primitive is
// shaded.

#include "render/mesh_layer.h"

#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "render/mesh_test_models.h"

namespace {

// Looking from (0, -10, 0) at the origin, Z up, 60 degrees, square.
glm::mat4 test_view_projection() {
    glm::mat4 view = glm::lookAt(glm::vec3(0, -10, 0), glm::vec3(0), glm::vec3(0, 0, 1));
    glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    return projection * view;
}

}  // namespace

TEST(FrustumPlanes, APointIsInsideEveryPlaneExactlyWhenItProjectsIntoTheView) {
    const glm::mat4 vp = test_view_projection();
    const auto planes = frustum_planes(vp);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-30.0f, 30.0f);
    int inside = 0;
    for (int k = 0; k < 2000; ++k) {
        const glm::vec3 p(d(rng), d(rng), d(rng));
        const glm::vec4 clip = vp * glm::vec4(p, 1.0f);
        const bool in_view = clip.w > 0 && std::abs(clip.x) <= clip.w && std::abs(clip.y) <= clip.w &&
                             std::abs(clip.z) <= clip.w;
        bool in_planes = true;
        for (const glm::vec4& q : planes) in_planes = in_planes && glm::dot(glm::vec3(q), p) + q.w >= 0.0f;
        EXPECT_EQ(in_view, in_planes) << p.x << " " << p.y << " " << p.z;
        inside += in_view;
    }
    EXPECT_GT(inside, 50);  // the sample reaches both outcomes
}

TEST(CullMeshNode, BoxesOutsideTheFrustumOrTooSmallAreSkipped) {
    const glm::mat4 vp = test_view_projection();
    const auto planes = frustum_planes(vp);
    const glm::vec3 lo(-0.5f), hi(0.5f);
    const glm::mat4 id(1.0f);
    const float focal = 100.0f;  // pixels per unit at distance 1
    struct Case {
        const char* what;
        glm::mat4 frame;
        glm::vec3 lo, hi;
        float min_px;
        int32_t want;
    } cases[] = {
        {"in front", id, lo, hi, 0.0f, kMeshDrawn},
        {"behind the camera", glm::translate(id, {0, -20, 0}), lo, hi, 0.0f, kMeshOutsideFrustum},
        {"far to the left", glm::translate(id, {-40, 0, 0}), lo, hi, 0.0f, kMeshOutsideFrustum},
        {"beyond the far plane", glm::translate(id, {0, 200, 0}), lo, hi, 0.0f, kMeshOutsideFrustum},
        // Straddling the left edge: partly visible boxes are drawn.
        {"across the left edge", glm::translate(id, {-5.9f, 0, 0}), lo, hi, 0.0f, kMeshDrawn},
        // Off to the left, but a frame that scales it by 20 makes it reach in.
        {"scaled into view", glm::scale(glm::translate(id, {-15, 0, 0}), glm::vec3(20)), lo, hi, 0.0f, kMeshDrawn},
        // A box of 0.001 at distance 10: 0.00087 * 100 / 10 pixels.
        {"tiny while moving", id, glm::vec3(-0.0005f), glm::vec3(0.0005f), 1.5f, kMeshTooSmall},
        {"tiny while still", id, glm::vec3(-0.0005f), glm::vec3(0.0005f), 0.0f, kMeshDrawn},
        {"large while moving", id, lo, hi, 1.5f, kMeshDrawn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cull_mesh_node(planes, vp, c.frame, c.lo, c.hi, c.min_px, focal), c.want) << c.what;
}

TEST(MeshClipFlags, ActiveTestsWithADirectionGiveTheirBit) {
    struct Case {
        const char* what;
        void (*set)(ClipState&);
        int32_t want;
    } cases[] = {
        {"nothing on", [](ClipState&) {}, 0},
        {"crop", [](ClipState& s) { s.crop_on = true; }, 1},
        {"plane", [](ClipState& s) { s.plane_on = true; }, 2},
        {"plane of zero normal", [](ClipState& s) { s.plane_on = true; s.plane_normal = glm::vec3(0); }, 0},
        {"slice", [](ClipState& s) { s.slice_on = true; }, 4},
        {"slice of zero normal", [](ClipState& s) { s.slice_on = true; s.slice_normal = glm::vec3(0); }, 0},
        {"cylinder", [](ClipState& s) { s.cylinder_on = true; }, 8},
        {"cylinder of zero axis", [](ClipState& s) { s.cylinder_on = true; s.cylinder_axis = glm::vec3(0); }, 0},
        // Meshes never ghost: natural colour and cut-away do not reach them.
        {"everything",
         [](ClipState& s) {
             s.crop_on = s.plane_on = s.slice_on = s.cylinder_on = true;
             s.plane_natural_color = s.cut_away = true;
         },
         15},
    };
    for (const Case& c : cases) {
        ClipState s;
        c.set(s);
        EXPECT_EQ(mesh_clip_flags(&s), c.want) << c.what;
    }
    EXPECT_EQ(mesh_clip_flags(nullptr), 0);
}

namespace {

// Three cubes side by side along x at -2, 0, 2, one node each, sharing one group.
MeshModel three_nodes() {
    MeshModel m = *make_cube_model();
    m.nodes.resize(3, m.nodes[0]);
    for (int i = 0; i < 3; ++i) {
        m.nodes[size_t(i)].matrix = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f * float(i - 1), 0, 0));
        m.nodes[size_t(i)].boundsMin = glm::vec3(2.0f * float(i - 1), 0, 0) - 0.5f;
        m.nodes[size_t(i)].boundsMax = glm::vec3(2.0f * float(i - 1), 0, 0) + 0.5f;
    }
    return m;
}

std::vector<int32_t> drawn_nodes(const std::vector<MeshNodeDraw>& d) {
    std::vector<int32_t> out;
    for (const MeshNodeDraw& x : d) out.push_back(x.node);
    return out;
}

}  // namespace

TEST(PlanMeshNodes, HiddenNodesAreSkippedAndShortListsMeanShownAndIdentity) {
    const MeshModel m = three_nodes();
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1));
    const std::vector<uint8_t> hidden = {0, 1};  // node 2 has no entry: shown
    const std::vector<glm::mat4> edits = {glm::scale(glm::mat4(1.0f), glm::vec3(2.0f))};
    MeshNodeInputs in;
    in.node_hidden = &hidden;
    in.node_edits = &edits;
    uint64_t culled = 0;
    const auto d = plan_mesh_nodes(m, world, test_view_projection(), in, culled);
    EXPECT_EQ(drawn_nodes(d), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(culled, 0u);
    ASSERT_EQ(d.size(), 2u);
    // Node 0: world x edit x node matrix takes its centre (-2, 0, 0) to (-4, 0, 1).
    const glm::vec4 c0 = d[0].model * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(c0.x, -4.0f, 1e-6f);
    EXPECT_NEAR(c0.z, 1.0f, 1e-6f);
    // Node 2 has no edit: world x node matrix.
    const glm::vec4 c2 = d[1].model * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(c2.x, 2.0f, 1e-6f);
    EXPECT_NEAR(c2.z, 1.0f, 1e-6f);
}

TEST(PlanMeshNodes, HighlightsComeFromTheWholeFlagOrTheNodeFlags) {
    const MeshModel m = three_nodes();
    const std::vector<uint8_t> flags = {3, 1};
    MeshNodeInputs in;
    in.node_highlight = &flags;
    uint64_t culled = 0;
    auto d = plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].highlight, 3);
    EXPECT_EQ(d[1].highlight, 1);
    EXPECT_EQ(d[2].highlight, 0);

    in.whole_highlight = true;
    d = plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled);
    for (const MeshNodeDraw& x : d) EXPECT_EQ(x.highlight, 2);
}

TEST(PlanMeshNodes, TheMaskTakesOnlyHoveredAndSelectedNodes) {
    const MeshModel m = three_nodes();
    const std::vector<uint8_t> flags = {3, 1, 2};
    MeshNodeInputs in;
    in.node_highlight = &flags;
    in.mask_mode = true;
    uint64_t culled = 0;
    EXPECT_EQ(drawn_nodes(plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled)),
              (std::vector<int32_t>{1, 2}));
    in.node_highlight = nullptr;
    EXPECT_TRUE(plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled).empty());
    EXPECT_EQ(culled, 0u);  // left out, not culled
}

TEST(PlanMeshNodes, CulledNodesAreCountedAndNoCullDrawsEverything) {
    const MeshModel m = three_nodes();
    // Move the whole model behind the camera.
    const glm::mat4 behind = glm::translate(glm::mat4(1.0f), glm::vec3(0, -30, 0));
    MeshNodeInputs in;
    uint64_t culled = 0;
    EXPECT_TRUE(plan_mesh_nodes(m, behind, test_view_projection(), in, culled).empty());
    EXPECT_EQ(culled, 3u);
    in.cull_disabled = true;
    culled = 0;
    EXPECT_EQ(plan_mesh_nodes(m, behind, test_view_projection(), in, culled).size(), 3u);
    EXPECT_EQ(culled, 0u);
}

TEST(PlanMeshNodes, HighlightedNodesAreNeverDroppedForBeingSmall) {
    const MeshModel m = three_nodes();
    const std::vector<uint8_t> flags = {0, 2, 0};
    MeshNodeInputs in;
    in.node_highlight = &flags;
    in.min_pixels = 1.5f;
    in.focal_px = 0.001f;  // every node projects far below a pixel
    uint64_t culled = 0;
    EXPECT_EQ(drawn_nodes(plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled)),
              (std::vector<int32_t>{1}));
    EXPECT_EQ(culled, 2u);
}

TEST(PlanMeshNodes, AnAppliedTextureNeedsASlotInRangeWithALoadedTexture) {
    const MeshModel m = three_nodes();
    ModelTextureSet set;
    set.node_slot = {0, 1, 5};  // slot 5 does not exist
    set.slots.resize(2);
    set.slots[0].texture = 0;   // still loading
    set.slots[1].texture = 42;
    MeshNodeInputs in;
    in.textures = &set;
    uint64_t culled = 0;
    const auto d = plan_mesh_nodes(m, glm::mat4(1.0f), test_view_projection(), in, culled);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].slot, -1);
    EXPECT_EQ(d[1].slot, 1);
    EXPECT_EQ(d[2].slot, -1);
}

TEST(PrimitiveLook, OwnTextureAppliedTextureAndFallbacks) {
    MeshModel m = *make_cube_model({.color = {1, 0, 0, 1}, .texture = 0});
    m.materials[0].uvTransform[2] = glm::vec3(0.5f, 0.25f, 1.0f);
    MeshLayerPrimitive with_uvs;
    with_uvs.has_uvs = 1;
    MeshLayerPrimitive without_uvs;
    const std::vector<uint32_t> textures = {17};
    TextureSlot uv_slot;
    uv_slot.texture = 5;
    uv_slot.mapping = 1;
    TextureSlot box_slot;
    box_slot.texture = 5;

    MeshPrimitiveLook a = primitive_look(m, 0, with_uvs, textures, nullptr);
    EXPECT_EQ(a.base, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(a.texture, 17u);
    EXPECT_EQ(a.uv_transform[2], glm::vec3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(a.overlay, 0);

    // Without uvs the model's texture is ignored.
    EXPECT_EQ(primitive_look(m, 0, without_uvs, textures, nullptr).texture, 0u);
    // An applied texture replaces the model's own, never both.
    MeshPrimitiveLook b = primitive_look(m, 0, with_uvs, textures, &uv_slot);
    EXPECT_EQ(b.texture, 0u);
    EXPECT_EQ(b.overlay, 2);
    // A UV-mapped applied texture falls back to box projection without uvs.
    EXPECT_EQ(primitive_look(m, 0, without_uvs, textures, &uv_slot).overlay, 1);
    EXPECT_EQ(primitive_look(m, 0, with_uvs, textures, &box_slot).overlay, 1);

    // A texture index beyond the layer's textures, or one that failed to
    // upload, draws the base colour.
    EXPECT_EQ(primitive_look(m, 0, with_uvs, {}, nullptr).texture, 0u);
    EXPECT_EQ(primitive_look(m, 0, with_uvs, {0}, nullptr).texture, 0u);
    // No material, or one out of range: light grey.
    for (int32_t material : {-1, 3}) {
        m.primitives[0].material = material;
        MeshPrimitiveLook c = primitive_look(m, 0, with_uvs, textures, nullptr);
        EXPECT_EQ(c.base, glm::vec4(0.8f, 0.8f, 0.8f, 1.0f));
        EXPECT_EQ(c.texture, 0u);
        EXPECT_EQ(c.uv_transform, glm::mat3(1.0f));
    }
}

TEST(MeshLayerLifetime, ALayerWithoutGlObjectsQueuesNothing) {
    const size_t before = queued_mesh_object_count();
    {
        MeshLayer layer;
        layer.primitives.resize(3);  // primitives that were never uploaded
        layer.textures = {0, 0};
    }
    EXPECT_EQ(queued_mesh_object_count(), before);
}
