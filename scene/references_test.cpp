#include "scene/references.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

using ReferencesTest = SceneTest;

TEST_F(ReferencesTest, FnvGoldenValues) {
    struct Case {
        const char* text;
        uint64_t hash;
    };
    for (const Case& c : {Case{"", 0xcbf29ce484222325ull}, Case{"a", 0xaf63dc4c8601ec8cull},
                          Case{"foobar", 0x85944171f73967e8ull}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fnv1a_64(c.text), c.hash);
    }
}

TEST_F(ReferencesTest, CloudFingerprintFollowsNameBoundsAndCount) {
    scene_clouds.resize(2);
    for (SceneCloud& c : scene_clouds) {
        c.name = "scan";
        c.splatCount = 10;
        c.boundsMin = glm::vec3(-1.0f, 0.0f, 2.0f);
        c.boundsMax = glm::vec3(3.0f, 4.0f, 5.0f);
    }
    const std::string h = geometry_hash_of_ref(1, 0, -1);
    ASSERT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(geometry_hash_of_ref(1, 1, -1), h);
    // Golden value: FNV over the float sum 13, the count, and the name.
    const float s = 13.0f;
    uint32_t bits;
    std::memcpy(&bits, &s, 4);
    const int32_t count = 10;
    const uint64_t expected = fnv1a_64_bytes(&bits, 4) ^ (2 * fnv1a_64_bytes(&count, 4)) ^ fnv1a_64("scan");
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(expected));
    EXPECT_EQ(h, text);

    scene_clouds[1].boundsMax.z = 5.5f;
    EXPECT_NE(geometry_hash_of_ref(1, 1, -1), h);
    scene_clouds[1] = scene_clouds[0];
    scene_clouds[1].splatCount = 11;
    EXPECT_NE(geometry_hash_of_ref(1, 1, -1), h);
    scene_clouds[1] = scene_clouds[0];
    scene_clouds[1].name = "scan2";
    EXPECT_NE(geometry_hash_of_ref(1, 1, -1), h);
}

TEST_F(ReferencesTest, NegativeZeroHashesLikeZero) {
    scene_clouds.resize(2);
    scene_clouds[0].boundsMin = glm::vec3(-0.0f, -0.0f, -0.0f);
    scene_clouds[0].boundsMax = glm::vec3(-0.0f, -0.0f, -0.0f);  // sums to -0
    EXPECT_TRUE(std::signbit(scene_clouds[0].boundsMax.x + scene_clouds[0].boundsMin.x + scene_clouds[0].boundsMin.y));
    EXPECT_EQ(geometry_hash_of_ref(1, 0, -1), geometry_hash_of_ref(1, 1, -1));
}

TEST_F(ReferencesTest, InvalidReferencesHaveNoFingerprint) {
    scene_clouds.resize(1);
    scene_models.push_back(make_model({-1}, {true}));
    scene_models.push_back(SceneMesh{});  // no geometry
    struct Case {
        uint32_t kind;
        int32_t object, instance;
    };
    for (const Case& c : {Case{0, 0, -1}, Case{3, 0, 0}, Case{1, 1, -1}, Case{1, -1, -1}, Case{2, 0, -1},
                          Case{2, 0, 1}, Case{2, 1, 0}, Case{2, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.object << " " << c.instance);
        EXPECT_EQ(geometry_hash_of_ref(c.kind, c.object, c.instance), "");
    }
    EXPECT_EQ(geometry_hash_of_ref(2, 0, 0).size(), 16u);
}

TEST_F(ReferencesTest, PartFingerprintChangesWithTheGeometry) {
    scene_models.push_back(make_model({-1}, {true}));
    const std::string h = geometry_hash_of_ref(2, 0, 0);
    scene_models[0].model->primitives[0].indices.resize(3);
    EXPECT_NE(geometry_hash_of_ref(2, 0, 0), h);
}

TEST_F(ReferencesTest, DisplayNameFallsBackToTheModel) {
    scene_clouds.resize(1);
    scene_clouds[0].name = "site";
    scene_models.push_back(make_model({-1, 0}, {false, true}));
    scene_models[0].name = "Pump";
    scene_models[0].hierarchy[1].name = "Impeller";
    EXPECT_EQ(ref_display_name(1, 0, -1), "site");
    EXPECT_EQ(ref_display_name(1, 3, -1), "");
    EXPECT_EQ(ref_display_name(2, 0, 0), "Impeller");
    EXPECT_EQ(ref_display_name(2, 0, -1), "Pump");
    scene_models[0].hierarchy[1].name.clear();
    EXPECT_EQ(ref_display_name(2, 0, 0), "Pump");
    EXPECT_EQ(ref_display_name(5, 0, 0), "");
}

TEST_F(ReferencesTest, UnpickedPointsBorrowTheNearestAnchor) {
    SceneMesh m = make_model({-1}, {true});
    m.trsPos = glm::vec3(10.0f, 0.0f, 0.0f);
    scene_models.push_back(m);
    MeasResult meas;
    meas.pts = {{10.0f, 0.0f, 0.0f}, {11.0f, 0.0f, 0.0f}, {12.0f, 1.0f, 0.0f}};
    MeasAnchor picked;
    picked.kind = 2;
    picked.object = 0;
    picked.inst = 0;
    picked.local = glm::vec3(0.0f);
    pick_anchor_log.push_back({meas.pts[0], MeasAnchor{}});  // older record at the same point
    pick_anchor_log.push_back({meas.pts[0], picked});
    const MeasResult out = anchor_measurement_points(meas, 2);
    ASSERT_EQ(out.anchors.size(), 3u);
    for (const MeasAnchor& a : out.anchors) {
        EXPECT_EQ(a.kind, 2u);
        EXPECT_EQ(a.object, 0);
        EXPECT_EQ(a.inst, 0);
    }
    expect_vec_near(out.anchors[1].local, glm::vec3(1.0f, 0.0f, 0.0f), 1e-5f);
    expect_vec_near(out.anchors[2].local, glm::vec3(2.0f, 1.0f, 0.0f), 1e-5f);
    EXPECT_EQ(out.recompute, 2);
    EXPECT_TRUE(pick_anchor_log.empty());
}

TEST_F(ReferencesTest, TypedPointsKeepTheirAnchors) {
    MeasResult meas;
    meas.pts = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
    meas.anchors.resize(1);
    meas.anchors[0].kind = 1;
    meas.recompute = 1;
    pick_anchor_log.push_back({glm::vec3(1.0f, 2.0f, 3.0001f), MeasAnchor{1, 0, -1, {}}});
    const MeasResult out = anchor_measurement_points(meas, 2);
    ASSERT_EQ(out.anchors.size(), 1u);
    EXPECT_EQ(out.anchors[0].kind, 1u);
    EXPECT_EQ(out.recompute, 1);
    EXPECT_TRUE(pick_anchor_log.empty());
}

TEST_F(ReferencesTest, SoundsFollowTheirPartUntilItIsGone) {
    SceneMesh m = make_model({-1, 0}, {false, true});
    scene_models.push_back(m);
    SceneSound s;
    attach_sound_to_node(s, 0, 1, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(s.attachMesh, 0);
    EXPECT_EQ(s.attachNode, 1);
    expect_vec_near(sound_world_position(s), glm::vec3(1.0f, 2.0f, 3.0f), 1e-5f);
    scene_models[0].nodeEdits[1].pos = glm::vec3(0.0f, 0.0f, 5.0f);
    update_model_nodes(scene_models[0]);
    expect_vec_near(sound_world_position(s), glm::vec3(1.0f, 2.0f, 8.0f), 1e-5f);
    s.attachNode = 9;  // the part is gone
    expect_vec_near(sound_world_position(s), glm::vec3(1.0f, 2.0f, 3.0f), 0.0f);
}

}  // namespace
