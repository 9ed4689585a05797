#pragma once
// The clash check as the user runs it: the options (saved in the scene
// document under "clash"), the scope (every visible part, or the parts of the
// primary selection against everything else), the two kinds of check and the
// results the Clash tab, the view markers and the CSV report show.
//
//   CAD vs CAD:  visible parts -> check_clashes -> fastener / ignored pairs dropped -> clash_hits
//   CAD vs scan: scene points -> part distance tree -> inside / near -> colours, clash_scan_rows
//
// Main thread only; check_clashes and the per-point loop of the scan run use
// the parallel workers and are joined before any result is read. Lengths
// given by the user are metres and are divided by max(1e-6,
// metres_per_unit) before use; gaps are reported in metres, points in scene
// units.

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "analysis/analysis.h"  // ClashHit, clash_hits, run_clash_check, write_clash_report_csv
#include "analysis/part_distance.h"

// ---- Options ------------------------------------------------------------------

extern int32_t clash_mode;          // 0 CAD vs CAD, 1 CAD vs scan (not saved)
extern int32_t clash_scope;         // 0 all visible parts, 1 the selection against the rest (not saved)
extern bool clash_live_rerun;       // "Live while moving the selection" (not saved)
extern bool clash_list_touching;    // keep pairs whose gap is below the tolerance (not saved)
extern float clash_clearance_m;     // 0.01
extern float clash_tolerance_m;     // 0.001
extern bool clash_ignore_fasteners;
// Pairs marked "Ignore this pair", as (smaller, larger) display name.
extern std::set<std::pair<std::string, std::string>> clash_ignored_pairs;

// The saved options as the document's "clash" object, and back. A null value
// leaves the options as they are; missing members take their defaults; the
// ignored set is refilled from the elements that are arrays of two values,
// in document order. Throws std::runtime_error ("ignoredPairs[2]: expected
// two texts") for a pair whose values are not texts, or a member of the
// wrong type.
nlohmann::json clash_options_to_json();
void clash_options_from_json(const nlohmann::json& value);

// ---- Results ------------------------------------------------------------------

// One part's row of a CAD vs scan run.
struct ClashScanPartRow {
    int32_t model = -1;
    int32_t part = -1;       // mesh node
    int64_t inside = 0;      // points deeper inside than the tolerance
    int64_t near = 0;        // points within the clearance, not inside
    float minGap = 1e30f;    // metres, smallest signed distance of its points
};

extern int32_t clash_selected_hit;   // -1 none
extern int32_t clash_ignored_count;  // pairs dropped by the fastener rule or the ignored set
extern std::vector<std::pair<int32_t, int32_t>> clash_scope_list;  // (model, mesh node), selection scope
extern std::vector<glm::mat4> clash_scope_matrices;  // their world matrices when the last run ended
extern bool clash_has_run;           // a run completed and its results are shown
extern int32_t clash_last_mode;      // clash_mode of that run
extern double clash_last_run_time;   // clash_clock () when it ended
// The clearance and tolerance (metres) the shown results were found with;
// the report states these, whatever the options say now.
extern float clash_run_clearance_m;
extern float clash_run_tolerance_m;
extern std::vector<ClashScanPartRow> clash_scan_rows;
extern int64_t clash_scan_inside;
extern int64_t clash_scan_near;
extern float clash_scan_min_gap;     // metres; 1e30 when no point was counted
// Per scene point of the last CAD vs scan run: the signed distance (scene
// units) of the points that were counted, NaN for the others.
extern std::vector<float> clash_scan_distances;
extern bool clash_scan_colours_applied;  // the scan shows the clash colours
extern std::string clash_status;     // why the last run did not run; empty when it did
// The Clash tab is the open tool; the frame copies it in before the per-frame
// steps. The panel, the markers and the automatic re-run act only then.
extern bool clash_tool_active;

// The clock of clash_last_run_time and of the re-run rule (seconds); the
// window clock unless a test puts its own in.
extern std::function<double()> clash_clock;

// ---- Operations ---------------------------------------------------------------

// run_clash_check (analysis.h): one run. keepScope reuses clash_scope_list
// (the automatic re-run) instead of taking it from the selection again.
// False with clash_status set when it cannot run: the selection scope
// without a selected part changes nothing else; "No scan loaded" and "No
// visible CAD in scope" leave the results cleared and nothing shown
// (clash_has_run false).

// The parts of the primary selection as (model, mesh node): every node of a
// selected model, hidden or not; a part's or group's own instance, then its
// children's subtrees. Empty for anything else.
std::vector<std::pair<int32_t, int32_t>> clash_scope_from_selection();
// The current world matrices of clash_scope_list, leaving out stale entries.
std::vector<glm::mat4> clash_scope_part_matrices();
// The two display names in byte order (the shorter first on a common start).
std::pair<std::string, std::string> clash_pair_key(int32_t modelA, int32_t nodeA, int32_t modelB, int32_t nodeB);
// The name holds, in any case, one of "bolt", "screw", "nut", "washer",
// "stud", "rivet", "dowel", "circlip" or "pin" (peanut and spindle too).
bool is_fastener_name(std::string name);

// The automatic re-run, once per frame after the live clash step: with the
// tool open, "Live while moving the selection" on, shown results of the
// selection scope in the current mode and at least 0.16 s since the last run,
// re-runs with the kept scope when a scope part's matrix changed. True when
// it ran.
bool update_clash_rerun();

// Puts the clash display back to the state before any run (the "Clear"
// button): no results, no selected hit or partner, the scan's own colours.
void clear_clash_results();

// Scene models offered to a part distance tree, each with its own skip flags
// (one per mesh node, non-zero: left out). The flags live here and keep
// their place, so the sources stay usable while this lives.
struct ScenePartSources {
    std::vector<PartTreeSource> sources;
    std::vector<int32_t> models;  // the scene index of each source
    std::deque<std::vector<uint8_t>> skips;
};
// Adds scene model m (which has a MeshModel) placed as it stands now.
void add_scene_part_source(ScenePartSources& out, int32_t m, std::vector<uint8_t> skip);
