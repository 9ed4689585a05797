#pragma once
// The self-tests of model-level editing features and of splines. Each
// *_lines function drives the program's own operations on the open scene
// and returns the lines its check logs; the *_step functions take their
// place in the fixed order (self_test.h): they disarm their option, wait
// where the check needs a model, and log the lines.
//
//   --primitive-test  five primitives built, saved as a copy, rebuilt from the file
//   --aa-test         2x supersampling leaves fewer hard colour steps along edges
//   --bbox-test       the bounding-box override widens the bounds and is saved
//   --dup-test        copies of a part, a model and a layer sit on their sources; undo
//   --detach-test     a detached part keeps its place and comes back with undo
//   --spline-list     the splines and their uses once their work has settled
//   --spline-test     pipes, repeats, animation, riding and draping on a test curve
//
// The checks that write scene files write them into the run's own folder
// (self_test_run_folder) and save them as copies, so the scene's own path,
// its modified flag and the recent list stay as they were.

#include <string>
#include <vector>

// A folder of this run's own under the system's temporary folder, made with
// mkdtemp on the first call ("korvan-selftest-XXXXXX") and the same for
// every later call; empty when it cannot be made (the reason is logged once).
std::string self_test_run_folder();

// Each writes its scene file into folder ("korvan_primitive_test.korvan",
// "korvan_bbox_test.korvan"); an empty or unwritable folder fails the save
// checks.
std::vector<std::string> primitive_test_lines(const std::string& folder);
std::vector<std::string> bbox_test_lines(const std::string& folder);
// Draws through the GL context that is current.
std::vector<std::string> aa_test_lines();
// On the first model. A model without the node the check needs gets one
// line saying so and the failure line, and is left as it was.
std::vector<std::string> dup_test_lines();
std::vector<std::string> detach_test_lines();

// Blocks for 40 updates of 70 ms.
std::vector<std::string> spline_list_lines();
std::vector<std::string> spline_test_lines();

// The hard colour steps of an RGBA8 image: on every third row from row 8,
// each pair of horizontal neighbours whose red, green and blue differ by at
// least 151 in sum. 0 for an image of fewer than 9 rows.
int hard_edge_steps(const std::vector<unsigned char>& rgba, int width, int height);

void primitive_test_step();
void aa_test_step();
void bbox_test_step();
void dup_test_step();
void detach_test_step();
void spline_list_step();
void spline_test_step();
