/*
 * Finds the pairs of parts that cross or come too close, and lists them in a fixed order. Usable
 * parts are prepared once, a sweep over their world boxes picks the candidate pairs, and
 * test_clash_pair examines these in parallel, each into its own slot. The filled slots are then
 * filtered, sorted and cut to the wanted number. A second entry point runs the same check with
 * fixed options and keeps the pairs in which exactly one part moves.
 */
#include "analysis/clash.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <tbb/parallel_for.h>

#include "analysis/clash_pair.h"
#include "platform/work_progress.h"
#include "scene/mesh_model.h"

// Sorting by the left box side lets the inner loop stop at the first part that starts beyond the
// current one's reach. With a margin of 0.5, a part ending at x = 2 is compared with parts
// starting up to 2.5; one starting at 2.6 ends its turn. The list is taken by value because it is
// reordered here.
std::vector<std::pair<int32_t, int32_t>> clash_candidate_pairs(const std::vector<PreparedPart>& prepared,
                                                               std::vector<int32_t> candidates, const ClashQuery& query) {
    // A negative clearance must not shrink the boxes, or overlapping parts could be lost.
    const float margin = std::max(query.clearance, 0.0f);
    std::sort(candidates.begin(), candidates.end(),
              [&](int32_t x, int32_t y) { return prepared[size_t(x)].worldMin.x < prepared[size_t(y)].worldMin.x; });
    auto masked_in = [&](int32_t i) {
        // An index beyond the end of the mask counts as unmarked.
        return size_t(i) < query.partMask.size() && query.partMask[size_t(i)] != 0;
    };
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t p = 0; p < candidates.size(); ++p) {
        const int32_t ia = candidates[p];
        const PreparedPart& a = prepared[size_t(ia)];
        for (size_t q = p + 1; q < candidates.size(); ++q) {
            const int32_t ib = candidates[q];
            const PreparedPart& b = prepared[size_t(ib)];
            if (b.worldMin.x > a.worldMax.x + margin) break;  // the rest start farther right still
            // One marked part is enough to keep a pair. The mask may only skip a pair, not end the
            // sweep, as a later part can still be marked.
            if (!query.partMask.empty() && !masked_in(ia) && !masked_in(ib)) continue;
            const bool near = a.worldMin.x <= b.worldMax.x + margin && b.worldMin.x <= a.worldMax.x + margin &&
                              a.worldMin.y <= b.worldMax.y + margin && b.worldMin.y <= a.worldMax.y + margin &&
                              a.worldMin.z <= b.worldMax.z + margin && b.worldMin.z <= a.worldMax.z + margin;
            // The sweep meets parts in order of x, not of index, so the smaller index is put first
            // here.
            if (near) pairs.emplace_back(std::min(ia, ib), std::max(ia, ib));
        }
    }
    return pairs;
}

std::vector<ClashPairHit> check_clashes(const std::vector<ClashPart>& parts, const ClashQuery& query) {
    // One prepared slot per entry, so that pair indices are the caller's;
    // unusable entries stay blank and are never paired.
    std::vector<PreparedPart> prepared(parts.size());
    std::vector<int32_t> candidates;
    candidates.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        if (prepare_clash_part(parts[i], prepared[i])) candidates.push_back(int32_t(i));

    const std::vector<std::pair<int32_t, int32_t>> pairs = clash_candidate_pairs(prepared, std::move(candidates), query);

    // A worker writes only the slot of its own pair, so no lock is needed. A slot whose test finds
    // nothing keeps a = -1.
    std::vector<ClashPairHit> slots(pairs.size());
    const ClashPairContext context{&pairs, &prepared, &query, &slots};
    if (query.progressTitle) {
        const auto clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        // Pairs of big parts take far longer than the rest: all run at once.
        std::atomic<uint64_t> done{0};
        run_watched("[clash]", query.progressTitle, pairs.size(), "pairs", clock, [&] {
            tbb::parallel_for(size_t(0), pairs.size(), [&](size_t i) {
                test_clash_pair(context, i);
                // Relaxed order is enough: the counter only feeds the progress display, and the
                // end of the parallel loop makes the slots visible to this thread.
                done.fetch_add(1, std::memory_order_relaxed);
            });
        }, [&] { return done.load(std::memory_order_relaxed); });
    } else {
        tbb::parallel_for(size_t(0), pairs.size(), [&](size_t i) { test_clash_pair(context, i); });
    }

    std::vector<ClashPairHit> hits;
    for (const ClashPairHit& h : slots)
        if (h.a >= 0 && (h.hard || h.gap < query.clearance)) hits.push_back(h);
    // Hard first, then nearest first; equal keys by part indices, so that a
    // run gives the same list every time.
    std::sort(hits.begin(), hits.end(), [](const ClashPairHit& x, const ClashPairHit& y) {
        if (x.hard != y.hard) return x.hard > y.hard;
        if (x.gap != y.gap) return x.gap < y.gap;
        if (x.a != y.a) return x.a < y.a;
        return x.b < y.b;
    });
    // Cutting after the sort keeps the hard and nearest hits. A negative maxHits counts as 0 and
    // gives an empty list.
    const size_t keep = size_t(std::max(query.maxHits, 0));
    if (hits.size() > keep) hits.resize(keep);
    return hits;
}

// moving needs an entry for every part, because it is indexed directly by the hits' part indices.
std::vector<StillPartHit> crossings_with_moving_parts(const std::vector<ClashPart>& parts,
                                                      const std::vector<uint8_t>& moving, float tolerance,
                                                      float min_hit_z) {
    ClashQuery q;
    q.clearance = 0.0f;
    q.tolerance = tolerance;
    q.partMask = moving;
    q.listTouching = false;
    q.maxHits = 5000;
    // Only crossing surfaces count: a still part wholly enclosed by a moving one, without touching
    // it, is not listed.
    q.checkContainment = false;
    q.minHitZ = min_hit_z;
    std::vector<StillPartHit> out;
    for (const ClashPairHit& h : check_clashes(parts, q)) {
        if (!h.hard) continue;
        const bool a_moves = moving[size_t(h.a)] != 0, b_moves = moving[size_t(h.b)] != 0;
        // The mask lets through pairs with at least one moving part, so this drops those where
        // both move.
        if (a_moves == b_moves) continue;
        out.push_back({a_moves ? h.b : h.a, h});
    }
    return out;
}
