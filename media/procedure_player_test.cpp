// The procedure player on a small two-part model with an injected clock:
// placement and click checks, an auto step, a recorded training run, the
// pose blend, highlights, and the undo entry a preview leaves.
#include "media/procedure_player.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "media/media.h"
#include "platform/uid.h"
#include "scene/test_support.h"
#include "scene/undo.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The unit cubes of the test model hit along +z: the instance whose square
// (side 1 about its centre) holds the ray's x and y.
bool cube_pick(const MeshModel& model, const glm::vec3& o, const glm::vec3&, float& distance, int32_t& node,
               const std::vector<glm::mat4>& matrices, const std::vector<uint8_t>& excluded) {
    // Hits are tested in node order and the first cube whose square holds the ray wins, not the
    // nearest one. That is enough here because the two parts stand three units apart in x.
    for (size_t k = 0; k < model.nodes.size(); ++k) {
        // A list shorter than the node list leaves the remaining nodes pickable, so an empty one
        // excludes nothing.
        if (k < excluded.size() && excluded[k]) continue;
        const glm::mat4 m = (k < matrices.size() ? matrices[k] : glm::mat4(1.0f)) * model.nodes[k].matrix;
        const glm::vec3 c(m[3]);
        if (std::fabs(o.x - c.x) <= 0.5f && std::fabs(o.y - c.y) <= 0.5f) {
            // The near face lies half a unit before the centre: a ray from z = -5 at a cube
            // centred on 0 travels 0 - 0.5 + 5 = 4.5.
            distance = c.z - 0.5f - o.z;
            node = int32_t(k);
            return true;
        }
    }
    return false;
}

// Seconds. The tests move this by hand, so waits and timeouts do not depend on how fast the
// machine runs.
double fake_now = 100.0;
double fake_clock() { return fake_now; }

// "pump": group 0 with parts 1 (at the origin) and 2 (at x = 3), faces
// towards -z at z = -0.5.
void two_part_model() {
    // Both parts have node 0 as parent, which is what lets a step that targets 0 accept a click on
    // either of them.
    scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
    SceneMesh& m = scene_models[0];
    m.name = "pump";
    place_model_node(*m.model, 1, glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0)));
    update_model_bounds(m, false);
    update_model_nodes(m);
}

// A step with state set but no pose for a part sends that part back to its rest pose, so tests
// that need another pose must add it.
ProcedureStep step_of(int32_t advance) {
    ProcedureStep s;
    s.uid = new_uid();
    s.advance = advance;
    s.state = true;
    s.duration = 0.5f;
    s.targetModel = "pump";
    return s;
}

// The player, the scene, the undo stacks and the results are process-wide globals, so each test
// gets them reset before it and cleared after it.
class Player : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        reset_scene_globals();
        undo_stack.clear();
        redo_stack.clear();
        procedures.clear();
        callouts.clear();
        explodes.clear();
        procedure_player = ProcedurePlayer{};
        procedure_hooks = ProcedureHooks{};
        // Set after the hooks are reset, or the reset would drop the fake clock again.
        procedure_hooks.now = fake_clock;
        fake_now = 100.0;
        // The process id keeps test programs that run side by side out of each other's results.
        dir = fs::temp_directory_path() / ("korvan_player_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        training_results.clear();
        // Makes the player read the results file again when it next needs it, so a test can still
        // write that file after SetUp has finished.
        results_loaded = false;
        pick_services = PickServices{};
        pick_services.mesh = cube_pick;
        // Has to follow reset_scene_globals, since it fills scene_models[0] and the tests address
        // the pump by that index.
        two_part_model();
    }
    void TearDown() override {
        procedure_hooks = ProcedureHooks{};
        pick_services = PickServices{};
        procedure_player = ProcedurePlayer{};
        procedures.clear();
        training_results.clear();
        results_loaded = false;
        undo_stack.clear();
        reset_scene_globals();
        ::unsetenv("LOCALAPPDATA");
        fs::remove_all(dir);
    }
    // Moves the clock and the frame time by the same amount, so waits measured on either agree.
    // Adding to fake_now alone lets time pass without an update.
    static void tick(float dt) {
        fake_now += dt;
        update_procedure_player(dt);
    }
    // A click along +z through the point (x, y).
    static void click_at(float x, float y) { check_pick_answer(glm::vec3(x, y, -5), glm::vec3(0, 0, 1)); }
    // The live node edit. After writing to it, call update_model_nodes before a placement check,
    // so that the check sees the moved part.
    static NodeEdit& part(int32_t node) { return scene_models[0].nodeEdits[size_t(node)]; }
};

TEST_F(Player, PlacementRejectsThirtyCentimetresAndSnapsAtTwo) {
    ProcedureStep s = step_of(kAdvancePlace);
    s.targetNode = 1;
    s.tolerance = 0.05f;
    // The goal pose: part 1 raised by one along y. A place step does not apply it to its own
    // target at the start, or there would be nothing left for the trainee to do.
    s.poses.push_back(StepPose{"pump", 1, NodeEdit{{0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, false});
    procedures = {Procedure{1, "P", {s}}};
    start_procedure(0, 0, false);
    ASSERT_NE(current_step(), nullptr);
    EXPECT_EQ(part(1).pos, glm::vec3(0));  // the target keeps the previous pose

    // Off by 0.3 in x alone, against a tolerance of 0.05, so the check refuses it and counts one
    // mistake.
    part(1).pos = glm::vec3(0.3f, 1, 0);
    update_model_nodes(scene_models[0]);
    check_part_placement(*current_step());
    EXPECT_EQ(procedure_player.feedback, "Not there yet (0.30 m off)");
    EXPECT_EQ(procedure_player.stepMistakes, 1);
    EXPECT_FALSE(procedure_player.answered);

    // 0.02 off is within 0.05. The turn of 10 degrees does not prevent acceptance, and the snap
    // below removes it along with the offset.
    part(1).pos = glm::vec3(0.02f, 1, 0);
    part(1).euler = glm::vec3(0, 10, 0);
    update_model_nodes(scene_models[0]);
    check_part_placement(*current_step());
    EXPECT_EQ(procedure_player.feedback, "In place");
    EXPECT_TRUE(procedure_player.answered);
    EXPECT_EQ(procedure_player.stepMistakes, 1);
    EXPECT_EQ(part(1).pos, glm::vec3(0, 1, 0));  // snapped to the exact goal
    EXPECT_EQ(part(1).euler, glm::vec3(0));

    EXPECT_TRUE(can_advance_step());
    // 1.1 s after the answer is still inside the 1.2 s delay; the next tick brings it to 1.3 s and
    // past it.
    tick(1.1f);
    EXPECT_TRUE(procedure_player.playing);
    tick(0.2f);  // 1.2 s after the answer the (last) step ends the preview
    EXPECT_FALSE(procedure_player.playing);
}

TEST_F(Player, AutoStepMovesOnOneSecondAfterItsMovesSettle) {
    ProcedureStep moving = step_of(kAdvanceAuto);
    moving.wait = 1.0f;
    // Part 2 rises by two and ends hidden, so the test can tell the move itself from the hiding at
    // its end.
    moving.poses.push_back(StepPose{"pump", 2, NodeEdit{{0, 2, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, true});
    procedures = {Procedure{1, "P", {step_of(kAdvanceNext), moving, step_of(kAdvanceNext)}}};
    start_procedure(0, 1, false);  // from the second step: animated
    ASSERT_TRUE(procedure_player.animating);
    EXPECT_FALSE(can_advance_step() && current_step_advance() != kAdvanceAuto);
    tick(0.25f);  // half way: smoothstep gives 0.5
    EXPECT_NEAR(part(2).pos.y, 1.0f, 1e-5f);
    EXPECT_EQ(scene_models[0].nodeHidden[2], 0);  // hidden only when the moves finish
    tick(0.3f);
    EXPECT_FALSE(procedure_player.animating);
    EXPECT_EQ(part(2).pos, glm::vec3(0, 2, 0));
    EXPECT_EQ(scene_models[0].nodeHidden[2], 1);
    // The moves settled at the previous tick, 0.55 s into the step. Counted from there, 0.9 s is
    // short of the 1 s wait and 1.05 s is past it; counted from the step's start, 1.45 s would
    // already have moved on.
    tick(0.9f);
    EXPECT_EQ(procedure_player.step, 1);
    tick(0.15f);
    EXPECT_EQ(procedure_player.step, 2);
}

TEST_F(Player, ClickOnAChildOfTheTargetIsRightAndAWrongOneCounts) {
    ProcedureStep s = step_of(kAdvanceClick);
    s.targetNode = 2;
    procedures = {Procedure{1, "P", {s}}};
    start_procedure(0, 0, false);
    // A miss is not an answer, so it must not count as a mistake.
    click_at(10, 10);  // empty space: nothing
    EXPECT_EQ(procedure_player.stepMistakes, 0);
    click_at(0, 0);  // part 1, not the target
    EXPECT_EQ(procedure_player.feedback, "Not that one - try again");
    EXPECT_EQ(procedure_player.stepMistakes, 1);
    // One flag for each drawn cube, not for each tree node: entry 0 is part 1, entry 1 is part 2,
    // and the group has none.
    std::vector<uint8_t> flags(2, 0);
    step_highlight_nodes(0, flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{3, 0}));  // the wrong pick flashes
    // No update runs here, so the flash must end by comparing the clock at the moment the flags
    // are asked for.
    fake_now += 0.9;
    flags.assign(2, 0);
    step_highlight_nodes(0, flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0}));

    // Changes the step while it plays. The next click is judged by the new target, so the player
    // works on the list's own step.
    procedures[0].steps[0].targetNode = 0;  // the group holding both parts
    click_at(0, 0);
    EXPECT_EQ(procedure_player.feedback, "Correct");
    EXPECT_TRUE(procedure_player.answered);
}

TEST_F(Player, HighlightMarksASubtreeOrTheWholeModel) {
    ProcedureStep s = step_of(kAdvanceNext);
    s.highlight = {{"pump", 2}};
    ProcedureStep whole = step_of(kAdvanceNext);
    // The model has no node 9; a node that does not resolve marks every part instead of none.
    whole.highlight = {{"pump", 9}};
    procedures = {Procedure{1, "P", {s, whole}}};
    std::vector<uint8_t> flags(2, 0);
    step_highlight_nodes(0, flags);  // nothing plays
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0}));
    start_procedure(0, 0, false);
    step_highlight_nodes(0, flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 3}));
    procedure_next_step();
    flags.assign(2, 0);
    step_highlight_nodes(0, flags);
    EXPECT_EQ(flags, (std::vector<uint8_t>{3, 3}));
}

TEST_F(Player, TrainingRunIsAppendedAfterTheStoredResults) {
    fs::create_directories(dir / "KORVAN");
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the player reads it.
    std::ofstream(dir / "KORVAN" / "training_results.json")
        << json::array({json{{"trainee", "a"}}, json{{"trainee", "b"}}, json{{"trainee", "c"}}}).dump();
    ProcedureStep click = step_of(kAdvanceClick);
    click.targetNode = 1;
    click.title = "Find the impeller";
    ProcedureStep place = step_of(kAdvancePlace);
    place.targetNode = 2;
    procedures = {Procedure{1, "Pump swap", {click, place, step_of(kAdvanceNext), step_of(kAdvanceNext)}}};
    // Filled in before the start, and bounded by the size of the fixed buffer.
    std::snprintf(procedure_player.traineeName, sizeof procedure_player.traineeName, "%s", "Ana");
    start_procedure(0, 0, true);
    ASSERT_TRUE(procedure_player.training);
    // 0.6 s is past the 0.5 s duration that a step takes even when it moves nothing.
    tick(0.6f);  // the first step's moves (none) settle

    procedure_next_step();  // not answered: refused
    EXPECT_EQ(procedure_player.step, 0);
    click_at(3, 0);  // part 2: wrong
    click_at(0, 0);  // part 1: right
    tick(1.3f);      // moves on by itself
    ASSERT_EQ(procedure_player.step, 1);
    // The step has no pose for its target, so the goal is the rest position: 0.3 away is the run's
    // second mistake, after the wrong click.
    part(2).pos = glm::vec3(0.3f, 0, 0);
    update_model_nodes(scene_models[0]);
    check_part_placement(*current_step());
    part(2).pos = glm::vec3(0.0f);
    update_model_nodes(scene_models[0]);
    check_part_placement(*current_step());
    // An answered step may be left at once, without waiting for the automatic move. From step 1
    // the calls go to 2, 3, back to 2, to 3 again and then to the summary page.
    procedure_next_step();
    procedure_next_step();
    procedure_prev_step();  // back and on again: the same entry
    procedure_next_step();
    procedure_next_step();
    ASSERT_TRUE(procedure_on_summary_page());
    EXPECT_EQ(current_step(), nullptr);
    stop_procedure(true);  // Close on the summary page

    ASSERT_EQ(training_results.size(), 4u);
    const TrainingResult& r = training_results.back();
    EXPECT_TRUE(r.completed);
    // Steps 2 and 3 were each shown twice but count once, so the total stays at four.
    EXPECT_EQ(r.stepsDone, 4);
    EXPECT_EQ(r.stepsTotal, 4);
    EXPECT_EQ(r.mistakes, 2);
    EXPECT_EQ(r.trainee, "Ana");
    EXPECT_EQ(r.procedure, "Pump swap");
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_EQ(r.steps[0].title, "Find the impeller");
    EXPECT_EQ(r.steps[1].title, "Step 2");
    // 0.6 s for the moves plus 1.3 s until the step changed: the time runs from the step's start
    // and includes the delay after the answer.
    EXPECT_NEAR(r.steps[0].seconds, 1.9f + 0.0f, 1e-3f);
    // Read back from disk, since a result kept only in memory would satisfy the checks above. The
    // three older entries must stay in front of the new one.
    std::ifstream in(dir / "KORVAN" / "training_results.json");
    std::stringstream text;
    text << in.rdbuf();
    const json stored = json::parse(text.str());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0]["trainee"], "a");
    EXPECT_EQ(stored[3]["completed"], true);
    EXPECT_EQ(stored[3]["stepsDone"], 4);
    EXPECT_EQ(stored[3]["mistakes"], 2);
}

TEST_F(Player, OneUndoPutsEveryPartBackAfterAPreview) {
    // The scene starts out different from the step in every respect the preview touches, so each
    // value restored below proves something.
    part(1).pos = glm::vec3(0, 0, 4);
    scene_models[0].nodeHidden[2] = 1;
    scene_models[0].trsPos = glm::vec3(1, 2, 3);
    update_model_nodes(scene_models[0]);
    Callout c;
    c.uid = 9;
    c.visible = true;
    callouts = {c};
    ProcedureStep s = step_of(kAdvanceNext);
    s.poses.push_back(StepPose{"pump", 2, NodeEdit{{5, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, false});
    // A pose for node -1 acts on the whole model: its user transform goes to identity and the
    // model is hidden.
    s.poses.push_back(StepPose{"pump", -1, NodeEdit{}, true});
    procedures = {Procedure{1, "P", {s}}};
    start_procedure(0, 0, false);  // a preview from the first step jumps
    // Part 1 has no pose in the step, so it returns to rest instead of keeping its 4 in z.
    EXPECT_EQ(part(1).pos, glm::vec3(0));
    EXPECT_EQ(part(2).pos, glm::vec3(5, 0, 0));
    EXPECT_EQ(scene_models[0].nodeHidden[2], 0);
    EXPECT_FALSE(scene_models[0].visible);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0));
    // The step lists no callouts, so callout 9 is turned off.
    EXPECT_FALSE(callouts[0].visible);
    stop_procedure();
    // Start and stop together leave a single entry, however many parts, models and callouts
    // changed.
    ASSERT_EQ(undo_stack.size(), 1u);

    undo();
    EXPECT_EQ(part(1).pos, glm::vec3(0, 0, 4));
    EXPECT_EQ(part(2).pos, glm::vec3(0));
    EXPECT_EQ(scene_models[0].nodeHidden[2], 1);
    EXPECT_TRUE(scene_models[0].visible);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(1, 2, 3));
    EXPECT_TRUE(callouts[0].visible);
}

TEST_F(Player, StartNeedsAStepAndStopRecordsAnUnfinishedRun) {
    procedures = {Procedure{1, "Empty", {}}, Procedure{2, "One", {step_of(kAdvanceNext)}}};
    // A procedure without steps and an index past the list are both refused before anything
    // changes, so no undo entry appears either.
    start_procedure(0, 0, false);
    EXPECT_FALSE(procedure_player.playing);
    start_procedure(5, 0, false);
    EXPECT_FALSE(procedure_player.playing);
    EXPECT_TRUE(undo_stack.empty());
    start_procedure(1, 0, true);
    stop_procedure(false);
    // A training run stopped early is still recorded, with its only step not counted as done.
    ASSERT_EQ(training_results.size(), 1u);
    EXPECT_FALSE(training_results[0].completed);
    EXPECT_EQ(training_results[0].stepsDone, 0);
}

TEST_F(Player, PoseBlendTurnsAlongTheShorterArc) {
    // From 170 to -170 degrees is 20 degrees through 180, while averaging the numbers would turn
    // the part 340 degrees the other way.
    const NodeEdit a{{0, 0, 0}, {0, 170, 0}, {1, 1, 1}, {0, 0, 0}};
    const NodeEdit b{{2, 0, 0}, {0, -170, 0}, {3, 3, 3}, {0, 0, 2}};
    const NodeEdit half = blend_node_edits(a, b, 0.5f);
    EXPECT_EQ(half.pos, glm::vec3(1, 0, 0));
    EXPECT_EQ(half.scale, glm::vec3(2));
    EXPECT_EQ(half.pivotOffset, glm::vec3(0, 0, 1));
    // Half way between 170 and -170 degrees about y is 180, not 0.
    const glm::mat3 r = euler_degrees_to_matrix(half.euler);
    // The cosine of the turn about y: -1 at 180 degrees, +1 at 0. The matrix is compared because
    // several Euler triples describe the same half turn.
    EXPECT_NEAR(r[0][0], -1.0f, 1e-4f);
    // The ends must return the given angles exactly, not an equal rotation written with other
    // numbers.
    EXPECT_EQ(blend_node_edits(a, b, 0.0f).euler, a.euler);
    EXPECT_EQ(blend_node_edits(a, b, 1.0f).euler, b.euler);
}

}  // namespace
