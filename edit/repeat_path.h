#pragma once
// Copies of a scene object laid along a spline path: fence posts, sleepers,
// cable trays. The source (a CAD model, or one part or group of it, named by
// a repeat use) is gathered into node instances in a normalized frame, the
// copy positions are laid out by spacing or by count, and one new model
// holds every copy: rigid copies share the source's geometry, bent copies
// get their own vertices moved onto the path's frame. Scene units.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "scene/items.h"
#include "scene/mesh_model.h"

// One node instance of the source, placed in the normalized object frame:
// X from 0 to the object's length (the direction along the path), Y centred
// on 0, the lowest point at Z = the use's zOffset.
struct RepeatItem {
    int32_t part = -1;        // geometry group of the source model
    glm::mat4 matrix{1.0f};
    std::string name;
};

struct RepeatParams {
    float length = 0.0f;      // the object's length along X
    float spacing = 0.0f;     // between copy starts; at least 0.001
    int32_t count = 0;        // 0 or less: lay out by spacing
    float start = 0.0f;       // arc length of the first copy's start
    uint8_t bend = 0;         // bend copies along the path
    int32_t maxCopies = 5000;
};

// At most this many triangles in one repeat: past it nothing is built.
inline constexpr uint64_t kRepeatTriangleBudget = 20000000;

// The source of a repeat use: its node instances (list cleared first), the
// object's length and the source's index in scene_models (-1 when no model
// has the use's object name; written even on failure). False when there is
// no source or it has no instance.
bool gather_repeat_source(const SplineUse& use, std::vector<RepeatItem>& items, float& length, int32_t& source);

// The copy start positions (arc lengths) along the path; empty when the path
// is not usable or nothing fits.
std::vector<float> repeat_copy_positions(const RepeatParams& params, const SplinePath& path);

// One model with every copy, each a root node named name + " " + (c + 1)
// holding a child per item. Items whose part is not in the source are
// skipped. An empty pointer when the path is not usable, no copy fits, no
// item is left, or the copies would hold more than kRepeatTriangleBudget
// triangles (then status says so). copies, when given, is 0 unless a model
// is returned, then the number of copies.
std::shared_ptr<MeshModel> build_repeat_mesh(const MeshModel& source, const std::vector<RepeatItem>& items,
                                             const RepeatParams& params, const SplinePath& path,
                                             const std::string& name, int32_t* copies = nullptr,
                                             std::string* status = nullptr);

// Copies a source part's primitives into dest on first use (memo holds one
// entry per source part, -1 until copied) and returns dest's part index.
struct RepeatCopyContext {
    std::vector<int32_t> memo;
    const MeshModel* source = nullptr;
    MeshModel* dest = nullptr;
};
int32_t copy_part_primitives(RepeatCopyContext& context, int32_t part);

// Position and frame (columns tangent, side, up) at arc length s; beyond the
// ends of an open path the position runs on in a straight line.
void path_pose_at(const SplinePath& path, float s, glm::vec3& pos, glm::mat3& frame);
