#pragma once
// Procedures: named lists of training steps on the scene's CAD models, and
// their JSON form (the scene document's "procedures" array, which the
// collaboration state sends too).
//
// A step refers to models by name and to explodes and callouts by uid, never
// by index, so it survives reordering of the scene's lists; entries that no
// longer resolve are skipped when the step plays.
//
// Writing gives every key of every step, in byte order. Reading takes a
// default for each missing key, clamps "advance" to 0..4, takes a camera
// vector only from exactly three numbers, a node edit from at least twelve,
// an explode or highlight entry only from a two-element list, and gives a
// uid of 0 (or none) a fresh one. A "thumb" is base64 of a PNG; one that does
// not decode, or whose header says it is larger than 1024 x 1024, is dropped.
// A value of the wrong JSON type fails the whole read and leaves
// `procedures` as it was. Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "render/thumbnail_block.h"
#include "scene/scene.h"  // NodeEdit

// How a step moves on.
enum StepAdvance : int32_t {
    kAdvanceNext = 0,      // the user presses Next
    kAdvanceAuto = 1,      // `wait` seconds after the step's moves finished
    kAdvanceClick = 2,     // the trainee clicked the target part
    kAdvancePlace = 3,     // the trainee dragged the target part into place
    kAdvanceQuestion = 4,  // the trainee chose the right answer
};
// "next", "auto", "click", "place", "question"; "next" for a value outside.
const char* step_advance_label(int32_t advance);

// The pose of a model (node -1: position 0-2, Euler degrees 3-5, scale 6-8
// of its user transform) or of one part (its node edit) in a step.
struct StepPose {
    std::string model;
    int32_t node = -1;
    NodeEdit edit;
    bool hidden = false;
};

struct ProcedureStep {
    uint32_t uid = 0;
    std::string title;  // "Step " + number where empty
    std::string text;
    bool cam = false;
    glm::vec3 camTarget{0.0f};
    glm::vec3 camDir{0.0f, 0.0f, -1.0f};
    glm::vec3 camUp{0.0f, 1.0f, 0.0f};
    float camDist = 5.0f;
    bool state = false;  // poses, explodes and callouts were captured
    std::vector<StepPose> poses;
    std::vector<std::pair<uint32_t, float>> explodes;  // explode uid, applied amount
    std::vector<uint32_t> callouts;                     // uids of the callouts shown
    std::vector<std::pair<std::string, int32_t>> highlight;  // model name, node (-1 whole model)
    float duration = 1.5f;  // seconds of the moves into the step
    int32_t advance = kAdvanceNext;
    float wait = 1.0f;
    std::string targetModel;
    int32_t targetNode = -1;
    float tolerance = 0.05f;  // metres
    std::string question;
    std::vector<std::string> options;
    int32_t correct = 0;
    ThumbnailBlock thumbnail;  // its texture is never stored
};

struct Procedure {
    uint32_t uid = 0;
    std::string name;
    std::vector<ProcedureStep> steps;
};

extern std::vector<Procedure> procedures;

// GL names of step thumbnails whose steps are gone: dropped by a read that
// replaced the list, or deleted in the editor. The view thumbnails free them
// on the main thread with the GL context current, so the code that drops a
// step needs no GL of its own.
extern std::vector<uint32_t> retired_step_textures;
// Queues the thumbnail textures of these steps on retired_step_textures and
// sets them to 0.
void retire_step_textures(std::vector<ProcedureStep>& steps);

// Twelve numbers in field order: position, Euler degrees, scale, pivot offset.
nlohmann::json node_edit_to_json(const NodeEdit& edit);
// Elements 0-11 of a list of at least twelve numbers; identity otherwise.
NodeEdit node_edit_from_json(const nlohmann::json& value);

nlohmann::json procedure_step_to_json(const ProcedureStep& step);
// Every procedure, in list order; [] for none.
nlohmann::json procedure_to_json();

// What a read came to: ok, or where it failed and why
// ("[0].steps[1].title: expected text, found a number").
struct ProceduresRead {
    bool ok = true;
    std::string error;
};
// Replaces `procedures` with the list read (null or [] empties it); on
// failure the list is left as it was.
ProceduresRead procedure_from_json(const nlohmann::json& value);

// The largest thumbnail side a step keeps from a document or a peer.
inline constexpr uint32_t kMaxStepThumbnailSide = 1024;
// The RGBA pixels of base64 PNG text; false (image untouched) when it does
// not decode or its header gives a side of 0 or over kMaxStepThumbnailSide.
bool decode_step_thumbnail(const std::string& base64_png, ThumbnailBlock& image);
