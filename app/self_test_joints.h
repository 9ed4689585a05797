#pragma once
// The self-tests of joints, undo, sizes and box selection. Each drives the
// program's own editing operations on one CAD model of the open scene and
// returns the lines it logs; the steps in the fixed order (self_test.h) wait
// for a model, disarm their option and log the lines. All four leave the
// scene changed as their last steps make it and save nothing.
//
// k below is the scene units per metre, 1 / max(1e-6, metres_per_unit). A
// leaf part is a tree node with a mesh instance and no children.

#include <cstdint>
#include <string>
#include <vector>

// A hinge on the second leaf part and a slider on the first: turning,
// stopping at the limit, undo of a joint value, sliding, the second part hung
// on the first riding its slider, a reach over both joints, the sweep and the
// joint list's JSON round trip. Six lines, the last "[joint] OK" or
// "[joint] FAIL"; a model with fewer than two leaf parts gets a line saying
// so and "[joint] FAIL" and is left alone. Empty for a missing model.
std::vector<std::string> joint_test_lines(int32_t model);

// A part move, a model move and a new measurement undone and redone in
// order, a new edit clearing redo, and a spring-back move leaving no undo
// step. Four lines, the last "[undo] OK" or "[undo] FAIL"; a model without a
// leaf part gets a line saying so and "[undo] FAIL". Empty for a missing model.
std::vector<std::string> undo_test_lines(int32_t model);

// Scaling the model to a longest side of 3.7 m on its base, undo, a rotated
// part scaled along its own axes, two parts halved on their common base,
// pivots that scale with their item and a pivot that stays put when scaled
// about. The part checks need two single-instance parts; without them a
// skip line stands in their place. Ends "[size] OK" or "[size] FAIL". Empty
// for a missing model.
std::vector<std::string> size_test_lines(int32_t model);

// Frames the model in a 1280 x 720 view and counts what five rectangles
// select: the whole view, its middle, the left half, the right half added
// with Ctrl and an empty spot. Two lines, the last "[box] OK" or
// "[box] FAIL". Empty for a missing model.
std::vector<std::string> box_test_lines(int32_t model);

void joint_test_step();
void undo_test_step();
void size_test_step();
void box_test_step();
