/*
 * Runs the duplicate and detach self-tests on small models built from parent lists, and compares
 * both the lines they return and the scene they leave behind. The line functions are called
 * directly for the detailed checks; the last test arms the options through the command line parser
 * and runs the fixed order, reading standard output and the batch exit code. The hard colour step
 * counter is checked apart from these, on images filled by hand. Models, layers, folders, the undo
 * stacks and the launch options are globals, so the fixture empties its share of them around each
 * scene test.
 */
#include "app/self_test_models.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch_exports.h"

#include "app/command_line.h"
#include "app/self_test.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "scene/undo.h"
#include "tests/support/log_lines.h"

namespace {

// Its own globals are cleared after the base set-up and before the base tear-down, so the scene
// test's part encloses this one on both sides.
struct ModelChecks : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        undo_stack.clear();
        redo_stack.clear();
        scene_folders.clear();
    }
    void TearDown() override {
        undo_stack.clear();
        redo_stack.clear();
        scene_folders.clear();
        // An action posted by one test and not yet run would otherwise be left for the next test,
        // whose scene it was not made for.
        deferred_action = nullptr;
        launch = LaunchOptions{};
        SceneTest::TearDown();
    }
};

// 0 a root group holding group 1 (leaves 2 and 3) and leaf 4; 5 a root leaf.
SceneMesh nested_model() { return make_model({-1, 0, 1, 1, 0, -1}, {false, false, true, true, true, true}); }

// Used as the failure message, so that one wrong line is shown together with the lines around it.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace

// ---- Hard colour steps ----------------------------------------------------------

TEST(HardEdgeSteps, CountsStrongStepsOnEveryThirdRowFromRowEight) {
    // Twelve rows are the fewest that hold two counted rows, 8 and 11. The halves meet between
    // columns 1 and 2, so a row has three neighbour pairs and just one of them can be a step.
    const int w = 4, h = 12;
    struct Case {
        const char* what;
        unsigned char left, right;  // grey levels of the left and right halves
        int steps;
    };
    // A step of d per channel sums to 3d: 151 needs d >= 51 (50 sums to 150).
    const Case cases[] = {{"flat", 90, 90, 0}, {"below the threshold", 100, 150, 0}, {"at it", 100, 151, 2}};
    for (const Case& c : cases) {
        std::vector<unsigned char> img(size_t(w) * h * 4, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) img[(size_t(y) * w + x) * 4 + k] = x < 2 ? c.left : c.right;
        // Rows 8 and 11 are counted, one step each.
        EXPECT_EQ(hard_edge_steps(img, w, h), c.steps) << c.what;
    }
    // A step only on rows that are not counted.
    std::vector<unsigned char> img(size_t(w) * h * 4, 0);
    // Rows before the first counted one and between the two counted ones. Each has a step of 255
    // between columns 2 and 3, strong enough to be counted if the row were.
    for (int y : {0, 7, 9, 10}) img[(size_t(y) * w + 3) * 4] = 255;
    EXPECT_EQ(hard_edge_steps(img, w, h), 0);
    img[(size_t(8) * w + 3) * 4 + 1] = 255;  // red 0 -> 0 and green 0 -> 255 on row 8: 255 >= 151
    EXPECT_EQ(hard_edge_steps(img, w, h), 1);
    // Fewer than nine rows: nothing counted.
    EXPECT_EQ(hard_edge_steps(std::vector<unsigned char>(size_t(w) * 8 * 4, 0), w, 8), 0);
}

// ---- --dup-test ---------------------------------------------------------------

TEST_F(ModelChecks, DupTestCopiesPartModelAndLayerAndUndoesThem) {
    // Two layers of 5 and 3 splats: the copy must report the 5 of the first one, and the undo must
    // come back to 2 layers with 8 splats in all.
    make_layers({5, 3});
    scene_models.push_back(nested_model());
    const std::vector<std::string> lines = dup_test_lines();
    const std::string all = joined(lines);
    // An assertion, not an expectation, because the checks below index the lines up to 7.
    ASSERT_EQ(lines.size(), 8u) << all;
    // P is node 2, the first node with a mesh node and a parent: "part 2".
    EXPECT_TRUE(lines[0].starts_with("[dup] part 'part 2 copy' instances 4 -> 5, copy off original by ")) << all;
    // The distance is compared as a number with a tolerance, since its last digits come from float
    // arithmetic; the text around it is compared exactly.
    EXPECT_LT(value_after(lines[0], "copy off original by "), 0.0001f);
    EXPECT_TRUE(lines[0].ends_with(", same parent 1")) << all;
    EXPECT_EQ(lines[1], "[dup] undo: nodes 6 (was 6), copy hidden 1");
    EXPECT_TRUE(lines[2].starts_with("[dup] model copy '")) << all;
    EXPECT_LT(value_after(lines[2], "off original by "), 0.0001f);
    EXPECT_EQ(lines[3], "[dup] undo: models 1 (was 1)");
    EXPECT_EQ(lines[4], "[dup] cloud copy 'layer 0 (2)' 5 splats (original 5)");
    EXPECT_EQ(lines[5], "[dup] undo: clouds 2 splats 8");
    // The last model copy and the first layer.
    EXPECT_EQ(lines[6], "[dup] folder 'Site' holds 2 items");
    EXPECT_EQ(lines[7], "[dup] OK");

    // What stays: a second part copy, a model copy, the two folders.
    ASSERT_EQ(scene_models.size(), 2u);
    // The six nodes of the model and one copied leaf. The first copy was undone, so it does not
    // add an eighth.
    EXPECT_EQ(scene_models[0].hierarchy.size(), 7u);
    ASSERT_EQ(scene_folders.size(), 2u);
    EXPECT_EQ(scene_folders[0].name, "Site");
    EXPECT_EQ(scene_folders[1].name, "Folder 1");
    // The model copy is in folder 1, which is itself inside folder 0, and the layer is in folder 0
    // directly. Together they are the two items that the line for 'Site' reports.
    EXPECT_EQ(scene_folders[1].parent, 0);
    EXPECT_EQ(scene_models[1].folder, 1);
    EXPECT_EQ(scene_clouds[0].folder, 0);
    EXPECT_EQ(selection.kind, ItemKind::none);
    EXPECT_TRUE(scene_modified);
}

// The eight lines of the full check without the two about the layer copy and its undo; the verdict
// must not depend on a layer being there.
TEST_F(ModelChecks, DupTestWithoutLayersPrintsNoCloudLines) {
    scene_models.push_back(nested_model());
    const std::vector<std::string> lines = dup_test_lines();
    ASSERT_EQ(lines.size(), 6u) << joined(lines);
    for (const std::string& l : lines) EXPECT_EQ(l.find("cloud"), std::string::npos) << l;
    EXPECT_EQ(lines.back(), "[dup] OK");
}

TEST_F(ModelChecks, DupTestOnASingleRootPartTouchesNothing) {
    // No part with a parent: nothing to copy as a part, and nothing is edited.
    scene_models.push_back(make_model({-1}, {true}));
    EXPECT_EQ(dup_test_lines(),
              (std::vector<std::string>{"[dup] model has no part inside a group to copy", "[dup] FAIL"}));
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].hierarchy.size(), 1u);
    // The part to copy has to be looked for before anything is edited. An untouched position, no
    // folder and an empty undo stack show that the check gave up first.
    EXPECT_EQ(scene_models[0].nodeEdits[0].pos, glm::vec3(0.0f));
    EXPECT_TRUE(scene_folders.empty());
    EXPECT_TRUE(undo_stack.empty());
}

// ---- --detach-test ------------------------------------------------------------

TEST_F(ModelChecks, DetachTestKeepsThePartWhereItIsAndUndoesIt) {
    scene_models.push_back(nested_model());
    const std::vector<std::string> lines = detach_test_lines();
    const std::string all = joined(lines);
    ASSERT_EQ(lines.size(), 3u) << all;
    // G is node 1 (no mesh node, a parent, a child with one), P its child 2.
    EXPECT_TRUE(lines[0].starts_with("[detach] 'part 2' in folder 0: draws 1 part(s), original draws it 0, "
                                     "same drawn count 1, max placement change "))
        << all;
    // In metres, as the line's unit says, so the detached part may be off by less than a
    // millimetre.
    EXPECT_LT(value_after(lines[0], "max placement change "), 0.001f);
    EXPECT_TRUE(lines[0].ends_with(" m")) << all;
    EXPECT_EQ(lines[1], "[detach] undo: models 1, original draws it 1");
    EXPECT_EQ(lines[2], "[detach] OK");
    // Detached again, for good, into the folder "Detached".
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[1].folder, 0);
    ASSERT_EQ(scene_folders.size(), 1u);
    EXPECT_EQ(scene_folders[0].name, "Detached");
    EXPECT_EQ(selection.kind, ItemKind::none);
}

// The undo is right when the model count is back at its starting value, here 2. A check against a
// fixed count of 1 would pass the test above and fail this one.
TEST_F(ModelChecks, DetachTestWithASecondModelComparesWithTheCountBefore) {
    scene_models.push_back(nested_model());
    scene_models.push_back(make_model({-1}, {true}));
    const std::vector<std::string> lines = detach_test_lines();
    ASSERT_EQ(lines.size(), 3u) << joined(lines);
    EXPECT_EQ(lines[1], "[detach] undo: models 2, original draws it 1");
    EXPECT_EQ(lines[2], "[detach] OK");
    EXPECT_EQ(scene_models.size(), 3u);
}

TEST_F(ModelChecks, DetachTestOnAModelWithoutAGroupTouchesNothing) {
    struct Case {
        const char* what;
        std::vector<int32_t> parents;
        std::vector<bool> instances;
    };
    // Each case lacks one thing the group must have: the first has no group at all, the second has
    // a group without a parent, and in the third the nested group 1 holds only node 2, which has
    // no mesh node.
    const Case cases[] = {{"one root part", {-1}, {true}},
                          {"a root group only", {-1, 0, 0}, {false, true, true}},
                          {"a nested group without parts", {-1, 0, 1, 0}, {false, false, false, true}}};
    for (const Case& c : cases) {
        // Replaces the whole model list, so a case starts from its own model whatever the one
        // before it did.
        scene_models.assign(1, make_model(c.parents, c.instances));
        const SceneMesh kept = scene_models[0];
        EXPECT_EQ(detach_test_lines(),
                  (std::vector<std::string>{"[detach] model has no group holding a part to detach", "[detach] FAIL"}))
            << c.what;
        ASSERT_EQ(scene_models.size(), 1u) << c.what;
        EXPECT_EQ(scene_models[0].trsPos, kept.trsPos) << c.what;
        EXPECT_EQ(scene_models[0].hierarchy.size(), kept.hierarchy.size()) << c.what;
        EXPECT_TRUE(scene_folders.empty()) << c.what;
        EXPECT_TRUE(undo_stack.empty()) << c.what;
    }
}

// ---- The fixed order ---------------------------------------------------------------

TEST_F(ModelChecks, DupAndDetachNeedAModel) {
    // The failure record belongs to the process, not to the fixture. It is cleared again between
    // the halves, so that the second exit code of 2 can only come from the FAIL verdicts, and once
    // more at the end for the tests that follow.
    reset_batch_failure();
    launch = parse_option_chain({"korvan", "--dup-test", "--detach-test"}).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[selftest] --dup-test cannot run: the scene has no CAD model\n"
              "[selftest] --detach-test cannot run: the scene has no CAD model\n");
    // A check that could not run is disarmed too, so a later pass does not report it again.
    EXPECT_FALSE(self_test_armed("--dup-test"));
    EXPECT_FALSE(self_test_armed("--detach-test"));
    EXPECT_EQ(batch_exit_code(), 2);
    reset_batch_failure();
    // One root part is enough for the steps to run, but it has neither a parent nor a group, so
    // both checks end in their failure lines.
    scene_models.push_back(make_model({-1}, {true}));
    launch = parse_option_chain({"korvan", "--dup-test", "--detach-test"}).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[dup] model has no part inside a group to copy\n[dup] FAIL\n"
              "[detach] model has no group holding a part to detach\n[detach] FAIL\n");
    EXPECT_FALSE(self_test_armed("--dup-test"));
    EXPECT_FALSE(self_test_armed("--detach-test"));
    EXPECT_EQ(batch_exit_code(), 2) << "a FAIL verdict fails the run";
    reset_batch_failure();
}
