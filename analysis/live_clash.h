#pragma once
// Live clash: while the user drags a CAD part, group or model with the gizmo
// ("Highlight collisions while moving") or drives one in possess mode ("Flash
// what it hits"), the parts it runs into and the scan points it enters are
// found again at most every 0.1 s. Only hard contact counts: no clearance,
// crossings shallower than live_clash_tolerance_m are touching, and while
// driving on the ground, contact within live_clash_ground_m above the moving
// object's lowest point is the ground it stands on.
//
//   frame: live_clash_drive filled -> update_live_clash -> live_clash_parts (pulse),
//          live_clash_scan_points (marked), live_clash_active (move hints)
//
// Main thread; the pair search and the per-point test run on the parallel
// workers and are joined before anything is written.

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "scene/item_ref.h"

extern bool live_clash_highlight;    // "Highlight collisions while moving"; false
extern float live_clash_tolerance_m; // 0.005
extern float live_clash_ground_m;    // 0.08
extern double live_clash_last_time;  // clash_clock () of the last check
// live_clash_parts (analysis/analysis.h): the parts hit, model in the low
// 32 bits, mesh node in the high ones.
extern std::vector<glm::vec3> live_clash_scan_points;  // scan points to mark
extern bool live_clash_active;       // something moves this frame

// What the frame tells live clash about possess mode before each call.
struct LiveClashDrive {
    bool active = false;      // an object is being driven
    bool flash_hits = true;   // "Flash what it hits"
    int32_t mode = 0;         // 0 ground, 1 aerial, 2 aircraft
    ItemRef item;             // the driven item
    double hit_time = -1e9;   // clash_clock () of its last collision
    int32_t hit_model = -1, hit_node = -1;
    bool hit_scan = false;    // that collision was with the scan
    glm::vec3 hit_point{0.0f};
};
extern LiveClashDrive live_clash_drive;

// The parts moving now as (model, mesh node): the driven item (possess with
// "Flash what it hits"), else the primary selection while a gizmo drag runs
// with "Highlight collisions while moving" on. Hidden nodes left out.
std::vector<std::pair<int32_t, int32_t>> live_clash_moving_parts();

// update_live_clash (analysis/analysis.h) with the clash clock.
void update_live_clash(double now);

// Which of the inside candidates are marked: every k-th inside one, counted
// from 0, with k = max(1, inside count / 3000); fewer than 6000 in all.
std::vector<uint32_t> live_clash_thinned(const std::vector<uint8_t>& inside);
