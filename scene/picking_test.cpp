#include "scene/picking.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

// Plain ray-triangle casts over every instance, for the picks to sit on.
bool brute_force_mesh_pick(const MeshModel& model, const glm::vec3& o, const glm::vec3& d, float& distance,
                           int32_t& node, const std::vector<glm::mat4>& matrices,
                           const std::vector<uint8_t>& excluded) {
    bool hit = false;
    distance = 1e30f;
    for (size_t k = 0; k < model.nodes.size(); ++k) {
        if (k < excluded.size() && excluded[k]) continue;
        glm::mat4 m = (k < matrices.size() ? matrices[k] : glm::mat4(1.0f)) * model.nodes[k].matrix;
        for (int32_t p : model.groupPrimitives[size_t(model.nodes[k].group)]) {
            const MeshPrimitive& prim = model.primitives[size_t(p)];
            for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
                glm::vec3 a(m * glm::vec4(prim.positions[prim.indices[i]], 1));
                glm::vec3 b(m * glm::vec4(prim.positions[prim.indices[i + 1]], 1));
                glm::vec3 c(m * glm::vec4(prim.positions[prim.indices[i + 2]], 1));
                glm::vec3 e1 = b - a, e2 = c - a, pv = glm::cross(d, e2);
                float det = glm::dot(e1, pv);
                if (std::fabs(det) < 1e-12f) continue;
                glm::vec3 tv = o - a;
                float u = glm::dot(tv, pv) / det;
                glm::vec3 qv = glm::cross(tv, e1);
                float v = glm::dot(d, qv) / det;
                float t = glm::dot(e2, qv) / det;
                if (u < 0 || v < 0 || u + v > 1 || t < 0 || t >= distance) continue;
                distance = t;
                node = int32_t(k);
                hit = true;
            }
        }
    }
    return hit;
}

// Splats "seen" by the stand-in renderer pick: the first splat of the store
// within 2 degrees of the ray.
bool store_splat_pick(const glm::vec3& o, const glm::vec3& d, glm::vec3& pos, uint32_t& index) {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    for (size_t i = 0; i < splats.size(); ++i) {
        glm::vec3 v = glm::normalize(splats[i].position - o);
        if (glm::dot(v, d) >= 0.99939f) {
            pos = splats[i].position;
            index = uint32_t(i);
            return true;
        }
    }
    return false;
}

float section_max_z = 1e30f;
bool keep_below_section(const glm::vec3& p) { return p.z <= section_max_z; }

struct Picking : SceneTest {
    PickServices saved = pick_services;
    void SetUp() override {
        SceneTest::SetUp();
        pick_services = {store_splat_pick, brute_force_mesh_pick, keep_below_section};
        section_max_z = 1e30f;
    }
    void TearDown() override {
        pick_services = saved;
        SceneTest::TearDown();
    }
};

// Two cubes on the z axis: faces at z = 4.5 and z = 9.5.
void two_cubes_on_z() {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    place_model_node(*scene_models[0].model, 0, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)));
    place_model_node(*scene_models[0].model, 1, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10)));
    update_model_bounds(scene_models[0], false);
    update_model_nodes(scene_models[0]);
}

TEST_F(Picking, CadHitCutAwayBySectionGivesThePartBehind) {
    two_cubes_on_z();
    const glm::vec3 o(0, 0, 0), d(0, 0, 1);
    float t;
    int32_t model = -1, node = -1;
    ASSERT_TRUE(pick_cad_part(o, d, t, model, node, false));
    EXPECT_NEAR(t, 4.5f, 1e-5f);
    EXPECT_EQ(node, 0);
    section_max_z = 2.0f;  // keeps nothing at all
    EXPECT_FALSE(pick_cad_part(o, d, t, model, node, false));
    EXPECT_EQ(t, 1e30f);
    // Keep only z >= 6: the first face is cut away, the one behind counts.
    pick_services.section_keeps = [](const glm::vec3& p) { return p.z >= 6.0f; };
    ASSERT_TRUE(pick_cad_part(o, d, t, model, node, false));
    EXPECT_NEAR(t, 9.5f, 1e-4f);
    EXPECT_EQ(node, 1);
}

TEST_F(Picking, HiddenAndLockedInstances) {
    two_cubes_on_z();
    scene_models[0].nodeLocked[0] = 1;
    update_model_nodes(scene_models[0]);
    float t;
    int32_t model = -1, node = -1;
    ASSERT_TRUE(pick_cad_part({0, 0, 0}, {0, 0, 1}, t, model, node, false));
    EXPECT_EQ(node, 0);
    ASSERT_TRUE(pick_cad_part({0, 0, 0}, {0, 0, 1}, t, model, node, true));
    EXPECT_EQ(node, 1);
    scene_models[0].visible = false;
    EXPECT_FALSE(pick_cad_part({0, 0, 0}, {0, 0, 1}, t, model, node, false));
}

TEST_F(Picking, SplatAndCadTies) {
    struct Case {
        float splat_z;
        uint32_t kind;
    };
    // The cube face is at z = 4.5: a splat there or nearer wins, behind it loses.
    for (Case c : {Case{4.5f, 1}, Case{3.0f, 1}, Case{4.6f, 2}}) {
        reset_scene_globals();
        two_cubes_on_z();
        SplatSet s;
        s.splats.resize(1);
        s.splats[0].position = {0, 0, c.splat_z};
        replace_scene_splats(SplatSet(s));
        SceneCloud cloud;
        cloud.splatCount = 1;
        scene_clouds.push_back(cloud);
        glm::vec3 p;
        MeasAnchor hit;
        ASSERT_TRUE(pick_ray_hit({0, 0, 0}, {0, 0, 1}, p, hit));
        EXPECT_EQ(hit.kind, c.kind) << "splat at z " << c.splat_z;
        glm::vec3 q;
        ASSERT_TRUE(pick_ray_point({0, 0, 0}, {0, 0, 1}, q));
        EXPECT_EQ(p, q);
        if (c.kind == 2) {
            EXPECT_EQ(hit.object, 0);
            EXPECT_EQ(hit.inst, 0);
            expect_vec_near(hit.local, {0, 0, 4.5f}, 1e-5f);  // instance matrices are identity
        } else {
            EXPECT_EQ(hit.object, 0);
            EXPECT_EQ(p.z, c.splat_z);
        }
    }
}

TEST_F(Picking, SplatOutsideEveryLayerHasNoObject) {
    SplatSet s = line_of_splats(3, {0, 0, 5});
    replace_scene_splats(SplatSet(s));
    SceneCloud cloud;
    cloud.firstSplat = 1;
    cloud.splatCount = 2;
    scene_clouds.push_back(cloud);
    glm::vec3 p;
    MeasAnchor hit;
    ASSERT_TRUE(pick_ray_hit({0, 0, 0}, {0, 0, 1}, p, hit));  // splat 0, in no range
    EXPECT_EQ(hit.kind, 0u);  // no layer, so no frame to express it in
    EXPECT_EQ(hit.object, -1);
    EXPECT_EQ(p, glm::vec3(0, 0, 5));
}

TEST_F(Picking, LocalPointIsInTheLayersFrame) {
    make_layers({1});
    scene_clouds[0].editPos = {0, 0, 2};  // pending move by +2 in z
    SplatSet s = scene_splats;
    s.splats[0].position = {0, 0, 7};
    replace_scene_splats(SplatSet(s));
    glm::vec3 p;
    MeasAnchor hit;
    ASSERT_TRUE(pick_ray_hit({0, 0, 0}, {0, 0, 1}, p, hit));
    EXPECT_EQ(hit.kind, 1u);
    expect_vec_near(hit.local, {0, 0, 5}, 1e-5f);
}

TEST(SpatialHash, NearestTable) {
    std::vector<glm::vec3> pts = {{0.1f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}, {5, 5, 5}};
    PointHash h;
    h.points = &pts;
    h.cell = 1.0f;
    for (uint32_t i = 0; i < pts.size(); ++i) h.cells[point_hash_key_of(pts[i], h.cell)].push_back(i);

    float d2 = -1.0f;
    EXPECT_EQ(spatial_hash_nearest(h, {0.8f, 0.1f, 0.1f}, &d2, kNoPoint), 1u);
    EXPECT_NEAR(d2, 0.01f, 1e-6f);
    EXPECT_EQ(spatial_hash_nearest(h, {0.8f, 0.1f, 0.1f}, &d2, 1), 0u);
    d2 = -1.0f;
    EXPECT_EQ(spatial_hash_nearest(h, {5, 5, 5}, &d2, 2), kNoPoint);  // only neighbour excluded
    EXPECT_EQ(d2, -1.0f);
    EXPECT_EQ(spatial_hash_nearest(h, {3, 3, 3}, &d2, kNoPoint), kNoPoint);  // nothing in reach

    std::vector<glm::vec3> none;
    PointHash empty;
    EXPECT_EQ(spatial_hash_nearest(empty, {0, 0, 0}, &d2, kNoPoint), kNoPoint);
    empty.points = &none;
    EXPECT_EQ(spatial_hash_nearest(empty, {0, 0, 0}, &d2, kNoPoint), kNoPoint);
    EXPECT_EQ(d2, -1.0f);
}

TEST(SpatialHash, BoundaryPointBelongsToTheHigherCell) {
    const float cell = 0.5f;
    EXPECT_EQ(point_hash_key_of({1.0f, 0, 0}, cell), point_hash_key(2, 0, 0));
    EXPECT_EQ(point_hash_key_of({0.999f, 0, 0}, cell), point_hash_key(1, 0, 0));
    EXPECT_EQ(point_hash_key_of({-0.5f, 0, 0}, cell), point_hash_key(-1, 0, 0));
    EXPECT_EQ(point_hash_key_of({-0.25f, 0, 0}, cell), point_hash_key(-1, 0, 0));
    EXPECT_EQ(point_hash_key(1, 2, 3), (73856093ull) ^ (2ull * 19349663ull) ^ (3ull * 83492791ull));
}

TEST(VoxelCounts, AtLeastTwo) {
    VoxelCountMap map;
    map[voxel_key(1, 2, 3)] = 2;
    map[voxel_key(-1, 0, 0)] = 1;
    EXPECT_EQ(voxel_key(1, 2, 3), (1ull << 42) | (2ull << 21) | 3ull);
    EXPECT_TRUE(voxel_count_at_least_two(map, 1, 2, 3));
    EXPECT_FALSE(voxel_count_at_least_two(map, -1, 0, 0));
    EXPECT_FALSE(voxel_count_at_least_two(map, 0, 0, 0));
    EXPECT_EQ(voxel_key(-1, 0, 0), ((1ull << 21) - 1) << 42);  // low 21 bits of -1
}

}  // namespace
