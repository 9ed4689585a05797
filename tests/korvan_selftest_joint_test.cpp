// korvan started as a process with the self-tests of joints, undo, sizes and
// box selection: on the editing fixture model, on a model of one part, and
// on a scene whose parts are all locked.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/editing_fixture_gltf.h"
#include "tests/support/selftest_run.h"

namespace {

struct EditingSelfTest : SelfTestRun {};

}  // namespace

TEST_F(EditingSelfTest, UndoSizeAndBoxTestsPassOnTheFixture) {
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    ChildResult r = run({"--undo-test", "--size-test", "--box-test", "--quit-after", "6", plant});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // The first leaf part starts at x = 0 and the model at y = 0, one unit a metre.
    const std::vector<std::string> undo = lines_with(r.out, "[undo] ");
    ASSERT_EQ(undo.size(), 4u) << r.out;
    EXPECT_EQ(undo[0], "[undo] 3 edits undone ok, redone ok (part 1, model 2, 1 measurements)");
    EXPECT_EQ(undo[1], "[undo] a new edit clears redo ok");
    EXPECT_TRUE(undo[2].starts_with("[undo] spring back: part home yes, undo steps ")) << undo[2];
    EXPECT_EQ(undo[3], "[undo] OK");

    // Container and Aircraft are the two single-instance parts.
    const std::vector<std::string> size = lines_with(r.out, "[size] ");
    ASSERT_EQ(size.size(), 10u) << r.out;
    EXPECT_TRUE(size[2].starts_with("[size] rotated part x3: ")) << size[2];
    EXPECT_TRUE(size[6].starts_with("[size] part pivot ")) << size[6];
    for (size_t i = 0; i + 1 < size.size(); ++i) EXPECT_TRUE(size[i].ends_with("  ok")) << size[i];
    EXPECT_EQ(size.back(), "[size] OK");

    // Nine leaf parts, all pickable.
    const std::vector<std::string> box = lines_with(r.out, "[box] ");
    ASSERT_EQ(box.size(), 2u) << r.out;
    EXPECT_TRUE(box[0].starts_with("[box] pickable parts 16: whole view 16, middle ")) << box[0];
    EXPECT_TRUE(box[0].ends_with(", empty box 0")) << box[0];
    EXPECT_EQ(box[1], "[box] OK");
}

TEST_F(EditingSelfTest, JointTestPassesOnTheFixture) {
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    ChildResult r = run({"--joint-test", "--quit-after", "6", plant});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> joint = lines_with(r.out, "[joint] ");
    ASSERT_EQ(joint.size(), 6u) << r.out;
    const char* starts[] = {"[joint] hinge: 30 deg reads 30, part where the turn puts it yes; 200 deg stops at 90",
                            "[joint] slider: 0.5 m reads 0.5", "[joint] B hung on A stays put yes, rides A's slider yes",
                            "[joint] IK over 2 joints: ", "[joint] sweep: 13 steps, "};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(joint[i].starts_with(starts[i])) << joint[i];
        EXPECT_TRUE(joint[i].ends_with("  ok")) << joint[i];
    }
    EXPECT_EQ(joint[5], "[joint] OK");
}

TEST_F(EditingSelfTest, OnAModelOfOnePartTheJointTestFailsAndTheSizeTestSkipsItsPartChecks) {
    const std::string block = write_flat_fixture_gltf(data.path.string());
    ChildResult r = run({"--joint-test", "--size-test", "--quit-after", "6", block});
    ASSERT_EQ(r.exit_code, 2) << "the joint check failed\n" << r.out << r.err;
    const std::vector<std::string> joint = lines_with(r.out, "[joint] ");
    ASSERT_FALSE(joint.empty()) << r.out;
    EXPECT_EQ(joint.back(), "[joint] FAIL");

    const std::vector<std::string> size = lines_with(r.out, "[size] ");
    ASSERT_EQ(size.size(), 6u) << r.out;
    EXPECT_EQ(size[2], "[size] (no two single-instance parts: part checks skipped)");
    EXPECT_TRUE(size[3].starts_with("[size] model pivot ")) << size[3];
    EXPECT_TRUE(size[4].starts_with("[size] about pivot, model x4: ")) << size[4];
    EXPECT_EQ(r.out.find("[size] part pivot"), std::string::npos) << r.out;
    EXPECT_EQ(size.back(), "[size] OK");
}

TEST_F(EditingSelfTest, BoxTestFailsWhenEveryPartIsLocked) {
    const std::string plant = write_editing_fixture_gltf(data.path.string());
    // The fixture's tree as imported (pre-order: Site, Bay and its three
    // boxes, Rack and its shelves, Pump, Base_Plate, Pump_Motor, Rotor,
    // Stator, Crate_A, Yard and its six bins) with the root locked.
    const nlohmann::json children = nlohmann::json::parse("[[1,5,9,14,15],[2,3,4],[],[],[],[6,7,8],[],[],[],[10,11],[],"
                                                          "[12,13],[],[],[],[16,17,18,19,20,21],[],[],[],[],[],[]]");
    const nlohmann::json scene = {
        {"format", "korvan-scene"},
        {"version", 2},
        {"meshes",
         {{{"path", plant},
           {"name", "plant"},
           {"partCount", 16},
           {"hierarchy", {{"children", children}, {"roots", {0}}, {"locked", {0}}}}}}}};
    const std::string document = (data.path / "locked.korvan").string();
    std::ofstream(document) << scene.dump();

    ChildResult r = run({"--box-test", "--quit-after", "6", document});
    ASSERT_EQ(r.exit_code, 2) << "the box check failed\n" << r.out << r.err;
    const std::vector<std::string> box = lines_with(r.out, "[box] ");
    ASSERT_EQ(box.size(), 2u) << r.out;
    EXPECT_EQ(box[0], "[box] pickable parts 0: whole view 0, middle 0, left half 0 + Ctrl right half 0, empty box 0");
    EXPECT_EQ(box[1], "[box] FAIL");
}
