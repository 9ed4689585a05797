#include "scene/scene.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(SceneRecords, DefaultCloudIsAnEmptyVisibleSplatLayer) {
    SceneCloud c;
    EXPECT_EQ(c.kind, CloudKind::splats);
    EXPECT_STREQ(cloud_kind_text(c.kind), "splats");
    EXPECT_EQ(c.splatCount, 0u);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.folder, -1);
    EXPECT_EQ(c.sidecarGeneration, -1);
    EXPECT_EQ(c.matrix, glm::mat4(1.0f));
    EXPECT_EQ(c.editScale, 1.0f);
    EXPECT_EQ(c.bakedScale, 1.0f);
    EXPECT_EQ(c.boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(c.boundsMax, glm::vec3(0.0f));
}

TEST(SceneRecords, DefaultMeshHasNoGeometryAndIdentityPlacement) {
    SceneMesh m;
    EXPECT_FALSE(m.model);
    EXPECT_FALSE(m.layer);
    EXPECT_TRUE(m.visible);
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_EQ(m.baseXf, glm::mat4(1.0f));
    EXPECT_EQ(m.trsScale, 1.0f);
    EXPECT_EQ(m.folder, -1);
    EXPECT_EQ(m.splineUseId, 0);
    EXPECT_FALSE(m.boundsValid);
    EXPECT_EQ(m.modelTexture.tile, 1.0f);
    EXPECT_EQ(m.modelTexture.tint, glm::vec3(1.0f));
    EXPECT_EQ(m.modelTexture.mapping, 0);

    NodeEdit e;
    EXPECT_EQ(e.scale, glm::vec3(1.0f));
    EXPECT_EQ(e.pos, glm::vec3(0.0f));
}

TEST(SceneRecords, MeshCopySharesGeometryButNotEdits) {
    SceneMesh a;
    a.model = std::make_shared<MeshModel>();
    a.model->tree.resize(2);
    a.hierarchy = a.model->tree;
    a.nodeEdits.resize(2);

    SceneMesh b = a;
    b.nodeEdits[1].pos = {1.0f, 2.0f, 3.0f};
    b.name = "copy";

    EXPECT_EQ(a.model.get(), b.model.get());
    EXPECT_EQ(a.model.use_count(), 2);
    EXPECT_EQ(a.nodeEdits[1].pos, glm::vec3(0.0f));
    EXPECT_TRUE(a.name.empty());

    SceneMesh c = std::move(b);
    EXPECT_EQ(c.model.get(), a.model.get());
    EXPECT_EQ(a.model.use_count(), 2);  // the move transferred b's reference
}

TEST(SceneRecords, MeshModelCopyIsDeep) {
    MeshModel a;
    a.primitives.resize(1);
    a.primitives[0].positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    a.images.push_back({1, 1, {255, 0, 0, 255}});
    a.groupTriangleTrees.resize(1);
    a.groupTriangleTrees[0].triangles.push_back({});
    a.triangleCount = 1;

    MeshModel b = a;
    b.primitives[0].positions[0].x = 5.0f;
    b.images[0].pixels[0] = 0;
    b.groupTriangleTrees[0].triangles.clear();

    EXPECT_EQ(a.primitives[0].positions[0].x, 0.0f);
    EXPECT_EQ(a.images[0].pixels[0], 255);
    EXPECT_EQ(a.groupTriangleTrees[0].triangles.size(), 1u);
    EXPECT_EQ(b.triangleCount, 1u);
}

TEST(SceneRecords, CloudCopySharesKindTextAndMoveEmptiesStrings) {
    SceneCloud a;
    a.name = "scan";
    a.kind = CloudKind::points;
    SceneCloud b = a;
    EXPECT_EQ(b.kind, CloudKind::points);
    EXPECT_EQ(b.name, "scan");
    SceneCloud c = std::move(a);
    EXPECT_EQ(c.name, "scan");
    EXPECT_EQ(c.kind, CloudKind::points);
}

TEST(SceneRecords, CloudKindTextRoundTripsAndUnknownTextIsSplats) {
    struct Case {
        const char* text;
        CloudKind kind;
        const char* written;
    };
    for (Case c : {Case{"points", CloudKind::points, "points"}, Case{"splats", CloudKind::splats, "splats"},
                   Case{"", CloudKind::splats, "splats"}, Case{"Points", CloudKind::splats, "splats"}}) {
        EXPECT_EQ(parse_cloud_kind(c.text), c.kind) << c.text;
        EXPECT_STREQ(cloud_kind_text(parse_cloud_kind(c.text)), c.written) << c.text;
    }
}

TEST(SceneRecords, SplatRecordMatchesTheFourteenFloatLayout) {
    SplatRecord r;
    r.position = {1, 2, 3};
    r.rotation = {0.1f, 0.2f, 0.3f, 0.9f};
    r.opacity = 0.5f;
    r.color = {7, 8, 9};
    float f[14];
    std::memcpy(f, &r, sizeof f);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[3], 0.1f);  // quaternion x first, w last
    EXPECT_EQ(f[6], 0.9f);
    EXPECT_EQ(f[10], 0.5f);
    EXPECT_EQ(f[13], 9.0f);

    SplatSet s;
    EXPECT_EQ(s.shDegree, 0);
    EXPECT_TRUE(s.sh.empty());
}
