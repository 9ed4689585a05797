// The self-tests of joints, undo, sizes and box selection on small box
// models: the lines they print, the verdicts on models that break them, and
// what they leave behind.

#include "app/self_test_joints.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch_exports.h"

#include "app/command_line.h"
#include "app/self_test.h"
#include "edit/joints_test_scene.h"
#include "scene/items.h"
#include "scene/selection_box.h"

namespace {

// A group holding three boxes side by side on the floor, one of them in a
// group of its own, and a loose box at the root; the middle box stands at
// the centre of the whole:
//   0 Bay (group): 1 Left box, 2 Middle box, 3 Stand (group): 4 Right box
//   5 Crate
std::vector<BoxNode> bay_nodes() {
    return {
        {-1, true},
        {0, false, {-3.0f, -3.0f, 0.0f}, {-1.0f, 1.0f, 1.0f}},
        {0, false, {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 2.0f}},
        {0, true},
        {3, false, {1.0f, -1.0f, 0.0f}, {3.0f, 0.0f, 0.5f}},
        {-1, false, {1.5f, 2.0f, 0.0f}, {2.5f, 3.0f, 1.0f}},
    };
}

struct EditSelfTests : JointTest {
    void SetUp() override {
        JointTest::SetUp();
        launch = LaunchOptions{};
        scale_about = kScaleAboutPivot;
    }
    void TearDown() override {
        launch = LaunchOptions{};
        scale_about = kScaleAboutPivot;
        JointTest::TearDown();
    }
    static void add_bay() { scene_models.push_back(box_tree_model("bay", bay_nodes())); }
    static void add_single_box() {
        scene_models.push_back(box_tree_model("block", {{-1, false, {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 0.5f}}}));
    }
};

// The number after a label in a line; NaN when the label is missing.
float value_after(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    EXPECT_NE(at, std::string::npos) << line;
    return at == std::string::npos ? NAN : std::stof(line.substr(at + label.size()));
}

bool ends_with(const std::string& line, const std::string& tail) { return line.ends_with(tail); }

// The three blank-separated numbers after a label.
glm::vec3 three_after(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return glm::vec3(NAN);
    std::istringstream in(line.substr(at + label.size()));
    glm::vec3 v(NAN);
    in >> v.x >> v.y >> v.z;
    return v;
}

}  // namespace

// ---- --joint-test ---------------------------------------------------------------

TEST_F(EditSelfTests, JointTestTurnsSlidesHangsReachesAndSweeps) {
    add_bay();
    const std::vector<std::string> lines = joint_test_lines(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[joint] hinge: 30 deg reads 30, part where the turn puts it yes; 200 deg stops at 90; "
                        "undo back to 0  ok");
    EXPECT_EQ(lines[1], "[joint] slider: 0.5 m reads 0.5  ok");
    EXPECT_EQ(lines[2], "[joint] B hung on A stays put yes, rides A's slider yes  ok");
    EXPECT_TRUE(lines[3].starts_with("[joint] IK over 2 joints: ")) << lines[3];
    EXPECT_LT(value_after(lines[3], "joints: "), 0.002f);
    EXPECT_TRUE(ends_with(lines[3], "  ok")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("[joint] sweep: 13 steps, ")) << lines[4];
    EXPECT_TRUE(ends_with(lines[4], "back at 10 deg; JSON round trip same  ok")) << lines[4];
    EXPECT_EQ(lines[5], "[joint] OK");

    // Both joints stay; B hangs under A, the slider at 0, the hinge at 10.
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(joints[0].node, 2);
    EXPECT_EQ(joints[0].type, kJointHinge);
    EXPECT_EQ(joints[1].node, 1);
    EXPECT_EQ(joints[1].type, kJointSlider);
    EXPECT_EQ(model(0).hierarchy[2].parent, 1);
    EXPECT_NEAR(joint_value(joints[0]), 10.0f, 0.01f);
    EXPECT_NEAR(joint_value(joints[1]), 0.0f, 1e-4f);
    EXPECT_TRUE(scene_modified);
}

TEST_F(EditSelfTests, JointTestReachesInMetresOnACalibratedScene) {
    metres_per_unit = 0.25f;  // k = 4
    add_bay();
    const std::vector<std::string> lines = joint_test_lines(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "[joint] slider: 0.5 m reads 0.5  ok");
    EXPECT_TRUE(lines[3].find("(slider 0.3 m, hinge 40 deg)") != std::string::npos) << lines[3];
    EXPECT_EQ(lines[5], "[joint] OK");
}

TEST_F(EditSelfTests, JointTestFailsWhereTheModelBreaksIt) {
    // One leaf part: nothing to hang a hinge and a slider on; nothing changes.
    add_single_box();
    EXPECT_EQ(joint_test_lines(0),
              (std::vector<std::string>{"[joint] the test needs two leaf parts, the model has 1", "[joint] FAIL"}));
    EXPECT_TRUE(joints.empty());
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_FALSE(scene_modified);
    EXPECT_TRUE(joint_test_lines(1).empty());

    // A fixed joint already welds B to its parent: the chain over B is
    // empty, so the reach cannot be made.
    scene_models.clear();
    add_bay();
    create_joint(0, 2, kJointFixed);
    const std::vector<std::string> lines = joint_test_lines(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[3].starts_with("[joint] IK over 0 joints: ")) << lines[3];
    EXPECT_TRUE(ends_with(lines[3], "  BAD")) << lines[3];
    EXPECT_EQ(lines[5], "[joint] FAIL");
}

// ---- --undo-test ---------------------------------------------------------------------

TEST_F(EditSelfTests, UndoTestWalksThreeEditsBackAndForth) {
    struct Case {
        float metres_per_unit;
        const char* first_line;
    };
    const Case cases[] = {
        {1.0f, "[undo] 3 edits undone ok, redone ok (part 1, model 2, 1 measurements)"},
        {0.5f, "[undo] 3 edits undone ok, redone ok (part 2, model 4, 1 measurements)"},
    };
    for (const Case& c : cases) {
        SetUp();
        metres_per_unit = c.metres_per_unit;
        add_bay();
        const std::vector<std::string> lines = undo_test_lines(0);
        ASSERT_EQ(lines.size(), 4u) << c.metres_per_unit;
        EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(lines[1], "[undo] a new edit clears redo ok");
        EXPECT_TRUE(lines[2].starts_with("[undo] spring back: part home yes, undo steps ")) << lines[2];
        const float before = value_after(lines[2], "undo steps ");
        EXPECT_EQ(value_after(lines[2], " -> "), before) << lines[2];
        EXPECT_TRUE(ends_with(lines[2], "  ok")) << lines[2];
        EXPECT_EQ(lines[3], "[undo] OK");

        // Edits 1 and 2 stay, the measurement is undone; nothing selected,
        // spring back off.
        const float k = 1.0f / c.metres_per_unit;
        EXPECT_FLOAT_EQ(model(0).nodeEdits[1].pos.x, k);
        EXPECT_FLOAT_EQ(model(0).nodeEdits[1].pos.z, 0.0f);
        EXPECT_FLOAT_EQ(model(0).trsPos.y, 2.0f * k);
        EXPECT_TRUE(measurements.empty());
        EXPECT_EQ(selection.kind, ItemKind::none);
        EXPECT_FALSE(spring_back);
        EXPECT_FALSE(pose_animation.running);
    }
}

TEST_F(EditSelfTests, UndoTestWithoutALeafPartFailsAndTouchesNothing) {
    scene_models.push_back(make_model({-1, 0}, {false, false}));  // two empty groups
    EXPECT_EQ(undo_test_lines(0), (std::vector<std::string>{"[undo] the model has no leaf part to edit", "[undo] FAIL"}));
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_FALSE(scene_modified);
    EXPECT_TRUE(undo_test_lines(2).empty());
}

// ---- --size-test ------------------------------------------------------------------------

TEST_F(EditSelfTests, SizeTestScalesOnTheBaseAndAboutPivots) {
    add_bay();
    const std::vector<std::string> lines = size_test_lines(0);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(lines[0].starts_with("[size] model longest 6 m -> ")) << lines[0];
    EXPECT_NEAR(value_after(lines[0], "m -> "), 3.7f, 0.0037f);
    EXPECT_NEAR(value_after(lines[0], "base z 0 -> "), 0.0f, 1e-5f);
    EXPECT_EQ(lines[1], "[size] undo -> 6 6 2  ok");
    // A, the left box, turned 30 degrees: measured along its own axes.
    EXPECT_TRUE(lines[2].starts_with("[size] rotated part x3: ")) << lines[2];
    expect_vec_near(three_after(lines[2], "x3: "), {2.0f, 4.0f, 1.0f}, 1e-4f);
    expect_vec_near(three_after(lines[2], " -> "), {6.0f, 12.0f, 3.0f}, 1e-3f);
    expect_vec_near(three_after(lines[3], "[size] undo -> "), {2.0f, 4.0f, 1.0f}, 1e-4f);
    EXPECT_TRUE(lines[4].starts_with("[size] two parts /2: ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("[size] model pivot ")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("[size] part pivot ")) << lines[6];
    EXPECT_TRUE(lines[7].starts_with("[size] about pivot, model x4: pivot moved ")) << lines[7];
    EXPECT_TRUE(lines[8].starts_with("[size] about pivot, part x4: pivot moved ")) << lines[8];
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(ends_with(lines[i], "  ok")) << lines[i];
    EXPECT_EQ(lines.back(), "[size] OK");

    // Every scaling undone, A keeps its turn, the scale point stays Pivot.
    EXPECT_FLOAT_EQ(model(0).trsScale, 1.0f);
    EXPECT_EQ(model(0).nodeEdits[1].euler, glm::vec3(0.0f, 0.0f, 30.0f));
    EXPECT_EQ(model(0).nodeEdits[1].scale, glm::vec3(1.0f));
    EXPECT_EQ(scale_about, kScaleAboutPivot);
    EXPECT_EQ(selection.kind, ItemKind::none);
}

TEST_F(EditSelfTests, SizeTestOnOnePartJudgesTheModelAlone) {
    add_single_box();
    const std::vector<std::string> lines = size_test_lines(0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "[size] (no two single-instance parts: part checks skipped)");
    EXPECT_TRUE(lines[3].starts_with("[size] model pivot ")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("[size] about pivot, model x4: ")) << lines[4];
    EXPECT_EQ(lines.back(), "[size] OK");
}

TEST_F(EditSelfTests, SizeTestFailsWhenItsPartCannotBeScaled) {
    // The first single-instance part is locked: scaling it is refused, and no
    // older edit is undone in its place.
    add_bay();
    model(0).nodeLocked[1] = 1;
    update_model_nodes(model(0));
    push_undo_model_tree(0);  // an edit from before the test
    const std::vector<std::string> lines = size_test_lines(0);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(ends_with(lines[2], "  BAD")) << lines[2];
    EXPECT_TRUE(ends_with(lines[6], "  BAD")) << lines[6];
    EXPECT_EQ(lines.back(), "[size] FAIL");
    ASSERT_FALSE(undo_stack.empty());
    EXPECT_NE(undo_stack.front().tree, nullptr);  // the older edit is still there
}

// ---- --box-test ------------------------------------------------------------------------

TEST_F(EditSelfTests, BoxTestCountsWhatTheRectanglesSelect) {
    add_bay();
    const std::vector<std::string> lines = box_test_lines(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[box] pickable parts 4: whole view 4, middle ")) << lines[0];
    EXPECT_TRUE(ends_with(lines[0], " + Ctrl right half 4, empty box 0")) << lines[0];
    EXPECT_EQ(lines[1], "[box] OK");
    EXPECT_TRUE(selected_items().empty());  // the empty rectangle came last
    EXPECT_FLOAT_EQ(main_camera.viewport_width, 1280.0f);
    EXPECT_FLOAT_EQ(main_camera.viewport_height, 720.0f);
}

TEST_F(EditSelfTests, BoxTestOnAModelWhosePartsAreAllLockedFails) {
    add_bay();
    model(0).nodeLocked[0] = 1;  // the bay, and through it its parts
    model(0).nodeLocked[5] = 1;
    update_model_nodes(model(0));
    EXPECT_EQ(box_test_lines(0),
              (std::vector<std::string>{"[box] pickable parts 0: whole view 0, middle 0, left half 0 + Ctrl right "
                                        "half 0, empty box 0",
                                        "[box] FAIL"}));
}

// ---- Their places in the order --------------------------------------------------

TEST_F(EditSelfTests, TheStepsNeedAModelThenRunInOrder) {
    reset_batch_failure();
    const Args args = {"korvan", "--box-test", "--size-test", "--undo-test", "--joint-test"};
    launch = parse_option_chain(args).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[selftest] --joint-test cannot run: the scene has no CAD model\n"
              "[selftest] --undo-test cannot run: the scene has no CAD model\n"
              "[selftest] --size-test cannot run: the scene has no CAD model\n"
              "[selftest] --box-test cannot run: the scene has no CAD model\n");
    for (const char* option : {"--joint-test", "--undo-test", "--size-test", "--box-test"})
        EXPECT_FALSE(self_test_armed(option)) << option;
    EXPECT_EQ(batch_exit_code(), 2);
    reset_batch_failure();

    add_single_box();
    launch = parse_option_chain(args).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t joint = out.find("[joint] FAIL\n"), undo = out.find("[undo] OK\n"), size = out.find("[size] OK\n"),
                 box = out.find("[box] ");
    ASSERT_NE(joint, std::string::npos) << out;
    ASSERT_NE(undo, std::string::npos) << out;
    ASSERT_NE(size, std::string::npos) << out;
    ASSERT_NE(box, std::string::npos) << out;
    EXPECT_LT(joint, undo);
    EXPECT_LT(undo, size);
    EXPECT_LT(size, box);
    for (const char* option : {"--joint-test", "--undo-test", "--size-test", "--box-test"})
        EXPECT_FALSE(self_test_armed(option)) << option;
    EXPECT_EQ(batch_exit_code(), 2) << "the joint check's FAIL fails the run";
    reset_batch_failure();
}
