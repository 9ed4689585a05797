#include "app/sample_maker.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <GLFW/glfw3.h>

#include "analysis/measurement.h"
#include "app/batch_exports.h"
#include "app/command_line.h"
#include "app/self_test.h"
#include "document/document.h"
#include "media/sky.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/splat_store.h"

namespace {

// The value at index min((count - 1) x p, count - 1) of the values, by
// partial sorting; values must not be empty.
float percentile(std::vector<float>& values, double p) {
    const size_t last = values.size() - 1;
    const size_t at = std::min(size_t(double(last) * p), last);
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return values[at];
}

// Where the maker stands: the frame it is at, and the box of the scan taken
// on its first frame.
struct SampleMaker {
    int32_t step = 0;
    SampleBox box;
};
SampleMaker maker;

// The camera on the box's centre from direction, the box filling factor of
// the view's height.
void aim_at_box(const SampleBox& box, const glm::vec3& direction, float factor) {
    const glm::vec3 centre = 0.5f * (box.lo + box.hi);
    const float radius = 0.62f * glm::length(box.hi - box.lo);
    const glm::vec3 d = glm::normalize(direction);
    const float aspect = main_camera.viewport_width / std::max(1.0f, main_camera.viewport_height);
    const float distance = factor * radius / std::tan(0.5f * camera_fov_y(main_camera, aspect));
    set_camera_pose(centre, look_rotation(d, glm::vec3(0.0f, 0.0f, 1.0f)), distance);
}

void name_new_view(const char* name) {
    add_saved_view();
    if (!saved_views.empty()) saved_views.back().name = name;
}

}  // namespace

SampleBox robust_sample_box(const std::vector<SplatRecord>& splats) {
    SampleBox box;
    std::vector<float> x, y, z;
    auto take = [&](bool opaque_only) {
        for (const SplatRecord& s : splats) {
            if (opaque_only && !(s.opacity > 0.5f)) continue;
            x.push_back(s.position.x);
            y.push_back(s.position.y);
            z.push_back(s.position.z);
        }
    };
    take(true);
    // A scan with no splat above half opacity still has a box: all its splats.
    if (x.empty()) take(false);
    if (x.empty()) return box;
    box.lo = glm::vec3(percentile(x, 0.01), percentile(y, 0.01), percentile(z, 0.01));
    box.hi = glm::vec3(percentile(x, 0.99), percentile(y, 0.99), percentile(z, 0.995));
    return box;
}

void sample_maker_step() {
    if (main_splat_renderer.splat_count <= 0 || scene_splats.splats.empty()) return;  // waits for splats
    const int32_t step = maker.step++;
    switch (step) {
    case 0:
        set_sky_name("proc:grey");
        maker.box = robust_sample_box(scene_splats.splats);
        aim_at_box(maker.box, glm::vec3(0.75f, 1.0f, -0.75f), 1.0f);
        break;
    case 1: name_new_view("Three-quarter"); break;
    case 2: aim_at_box(maker.box, glm::vec3(0.02f, 0.05f, -1.0f), 0.95f); break;
    case 3: name_new_view("Top"); break;
    case 4: aim_at_box(maker.box, glm::vec3(1.0f, 0.25f, -0.35f), 0.8f); break;
    case 5: name_new_view("Ports"); break;
    case 8: {
        const SampleBox& b = maker.box;
        add_measurement(compute_measurement(
            0, {glm::vec3(b.lo.x, b.lo.y, b.hi.z), glm::vec3(b.hi.x, b.lo.y, b.hi.z)}, metres_per_unit));
        aim_at_box(b, glm::vec3(0.75f, 1.0f, -0.75f), 1.0f);
        current_view_index = saved_views.empty() ? -1 : 0;
        break;
    }
    case 10: {
        const std::string path = launch.make_sample;
        disarm_self_test("--make-sample");
        maker = SampleMaker{};
        const bool ok = save_scene_file(path, false);
        log_line(std::string("[sample] ") + (ok ? "wrote " : "FAILED ") + path + " (" +
                 std::to_string(saved_views.size()) + " views)");
        if (!ok) note_batch_failure();
        glfwSetWindowShouldClose(main_window, GLFW_TRUE);
        break;
    }
    default: break;  // steps 6, 7 and 9 let the frames settle
    }
}
