#pragma once
// Splats back out as files: save_ply writes a splat PLY that load_splat_ply
// reads back (through its fast path when it holds a splat), save_ply_points
// and save_pts write positions and base colours as a coloured point PLY or a
// PTS text file in absolute (georeferenced) coordinates for other survey
// software.
//
// Every writer writes a temporary file beside the target and renames it over
// the target only when the whole file is out; a failed write leaves the old
// file as it was, says so on standard error and returns -1. On success each
// returns the number of items written and logs "Exported ...". Main thread,
// or a thread of its own while the main thread waits; the caller must not
// change the splats meanwhile.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "scene/point_masks.h"
#include "scene/splat.h"

struct ReplacingFile;

// The splat PLY: binary little-endian, "comment tarnwick_origin %.6f %.6f
// %.6f" when origin is not zero, then float properties x y z, f_dc_0..2,
// f_rest_0..K-1 (K = 3 * ((degree + 1)^2 - 1) when the set has SH blocks),
// opacity (logit), scale_0..2 (natural log), rot_0..3 (w x y z). A splat
// whose mask bit is set is left out; bits past the mask's end count as
// clear, an empty mask leaves nothing out.
int32_t save_ply(const std::string& path, const SplatSet& set, const PointMask& mask, const glm::dvec3& origin);
// The same file into `out`, opened by the caller with open_replacing_file
// and finished here but not renamed: the caller commits it together with the
// files it belongs with (a document's sidecars). The log line names
// out.target, where the file will stand.
int32_t save_ply_into(ReplacingFile& out, const SplatSet& set, const PointMask& mask, const glm::dvec3& origin);

// A point PLY: x y z (position * scale + origin, as float when origin is
// zero, else as double), red green blue as uchar from the base colour
// 0.5 + 0.2820948 * f_dc. The mask applies only when it has one bit per splat.
// With a counter, the points made so far are stored there as they are made
// (for progress read on another thread while the file is written).
int32_t save_ply_points(const std::string& path, const std::vector<SplatRecord>& splats, const PointMask& mask,
                        float scale, const glm::dvec3& origin, std::atomic<uint64_t>* made = nullptr);

// A PTS file: the count line, then "x y z intensity r g b" per point with
// four decimals, intensity = trunc(0.299 r + 0.587 g + 0.114 b). Mask and
// counter as for save_ply_points.
int32_t save_pts(const std::string& path, const std::vector<SplatRecord>& splats, const PointMask& mask, float scale,
                 const glm::dvec3& origin, std::atomic<uint64_t>* made = nullptr);

// The colour byte of a DC coefficient: trunc(clamp(0.5 + 0.2820948 f, 0, 1) * 255 + 0.5).
uint8_t dc_to_byte(float f_dc);
