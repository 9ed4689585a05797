#pragma once
// Edited-cloud sidecars: a cloud whose splats changed in memory is written
// beside its document as a splat PLY in "<stem>_data".

#include <cstdint>
#include <string>

#include "scene/point_masks.h"
#include "scene/splat.h"

// The cloud name with the characters Windows forbids in file names (and NUL)
// as '_'; "cloud" for an empty name.
std::string sanitize_file_name(const std::string& name);

// The splats of store with first <= i < end whose deleted bit is clear (bits
// past the mask count as clear), with their SH blocks when the store has them.
SplatSet copy_splats_in_range(const SplatSet& store, const PointMask& deleted, uint32_t first, uint32_t end);

// Whether any splat of [first, end) is deleted; stops at the first one.
bool any_deleted_in_range(const PointMask& deleted, uint32_t first, uint32_t end);
