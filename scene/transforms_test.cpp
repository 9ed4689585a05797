/*
 * Checks the conversions between angles, TRS values and matrices, then the placement of models and
 * parts built on them. The first tests need no scene and compare results with values worked out by
 * hand. The tests on the Transforms fixture build small part trees with make_model, change edits,
 * flags or textures, and read back matrices, bounds, per-instance lists and keys. Where an ItemRef
 * is resolved, the object must already be in the scene lists, because the reference finds it by
 * index.
 */
#include "scene/transforms.h"

#include <cmath>

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

struct EulerCase {
    glm::vec3 euler;
};

class EulerRoundTrip : public ::testing::TestWithParam<EulerCase> {};

TEST_P(EulerRoundTrip, MatrixBackToAngles) {
    glm::vec3 e = GetParam().euler;
    expect_vec_near(matrix_to_euler_degrees(euler_degrees_to_matrix(e)), e, 2e-3f);
}

// Several Euler triples can describe one rotation, so each input must be the triple the inverse
// returns. The middle angle stays within -90 to 90 and the outer two within -180 to 180, as in
// (-120, 10, 170).
INSTANTIATE_TEST_SUITE_P(Angles, EulerRoundTrip,
                         ::testing::Values(EulerCase{{30, 45, 60}}, EulerCase{{0, 0, 0}}, EulerCase{{-120, 10, 170}},
                                           EulerCase{{90, 0, 0}}, EulerCase{{0, -80, 0}}, EulerCase{{5, 5, -175}}));

TEST(Euler, ZRotationActsFirst) {
    // Rx(90) Rz(90): z turns x onto y, then x turns y onto z.
    glm::vec3 v = euler_degrees_to_matrix({90, 0, 90}) * glm::vec3(1, 0, 0);
    // The opposite order would leave x unchanged under the x rotation and give (0, 1, 0), so this
    // vector tells the two orders apart.
    expect_vec_near(v, {0, 0, 1}, 1e-6f);
    // Right-handed: +90 about z takes x to y.
    expect_vec_near(euler_degrees_to_matrix({0, 0, 90}) * glm::vec3(1, 0, 0), {0, 1, 0}, 1e-6f);
}

TEST(Euler, TinyAnglesSnapToExactZero) {
    struct Case {
        glm::vec3 in;
        glm::vec3 out;
    };
    // 0.00005 lies below the 0.0001 cut-off and must vanish, while 0.001 must survive. The 20 on z
    // shows that components are snapped one by one.
    for (Case c : {Case{{0.00005f, 0, 0}, {0, 0, 0}}, Case{{0, -0.00005f, 20}, {0, 0, 20}},
                   Case{{0.001f, 0, 0}, {0.001f, 0, 0}}}) {
        glm::vec3 e = matrix_to_euler_degrees(euler_degrees_to_matrix(c.in));
        for (int i = 0; i < 3; ++i) {
            if (c.out[i] == 0.0f)
                EXPECT_EQ(e[i], 0.0f) << "component " << i;  // exactly, not just near
            else
                EXPECT_NEAR(e[i], c.out[i], 2e-4f);
        }
    }
}

TEST(Trs, DecomposeSnapsTinyTranslationAndNearUnitScale) {
    glm::mat4 m = glm::mat4(1.0f);
    m[3] = glm::vec4(1e-7f, 2, 3, 1);
    glm::mat4 s(1.0f);
    s[0][0] = 1.0000005f;
    s[1][1] = 2;
    s[2][2] = 2;
    // Scale acts first in m * s, so the translation column stays (1e-7, 2, 3). The exact
    // comparisons below fail if 1e-7 or 1.0000005 comes through unsnapped.
    TrsDegrees d = decompose_trs_degrees(m * s);
    EXPECT_EQ(d.t, glm::vec3(0, 2, 3));
    EXPECT_EQ(d.s, glm::vec3(1, 2, 2));
    EXPECT_EQ(d.euler, glm::vec3(0));
}

TEST(Trs, ComposeDecomposeRoundTrip) {
    glm::mat4 m = compose_trs_degrees({1, -2, 3}, {10, 20, 30}, {2, 3, 4});
    TrsDegrees d = decompose_trs_degrees(m);
    expect_vec_near(d.t, {1, -2, 3}, 1e-5f);
    expect_vec_near(d.euler, {10, 20, 30}, 1e-3f);
    expect_vec_near(d.s, {2, 3, 4}, 1e-5f);
}

TEST(Math, TrsPointOffsetIsTheMoveOfThePoint) {
    glm::vec3 c(1, 1, 0), t(0, 0, 2), e(0, 0, 90), s(2, 2, 2), p(2, 1, 0);
    // p is 1 along x from c; scaled to 2 and turned onto +y: (1, 3, 0), then lifted by t.
    expect_vec_near(p + trs_point_offset(c, t, e, s, p), {1, 3, 2}, 1e-5f);
}

TEST(Math, EigenDecompositionOfKnownMatrices) {
    struct Case {
        float a[9];
        float values[3];
        glm::vec3 first_vector;  // eigenvector of the smallest eigenvalue, up to sign
    };
    const float r = 1.0f / std::sqrt(2.0f);
    // The second matrix mixes x and y, with eigenvalues 2 - 1 = 1 and 2 + 1 = 3. The third has 4
    // twice: any direction in the xy plane is then an eigenvector, so only the first vector is
    // compared with a fixed one.
    Case cases[] = {
        {{3, 0, 0, 0, 1, 0, 0, 0, 2}, {1, 2, 3}, {0, 1, 0}},
        {{2, 1, 0, 1, 2, 0, 0, 0, 5}, {1, 3, 5}, {r, -r, 0}},
        {{4, 0, 0, 0, 4, 0, 0, 0, 0.5f}, {0.5f, 4, 4}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        float values[3], vectors[9];
        eigen_decompose_3x3(c.a, values, vectors);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(values[i], c.values[i], 1e-5f);
        // Every eigenvector satisfies A v = lambda v.
        for (int k = 0; k < 3; ++k) {
            glm::vec3 v(vectors[k], vectors[k + 3], vectors[k + 6]);
            EXPECT_NEAR(glm::length(v), 1.0f, 1e-5f);
            for (int row = 0; row < 3; ++row) {
                float av = c.a[row * 3] * v.x + c.a[row * 3 + 1] * v.y + c.a[row * 3 + 2] * v.z;
                EXPECT_NEAR(av, values[k] * v[row], 1e-4f);
            }
        }
        glm::vec3 v0(vectors[0], vectors[3], vectors[6]);
        // An eigenvector may come out as v or -v. For unit vectors the absolute dot product is 1
        // in both cases.
        EXPECT_NEAR(std::fabs(glm::dot(v0, c.first_vector)), 1.0f, 1e-5f);
    }
}

using Transforms = SceneTest;

TEST_F(Transforms, PivotOffsetAloneLeavesTheNodeMatrixIdentity) {
    SceneMesh m = make_model({-1}, {true});
    m.nodeEdits[0].pivotOffset = {1, 2, 3};
    EXPECT_EQ(node_local_matrix(m, 0), glm::mat4(1.0f));
    EXPECT_FALSE(node_edit_is_set(m.nodeEdits[0]));
    EXPECT_TRUE(node_edit_or_offset_set(m.nodeEdits[0]));
}

TEST_F(Transforms, PlacementUnderNonUniformScaleIsApproximated) {
    struct Case {
        glm::vec3 group_scale;
        bool approximated;
    };
    // The part needs the inverse group scale times its 45 degree turn. For (1, 2, 1) the first two
    // columns become (0.707, 0.354, 0) and (-0.707, 0.354, 0), whose dot product is -0.375: not
    // perpendicular, hence shear. Uniform scale 2 only halves the columns, so the placement is
    // exact.
    for (Case c : {Case{{1, 2, 1}, true}, Case{{2, 2, 2}, false}}) {
        // Without this reset the true left by the first case would carry into the second.
        placement_approximated = false;
        // Node 0 is a group, node 1 a part under it.
        SceneMesh m = make_model({-1, 0}, {false, true});
        m.nodeEdits[0].scale = c.group_scale;
        glm::mat4 placed = compose_trs_degrees({0, 0, 0}, {0, 0, 45}, {1, 1, 1});
        set_node_local_from_matrix(m, 1, placed);
        EXPECT_EQ(placement_approximated, c.approximated) << "group scale y " << c.group_scale.y;
        if (!c.approximated) {
            glm::mat4 got = node_chain_matrix(m, 1) * node_local_matrix(m, 1);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[i][j], placed[i][j], 1e-5f);
        }
    }
}

TEST_F(Transforms, OverrideBoxIsTheModelsWorldBounds) {
    SceneMesh m = make_model({-1}, {true});
    m.bboxOverrideOn = true;
    m.bboxLo = {-0.1f, -0.1f, -0.1f};
    m.bboxHi = {0.1f, 0.1f, 0.1f};
    m.trsPos = {10, 0, 0};
    glm::vec3 lo, hi;
    model_world_bounds(m, lo, hi);
    expect_vec_near(lo, {9.9f, -0.1f, -0.1f}, 1e-5f);
    expect_vec_near(hi, {10.1f, 0.1f, 0.1f}, 1e-5f);
}

TEST_F(Transforms, ModelGizmoScaleIsAveragedAndFloored) {
    scene_models.push_back(make_model({-1}, {true}));
    ItemRef ref{ItemKind::model, 0, -1, item_stamp};
    struct Case {
        glm::vec3 gizmo_scale;
        float stored;
    };
    // A model stores a single scale number, so (1, 2, 3) becomes its mean, 2. The zero case stops
    // at 0.0001 instead of collapsing the model to a point.
    for (Case c : {Case{{1, 2, 3}, 2.0f}, Case{{0, 0, 0}, 0.0001f}}) {
        glm::mat4 gizmo, parent;
        glm::vec3 pivot;
        ASSERT_TRUE(item_gizmo_frame(ref, gizmo, parent, pivot));
        apply_item_transform(ref, compose_trs_degrees(pivot, {0, 0, 0}, c.gizmo_scale), parent, pivot);
        EXPECT_FLOAT_EQ(scene_models[0].trsScale, c.stored);
    }
}

TEST_F(Transforms, PartGizmoRoundTripKeepsTheEdit) {
    scene_models.push_back(make_model({-1, 0}, {false, true}));
    scene_models[0].nodeEdits[0].euler = {0, 0, 30};
    scene_models[0].nodeEdits[1].pos = {1, 2, 3};
    scene_models[0].nodeEdits[1].euler = {10, 0, 0};
    update_model_nodes(scene_models[0]);
    ItemRef ref{ItemKind::part, 0, 1, item_stamp};
    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    // The part's world placement includes the group's 30 degree turn. Writing the gizmo back
    // unmoved must divide that out again, or it would end up in the part's own edit.
    ASSERT_TRUE(item_gizmo_frame(ref, gizmo, parent, pivot));
    apply_item_transform(ref, gizmo, parent, pivot);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, {1, 2, 3}, 1e-4f);
    expect_vec_near(scene_models[0].nodeEdits[1].euler, {10, 0, 0}, 1e-3f);
    EXPECT_TRUE(scene_modified);
}

TEST_F(Transforms, PartWithoutInstancesHasNoWorldBounds) {
    scene_models.push_back(make_model({-1, 0, -1}, {false, false, true}));
    glm::vec3 lo, hi;
    EXPECT_FALSE(item_world_bounds({ItemKind::part, 0, 0, item_stamp}, lo, hi));
    EXPECT_TRUE(item_world_bounds({ItemKind::part, 0, 2, item_stamp}, lo, hi));
    expect_vec_near(lo, glm::vec3(-0.5f), 1e-6f);
}

TEST_F(Transforms, UnlinkedPartsEndHiddenAndBlocked) {
    SceneMesh m = make_model({-1, -1}, {true, true});
    m.roots = {0};  // node 1 taken out of the tree
    // A parent of -1 does not make a node reachable: the walk in update_model_nodes starts from
    // roots, where node 1 is no longer listed.
    m.hierarchy[1].parent = -1;
    m.instanceMatrix[1] = compose_trs_degrees({5, 0, 0}, {0, 0, 0}, {1, 1, 1});
    update_model_nodes(m);
    EXPECT_FALSE(m.instanceHidden[0]);
    EXPECT_TRUE(m.instanceHidden[1]);
    EXPECT_TRUE(m.instanceBlocked[1]);
    EXPECT_EQ(m.instanceTexture[1], -1);
    EXPECT_EQ(m.instanceMatrix[1][3].x, 5.0f);  // keeps its last matrix
}

TEST_F(Transforms, HiddenLockedAndTextureAreInherited) {
    SceneMesh m = make_model({-1, 0, 1}, {false, true, true});
    m.nodeLocked[0] = 1;
    m.nodeHidden[1] = 1;
    m.nodeTextures[1].ref = "media:wood";
    update_model_nodes(m);
    // Instances 0 and 1 belong to nodes 1 and 2.
    EXPECT_TRUE(m.instanceHidden[0] && m.instanceHidden[1]);
    EXPECT_TRUE(m.instanceBlocked[1]);
    // The list holds the index of the node that supplies the texture, so the instance of node 2
    // reads 1 as well.
    EXPECT_EQ(m.instanceTexture[0], 1);
    EXPECT_EQ(m.instanceTexture[1], 1);
    EXPECT_TRUE(node_or_ancestor_locked(m, 2));
    EXPECT_FALSE(node_or_ancestor_locked(m, -1));
}

TEST_F(Transforms, LockKeys) {
    scene_clouds.resize(4);
    scene_models.resize(3);
    // Only nodeEdits is sized, so the node range is checked against it: 7 is the last of 8
    // entries, 8 is refused.
    scene_models[2].nodeEdits.resize(8);
    struct Case {
        ItemRef ref;
        const char* key;
    };
    // The last field is the stamp. Cloud 3 gets a key with stamp 0 but none with stamp 1, although
    // its index is in range both times.
    for (Case c : {Case{{ItemKind::cloud, 3, -1, 0}, "c:3"}, Case{{ItemKind::model, 2, -1, 0}, "m:2"},
                   Case{{ItemKind::part, 2, 7, 0}, "n:2:7"}, Case{{ItemKind::part, 2, 8, 0}, ""},
                   Case{{ItemKind::cloud, 3, -1, 1}, ""}, Case{{ItemKind::none, 0, -1, 0}, ""}}) {
        EXPECT_EQ(item_lock_key(c.ref), c.key)
            << "kind " << static_cast<uint32_t>(c.ref.kind) << " object " << c.ref.object;
    }
}

TEST_F(Transforms, NodeNamesFallBackToTheirNumber) {
    SceneMesh m = make_model({-1, -1}, {true, true});
    m.hierarchy[1].name.clear();
    EXPECT_EQ(node_name_or_number(m, 0), "part 0");
    EXPECT_EQ(node_name_or_number(m, 1), "node 2");
}

TEST_F(Transforms, TransformAllModelsPremultipliesWorldMatrices) {
    scene_models.push_back(make_model({-1}, {true}));
    scene_models[0].trsPos = {1, 0, 0};
    scene_models[0].trsEuler = {0, 0, 45};
    scene_models[0].trsScale = 2;
    scene_models[0].pivot = {0.25f, 0, 0};
    glm::mat4 before = model_world_matrix(scene_models[0]);
    glm::mat4 m = compose_trs_degrees({0, 5, 0}, {90, 0, 0}, {3, 3, 3});
    // The pivot offset survives this call without disturbing the result: once the user TRS is
    // reset, the shifts to and from the pivot point cancel. baseXf alone is then the world matrix
    // and must hold the old TRS as well as m.
    transform_all_models(m);
    glm::mat4 after = model_world_matrix(scene_models[0]), want = m * before;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(after[i][j], want[i][j], 1e-4f);
    EXPECT_EQ(scene_models[0].trsScale, 1.0f);
}

}  // namespace
