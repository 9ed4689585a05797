#pragma once
// The texels of a splat import written into the renderer's storage while the
// file is read. The main thread makes and maps the storage once the header
// has announced the splats (reserve_import_upload) and publishes the mapping
// here; from then on the reader's converting threads write the texels of
// each range of records as soon as it is converted, while those records are
// still in the cache. At the hand-over the main thread writes what is
// missing (ranges converted before the mapping came, and everything from the
// first record that the reader or the culling removed, since the records
// after it moved), so that set_splats only unmaps the storage.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/splat_renderer.h"
#include "scene/splat.h"

struct SplatUploadAhead {
    // Splats per block of the bookkeeping below.
    static constexpr size_t kBlock = 4096;

    // Main thread: the mapping (kept alive until the hand-over) and, for the
    // writers, the same published once `written` is sized.
    std::shared_ptr<SplatUploadMapping> mapping;
    std::atomic<SplatUploadMapping*> published{nullptr};
    // Splats whose texels are written, per block.
    std::unique_ptr<std::atomic<uint32_t>[]> written;
    size_t blocks = 0;
    // The first record found dropped or invisible; the records after it
    // move when the list is compacted.
    std::atomic<size_t> first_removed{SIZE_MAX};
    // The records told so far.
    std::atomic<size_t> seen{0};

    // Reader thread until it ends: the records' positions, gathered with
    // the texels (the hand-over's framing and bounds and the renderer's own
    // list read them instead of the records, a fifth of the bytes), and how
    // many of them belong to the final list (settle_records_ahead).
    std::unique_ptr<glm::vec3[]> positions;
    size_t position_room = 0;
    size_t positions_final = 0;
    // Every texel of the final list is written (by the reader).
    bool texels_final = false;
};

// Reader thread, once the header has announced the records: room for their
// positions.
void prepare_records_ahead(SplatUploadAhead& ahead, uint64_t count);

// Main thread: sizes the bookkeeping for the mapping and publishes it.
void publish_upload_mapping(SplatUploadAhead& ahead, std::shared_ptr<SplatUploadMapping> mapping);

// Reader's converting threads: the records [first, first + count) of set are
// converted; writes their texels when the mapping is published and open,
// and notes a removed record.
void write_records_ahead(SplatUploadAhead& ahead, const SplatSet& set, size_t first, size_t count);

// Reader thread, with the final list (after the reader's own dropping and
// the culling): the positions and, when the mapping is there already, the
// texels that are missing or moved are written now, so that the hand-over
// finds them complete.
void settle_records_ahead(SplatUploadAhead& ahead, const SplatSet& list);

// The final list's positions, or null when they were not gathered.
const glm::vec3* positions_ahead(const SplatUploadAhead* ahead, const SplatSet& list);

// Main thread, after the reader has ended: closes the mapping to the
// writers (the main thread keeps it for the hand-over).
void close_upload_writers(SplatUploadAhead& ahead);

// Main thread, at the hand-over, with the list as set_splats will get it:
// writes the texels still missing and marks the renderer's reserve filled
// with this list. False (nothing marked) when the renderer will not take
// the reserve for this list or nothing was mapped.
bool complete_upload_ahead(SplatUploadAhead& ahead, SplatRenderer& renderer, const SplatSet& list);
