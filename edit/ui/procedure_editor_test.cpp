// The procedure editor: what capturing a step records, the step list's
// operations, the answer list, and the tab itself in a headless UI context,
// clicked with the mouse (its preview buttons leave one undo entry).

#include "edit/ui/procedure_editor.h"

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "edit/explode_test_scene.h"
#include "edit/ui/explode_panel.h"
#include "media/procedure_player.h"
#include "tests/support/headless_ui.h"

namespace {

// The clock the player reads through procedure_hooks.now. It stands at 100 for a whole test; time
// passes only through the seconds given to update_procedure_player, so results don't depend on how
// fast the test runs.
double fake_now = 100.0;
double fake_clock() { return fake_now; }

struct ProcedureEditorTest : ExplodeTest {
    void SetUp() override {
        ExplodeTest::SetUp();
        // The lists, the player and the selection are globals that outlive a test, so they are
        // cleared both before and after each one.
        reset_training();
        // "pump": group 0 with parts 1 and 2.
        scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
        scene_models[0].name = "pump";
        update_model_nodes(scene_models[0]);
    }
    void TearDown() override {
        reset_training();
        ExplodeTest::TearDown();
    }
    // Replacing procedure_hooks wholesale also drops its clock, so fake_clock has to be set after
    // that. The selection goes back to -1 because the procedures its indices referred to are gone.
    static void reset_training() {
        procedures.clear();
        retired_step_textures.clear();
        procedure_player = ProcedurePlayer{};
        procedure_hooks = ProcedureHooks{};
        procedure_hooks.now = fake_clock;
        fake_now = 100.0;
        editor_procedure = -1;
        editor_step = -1;
        pending_step_thumbnail = 0;
    }
    // Gives direct access to a part's edit. Writing through it pushes no undo entry, so the tests
    // can count the entries the buttons make.
    static NodeEdit& part(int32_t node) { return scene_models[0].nodeEdits[size_t(node)]; }
    // A procedure of steps titled A, B, C ..., shown in the editor.
    static Procedure& procedure_of(const std::vector<std::string>& titles) {
        // Built with the editor's own functions, so each step gets a uid and captures the scene as
        // it stands at this call. A test that wants an untouched scene recorded must call this
        // before moving parts. The reference returned holds only until procedures grows.
        add_editor_procedure();
        for (const std::string& t : titles) {
            editor_step = -1;  // appended at the end
            add_editor_step();
            procedures.back().steps.back().title = t;
        }
        return procedures.back();
    }
    // Joins the one-letter titles so that an order of steps can be checked as one string, such as
    // "ANBC". With no procedure shown, the index -1 becomes a huge size_t and at() throws.
    static std::string titles() {
        std::string out;
        for (const ProcedureStep& s : procedures.at(size_t(editor_procedure)).steps) out += s.title;
        return out;
    }
};

// ---- Capture ----------------------------------------------------------------------

struct CaptureCase {
    // Also used as the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::function<void(SceneMesh&)> arrange;
    // In the order capture writes them: the model's own pose (node -1) comes before those of its
    // parts.
    std::vector<StepPose> expected;
};

// The defaults are the identity edit, so a case spells out only what differs. The braces fill
// NodeEdit by position and rely on its field order: position, rotation, scale, pivot offset.
NodeEdit edit_of(glm::vec3 pos, glm::vec3 euler = glm::vec3(0.0f), glm::vec3 scale = glm::vec3(1.0f),
                 glm::vec3 pivot = glm::vec3(0.0f)) {
    return NodeEdit{pos, euler, scale, pivot};
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CaptureCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureRules : public ProcedureEditorTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureRules, RecordsOnlyWhatDiffersFromTheImportedScene) {
    const CaptureCase& c = GetParam();
    // The cases write the model's fields directly, so the nodes are updated before the capture
    // looks at them.
    c.arrange(scene_models[0]);
    update_model_nodes(scene_models[0]);
    ProcedureStep s;
    s.poses.push_back(StepPose{"old", 0, NodeEdit{}, true});  // replaced, not added to
    capture_step_state(s);
    // Stops the test on a wrong count, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(s.poses.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const StepPose& got = s.poses[i];
        const StepPose& want = c.expected[i];
        EXPECT_EQ(got.model, want.model) << i;
        EXPECT_EQ(got.node, want.node) << i;
        EXPECT_EQ(got.edit.pos, want.edit.pos) << i;
        EXPECT_EQ(got.edit.euler, want.edit.euler) << i;
        EXPECT_EQ(got.edit.scale, want.edit.scale) << i;
        EXPECT_EQ(got.edit.pivotOffset, want.edit.pivotOffset) << i;
        EXPECT_EQ(got.hidden, want.hidden) << i;
    }
}

// Each case starts from a fresh "pump" made by SetUp. A pose needs either a changed edit or the
// hidden flag: hidden_only_part has an identity edit and is still recorded.
INSTANTIATE_TEST_SUITE_P(
    ProcedureEditor, CaptureRules,
    ::testing::Values(
        CaptureCase{"untouched", [](SceneMesh&) {}, {}},
        CaptureCase{"hidden_only_part", [](SceneMesh& m) { m.nodeHidden[2] = 1; }, {StepPose{"pump", 2, NodeEdit{}, true}}},
        CaptureCase{"part_back_at_identity_and_shown",
                    [](SceneMesh& m) {
                        // Changed and then put back: capture must judge the values as they are
                        // now, not whether the part was ever touched.
                        m.nodeEdits[1].pos = glm::vec3(1, 0, 0);
                        m.nodeHidden[1] = 1;
                        m.nodeEdits[1] = NodeEdit{};
                        m.nodeHidden[1] = 0;
                    },
                    {}},
        CaptureCase{"moved_and_turned_part",
                    [](SceneMesh& m) { m.nodeEdits[1] = edit_of({0, 0, 2}, {0, 90, 0}); },
                    {StepPose{"pump", 1, edit_of({0, 0, 2}, {0, 90, 0}), false}}},
        CaptureCase{"pivot_offset_only",
                    [](SceneMesh& m) { m.nodeEdits[2].pivotOffset = glm::vec3(0, 1, 0); },
                    {StepPose{"pump", 2, edit_of({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0}), false}}},
        CaptureCase{"placed_model",
                    [](SceneMesh& m) {
                        // The model has a single scale factor while a pose has one per axis, so 2
                        // is expected as {2, 2, 2}.
                        m.trsPos = glm::vec3(1, 2, 3);
                        m.trsScale = 2.0f;
                    },
                    {StepPose{"pump", -1, edit_of({1, 2, 3}, {0, 0, 0}, {2, 2, 2}), false}}},
        CaptureCase{"hidden_model_and_moved_part",
                    [](SceneMesh& m) {
                        // Two poses from one model: hiding the model gives node -1 an identity
                        // edit with hidden set, and the scaled part gets its own pose, which is
                        // not marked hidden.
                        m.visible = false;
                        m.nodeEdits[2].scale = glm::vec3(1, 3, 1);
                    },
                    {StepPose{"pump", -1, NodeEdit{}, true},
                     StepPose{"pump", 2, edit_of({0, 0, 0}, {0, 0, 0}, {1, 3, 1}), false}}},
        CaptureCase{"model_made_by_a_spline_use",
                    [](SceneMesh& m) {
                        // A nonzero splineUseId leaves out the whole model: neither its move nor
                        // its hidden part is recorded.
                        m.splineUseId = 5;
                        m.trsPos = glm::vec3(4, 0, 0);
                        m.nodeHidden[1] = 1;
                    },
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcedureEditorTest, CaptureTakesExplodesShownCalloutsAndTheCamera) {
    explodes = {explode_of("pump", -1), explode_of("pump", 1)};
    explodes[0].applied = 0.4f;
    // The first explode keeps uid 7 from explode_of; the second needs a different one so the two
    // entries can be told apart.
    explodes[1].uid = 8;
    Callout shown, hidden;
    shown.uid = 3;
    hidden.uid = 4;
    hidden.visible = false;
    callouts = {shown, hidden};
    edit_look_from(glm::vec3(0, 4, 0), glm::vec3(1, 0, 0));
    ProcedureStep s;
    // A uid above the signed 32-bit range, which must arrive in pending_step_thumbnail unchanged.
    s.uid = 0xFFFFFFF0u;
    // A leftover entry that must be replaced. Explodes at 0 are recorded too, unlike identity
    // poses, so two entries are expected.
    s.explodes = {{99, 1.0f}};
    capture_step_state(s);
    ASSERT_EQ(s.explodes.size(), 2u);
    EXPECT_EQ(s.explodes[0], (std::pair<uint32_t, float>{7, 0.4f}));
    EXPECT_EQ(s.explodes[1], (std::pair<uint32_t, float>{8, 0.0f}));
    EXPECT_EQ(s.callouts, std::vector<uint32_t>{3});
    EXPECT_TRUE(s.state);
    EXPECT_TRUE(s.cam);
    EXPECT_EQ(s.camTarget, main_camera.target);
    EXPECT_EQ(s.camDir, main_camera.direction);
    EXPECT_EQ(s.camUp, main_camera.up);
    EXPECT_EQ(s.camDist, main_camera.distance);
    EXPECT_EQ(pending_step_thumbnail, 0xFFFFFFF0u);
    EXPECT_TRUE(scene_modified);
}

// ---- Procedures and steps -----------------------------------------------------------

TEST_F(ProcedureEditorTest, StepsAreInsertedMovedCopiedAndDeleted) {
    add_editor_step();  // no procedure shown
    EXPECT_TRUE(procedures.empty());
    add_editor_procedure();
    add_editor_procedure();
    ASSERT_EQ(procedures.size(), 2u);
    EXPECT_EQ(procedures[1].name, "Procedure 2");
    EXPECT_NE(procedures[1].uid, 0u);
    EXPECT_EQ(editor_procedure, 1);

    procedure_of({"A", "B", "C"});
    EXPECT_EQ(editor_procedure, 2);
    // Inserting after index 0 puts the new step at index 1, between A and B. It is then titled N,
    // giving "ANBC".
    editor_step = 0;
    add_editor_step();  // after the selected one
    EXPECT_EQ(editor_step, 1);
    procedures[2].steps[1].title = "N";
    EXPECT_EQ(titles(), "ANBC");
    EXPECT_EQ(pending_step_thumbnail, procedures[2].steps[1].uid);

    editor_step = 0;
    move_editor_step(-1);  // the first step up: nothing
    EXPECT_EQ(titles(), "ANBC");
    editor_step = 3;
    move_editor_step(1);  // the last step down: nothing
    EXPECT_EQ(titles(), "ANBC");
    // Moves B from index 3 to 2, past C. The selection follows the step rather than staying at its
    // index.
    move_editor_step(-1);
    EXPECT_EQ(titles(), "ANCB");
    EXPECT_EQ(editor_step, 2);

    // This reference ends with the copy below: inserting into the vector can move its elements.
    // The uid is therefore saved first, and the source is reached by index afterwards.
    ProcedureStep& source = procedures[2].steps[2];
    // Two by two pixels of four bytes each, 16 bytes in all.
    source.thumbnail.pixels = std::vector<uint8_t>(4 * 4, 200);
    source.thumbnail.width = source.thumbnail.height = 2;
    source.thumbnail.texture = 42;
    const uint32_t source_uid = source.uid;
    copy_editor_step();
    EXPECT_EQ(editor_step, 3);
    const ProcedureStep& copy = procedures[2].steps[3];
    EXPECT_EQ(copy.title, "C");
    EXPECT_NE(copy.uid, source_uid);
    EXPECT_NE(copy.uid, 0u);
    EXPECT_EQ(copy.thumbnail.pixels, procedures[2].steps[2].thumbnail.pixels);
    // If both steps held texture 42, deleting one would retire a texture the other still shows.
    EXPECT_EQ(copy.thumbnail.texture, 0u);

    // The list is A, N, C, C, B with the source at 2. Once it is deleted, index 2 holds the copy.
    // Only the source's texture is retired, as the copy has none.
    editor_step = 2;  // the source with its texture
    delete_editor_step();
    EXPECT_EQ(retired_step_textures, std::vector<uint32_t>{42});
    EXPECT_EQ(titles(), "ANCB");
    EXPECT_EQ(editor_step, 2);
    editor_step = 3;
    delete_editor_step();  // the last: the selection moves to the new last
    EXPECT_EQ(editor_step, 2);
    EXPECT_EQ(titles(), "ANC");
    // Each deletion removes the last step, so the selection goes 2, 1, 0 and ends at -1.
    for (int i = 0; i < 3; ++i) delete_editor_step();
    EXPECT_TRUE(procedures[2].steps.empty());
    EXPECT_EQ(editor_step, -1);

    delete_editor_procedure();
    EXPECT_EQ(procedures.size(), 2u);
    EXPECT_EQ(editor_procedure, -1);
}

struct OptionCase {
    int32_t options;
    int32_t correct;
    size_t removed;
    int32_t correct_after;
};

TEST_F(ProcedureEditorTest, RemovingAnAnswerKeepsCorrectInsideTheRest) {
    // In {3, 2, 0, 1} the right answer is the last of three; removing the first shifts it from
    // index 2 to 1. In {3, 0, 1, 0} the removed option lies behind it, so its index stays.
    const OptionCase cases[] = {
        {3, 2, 2, 1},  // the right answer itself, at the end
        {3, 2, 0, 1},
        {3, 0, 1, 0},
        {1, 0, 0, 0},  // none left
        {2, 1, 5, 1},  // no such option: nothing changes
    };
    for (const OptionCase& c : cases) {
        ProcedureStep s;
        for (int32_t i = 0; i < c.options; ++i) s.options.push_back("Answer " + std::to_string(i + 1));
        s.correct = c.correct;
        remove_step_option(s, c.removed);
        EXPECT_EQ(s.correct, c.correct_after) << c.options << " " << c.correct << " " << c.removed;
        EXPECT_EQ(s.options.size(), size_t(c.removed < size_t(c.options) ? c.options - 1 : c.options));
    }
}

TEST_F(ProcedureEditorTest, HighlightTakesOnlyAModelOrPart) {
    make_layers({2});
    ProcedureStep s;
    select_only(ItemKind::cloud, 0, -1);
    EXPECT_FALSE(highlight_selection_in_step(s));
    select_only(ItemKind::part, 0, 2);
    EXPECT_TRUE(highlight_selection_in_step(s));
    select_only(ItemKind::model, 0, -1);
    EXPECT_TRUE(highlight_selection_in_step(s));
    // All three selections went to the same step, so this also shows that the refused cloud added
    // nothing and that entries are appended in the order they were chosen.
    const std::vector<std::pair<std::string, int32_t>> expected = {{"pump", 2}, {"pump", -1}};
    EXPECT_EQ(s.highlight, expected);
}

// A read that replaces the list hands the old steps' textures on.
TEST_F(ProcedureEditorTest, ReplacingTheListRetiresItsTextures) {
    procedure_of({"A"});
    procedures[0].steps[0].thumbnail.texture = 17;
    // An empty array is a valid read that leaves no procedures. The old step is dropped without
    // delete_editor_step, yet its texture must still reach the retired list.
    ASSERT_TRUE(procedure_from_json(nlohmann::json::array()).ok);
    EXPECT_EQ(retired_step_textures, std::vector<uint32_t>{17});
}

// ---- The tab ----------------------------------------------------------------------

struct ProcedureTab : ProcedureEditorTest {
    void SetUp() override {
        ProcedureEditorTest::SetUp();
        create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // One test opens the real window; closing it here keeps that from carrying over into later
        // tests.
        explode_window_open = false;
        ProcedureEditorTest::TearDown();
    }
    // One frame of the editor in a window of its own.
    static void frame(ImVec2 mouse, bool down) {
        // The mouse state must be set before NewFrame, which turns it into hovers and clicks. The
        // fixed position and size, with no saved settings, keep the items in the same place on
        // every run.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(380, 580));
        ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        draw_procedure_editor(kEditViewWidth, kEditViewHeight);
        ImGui::End();
        ImGui::Render();
    }
    static ImGuiWindow* editor() { return ImGui::FindWindowByName("editor"); }
    // ImGui names a child window after its parent and its own label, then adds a hash, so only the
    // beginning can be matched. rfind with position 0 tests just that.
    static ImGuiWindow* child_named(const std::string& prefix) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).rfind(prefix, 0) == 0) return w;
        return nullptr;
    }
    // True means that the item was found and clicked, not that it did anything: a disabled button
    // gives true as well. The mouse is kept far outside in the first frame so that nothing is
    // hovered.
    static bool press(const char* label) {
        frame(ImVec2(-1000, -1000), false);  // the window exists from its first frame on
        ImGuiWindow* w = editor();
        return w && press_headless_item(w, w->GetID(label), frame);
    }
    // The selectable of step row i in the list.
    static bool press_row(size_t i, int clicks) {
        frame(ImVec2(-1000, -1000), false);
        ImGuiWindow* list = child_named("editor/##steps");
        if (!list) return false;
        // Rows are identified by the step's uid, not by their position. The hash below repeats
        // ImGui's ID chain: the list window, then the uid as an int, then "##st".
        const int uid = int(procedures.at(size_t(editor_procedure)).steps.at(i).uid);
        return press_headless_item(list, ImHashStr("##st", 0, ImHashData(&uid, sizeof uid, list->ID)), frame, clicks);
    }
};

TEST_F(ProcedureTab, TheButtonsMakeAProcedureAndItsSteps) {
    frame(ImVec2(0, 0), false);
    ASSERT_TRUE(press("+ New"));
    ASSERT_EQ(procedures.size(), 1u);
    EXPECT_EQ(procedures[0].name, "Procedure 1");
    EXPECT_EQ(editor_procedure, 0);

    ASSERT_TRUE(press("Preview"));  // no steps yet: disabled
    EXPECT_FALSE(procedure_player.playing);
    // Moved before "+ Step" is pressed, so the capture has exactly one pose to record.
    part(1).pos = glm::vec3(0, 0, 2);
    ASSERT_TRUE(press("+ Step"));
    ASSERT_EQ(procedures[0].steps.size(), 1u);
    EXPECT_EQ(editor_step, 0);
    const ProcedureStep& s = procedures[0].steps[0];
    ASSERT_EQ(s.poses.size(), 1u);
    EXPECT_EQ(s.poses[0].node, 1);
    EXPECT_EQ(pending_step_thumbnail, s.uid);
    ASSERT_TRUE(press("Copy"));
    // Copy left two steps with the copy selected. The first press deletes the copy and selects the
    // remaining step, and the second empties the list.
    ASSERT_TRUE(press("Delete##st"));
    ASSERT_TRUE(press("Delete##st"));
    EXPECT_TRUE(procedures[0].steps.empty());
    EXPECT_EQ(editor_step, -1);
    ASSERT_TRUE(press("Preview"));  // the only step deleted: disabled again
    EXPECT_FALSE(procedure_player.playing);
    // Neither making, copying and deleting steps nor pressing the disabled Preview pushes an undo
    // entry.
    EXPECT_TRUE(undo_stack.empty());
}

// "Go to" and a double click in the list show a step without playing it,
// and one Undo gives back the arrangement they replaced.
TEST_F(ProcedureTab, GoToAndADoubleClickTakeOneUndoEntry) {
    // Captured with nothing moved, so the step holds no poses. Showing it must still bring part 1
    // back to the origin and show part 2 again: a part without a pose returns to its imported
    // state.
    procedure_of({"A"});  // every part at identity
    editor_step = 0;
    for (int way = 0; way < 2; ++way) {
        part(1).pos = glm::vec3(0, 0, 2);
        scene_models[0].nodeHidden[2] = 1;
        update_model_nodes(scene_models[0]);
        if (way == 0) ASSERT_TRUE(press("Go to"));
        else ASSERT_TRUE(press_row(0, 2));
        EXPECT_FALSE(procedure_player.playing) << way;
        EXPECT_EQ(procedure_player.procedure, 0);
        ASSERT_EQ(undo_stack.size(), 1u) << way;
        update_procedure_player(2.0f);  // the moves of the step's 1.5 s finish
        EXPECT_EQ(part(1).pos, glm::vec3(0)) << way;
        EXPECT_EQ(scene_models[0].nodeHidden[2], 0) << way;
        undo();
        EXPECT_EQ(part(1).pos, glm::vec3(0, 0, 2)) << way;
        EXPECT_EQ(scene_models[0].nodeHidden[2], 1) << way;
        // Emptied so that the second way can expect exactly one entry again.
        undo_stack.clear();
        redo_stack.clear();
    }
}

TEST_F(ProcedureTab, PreviewAndTrainingStartFromTheTab) {
    procedure_of({"A", "B"});
    // Step 1 is selected to tell the two starts apart: Preview begins there, while training begins
    // at step 0.
    editor_step = 1;
    ASSERT_TRUE(press("Preview"));
    EXPECT_TRUE(procedure_player.playing);
    EXPECT_FALSE(procedure_player.training);
    EXPECT_EQ(procedure_player.step, 1);
    EXPECT_EQ(undo_stack.size(), 1u);
    // Stopped by hand so that the check after typing the name proves that text alone starts
    // nothing.
    procedure_player.playing = false;

    ASSERT_TRUE(press("Start training..."));
    ImGuiWindow* popup = GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    // The name field has the keyboard as the popup opens: type, then Enter.
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8("Ana");
    frame(ImVec2(-1000, -1000), false);
    EXPECT_FALSE(procedure_player.playing);
    // ImGui looks up Enter through KeyMap, here as index 13 of KeysDown. A press counts when the
    // key goes from up to down, so it is held for one frame and released before the next.
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeysDown[13] = true;
    frame(ImVec2(-1000, -1000), false);
    io.KeysDown[13] = false;
    frame(ImVec2(-1000, -1000), false);
    EXPECT_TRUE(procedure_player.playing);
    EXPECT_TRUE(procedure_player.training);
    EXPECT_EQ(procedure_player.step, 0);
    EXPECT_EQ(procedure_player.run.trainee, "Ana");
    EXPECT_EQ(procedure_player.run.stepsTotal, 2);
    // One entry from the preview and one from the training start.
    EXPECT_EQ(undo_stack.size(), 2u);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
}

TEST_F(ProcedureTab, AQuestionStepsAnswersAreEditedInTheTab) {
    procedure_of({"Q"});
    editor_step = 0;
    // Set directly so that the tab draws the answer controls, which belong to question steps.
    procedures[0].steps[0].advance = kAdvanceQuestion;
    frame(ImVec2(0, 0), false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(press("+ Answer"));
    ProcedureStep& s = procedures[0].steps[0];
    ASSERT_EQ(s.options, (std::vector<std::string>{"Answer 1", "Answer 2", "Answer 3"}));
    ImGuiWindow* w = editor();
    // Each answer's controls have the answer's index as an int in their ID, so index 2 names the
    // third row.
    const int last = 2;
    ASSERT_TRUE(press_headless_item(w, ImHashStr("##c", 0, ImHashData(&last, sizeof last, w->ID)), frame));
    EXPECT_EQ(s.correct, 2);
    // Adding answers and picking the right one may have set the flag already; clearing it ties the
    // last check to the removal alone.
    scene_modified = false;
    // Removes the answer marked as right, the last of three, so correct falls from 2 to 1 to stay
    // inside the two that remain.
    ASSERT_TRUE(press_headless_item(w, ImHashStr("x", 0, ImHashData(&last, sizeof last, w->ID)), frame));
    EXPECT_EQ(s.options.size(), 2u);
    EXPECT_EQ(s.correct, 1);
    EXPECT_TRUE(scene_modified);
}

// The window's Procedure tab is the editor: its step list is drawn there.
TEST_F(ProcedureTab, TheProcedureTabDrawsTheEditor) {
    procedure_of({"A"});
    explode_window_open = true;
    // Unlike frame, this opens no window around the call, as the panel brings its own. The mouse
    // arguments are ignored.
    auto panel = [](ImVec2, bool) {
        ImGui::NewFrame();
        explode_training_panel(kEditViewWidth, kEditViewHeight);
        ImGui::Render();
    };
    explode_window_tab = 2;
    panel(ImVec2(0, 0), false);
    panel(ImVec2(0, 0), false);
    // The same list as in press_row, but under the panel's window, hence the different prefix.
    ImGuiWindow* list = child_named("##trainingPanel/##steps");
    ASSERT_NE(list, nullptr);
    // ImGui keeps a window object after it is no longer drawn, so finding it isn't enough; Active
    // shows that it was drawn in the latest frame.
    EXPECT_TRUE(list->Active);
}

}  // namespace
