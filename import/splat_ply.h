#pragma once
// Gaussian-splat PLY files into SplatSets. One vertex is one splat with float
// properties x y z, f_dc_0..2, opacity (logit), scale_0..2 (natural log),
// rot_0..3 (w x y z) and optionally f_rest_0..K-1 (K = 9, 24 or 45: SH
// degree 1, 2, 3; channel-major in the file, channel-fastest in SplatSH).
// An optional header line "comment tarnwick_origin X Y Z" gives the
// georeferenced origin the positions are relative to.
//
// load_splat_ply() -> header -> fast body reader (binary little-endian, all
//   floats, vertex first) -> else the general reader of our PLY library
//
// All readers run on the caller's thread (the fast path's conversion fans out
// over the thread pool) and touch no shared state. Log lines go to standard
// output, problems to standard error, details indented by two spaces.
//
// cancel, where a reader takes one, is looked at before each block of the
// body is read (and before the conversion): once it is set the reader stops
// there and returns an empty result, so a cancelled or closing import waits
// for one block at most, never for the whole file. ASCII bodies and bodies
// with list properties go through the library in one piece and are checked
// only before and after it. A cancelled read never hands on part of the
// file. Null keeps the reader running to the end, exactly as without it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "import/ply_file.h"
#include "scene/splat.h"

// Vertex property name -> byte offset inside the vertex record, for the float
// properties only (offsets count every property before them).
using PlyOffsets = std::unordered_map<std::string, size_t>;

// Reads a splat PLY. origin, when given, is set to zero and then to the
// file's origin comment. Returns an empty set (no splats, degree 0) when
// nothing could be read through the fast path and the file cannot be opened;
// failures of the general reader (a missing or non-float property, a
// truncated or unreadable file) propagate as PlyError. Every reader here
// drops a record with a value that is not finite (NaN or infinite, among
// the properties it takes, or a scale whose exponential overflows); the
// load line counts them: "  Done loading N splats (SH degree D); dropped K
// with values that are not finite."
// on_header, when set, is told the vertex count and whether the file holds
// SH coefficients of a known layout as soon as the header is read (before
// the body), so that the caller can get ready for that many splats; only
// for a body the fast reader reads that holds that many records.
// on_records, when set, is told each range of records of the fast reader as
// soon as it is converted, on the converting thread (ranges of about a
// thousand, in no fixed order, never overlapping): the set as it is being
// filled, the first record and the count. A record dropped for a value that
// is not finite has a NaN x there; it leaves the set when the body is done.
// When the fast reader gives up and the general reader reads the file again,
// the records told so far are void: on_records is then told (an empty set,
// 0, 0).
using SplatRecordsHook = std::function<void(const SplatSet& set, size_t first, size_t count)>;
SplatSet load_splat_ply(const std::string& path, glm::dvec3* origin = nullptr,
                        const std::atomic<bool>* cancel = nullptr,
                        const std::function<void(uint64_t count, bool with_sh)>& on_header = {},
                        const SplatRecordsHook& on_records = {});

// The fast body reader: `file` stands just past "end_header"; count and
// stride describe the vertex records (the vertex element comes first in the
// body). Empty on a short body or a missing required float property.
// after_block, when set, is told the bytes of the body read so far after
// each block (on the reading thread). dropped, when given, receives the
// number of records dropped for values that are not finite (the set is
// empty but the read succeeded when that is all of them). The body is read
// block by block into two buffers in turn, each block converted on the
// other cores while the next one is read; it is never held whole.
SplatSet read_splat_ply_fast(std::FILE* file, uint64_t count, size_t stride, const PlyOffsets& offsets,
                             const std::atomic<bool>* cancel = nullptr,
                             const std::function<void(uint64_t)>& after_block = {}, uint64_t* dropped = nullptr,
                             const SplatRecordsHook& on_records = {});

// Any PLY our library reads (ASCII, either byte order); the splat properties
// must be floats. Empty when there is no vertex element; PlyError otherwise.
// dropped as for the fast reader.
SplatSet read_splat_ply_general(const std::string& path, const std::atomic<bool>* cancel = nullptr,
                                uint64_t* dropped = nullptr);

// The positions of every vertex of a PLY (for Compare references), with the
// origin comment. Empty on any failure (logged). A position with a
// coordinate that is not finite is dropped and counted in the load line.
std::vector<glm::vec3> read_ply_positions(const std::string& path, glm::dvec3* origin = nullptr,
                                          const std::atomic<bool>* cancel = nullptr);

// Size of the blocks the PLY readers take from the body at a time (the most
// read after a cancel).
inline constexpr size_t kPlyBodyBlockBytes = size_t(64) << 20;

// A binary PLY whose elements hold no list properties, read like read_ply()
// does (the same rows, byte for byte) but block by block with the cancel
// flag looked at before each block. Anything else the library reads better,
// or tells apart better when it fails (ASCII, lists, a bad or short file),
// is left to read_ply(): UseLibrary, with `out` untouched.
// `file` (the stream, at its start, of file_size bytes) is left wherever the
// read stopped.
enum class PlyBlockRead { Done, Cancelled, UseLibrary };
PlyBlockRead read_ply_in_blocks(std::FILE* file, uint64_t file_size, const std::atomic<bool>* cancel, PlyFile& out);

// read_ply() through read_ply_in_blocks() where that can take the file (the
// library alone when cancel is null); false (file untouched) when the read
// was cancelled. Throws as read_ply().
bool read_ply_cancellable(const std::string& path, const std::atomic<bool>* cancel, PlyFile& file);

// What the splat readers take from a parsed header.
struct SplatHeaderScan {
    bool fast = false;  // binary little-endian, vertex first, N > 0, stride > 0, no list property in it
    uint64_t count = 0;
    size_t stride = 0;
    PlyOffsets offsets;
    bool has_origin = false;
    glm::dvec3 origin{0.0};
};
SplatHeaderScan scan_splat_header(const PlyFile& header);

// The SH layout of K consecutive f_rest properties: 9 -> 1, 24 -> 2, 45 -> 3,
// anything else 0.
int32_t sh_degree_for_rest_count(int rest_count);
