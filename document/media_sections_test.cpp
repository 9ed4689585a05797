// The "sounds" and "cameras" sections: items riding on a file model keep
// riding on it after reopening, although primitives are rebuilt before the
// file models land and the models splines generate are not written; an item
// on a generated model comes back free-standing where it stood; items read
// without a uid get fresh ones, so a "pip" slot names exactly one camera.

#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "document/document.h"
#include "document/import_completion.h"
#include "document/scene_reader.h"
#include "document/sections.h"
#include "document/shell_hooks.h"
#include "import/import.h"
#include "media/scene_camera_pose.h"
#include "media/scene_cameras.h"
#include "render/camera_monitors.h"
#include "scene/references.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct MediaSections : SceneTest {
    TempDir temp;
    DocumentShellHooks saved_hooks;
    void SetUp() override {
        SceneTest::SetUp();
        saved_hooks = document_shell_hooks;
        clear();
        document_shell_hooks.create_mesh_layer = [](const std::string& kind, const glm::vec3& size, int32_t sides,
                                                    const std::string& name, SceneMesh& m) {
            m = make_model({-1}, {true});
            m.name = name;
            m.primitive = kind;
            m.params = size;
            m.sides = sides;
            return true;
        };
    }
    void TearDown() override {
        clear();
        document_shell_hooks = saved_hooks;
        SceneTest::TearDown();
    }
    static void clear() {
        scene_sounds.clear();
        scene_cameras.clear();
        for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
        scene_path.clear();
        scene_document = json();
        kept_scene_keys = json::object();
        load_messages.clear();
        missing_scene_entries.clear();
        pending_scene_items.clear();
        pending_scene_item_count = 0;
    }
    static SceneMesh model_at(const std::string& name, const glm::vec3& where) {
        SceneMesh m = make_model({-1}, {true});
        m.name = name;
        m.baseXf = glm::translate(glm::mat4(1.0f), where);
        return m;
    }
};

TEST_F(MediaSections, ItemsRideOnTheirModelAfterReopening) {
    const std::string pump_file = temp.write("pump.glb", "not read: the import is simulated");
    SceneMesh pump = model_at("Pump", {10, 0, 0});
    pump.source = pump_file;
    scene_models.push_back(pump);
    SceneMesh pipe = model_at("Pipe", {0, 20, 0});
    pipe.splineUseId = 9;  // generated: never written
    scene_models.push_back(pipe);
    SceneMesh box = model_at("Box", {0, 0, 30});
    box.primitive = "box";
    box.params = glm::vec3(1.0f);
    scene_models.push_back(box);

    SceneSound on_box;
    on_box.uid = 11;
    attach_sound_to_node(on_box, 2, 0, {1, 0, 31});
    SceneSound on_pipe;
    on_pipe.uid = 12;
    attach_sound_to_node(on_pipe, 1, 0, {0, 21, 0});
    scene_models[1].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(0, 25, 0));  // the pipe moved on
    scene_sounds = {on_box, on_pipe};
    SceneCamera on_pump;
    on_pump.uid = 21;
    set_camera_attachment(on_pump, 0, 0, {10, -2, 0}, {10, 0, 0}, {0, 0, 1});
    scene_cameras = {on_pump};

    const std::string doc = (temp.path / "site.korvan").string();
    ASSERT_TRUE(save_scene_file(doc, false));
    const json written = json::parse(std::ifstream(doc));
    EXPECT_EQ(written["sounds"][0]["attachMesh"], 1);  // the box's place in "meshes"
    EXPECT_EQ(written["sounds"][1]["attachMesh"], -1);
    EXPECT_EQ(written["cameras"][0]["attachMesh"], 0);

    load_scene_file(doc);
    ASSERT_EQ(scene_models.size(), 1u);  // the box, rebuilt at once
    ASSERT_EQ(pending_scene_items.size(), 1u);
    scene_models.push_back(model_at("Pump", {10, 0, 0}));  // the pump's import lands
    ImportResult landed;
    landed.ok = true;
    landed.path = pending_scene_items[0]["_file"].get<std::string>();
    landed.kind = ImportKind::Gltf;
    landed.target = 0;
    apply_pending_scene_item(landed, 1);
    ASSERT_EQ(pending_scene_item_count, 0);

    // The pump goes back to its place in "meshes", before the box.
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[0].name, "Pump");
    EXPECT_EQ(scene_models[1].name, "Box");
    ASSERT_EQ(scene_sounds.size(), 2u);
    EXPECT_EQ(scene_sounds[0].attachMesh, 1);
    EXPECT_EQ(sound_world_position(scene_sounds[0]), glm::vec3(1, 0, 31));
    EXPECT_EQ(scene_sounds[1].attachMesh, -1);
    EXPECT_EQ(scene_sounds[1].pos, glm::vec3(0, 26, 0));  // where it stood at the save
    ASSERT_EQ(scene_cameras.size(), 1u);
    EXPECT_EQ(scene_cameras[0].attachMesh, 0);
    scene_models[0].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(12, 0, 0));  // the pump moves
    glm::vec3 eye, target, up;
    scene_camera_world_pose(scene_cameras[0], eye, target, up);
    EXPECT_NEAR(glm::length(eye - glm::vec3(12, -2, 0)), 0.0f, 1e-5f);
}

TEST_F(MediaSections, ItemsWithoutUidGetFreshOnesAndBadValuesFailTheLoad) {
    const std::string doc = temp.write("u.korvan", R"({"format": "korvan-scene",
        "cameras": [{"name": "A"}, {"name": "B", "uid": 0}],
        "sounds": [{"name": "S", "attachMesh": 4, "attachNode": 0, "pos": [1, 2, 3]}],
        "pip": [{"camUid": 0, "on": true}]})");
    load_scene_file(doc);
    ASSERT_EQ(scene_cameras.size(), 2u);
    EXPECT_NE(scene_cameras[0].uid, 0u);
    EXPECT_NE(scene_cameras[1].uid, 0u);
    EXPECT_NE(scene_cameras[0].uid, scene_cameras[1].uid);
    EXPECT_EQ(find_scene_camera_by_uid(0), -1);  // the slot of uid 0 names no camera
    ASSERT_EQ(scene_sounds.size(), 1u);
    EXPECT_EQ(scene_sounds[0].attachMesh, -1);  // no such model entry
    EXPECT_EQ(scene_sounds[0].pos, glm::vec3(1, 2, 3));

    const std::string bad = temp.write("b.korvan", R"({"format": "korvan-scene", "sounds": [{"name": 3}]})");
    testing::internal::CaptureStdout();
    load_scene_file(bad);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[0].name: expected text, found a number"), std::string::npos);
    EXPECT_EQ(scene_sounds.size(), 1u) << "a refused load keeps the scene";
    EXPECT_EQ(scene_sounds[0].name, "S");
}

}  // namespace
