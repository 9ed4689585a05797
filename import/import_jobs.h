#pragma once
// The import manager's jobs: queueing requests, the per-frame step that
// starts one job at a time, watches its converter and joins its reader, the
// reading itself, and what the progress panel shows.

#include <cstdint>
#include <string>

#include "import/import.h"

// "splats" for SplatPly, "points" for PointPly, PointText and
// ConvertedScan, "CAD / mesh" for Gltf and ConvertedCad, "unsupported"
// otherwise.
const char* import_kind_name(ImportKind kind);
// PointPly, PointText or ConvertedScan.
bool is_point_kind(ImportKind kind);
// Gltf or ConvertedCad.
bool is_mesh_kind(ImportKind kind);

// The full path of a narrow path; the path as given when that fails.
std::string make_absolute_path(const std::string& path);

// Empties the queue, kills a running converter and marks a running load
// cancelled (its reader stops at the next tile of a tile directory, or the
// next block of a point text file or of a binary PLY body; glTF files are
// read in one piece).
void cancel_import(ImportManager& manager);

// Moves the oldest finished result of this manager into out; false when none.
bool take_import_result(ImportManager& manager, ImportResult& out);

// What the progress panel shows: the converter's fraction or the load's
// progress, and the stage in words ("Reading source", "Loading points" ...).
float import_progress(ImportManager& manager);
std::string import_stage_text(ImportManager& manager);

// Called on the reader thread once a splat file's header has announced its
// splats (the per-frame step then makes their storage) and once the read
// has ended (the step then hands the result over), so that a main loop
// waiting for events wakes at once instead of at its next timeout. Set at
// start-up; null: nothing is called.
extern void (*import_reader_event)();

// Fills manager.result from the file (or cache entry) at path, then sets
// done. Runs on the reader thread; never throws.
void read_import_file(ImportManager& manager, const std::string& path, ImportKind kind, uint64_t budget,
                      bool reference);

// Removes every splat whose opacity is below 1/255 (with its SH block),
// keeping the order of the rest; a NaN opacity stays. The number removed.
size_t cull_invisible_splats(SplatSet& set);
// The splats that culling removes (a NaN opacity is not below the limit).
inline bool splat_is_invisible(const SplatRecord& s) { return s.opacity < 0.003921569f; }
