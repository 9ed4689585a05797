#pragma once
// What the headset reads from hands and asks of the CAD scene: the gestures
// of a tracked hand (a pointing hand, a finger gun, an L of thumb and index),
// the hand points the interaction uses, which CAD part a hand touches (the
// touch tree), which part box holds a point and which parts a two-hand frame
// encloses. Main thread only.
//
//   per VR frame: update_vr_touch_tree -> touch_part_at per touch sphere
//   gestures:     vr_hand_pose (joints) -> gun / l_shape -> parts_in_hand_frame

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/part_distance.h"
#include "vr/vr_math.h"

// The gesture reading of one tracked hand (tracking space).
struct HandPose {
    bool gun = false;          // index extended, ring and little curled, no system gesture
    bool finger_gun = false;   // gun with the middle finger curled too
    bool l_shape = false;      // gun with the thumb spread away from the index base
    float thumb_spread = 0.0f; // thumb tip to index proximal joint, in hand sizes
    glm::vec3 tip{0.0f};       // index fingertip
    glm::vec3 direction{0.0f, 0.0f, -1.0f};  // unit pointing direction of the index
    glm::vec3 l_corner{0.0f};  // midpoint of the thumb and index proximal joints
};

// |tip - wrist| / |base - wrist|: large for a straight finger, small for a
// curled one; 0 when the base lies within 0.1 mm of the wrist.
float finger_extension_ratio(const VrHandJoints& joints, int base, int tip);
// Reads the gestures of one hand; an invalid hand reads as the joints give it.
HandPose vr_hand_pose(const VrHandJoints& joints);

// Hand points (tracking space).
glm::vec3 vr_grip_point(const VrHandInput& input);   // translation of the grip pose
glm::vec3 vr_pinch_point(const VrHandJoints& joints);  // midpoint of thumb tip and index tip
glm::vec3 vr_palm_point(const VrHandJoints& joints);   // translation of the palm pose

// ---- The touch tree ----
// One triangle tree over the visible, unlocked CAD models with geometry;
// entry sources index vr_touch_models, which names each source's model.
extern PartDistanceTree vr_touch_tree;
extern std::vector<int32_t> vr_touch_models;
extern double vr_touch_built_time;     // program clock of the last build; set it below 0 to force one
extern uint32_t vr_touch_built_stamp;  // item_stamp of the last build

// Rebuilds the touch tree every frame while a grab runs, otherwise when the
// item stamp moved or 0.25 s passed since the last build. The first form
// reads the program clock.
void update_vr_touch_tree();
void update_vr_touch_tree_at(double now);

// The nearest CAD surface to a world point within radius (scene units);
// true, with the part's model, mesh node and distance, when that surface is
// at most max_distance away.
bool touch_part_at(const glm::vec3& point, float max_distance, float radius, int32_t& model, int32_t& node,
                   float& distance);

// The smallest shown mesh node of a visible, unlocked, loaded model whose
// box (grown by margin, scene units) holds the world point; (-1, -1) when none.
std::pair<int32_t, int32_t> find_part_at_point(const glm::vec3& point, float margin);

// The two-hand frame: corners a and b (tracking space) seen from the head
// span a rectangle in the view; false when a corner lies nearer than 5 cm or
// the rectangle is narrower or lower than 0.03 (in depth units). On true,
// corners holds the rectangle at the corners' mean depth (tracking space) and
// parts the (model, mesh node) pairs whose box centres it encloses.
bool parts_in_hand_frame(const glm::mat4& head, const glm::vec3& a, const glm::vec3& b, glm::vec3 corners[4],
                         std::vector<std::pair<int32_t, int32_t>>& parts);
