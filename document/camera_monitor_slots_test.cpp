// The monitor slots in the scene document: the "pip" list's golden form and
// lenient reading, its round trip through a saved document, and a scene load
// that frees the monitors' targets and rereads the slots.

#include <filesystem>
#include <fstream>

#include "document/document.h"
#include "document/scene_reader.h"
#include "document/sections.h"
#include "render/camera_monitor_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(MonitorSlotsJson, GoldenFormAndLenientReading) {
    reset_monitor_state();
    monitor_slots[0] = {1, 7};
    EXPECT_EQ(pip_to_json(), json::parse(R"([{"camUid": 7, "on": true}, {"camUid": 0, "on": false},
                                            {"camUid": 0, "on": false}, {"camUid": 0, "on": false}])"));
    struct Case {
        const char* text;
        MonitorSlot want[4];
    };
    const Case cases[] = {
        {R"({"camUid": 3, "on": true})", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},  // not an array
        {R"([{"on": true}, {"camUid": 5}])", {{1, 0}, {0, 5}, {0, 0}, {0, 0}}},  // missing keys
        {R"([1, {"camUid": 2, "on": true}, {"camUid": -4, "on": true}, {"camUid": 9, "on": 1},
             {"camUid": 8, "on": true}])",
         {{0, 0}, {1, 2}, {1, 0}, {0, 9}}},  // bad elements and values; a fifth ignored
        {R"([{"camUid": 4294967295, "on": true}, {"camUid": 4294967296, "on": true}])",
         {{1, 4294967295u}, {1, 0}, {0, 0}, {0, 0}}},  // uid past 32 bits
    };
    for (const Case& c : cases) {
        monitor_slots[3] = {1, 77};  // every read starts from all off
        pip_from_json(json::parse(c.text));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(monitor_slots[k].on, c.want[k].on) << c.text << " slot " << k;
            EXPECT_EQ(monitor_slots[k].camera_uid, c.want[k].camera_uid) << c.text << " slot " << k;
        }
    }
    reset_monitor_state();
}

// The document round trip; no window needed.
struct MonitorDocument : SceneTest {
    TempDir temp;
    const fs::path& dir = temp.path;
    void SetUp() override {
        SceneTest::SetUp();
        reset_monitor_state();
    }
    void TearDown() override {
        reset_monitor_state();
        scene_path.clear();
        scene_document = json();
        SceneTest::TearDown();
    }
};

TEST_F(MonitorDocument, SlotsRoundTripThroughASavedDocument) {
    monitor_slots[1] = {1, 7};
    monitor_slots[3] = {0, 12};  // an off slot keeps its uid too
    const fs::path doc = dir / "pip.korvan";
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    json saved = json::parse(std::ifstream(doc));
    EXPECT_EQ(saved["pip"], pip_to_json());

    reset_monitor_state();
    monitor_slots[0] = {1, 99};  // the open scene's slot must not survive the load
    load_scene_file(doc.string());
    EXPECT_EQ(monitor_slots[0].on, 0);
    EXPECT_EQ(monitor_slots[0].camera_uid, 0u);
    EXPECT_EQ(monitor_slots[1].on, 1);
    EXPECT_EQ(monitor_slots[1].camera_uid, 7u);
    EXPECT_EQ(monitor_slots[3].on, 0);
    EXPECT_EQ(monitor_slots[3].camera_uid, 12u);
}

// ---- With a window ------------------------------------------------------------

TEST_F(CameraMonitors, LoadingASceneFreesTheTargetsAndRereadsTheSlots) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    update_camera_monitors();
    ASSERT_NE(monitor_targets[0].framebuffer, 0u);
    const TempDir temp;
    const fs::path doc = temp.path / "pip.korvan";
    std::ofstream(doc) << R"({"format": "korvan-scene", "pip": [{"camUid": 0, "on": false}, {"camUid": 3, "on": true}]})";
    load_scene_file(doc.string());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(monitor_targets[k].framebuffer, 0u) << k;
    EXPECT_EQ(monitor_slots[0].on, 0);
    EXPECT_EQ(monitor_slots[1].on, 1);
    EXPECT_EQ(monitor_slots[1].camera_uid, 3u);
    scene_path.clear();
    scene_document = json();
}

}  // namespace
