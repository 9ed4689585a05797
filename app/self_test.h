#pragma once
// Self-test mode: command-line options arm checks that the main loop runs at
// fixed places of a pass and that write their measures and verdicts to the
// log. Each pass runs, in order:
//   run_benchmark_steps (1 benchmark, 2 graphics-class check) -> step_idle_test
//   -> frame start, one-shots, presentation -> run_self_tests (walk ... possess)
//   -> batch exports
// Every check but the graphics-class one waits for a settled scene. A failed
// verdict makes the run exit with 2, and so does a check that cannot run on
// the settled scene (it says why in one line): scripts need not read the log.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/camera.h"

struct SceneMesh;

// ---- The checks of the frame -------------------------------------------------

// (1) The frame-time benchmark (--bench, --bench-inside), then (2) the
// graphics-class check (--gfx-test, first pass, no settled gate).
void run_benchmark_steps();

// (3) The idle-throttling check: frames counted between 3 s and 6 s after
// the scene settled; at most 45 pass. Closes the window after its verdict.
struct IdleTest {
    double start = -1.0;  // window clock; -1 until the first settled pass
    int frames = 0;
};
void step_idle_test(IdleTest& test);
// The same on a clock reading; the verdict line once it is due, else empty.
std::string idle_test_step(IdleTest& test, double now);

// The scene self-tests in their fixed order, on settled passes only.
void run_self_tests();

// ---- The scene self-tests' order -------------------------------------------------

// One place in the fixed order. step runs on each settled pass while the
// option is armed; it disarms the option itself when it runs (or leaves it
// armed when the scene lacks what it needs).
enum class SceneNeed { nothing, model, splats };
struct SceneCheck {
    const char* option;
    void (*step)();
    SceneNeed need = SceneNeed::nothing;  // what the settled scene must hold for the check to run
};
// "<option> cannot run: <why>", the line of a check whose need the settled scene lacks.
std::string cannot_run_line(const std::string& option, const char* why);
std::span<const SceneCheck> scene_check_order();

bool self_test_armed(const std::string& option);
void disarm_self_test(const std::string& option);

// ---- Walking, pivots, part trees and multi-selections -----------------------------
// Each returns the lines its check logs, after driving the operations on the
// open scene; the steps disarm the option, wait where the check needs a
// model, and log the lines.

// Walks 12 s straight ahead (+X) from start: 13 lines "[walk] t=<s>s feet
// <x> <y> <z> grounded|air", at t = 0 to 12.
std::vector<std::string> walk_test_lines(const glm::vec3& start);
// Moves the pivots of every model and of up to 6 parts each on transformed
// models; one "[pivot] nodes ..." line ending in "  OK" or "  FAIL".
std::vector<std::string> pivot_test_lines();
// Restructures the part tree of the model; the counts, one line per step and
// the summary ending in "  OK" or "  FAIL". Empty for a missing model.
std::vector<std::string> tree_test_lines(int32_t model);
// Moves a selection of parts (a nested group, a part inside it, two outside)
// and the first cloud as one body, undoes it and groups the parts; or the
// one line "[multi] model has no suitable group / parts". Empty for a
// missing model.
std::vector<std::string> multi_test_lines(int32_t model);
// Input devices: "[input] gamepad '...' ..." / "[input] 3D mouse '...'" per
// device after a rescan, else "[input] nothing detected"; and the eight
// response lines of a made-up pad and 3D mouse (the device lists are put
// back afterwards).
std::vector<std::string> input_list_lines();
std::vector<std::string> input_test_lines();
// "[placement] sum ..." over every visible mesh instance; from then on the
// lines carry 12 significant digits.
std::vector<std::string> placement_sum_lines();
// The --possess-mode value clamped to 0 .. 2.
int32_t possess_test_mode(int32_t given);
// Possesses the part of that name (the first match, unless a selection is
// already valid) in the mode and logs the drive, the bank turn (bank) or the
// scripted flight, then three drag steps of 0.25 m along +X.
std::vector<std::string> possess_test_lines(const std::string& name, int32_t mode, bool bank);
void walk_test_step();
void pivot_test_step();
void tree_test_step();
void multi_test_step();
void input_list_step();
void input_test_step();
void placement_sum_step();
void bank_test_step();
void possess_test_step();

// ---- Benchmark arithmetic ----------------------------------------------------------

// With n sorted frame times: the median is at n / 2, the 95th percentile at
// min(n x 95 / 100, n - 1) (integer division). n must be at least 1.
size_t median_index(size_t n);
size_t p95_index(size_t n);

struct FrameTimes {
    double average = 0.0, median = 0.0, p95 = 0.0;  // ms
};
// Sorts its copy; all zero for no times.
FrameTimes summarize_frame_times(std::vector<double> times_ms);

struct BenchReport {
    int frames = 0;
    int width = 1920, height = 1080;
    bool inside = false;
    FrameTimes times;
    size_t splats = 0;
    unsigned long long triangles = 0;
    size_t parts_drawn = 0, parts_skipped = 0;  // per frame
};
std::string bench_line(const BenchReport& report);

// The camera of benchmark frame i (from -10 for the ten warm-up frames to
// frames - 1): the base rotation turned about +Z by (i + 10) x 2 pi /
// (frames + 10), on the spot: the eye stays where the base pose has it.
CameraPose bench_camera_pose(int i, int frames, const CameraPose& base);

// ---- The graphics-class check ----------------------------------------------------

struct GfxChip {
    const char* renderer;
    int32_t memory_kb;
    int32_t wanted;  // 0 Low, 1 Medium, 2 High
};
std::span<const GfxChip> gfx_test_chips();  // the 13 chips
// The lines the check prints with the given classifier: one "[gfx] FAIL ..."
// per mismatch, then "[gfx] OK (13 chips)" or "[gfx] FAILED (13 chips)".
std::vector<std::string> gfx_check_lines(int32_t (*classify)(const std::string&, int32_t, std::string&));

// ---- Placement measures shared by the scene self-tests -------------------------

// max(length of the model's world-box diagonal, 1).
float model_scale(const SceneMesh& model);
// Per mesh node of the CAD model, in node order: model world x the node's
// world matrix kept in the entry. Empty without a model.
std::vector<glm::mat4> placement_list(const SceneMesh& model);
// Largest absolute difference of the 16 elements; the relative one divides by scale.
float absolute_matrix_difference(const glm::mat4& a, const glm::mat4& b);
float relative_matrix_difference(const glm::mat4& a, const glm::mat4& b, float scale);
// Largest relative difference over all nodes; infinity when the two lists
// differ in length (a step that adds or drops parts moved something).
float largest_placement_change(const std::vector<glm::mat4>& before, const std::vector<glm::mat4>& after,
                               float scale);
// Model world x the node's world matrix x the node's own local matrix from
// the CAD model. False for a node the entry does not have.
bool mesh_node_world_matrix(const SceneMesh& model, int32_t node, glm::mat4& out);
