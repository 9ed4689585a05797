#include "app/ui/primitives.h"

#include <gtest/gtest.h>

#include "import/import_handover.h"
#include "render/camera.h"
#include "scene/test_support.h"

namespace {

bool upload_ok(MeshLayer&, const MeshModel&) { return true; }
bool upload_fails(MeshLayer&, const MeshModel&) { return false; }

// A small box builder in place of the part-editing shapes, recording what it
// was asked for; no upload to a GPU.
struct PrimitiveTest : SceneTest {
    PrimitiveBuilder saved_builder;
    bool (*saved_upload)(MeshLayer&, const MeshModel&) = nullptr;
    std::vector<std::string> asked;

    void SetUp() override {
        SceneTest::SetUp();
        saved_builder = primitive_builder;
        saved_upload = mesh_layer_upload;
        mesh_layer_upload = &upload_ok;
        primitive_builder = [this](const std::string& kind, const glm::vec3&, int32_t, const std::string& name) {
            asked.push_back(kind + ":" + name);
            return make_model({-1}, {true}).model;
        };
        main_camera = ViewportCamera{};
        main_camera.target = glm::vec3(3.0f, -2.0f, 1.5f);
    }
    void TearDown() override {
        primitive_builder = saved_builder;
        mesh_layer_upload = saved_upload;
        main_camera = ViewportCamera{};
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(PrimitiveTest, SphereTwiceGivesTwoNamesAtTheTargetWithTheSecondAloneSelected) {
    scene_models.push_back(make_model({-1}, {true}));
    select_only(ItemKind::model, 0, -1);
    multi_selection.push_back(ItemRef{ItemKind::model, 0, -1, item_stamp});
    selected_light = 2;

    add_primitive("sphere");
    add_primitive("sphere");
    ASSERT_EQ(scene_models.size(), 3u);
    EXPECT_EQ(scene_models[1].name, "Sphere");
    EXPECT_EQ(scene_models[2].name, "Sphere 2");
    EXPECT_EQ(asked, (std::vector<std::string>{"sphere:Sphere", "sphere:Sphere 2"}));
    for (size_t i : {1u, 2u}) {
        const SceneMesh& m = scene_models[i];
        EXPECT_EQ(glm::vec3(m.baseXf[3]), main_camera.target);
        EXPECT_EQ(m.primitive, "sphere");
        EXPECT_EQ(m.params, glm::vec3(0.5f, 0.0f, 0.0f));
        EXPECT_EQ(m.sides, 24);
        EXPECT_TRUE(m.layer);
        EXPECT_EQ(m.hierarchy.size(), m.model->tree.size());
        EXPECT_EQ(m.nodeEdits.size(), m.model->tree.size());
    }
    EXPECT_EQ(selection.kind, ItemKind::model);
    EXPECT_EQ(selection.object, 2);
    EXPECT_EQ(selection.stamp, item_stamp);
    EXPECT_EQ(selected_items().size(), 1u);
    EXPECT_EQ(selected_light, -1);
    EXPECT_EQ(active_model_index, 2);
    EXPECT_TRUE(scene_modified);
    // The cached scene bounds now reach the target.
    EXPECT_LE(scene_bounds_cache.min.x, scene_bounds_cache.max.x);
    EXPECT_GE(scene_bounds_cache.max.x, main_camera.target.x);
}

TEST_F(PrimitiveTest, EveryKindHasItsShapeAndOtherWordsAddNothing) {
    struct Case { const char* kind; const char* name; glm::vec3 size; int32_t segments; };
    const Case cases[] = {{"box", "Box", {1, 1, 1}, 32},       {"cylinder", "Cylinder", {0.5f, 1, 0}, 32},
                          {"sphere", "Sphere", {0.5f, 0, 0}, 24}, {"cone", "Cone", {0.5f, 1, 0}, 32},
                          {"plane", "Plane", {1, 1, 0}, 32}};
    for (const Case& c : cases) {
        add_primitive(c.kind);
        ASSERT_FALSE(scene_models.empty());
        EXPECT_EQ(scene_models.back().name, c.name);
        EXPECT_EQ(scene_models.back().params, c.size) << c.kind;
        EXPECT_EQ(scene_models.back().sides, c.segments) << c.kind;
    }
    for (const char* word : {"Box", "torus", "", "box "}) add_primitive(word);
    EXPECT_EQ(scene_models.size(), 5u);
}

TEST_F(PrimitiveTest, AFailedBuildOrUploadAddsNothing) {
    scene_models.push_back(make_model({-1}, {true}));
    select_only(ItemKind::model, 0, -1);
    primitive_builder = [](const std::string&, const glm::vec3&, int32_t, const std::string&) {
        return std::shared_ptr<MeshModel>();
    };
    add_primitive("box");
    mesh_layer_upload = &upload_fails;
    primitive_builder = [](const std::string&, const glm::vec3&, int32_t, const std::string&) {
        return make_model({-1}, {true}).model;
    };
    add_primitive("cone");
    EXPECT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(selection.object, 0);
    EXPECT_FALSE(scene_modified);
    EXPECT_TRUE(toast_text.empty());

    SceneMesh entry;
    entry.name = "kept";
    EXPECT_FALSE(create_mesh_layer("cone", {0.5f, 1, 0}, 32, "Cone", entry));
    EXPECT_EQ(entry.name, "kept");
    EXPECT_FALSE(entry.model);
    EXPECT_TRUE(entry.primitive.empty());
}
