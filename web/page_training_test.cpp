// Training procedures in the page: what each step object holds, which parts
// become groups (hidden parts only when a step shows them), and that the
// scene is exactly as before the export, also when a step throws.

#include "web/page_training.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/document.h"
#include "edit/explode_test_scene.h"
#include "media/procedure_player.h"
#include "media/procedures.h"
#include "platform/uid.h"
#include "present/camera_glide.h"
#include "tests/support/temp_dir.h"
#include "web/web.h"
#include "web/page_training_test_scene.h"
#include "web/web_export.h"

using nlohmann::json;

namespace {

// Counts the calls of the throwing hook, so that a test can tell the failure came from the camera
// flight. It outlives a single test, which is why SetUp sets it back to zero.
int fly_calls = 0;
void throwing_flight(const glm::vec3&, const glm::vec3&, const glm::vec3&, float) {
    ++fly_calls;
    throw std::runtime_error("camera hook failed");
}

// "pump": parts at tree nodes 1..4 (instances 0..3) at x = 0, 3, 6, 9;
// parts 3 and 4 hidden. The procedure's first step moves part 1 and shows
// callout 7, its second is a placing task on part 2 that shows part 3, and
// its third hides part 3 again. Part 4 is highlighted but never shown.
struct PageTraining : ExplodeTest {
    TempDir dir;
    // The state used here is global, so each test starts from cleared procedures, player, hooks,
    // flight and options. The player and the flight then get recognisable values (procedure -1,
    // feedback "before", end distance 12) that expect_scene_as_before looks for again, so both
    // places have to change together.
    void SetUp() override {
        ExplodeTest::SetUp();
        procedures.clear();
        procedure_player = ProcedurePlayer{};
        procedure_hooks = ProcedureHooks{};
        camera_flight = CameraFlight{};
        page_export_options = PageExportOptions{};
        fly_calls = 0;
        scene_models.push_back(pump_in_a_row(4, 3.0f, {3, 4}));
        callouts.push_back(pump_callout(41, 1, 7, "Impeller"));
        // An explode stopped part-way, at 0.4: an export that left it at 0 or fully applied would
        // show up in the check afterwards.
        ExplodeState x = explode_of("pump", -1);
        x.applied = 0.4f;
        explodes.push_back(x);

        Procedure p;
        p.uid = new_uid();
        p.name = "Service";
        // Part 2 has no pose in this step, which the identity case in StepTable relies on. Part 4
        // is hidden in the poses of all three steps, so its highlight below finds no group.
        ProcedureStep s1 = posed_step("Lift", {pump_pose(1, {0, 1, 0}), pump_pose(3, {0, 0, 0}, true),
                                               pump_pose(4, {0, 0, 0}, true)}, {41});
        s1.highlight = {{"pump", 1}, {"pump", 4}};
        // placing_step copies the whole of s1 and replaces the uid, title, advance mode, target
        // and poses. The callouts and highlights of s1 come along, so they are emptied below for
        // this step to have none.
        ProcedureStep s2 = placing_step(s1, "Place", 2,
                                        {pump_pose(2, {0, 0, 2}), pump_pose(3, {0, 0, 0}), pump_pose(4, {0, 0, 0}, true)});
        s2.tolerance = 0.1f;
        s2.cam = true;
        s2.camTarget = {1, 2, 3};
        s2.callouts.clear();
        s2.highlight.clear();
        ProcedureStep s3 = s1;
        // s3 starts as a plain copy and would otherwise share its uid with s1.
        s3.uid = new_uid();
        s3.title = "Close";
        s3.poses = {pump_pose(3, {0, 0, 0}, true), pump_pose(4, {0, 0, 0}, true)};
        s3.callouts.clear();
        s3.highlight.clear();
        p.steps = {s1, s2, s3};
        procedures.push_back(p);
        procedure_player.procedure = -1;
        procedure_player.feedback = "before";
        camera_flight.active = true;
        camera_flight.end_distance = 12.0f;
        // Cleared last, so that a set flag at the end of a test does not stem from this setup.
        scene_modified = false;
    }
    void TearDown() override {
        procedures.clear();
        procedure_hooks = ProcedureHooks{};
        procedure_player = ProcedurePlayer{};
        ExplodeTest::TearDown();
    }
    // Returns the bytes of the saved file, so two calls compare all that a save stores, beyond the
    // fields named in expect_scene_as_before. A failed save is reported with EXPECT, because the
    // ASSERT macros return no value and do not fit in a function that returns a string.
    std::string copy_save(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(save_scene_file(path, true));
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The caller takes the matrices before the export; the other expected values are the literals
    // of SetUp.
    void expect_scene_as_before(const std::vector<glm::mat4>& matrices) {
        const SceneMesh& m = scene_models[0];
        EXPECT_EQ(m.instanceMatrix, matrices);
        // Indexed by tree node: entry 0 is the top group, entries 3 and 4 are the two hidden
        // parts.
        EXPECT_EQ(m.nodeHidden, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
        EXPECT_FLOAT_EQ(explodes[0].applied, 0.4f);
        EXPECT_TRUE(callouts[0].visible);
        EXPECT_EQ(procedure_player.procedure, -1);
        EXPECT_EQ(procedure_player.feedback, "before");
        EXPECT_TRUE(camera_flight.active);
        EXPECT_FLOAT_EQ(camera_flight.end_distance, 12.0f);
        EXPECT_EQ(procedures[0].steps[1].advance, kAdvancePlace);
        EXPECT_FALSE(scene_modified);
        // Expected to be set, not restored. The throwing test clears it beforehand, so there the
        // value comes from the export.
        EXPECT_TRUE(point_masks_dirty);
    }
};

TEST_F(PageTraining, StepTable) {
    const std::vector<glm::mat4> before = scene_models[0].instanceMatrix;
    PageGroupSet set;
    PageGroupMap map;
    const json doc = web_training_json(set, map);
    expect_scene_as_before(before);

    EXPECT_EQ(doc["groups"], 3) << "parts 1, 2 and 3; part 4 is never shown";
    // A key is model index and instance, and the instance is the tree node less one: {0, 3} is
    // part 4, {0, 2} is part 3.
    EXPECT_EQ(map.count(PageGroupKey{0, 3}), 0u);
    EXPECT_EQ(map.at(PageGroupKey{0, 2}), 2);
    const json& steps = doc["procs"][0]["steps"];
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(doc["procs"][0]["name"], "Service");
    // "d" holds one 4x4 matrix per group, column by column, so the translation sits at 12 to 14 of
    // each 16 values. For group 1 that is 28 to 30. The matrix is relative to the part's place in
    // the scene: part 2 stands at x = 3, yet its unmoved translation is 0, 0, 0.
    auto translation = [&](size_t step, int group) {
        const json& d = steps[step]["d"];
        return json::array({d[16 * group + 12], d[16 * group + 13], d[16 * group + 14]});
    };
    struct Case {
        const char* name;
        json got, want;
    };
    const std::vector<Case> cases = {
        {"a step that moves a part: its group's translation", translation(0, 0), json::array({0, 1, 0})},
        {"a part that stays has the identity", translation(0, 1), json::array({0, 0, 0})},
        {"a placing step records the goal pose", translation(1, 1), json::array({0, 0, 2})},
        {"a hidden part shown by a step: v per step",
         json::array({steps[0]["v"][2], steps[1]["v"][2], steps[2]["v"][2]}), json::array({false, true, false})},
        {"visible parts stay visible", steps[1]["v"][0], true},
        {"a step without a camera", steps[0]["cam"], nullptr},
        {"a step with one", steps[1]["cam"]["target"], json::array({1, 2, 3})},
        {"callout 7 is labelled 7", steps[0]["labels"].size() == 1 ? steps[0]["labels"][0]["t"] : json(), "7"},
        {"no labels where the callout is hidden", steps[1]["labels"], json::array()},
        {"highlights skip parts without a group", steps[0]["hl"], json::array({0})},
        {"the place target", steps[1]["tgt"], json::array({1})},
        {"advance mode as stored", steps[1]["adv"], 3},
        {"tolerance in scene units", steps[1]["tol"], 0.1f},
        {"the title", steps[2]["title"], "Close"},
        {"16 values per group", steps[2]["d"].size(), 48},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(PageTraining, ToleranceIsInSceneUnits) {
    // The stored tolerance is in metres: 0.1 m at 0.5 m per unit makes 0.2 units.
    metres_per_unit = 0.5f;
    PageGroupSet set;
    PageGroupMap map;
    const json doc = web_training_json(set, map);
    EXPECT_FLOAT_EQ(doc["procs"][0]["steps"][1]["tol"].get<float>(), 0.2f);
}

TEST_F(PageTraining, AThrowingStepLeavesTheSceneAsItWas) {
    const std::vector<glm::mat4> before = scene_models[0].instanceMatrix;
    const std::string saved = copy_save("before.korvan");
    // Both flags are set after the first save, so what they hold later is the doing of the export
    // alone.
    scene_modified = false;
    point_masks_dirty = false;
    procedure_hooks.fly_camera = throwing_flight;  // the placing step flies the camera
    PageGroupSet set;
    PageGroupMap map;
    EXPECT_THROW(web_training_json(set, map), std::runtime_error);
    // The second step alone has a camera, and the exception ends the run there.
    EXPECT_EQ(fly_calls, 1);
    expect_scene_as_before(before);
    EXPECT_EQ(copy_save("after.korvan"), saved);

    std::string message;
    // The same failure through the full export comes back as false with the exception's text in
    // the message, not as an exception.
    EXPECT_FALSE(export_web_page(dir.file("page.html"), message));
    EXPECT_NE(message.find("camera hook failed"), std::string::npos) << message;
    EXPECT_EQ(copy_save("after_export.korvan"), saved);
}

TEST_F(PageTraining, ACopySaveIsTheSameBeforeAndAfterAnExport) {
    const std::string saved = copy_save("before.korvan");
    std::string message;
    ASSERT_TRUE(export_web_page(dir.file("page.html"), message)) << message;
    EXPECT_EQ(copy_save("after.korvan"), saved);
}

TEST_F(PageTraining, HiddenPartsReachThePageOnlyAsGroupsAStepShows) {
    WebPage page;
    PageExportCounts counts;
    build_web_page(page, counts);
    ASSERT_EQ(page.meshes.size(), 3u) << "part 4 stays out";
    for (int32_t g = 0; g < 3; ++g) {
        EXPECT_EQ(page.meshes[size_t(g)].group, g);
        EXPECT_EQ(page.meshes[size_t(g)].hidden, g == 2) << g;
    }
    // Two triangles per part in this model: 6 for the three groups, and 4 further down, where just
    // the two visible parts are exported.
    EXPECT_EQ(counts.triangles, 6u);
    const json training = json::parse(page.training);
    EXPECT_EQ(training["groups"], 3);

    // With neither training nor explodes there is no need for groups, so the hidden part 3 is
    // dropped as well.
    page_export_options.training = false;
    page_export_options.explodes = false;
    WebPage plain;
    build_web_page(plain, counts);
    EXPECT_EQ(plain.training, "");
    ASSERT_EQ(plain.meshes.size(), 1u) << "the shown parts, without groups, in one mesh";
    EXPECT_EQ(plain.meshes[0].group, -1);
    EXPECT_FALSE(plain.meshes[0].hidden);
    EXPECT_EQ(counts.triangles, 4u);
}

TEST(PartInstances, Table) {
    reset_scene_globals();
    // Nodes 1 and 2 lie under node 0, which has no mesh, and node 3 is a second root. The nodes
    // with a mesh are instances 0, 1 and 2 in that order.
    SceneMesh m = make_model({-1, 0, 0, -1}, {false, true, true, true});
    m.name = "m";
    scene_models.push_back(m);
    struct Case {
        const char* model;
        int32_t node;
        std::vector<PageGroupKey> want;
    };
    // A group node yields the instances below it. Both -1 and a node out of range mean the whole
    // model, while an unknown model name yields nothing.
    const std::vector<Case> cases = {
        {"m", 1, {{0, 0}}},
        {"m", 0, {{0, 0}, {0, 1}}},
        {"m", -1, {{0, 0}, {0, 1}, {0, 2}}},
        {"m", 99, {{0, 0}, {0, 1}, {0, 2}}},
        {"nope", 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<PageGroupKey> got;
        collect_part_instances(c.model, c.node, got);
        EXPECT_EQ(got, c.want) << c.model << " " << c.node;
    }
    reset_scene_globals();
}

}  // namespace
