// The Edit tool's three per-frame counts (crop box outside, crop plane
// removed side, crop cylinder outside) over 10 million splats, each against
// the plainest loop that only reads every position and mask bit of the same
// store (its sum is printed so the loop is not optimised away). Every 97th
// point is removed already, as after earlier edits. The goal: each count at
// most 2x the reference.
//
//   build/bench/crop_count_bench [splat count]

#include <cstdio>
#include <cstdlib>
#include <random>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "bench/best_of.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "bench/machine_load.h"

namespace {

// Reads every position and mask bit, one at a time, as a count must at least.
double read_everything() {
    const std::vector<SplatRecord>& s = scene_splats.splats;
    const PointMask& mask = active_point_mask();
    double sum = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!mask.test(i)) sum += double(s[i].position.x + s[i].position.y + s[i].position.z);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("crop counts");
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    SplatSet set;
    set.splats.resize(n);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-20.0f, 20.0f);
    for (SplatRecord& r : set.splats) r.position = glm::vec3(across(random), across(random), across(random));
    replace_scene_splats(std::move(set));
    SceneCloud cloud;
    cloud.splatCount = uint32_t(n);
    scene_clouds.push_back(cloud);
    deleted_point_mask.resize(n);
    for (size_t i = 0; i < n; i += 97) deleted_point_mask.set(i);
    ++edit_generation;

    crop_box_on = crop_plane_on = crop_cyl_on = true;
    crop_box_size = glm::vec3(20.0f, 14.0f, 9.0f);
    crop_box_euler = glm::vec3(10.0f, 20.0f, 30.0f);
    crop_plane_normal = glm::vec3(0.3f, 1.0f, 0.2f);
    crop_plane_offset = 1.5f;
    crop_cyl_axis = glm::vec3(0.1f, 0.2f, 1.0f);
    crop_cyl_radius = 9.0f;
    crop_cyl_height = 24.0f;

    double sum = 0.0;
    const double reference = best_of(5, [&] { sum += read_everything(); });
    std::printf("[crop counts] %zu splats; reading every position and mask bit: %.2f ms (sum %.0f)\n", n,
                reference * 1e3, sum);
    const struct {
        const char* name;
        int32_t (*count)();
    } counts[] = {{"crop box outside", crop_box_outside_count},
                  {"crop plane removed side", crop_plane_removed_count},
                  {"crop cylinder outside", crop_cyl_outside_count}};
    int failed = 0;
    for (const auto& c : counts) {
        int32_t found = 0;
        const double t = best_of(5, [&] { found = c.count(); });
        const double ratio = t / reference;
        std::printf("[crop counts] %-24s %.2f ms, %d points, %.2fx the reference%s\n", c.name, t * 1e3, found, ratio,
                    ratio <= 2.0 ? "" : "  (over 2x)");
        if (ratio > 2.0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
