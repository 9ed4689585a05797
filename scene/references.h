#pragma once
// References from measurements, review issues and sounds to scene items
// that can move, be renamed, reloaded or disappear: a geometry fingerprint
// (does the target still look the same?), a display name, the binding of
// measured points to the items under them in item-local coordinates, and
// sounds attached to parts.
// Main thread only.
//
// A reference here is (kind, object, instance): kind 1 a layer (object =
// cloud index), kind 2 a CAD model (object = model index) with instance = a
// mesh-node index of that model as picking returns it (-1 the whole model).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "scene/items.h"

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The standard 64-bit FNV-1a hash; an empty text gives the offset basis.
uint64_t fnv1a_64(std::string_view text);
uint64_t fnv1a_64_bytes(const void* data, size_t size);

// 16 lowercase hex digits identifying the geometry the reference points at
// (bounds, counts and name); empty for an invalid reference or a zero hash.
// Review issues store it with their pin and compare it later.
std::string geometry_hash_of_ref(uint32_t kind, int32_t object, int32_t instance);

// The cloud's name, or the part's name (falling back to the model's); empty
// for anything invalid.
std::string ref_display_name(uint32_t kind, int32_t object, int32_t instance);

// The measurement with anchors built from pick_anchor_log: each point takes
// the anchor of the newest log record at exactly its position; points with
// none borrow the nearest anchored point's item (one before, one after, two
// before, ...) with their own local point. When no point is anchored the
// measurement keeps its anchors and recompute mode. The log is emptied.
MeasResult anchor_measurement_points(const MeasResult& measurement, int32_t recompute_mode);

// Attaches the sound to a part at a world position, which it then follows.
void attach_sound_to_node(SceneSound& sound, int32_t model, int32_t node, const glm::vec3& world_position);
// The attached part's placement of localPos, or pos when the part is gone.
glm::vec3 sound_world_position(const SceneSound& sound);

