/*
 * Turns a pipe or repeat use of a spline into an uploaded model in the scene list. The mesh is
 * made first from the spline's sampled path, then uploaded into a fresh layer, and only then is
 * the scene entry changed, so a failed upload leaves the old entry whole while a failed mesh
 * removes it. The use's id ties the entry to the use from one build to the next.
 */
#include "edit/spline_models.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "edit/pipe_mesh.h"
#include "edit/repeat_path.h"
#include "edit/spline_path.h"
#include "import/import_handover.h"
#include "render/mesh_layer.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/transforms.h"

std::string spline_model_name(const SceneSpline& spline, const SplineUse& use) {
    return (use.kind == 2 ? "Pipe - " : "Repeat - ") + spline.name;
}

int32_t spline_model_index(int32_t use_id) {
    // Id 0 stands for no use; without this test the search would match entries that carry 0
    // themselves.
    if (use_id == 0) return -1;
    for (int32_t i = int32_t(scene_models.size()) - 1; i >= 0; --i)
        if (scene_models[size_t(i)].splineUseId == use_id) return i;
    return -1;
}

namespace {

std::shared_ptr<MeshModel> build_pipe(SceneSpline& spline, SplineUse& use, const std::string& name) {
    // A straight spline's corners are widened to the elbow radius, on a
    // copy, so the spline itself keeps its own corners.
    SceneSpline copy = spline;
    // Only straight splines (type 1) are sampled with their corner. With an elbow of 0.3, a corner
    // of 0.2 becomes 0.3 and one of 0.5 stays.
    if (copy.type == 1 && use.elbow > copy.corner) {
        copy.corner = use.elbow;
        // The copy brought the cached path along; a cleared hash makes spline_path sample again
        // with the wider corner.
        copy.pathHash = 0;
    }
    const SplinePath& path = spline_path(copy);
    std::shared_ptr<MeshModel> model = build_pipe_mesh(path, use.radius, use.sides, glm::vec4(use.color, 1.0f), name);
    if (model) {
        char text[96];
        std::snprintf(text, sizeof text, "%llu triangles, %.1f m", static_cast<unsigned long long>(model->triangleCount),
                      double(path.length * std::max(1e-6f, metres_per_unit)));
        use.status = text;
    } else {
        use.status = "spline too short";
    }
    return model;
}

std::shared_ptr<MeshModel> build_repeat(SceneSpline& spline, SplineUse& use, const std::string& name) {
    std::vector<RepeatItem> items;
    float length = 0.0f;
    int32_t source = -1;
    if (!gather_repeat_source(use, items, length, source)) {
        use.status = use.object.empty() ? "pick a source object" : "source '" + use.object + "' not in the scene";
        return nullptr;
    }
    RepeatParams params;
    params.length = length;
    // An object 1 long on a path of 10 gives 10 copies with spacing 0, and 5 with spacing 2.
    params.spacing = use.spacing > 0.0f ? use.spacing : length;  // end to end
    params.count = use.count;
    params.start = use.start;
    params.bend = use.bend ? 1 : 0;
    params.maxCopies = 5000;
    const SplinePath& path = spline_path(spline);
    int32_t copies = 0;
    std::string why;
    std::shared_ptr<MeshModel> model =
        build_repeat_mesh(*scene_models[size_t(source)].model, items, params, path, name, &copies, &why);
    if (model)
        use.status = std::to_string(copies) + " copies, " + std::to_string(model->triangleCount) + " triangles";
    else
        use.status = why.empty() ? "the object is longer than the spline" : why;
    return model;
}

}  // namespace

void build_spline_geometry(SceneSpline& spline, SplineUse& use) {
    const int32_t old = spline_model_index(use.id);
    const std::string name = spline_model_name(spline, use);
    std::shared_ptr<MeshModel> model = use.kind == 2 ? build_pipe(spline, use, name) : build_repeat(spline, use, name);
    if (!model) {
        // Entries after the removed one move down a place, so indices held from before this call
        // no longer fit.
        if (old >= 0) remove_model(old);
        return;
    }
    auto layer = std::make_shared<MeshLayer>();
    if (!upload_mesh_layer(*layer, *model)) {
        use.status = "GPU upload failed";
        return;
    }
    int32_t index = old;
    if (index < 0) {
        scene_models.emplace_back();
        scene_models.back().splineUseId = use.id;
        index = int32_t(scene_models.size()) - 1;
    }
    // Taken only after the append above, which can move the list's storage and leave an earlier
    // reference dangling.
    SceneMesh& entry = scene_models[size_t(index)];
    entry.name = name;
    entry.source.clear();
    entry.model = std::move(model);
    entry.layer = std::move(layer);
    entry.baseXf = glm::mat4(1.0f);
    entry.trsPos = glm::vec3(0.0f);
    entry.trsEuler = glm::vec3(0.0f);
    entry.trsScale = 1.0f;
    entry.pivot = glm::vec3(0.0f);
    entry.visible = use.visible;
    entry.opacity = use.opacity;
    // With three folders, 1 is kept, while 7 and -5 become -1, which means no folder.
    entry.folder = use.folder >= -1 && use.folder < int32_t(scene_folders.size()) ? use.folder : -1;
    init_model_node_records(entry);
    update_model_nodes(entry);
    update_scene_bounds_cache();
}
