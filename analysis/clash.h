#pragma once
// Clash detection between CAD parts. check_clashes takes a list of parts
// (each one mesh instance of a MeshModel with its world matrix) and the
// query's options, pairs the parts whose world boxes come within the
// clearance of each other by a sort and sweep along x, tests those pairs in
// parallel, and returns the pairs that clash hard or come closer than the
// clearance: hard ones first, then by gap, at most maxHits. It knows nothing
// of the scene: callers choose the parts and the pairs that matter (the
// mask) and map the indices back to models and nodes.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct MeshModel;

struct ClashPart {
    const MeshModel* model = nullptr;  // null: the entry is ignored
    int32_t modelIndex = -1;           // the caller's, never read here
    int32_t node = -1;                 // index into model->nodes
    glm::mat4 world{1.0f};             // part local to world, scene units
};

struct ClashQuery {
    float clearance = 0.0f;   // scene units; closer pairs are clearance results; 0 hard only
    float tolerance = 0.0f;   // crossings shallower are not hard; gaps below are touching
    std::vector<uint8_t> partMask;  // by part index; empty: every pair, else pairs with a non-zero part
    bool listTouching = false;      // keep clearance results whose gap is below the tolerance
    int32_t maxHits = 5000;
    bool checkContainment = false;  // a part inside another is hard too
    float minHitZ = -1e30f;         // crossings below this world z are not hard
    // The pair tests tell their progress (platform/work_progress.h) as
    // they go, under this title: the user's own run, not the live check.
    const char* progressTitle = nullptr;
};

struct ClashPairHit {
    int32_t a = -1;           // the pair's smaller part index; -1 in an empty slot
    int32_t b = -1;           // the larger one
    uint8_t hard = 0;         // 1 hard clash, 0 clearance result
    float gap = 0.0f;         // 0 when hard, else the gap (scene units)
    glm::vec3 point{0.0f};    // world: crossing point, contained sample or the vertex of the gap
};

// Synchronous; the pair tests run on the worker threads of the parallel
// loop. Entries whose model is null, whose node is out of range or whose
// group has no tree (or an empty one) are skipped and never paired; a and b
// always index the caller's list. Nothing here changes the models.
std::vector<ClashPairHit> check_clashes(const std::vector<ClashPart>& parts, const ClashQuery& query);

// The hard crossings between the parts marked in `moving` (by part index) and
// the others, as moving parts meet what stands still: pairs of two moving or
// two still parts are left out. Crossings shallower than `tolerance` or below
// world z `min_hit_z` are not hard. Each result names the still part's index.
struct StillPartHit {
    int32_t still = -1;
    ClashPairHit hit;
};
std::vector<StillPartHit> crossings_with_moving_parts(const std::vector<ClashPart>& parts,
                                                      const std::vector<uint8_t>& moving, float tolerance,
                                                      float min_hit_z = -1e30f);
