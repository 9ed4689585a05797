// Textures on models: which mapping each part wears, applying and clearing
// one, the per-frame draw set and the readiness of the scene's images.

#include "media/model_textures.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "media/sky.h"
#include "scene/test_support.h"
#include "scene/transforms.h"

namespace {

// Each test gets one model with a five-node tree and two library entries that differ in tile and
// wet flag, so a check can tell which entry a mapping took.
class ModelTextures : public ::testing::Test {
protected:
    MediaLibrary lib;
    void SetUp() override {
        reset_scene_globals();
        sky_name.clear();
        // 0 root group, 1 sub-assembly group under it, 2 and 3 its parts, 4 a part beside it.
        scene_models.push_back(make_model({-1, 0, 1, 1, 0}, {false, false, true, true, true}));
        lib.textures.push_back({"media:brick.png", "Brick", "/nowhere/brick.png", 1.5f, true, false});
        lib.textures.push_back({"media:wet.png", "Wet", "/nowhere/wet.png", 0.25f, true, true});
    }
    void TearDown() override {
        shutdown_media_library(lib);
        reset_scene_globals();
        // One test sets this global to 0.001. Left that way, it would make later tests see tiles a
        // thousand times larger.
        metres_per_unit = 1.0f;
    }
    SceneMesh& model() { return scene_models[0]; }
    // The effective mapping of the mesh node of tree node i.
    int32_t worn(size_t i) { return model().instanceTexture[size_t(model().hierarchy[i].instance)]; }
};

}  // namespace

TEST_F(ModelTextures, ASubAssemblyTextureCoversItsPartsAndTheModelWideOneTheRest) {
    assign_texture(0, -2, lib.textures[0]);
    assign_texture(0, 1, lib.textures[1]);
    EXPECT_TRUE(scene_modified);
    // Parts 2 and 3 have no texture of their own, so they wear 1, the index of the textured group
    // above them. Part 4 hangs from the root and falls back to -2.
    EXPECT_EQ(worn(2), 1);
    EXPECT_EQ(worn(3), 1);
    EXPECT_EQ(worn(4), -2);
    // A part's own texture wins over its sub-assembly's.
    assign_texture(0, 3, lib.textures[0]);
    EXPECT_EQ(worn(3), 3);
    // Textures come off from the inside out, so each clear uncovers the next level: part 3 goes
    // from 3 to 1, then to -2, then to -1.
    clear_texture_mapping(0, 3);
    EXPECT_EQ(worn(3), 1);
    clear_texture_mapping(0, 1);
    EXPECT_EQ(worn(2), -2);
    EXPECT_EQ(worn(3), -2);
    clear_texture_mapping(0, -2);
    for (size_t i : {2u, 3u, 4u}) EXPECT_EQ(worn(i), -1);
}

TEST_F(ModelTextures, ASecondTextureKeepsTheSettingsButTakesTheNewDefaultTile) {
    assign_texture(0, 4, lib.textures[0]);
    // The reference is held across every call below, so the test relies on nodeTextures keeping
    // its storage once the first texture is on.
    TextureMapping& m = model().nodeTextures[4];
    EXPECT_EQ(m.ref, "media:brick.png");
    EXPECT_FLOAT_EQ(m.tile, 1.5f);
    // These values differ from what a reset gives, so a mapping that was wrongly started afresh
    // would show up.
    m.mapping = 1;
    m.rotation = 30.0f;
    m.tint = {1.0f, 0.5f, 0.25f};
    assign_texture(0, 4, lib.textures[1]);
    EXPECT_EQ(m.ref, "media:wet.png");
    EXPECT_FLOAT_EQ(m.tile, 0.25f);
    EXPECT_EQ(m.mapping, 1);
    EXPECT_FLOAT_EQ(m.rotation, 30.0f);
    EXPECT_EQ(m.tint, glm::vec3(1.0f, 0.5f, 0.25f));
    // Cleared, a fresh application starts from the defaults again.
    clear_texture_mapping(0, 4);
    m.rotation = 45.0f;  // left over from an edit that no texture uses
    assign_texture(0, 4, lib.textures[0]);
    EXPECT_EQ(m.mapping, 0);
    EXPECT_FLOAT_EQ(m.rotation, 0.0f);
    // Indices outside the model's parts change nothing.
    scene_modified = false;
    // 99 is past the five parts of model 0 and 7 is past the only model. The flag staying false
    // shows that neither call counted as an edit.
    assign_texture(0, 99, lib.textures[0]);
    assign_texture(7, 0, lib.textures[0]);
    EXPECT_FALSE(scene_modified);
}

TEST_F(ModelTextures, TheDrawSetHasOneSlotPerMappingInSceneUnits) {
    ModelTextureSet set;
    EXPECT_FALSE(build_model_texture_set(lib, model(), set)) << "no part is textured";
    metres_per_unit = 0.001f;
    model().baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    assign_texture(0, 1, lib.textures[1]);
    assign_texture(0, 4, lib.textures[0]);
    // The tile is set after assigning because assign_texture overwrites it with the entry's
    // default.
    model().nodeTextures[4].tile = 1.0f;
    model().nodeTextures[4].rotation = 90.0f;
    model().nodeTextures[1].mapping = 1;
    model().nodeTextures[1].tile = 2.0f;
    ASSERT_TRUE(build_model_texture_set(lib, model(), set));
    EXPECT_EQ(set.frame, model().baseXf);
    // node_slot is indexed by mesh instance, not by tree node, so the instances are looked up
    // first.
    const int32_t a = model().hierarchy[2].instance, b = model().hierarchy[3].instance,
                  c = model().hierarchy[4].instance;
    // One entry for each part that draws a mesh; the two groups have none.
    ASSERT_EQ(set.node_slot.size(), 3u);
    ASSERT_EQ(set.slots.size(), 2u) << "the sub-assembly's two parts share one slot";
    EXPECT_EQ(set.node_slot[size_t(a)], set.node_slot[size_t(b)]);
    // Slots are reached through node_slot, so the test does not depend on their order in the set.
    const TextureSlot& sub = set.slots[size_t(set.node_slot[size_t(a)])];
    const TextureSlot& part = set.slots[size_t(set.node_slot[size_t(c)])];
    EXPECT_EQ(sub.mapping, 1);
    EXPECT_FLOAT_EQ(sub.scale, 2.0f) << "model UVs keep the tile as it is";
    EXPECT_EQ(sub.wet, 1);
    EXPECT_FLOAT_EQ(part.scale, 1000.0f) << "1 m at 0.001 m per unit";
    // 90 degrees is pi / 2 radians.
    EXPECT_NEAR(part.rotation, 1.5707963f, 1e-6f);
    EXPECT_EQ(part.wet, 0);
    EXPECT_EQ(part.texture, 0u) << "nothing uploaded yet";
    EXPECT_EQ(lib.cache.count("media:brick.png#0"), 1u) << "drawing queues the image";
}

TEST_F(ModelTextures, TheSceneIsReadyOnceEveryImageHasATextureOrFailed) {
    EXPECT_TRUE(scene_textures_ready(lib)) << "no textures, default sky";
    sky_name = "proc:blue";
    EXPECT_TRUE(scene_textures_ready(lib));
    assign_texture(0, 2, lib.textures[0]);
    sky_name = "user:skies/none.jpg";
    EXPECT_FALSE(scene_textures_ready(lib));
    // The part's image and the sky are the only two ids in use, so a third entry would mean
    // something else was queued.
    EXPECT_EQ(lib.cache.size(), 2u) << "asking queued both images";
    // The cache entries are filled in by hand, which lets the test settle one image at a time
    // without loading a file.
    lib.cache["media:brick.png#0"].failed = true;
    EXPECT_FALSE(scene_textures_ready(lib)) << "the sky is still loading";
    lib.cache["user:skies/none.jpg#0"].texture = 5;
    EXPECT_TRUE(scene_textures_ready(lib));
    lib.cache["user:skies/none.jpg#0"].texture = 0;  // not a real texture: nothing to delete
}
