#pragma once
// The procedure player: plays a procedure (media/procedures.h) in the 3D
// view. Each step flies the camera to its pose, moves, hides and shows parts
// into its captured state with an eased animation, sets explodes and
// callouts, highlights parts, and moves on by its advance mode (Next, a
// timer, a click on the right part, a part dragged into place, the right
// answer). Played as training it times each step, counts mistakes and, when
// the run ends, appends a TrainingResult to the stored results.
//
//   start_procedure -> go_to_step -> update_procedure_player (each frame)
//     -> procedure_next_step / procedure_prev_step -> stop_procedure
//
// A preview, "Go to" and a training start first push one undo entry of every
// model's poses and visibility and of the explodes and callouts, so one Undo
// gives the user's arrangement back (push_procedure_undo). Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "media/procedures.h"
#include "media/training_results.h"
#include "scene/transforms.h"  // blend_node_edits, the pose blend of the moves

struct PartMove {
    int32_t model = -1;
    int32_t node = -1;  // -1: the model's own transform
    NodeEdit from;
    NodeEdit to;
};

struct ProcedurePlayer {
    bool playing = false;
    bool training = false;
    int32_t procedure = -1;  // index into procedures
    int32_t step = -1;       // equal to the step count on a training run's summary page
    double stepStart = 0.0;
    std::vector<PartMove> moves;
    std::vector<std::pair<int32_t, int32_t>> deferredHides;  // (model, node); node -1 the whole model
    float moveClock = 0.0f;
    float moveDuration = 0.0f;
    bool animating = false;
    double settledTime = 0.0;
    bool answered = false;
    double answeredTime = 0.0;
    int32_t stepMistakes = 0;
    int32_t wrongModel = 0;
    int32_t wrongInstance = -1;
    double wrongFlashUntil = 0.0;
    std::string feedback;
    int32_t chosenOption = -1;
    bool gizmoWasInUse = false;  // the card's placement gizmo, previous frame
    TrainingResult run;
    char traineeName[64] = {};
};
extern ProcedurePlayer procedure_player;

// What the player asks of the views above it; the program fills them in at
// start-up. Unset: no camera flight, no presentation mode.
struct ProcedureHooks {
    void (*fly_camera)(const glm::vec3& target, const glm::vec3& direction, const glm::vec3& up, float distance) = nullptr;
    void (*enter_presentation)() = nullptr;
    void (*exit_presentation)() = nullptr;
    bool (*presentation_on)() = nullptr;
    // Clock seconds; unset: the steady clock. Tests inject their own.
    double (*now)() = nullptr;
};
extern ProcedureHooks procedure_hooks;
double procedure_now();

// Nothing unless the procedure exists and has a step.
void start_procedure(int32_t procedure, int32_t step, bool training);
// Shows step n of procedure_player.procedure; does not need playing.
void go_to_step(int32_t step, bool animate);
void procedure_next_step();
void procedure_prev_step();
void stop_procedure(bool completed = false);
// The step being played; null when not playing or on the summary page.
const ProcedureStep* current_step();
// The current step's advance mode; -1 without a current step.
int32_t current_step_advance();
bool can_advance_step();
// A training run past its last step, on the card's summary page.
bool procedure_on_summary_page();

// The click test of a click step, along a world ray.
void check_pick_answer(const glm::vec3& origin, const glm::vec3& direction);
// The placement test of a place step (called when a gizmo drag ends).
void check_part_placement(const ProcedureStep& step);
// The target model and goal pose of a click or place step; false when the
// model or node does not exist.
bool resolve_step_target(const ProcedureStep& step, int32_t& model, NodeEdit& goal);
// World position of the goal pose of a part.
glm::vec3 step_target_position(int32_t model, int32_t node, const NodeEdit& goal);

// Once per frame: merges posted results, runs the moves, moves an auto or
// answered step on.
void update_procedure_player(float dt);

// One undo entry of every model's poses, part visibility, model visibility,
// the explodes and the callouts, labelled "procedure step".
void push_procedure_undo();
