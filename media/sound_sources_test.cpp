// Sound sources: the JSON form's golden text and lenient vectors, fresh
// uids for sources read without one, and the list edits of the Audio tab.

#include "media/sound_sources.h"

#include <gtest/gtest.h>

#include "platform/json_members.h"
#include "render/camera.h"
#include "scene/references.h"
#include "scene/test_support.h"
#include "scene/undo.h"

using nlohmann::json;

namespace {

TEST(SoundJson, DefaultSourceAndReading) {
    EXPECT_EQ(sound_to_json({SceneSound{}}),
              json::parse(R"([{"attachMesh": -1, "attachNode": -1, "localPos": [0, 0, 0], "loop": true,
                  "name": "Sound", "on": true, "pos": [0, 0, 0], "radius": 10, "ref": "", "spatial": true,
                  "uid": 0, "volume": 1}])"));
    // The first element's vectors fail in two ways, a wrong length and a right length with a
    // string inside; both must give the default, not an error. The second has an unknown key,
    // which is ignored.
    const std::vector<SceneSound> read = sound_from_json(json::parse(R"([
        {"pos": [1, 2], "localPos": [1, 2, "x"], "uid": 0, "name": "A"},
        {"pos": [1, 2, 3], "uid": 55, "ref": "user:audio/a.wav", "on": false, "volume": 0.5, "attachMesh": 2,
         "attachNode": 4, "other": 1},
        {}])"));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].pos, glm::vec3(0.0f));
    EXPECT_EQ(read[0].localPos, glm::vec3(0.0f));
    EXPECT_EQ(read[0].name, "A");
    EXPECT_NE(read[0].uid, 0u);  // read with uid 0: a fresh one
    EXPECT_NE(read[2].uid, 0u);
    EXPECT_NE(read[0].uid, read[2].uid);
    EXPECT_EQ(read[1].uid, 55u);
    EXPECT_EQ(read[1].pos, glm::vec3(1, 2, 3));
    EXPECT_FALSE(read[1].on);
    EXPECT_EQ(read[1].attachNode, 4);
    // Writing, reading and writing again must give the same object, so no field is lost on the
    // way.
    EXPECT_EQ(sound_to_json(read)[1], sound_to_json(sound_from_json(sound_to_json(read)))[1]);
    EXPECT_TRUE(sound_from_json(json::object()).empty());
    // Unlike a malformed vector, a name of the wrong type is an error.
    EXPECT_THROW(sound_from_json(json::parse(R"([{"name": 3}])")), JsonMemberError);
}

// Clears the sources and undo steps around each test and puts the main camera's eye where new
// sources are expected to appear.
struct SoundEdits : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        scene_sounds.clear();
        undo_stack.clear();
        main_camera.eye = {1, 2, 3};
    }
    void TearDown() override {
        scene_sounds.clear();
        undo_stack.clear();
        SceneTest::TearDown();
    }
};

TEST_F(SoundEdits, AddNamesByCountAndRemoveKeepsTheSelection) {
    for (int i = 0; i < 3; ++i) add_scene_sound(-1, -1);
    scene_sounds[1].name = "Pump";
    // The add runs before the element is looked up, so the index it returns is already valid. The
    // renamed source still counts, hence 4.
    EXPECT_EQ(scene_sounds[add_scene_sound(-1, -1)].name, "Sound 4");
    EXPECT_EQ(scene_sounds.back().pos, glm::vec3(1, 2, 3));
    EXPECT_EQ(scene_sounds.back().attachMesh, -1);
    EXPECT_EQ(selected_sound, 3);
    // The uid shows that the selection still means the same source after its index has changed.
    const uint32_t selected_uid = scene_sounds[3].uid;
    remove_scene_sound(1);  // before the selected one
    EXPECT_EQ(selected_sound, 2);
    EXPECT_EQ(scene_sounds[size_t(selected_sound)].uid, selected_uid);
    // The selected source, added at index 3, sits at 2 since the removal above.
    remove_scene_sound(2);  // the selected one
    EXPECT_EQ(selected_sound, -1);
    EXPECT_EQ(scene_sounds.size(), 2u);
    EXPECT_TRUE(scene_modified);
}

}  // namespace
