/*
 * Fills mapped splat storage from the import's converting threads and keeps track of which parts
 * still have to be written. Each told range adds its size to per-block counters and lowers a
 * shared index of the first removed record. A block counts as finished only when its counter is
 * full and it ends before that index. Whatever fails this is written again, either when the reader
 * settles the final list or at the hand-over. Positions are gathered beside the texels and settled
 * by the same index.
 */
#include "import/upload_ahead.h"

#include <algorithm>
#include <cmath>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "import/import_jobs.h"

// Only the first mapping is taken; null or a second one is ignored. The counters are sized and
// zeroed before the release store, so a writer that loads a non-null pointer with acquire also
// sees them. Blocks round up: 9692 splats need 3.
void publish_upload_mapping(SplatUploadAhead& ahead, std::shared_ptr<SplatUploadMapping> mapping) {
    if (!mapping || ahead.mapping) return;
    ahead.blocks = (mapping->count + SplatUploadAhead::kBlock - 1) / SplatUploadAhead::kBlock;
    ahead.written = std::make_unique<std::atomic<uint32_t>[]>(ahead.blocks);
    for (size_t b = 0; b < ahead.blocks; ++b) ahead.written[b].store(0, std::memory_order_relaxed);
    ahead.mapping = std::move(mapping);
    ahead.published.store(ahead.mapping.get(), std::memory_order_release);
}

namespace {

bool block_done(const SplatUploadAhead& ahead, size_t b, size_t n, size_t valid) {
    const size_t begin = b * SplatUploadAhead::kBlock;
    const size_t end = std::min(n, begin + SplatUploadAhead::kBlock);
    const size_t room = ahead.mapping ? ahead.mapping->count : 0;
    // A full counter is measured against the mapping's size, not the list's: with room for 9692,
    // block 2 starts at 8192 and needs 1500. A range converted before publishing was never
    // counted, so its block stays short.
    return end <= valid && b < ahead.blocks &&
           ahead.written[b].load() == std::min(room, begin + SplatUploadAhead::kBlock) - begin;
}

// Writes the texels of every block of list that is not done (see above) into
// m; all of them are done afterwards.
void write_missing_texels(SplatUploadAhead& ahead, const SplatSet& list, const SplatUploadMapping& m) {
    // Callers must keep the mapping usable meanwhile: settling calls this between enter and leave,
    // the hand-over after closing. The counters are not raised here; texels_final is what records
    // the result.
    const size_t n = list.splats.size();
    const size_t valid = std::min(n, ahead.first_removed.load());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (n + SplatUploadAhead::kBlock - 1) / SplatUploadAhead::kBlock),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t b = r.begin(); b != r.end(); ++b) {
                              if (block_done(ahead, b, n, valid)) continue;
                              const size_t begin = b * SplatUploadAhead::kBlock;
                              write_splat_texels(list, begin, std::min(n, begin + SplatUploadAhead::kBlock) - begin, m);
                          }
                      });
}

}  // namespace

// Must run before the converting threads start, since they test positions without any lock.
void prepare_records_ahead(SplatUploadAhead& ahead, uint64_t count) {
    // Left uninitialised: every entry is written as its record is converted,
    // first touching fresh memory, on huge pages where the kernel gives them.
    ahead.positions.reset(new glm::vec3[size_t(count)]);
    ahead.position_room = size_t(count);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t at = reinterpret_cast<uintptr_t>(ahead.positions.get());
    // Rounded inwards, so the advice covers only whole 2 MiB pages inside the array. An array of
    // 100000 positions (1.2 MB) holds none, and the test below skips it.
    const uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1), end = (at + count * sizeof(glm::vec3)) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void settle_records_ahead(SplatUploadAhead& ahead, const SplatSet& list) {
    const size_t n = list.splats.size();
    if (ahead.positions && n <= ahead.position_room) {
        // Before the first removed record nothing moved, when the reader
        // told every record.
        const size_t from = ahead.seen.load() == ahead.position_room ? std::min(n, ahead.first_removed.load()) : 0;
        tbb::parallel_for(tbb::blocked_range<size_t>(from, n, size_t(1) << 15), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) ahead.positions[i] = list.splats[i].position;
        });
        ahead.positions_final = n;
    }
    // Without a mapping yet, or with one already closed, texels_final stays false and the
    // hand-over writes the texels.
    SplatUploadMapping* m = ahead.published.load(std::memory_order_acquire);
    if (m == nullptr || n > m->count || !m->enter()) return;
    write_missing_texels(ahead, list, *m);
    m->leave();
    ahead.texels_final = true;
}

// The size is all that is compared, so pass the same list that was settled.
const glm::vec3* positions_ahead(const SplatUploadAhead* ahead, const SplatSet& list) {
    if (!ahead || !ahead->positions || ahead->positions_final != list.splats.size()) return nullptr;
    return ahead->positions.get();
}

void write_records_ahead(SplatUploadAhead& ahead, const SplatSet& set, size_t first, size_t count) {
    if (count == 0) {
        // The records told so far do not become the list: none counts.
        if (set.splats.empty()) ahead.first_removed.store(0), ahead.seen.store(0);
        return;
    }
    ahead.seen.fetch_add(count, std::memory_order_relaxed);
    const SplatRecord* records = set.splats.data() + first;
    // Threads need no lock here as long as their ranges do not overlap.
    if (ahead.positions && first + count <= ahead.position_room)
        for (size_t k = 0; k < count; ++k) ahead.positions[first + k] = records[k].position;
    for (size_t k = 0; k < count; ++k)
        if (std::isnan(records[k].position.x) || splat_is_invisible(records[k])) {
            size_t seen = ahead.first_removed.load(std::memory_order_relaxed);
            // Keeps the minimum over all threads: a failed exchange reloads seen, and the loop
            // ends once another thread has stored a lower index. The first hit in a range is its
            // lowest, hence the break.
            while (first + k < seen && !ahead.first_removed.compare_exchange_weak(seen, first + k)) {
            }
            break;
        }
    SplatUploadMapping* m = ahead.published.load(std::memory_order_acquire);
    if (m == nullptr || first + count > m->count || !m->enter()) return;
    write_splat_texels(set, first, count, *m);
    m->leave();
    // Splits the range at block borders: 200 records from 4000 add 96 to block 0 and 104 to block
    // 1. Counted only after the texels are written, and each range must be told once, or a full
    // counter would prove nothing.
    for (size_t at = first; at < first + count;) {
        const size_t block = at / SplatUploadAhead::kBlock;
        const size_t end = std::min(first + count, (block + 1) * SplatUploadAhead::kBlock);
        ahead.written[block].fetch_add(uint32_t(end - at), std::memory_order_relaxed);
        at = end;
    }
}

void close_upload_writers(SplatUploadAhead& ahead) {
    if (ahead.mapping) ahead.mapping->close();
}

bool complete_upload_ahead(SplatUploadAhead& ahead, SplatRenderer& renderer, const SplatSet& list) {
    const size_t n = list.splats.size();
    // The renderer may hold another reserve by now; texels in a mapping that is not its current
    // one are of no use to it.
    if (!ahead.mapping || ahead.mapping.get() != renderer.reserve.mapping.get() ||
        !splat_upload_reserve_takes(renderer, n))
        return false;
    close_upload_writers(ahead);
    // Blocks wholly before the first removed record that every writer has
    // finished hold the right texels; the others are written now.
    if (!ahead.texels_final) write_missing_texels(ahead, list, *ahead.mapping);
    mark_splat_upload_filled(renderer, list);
    return true;
}
