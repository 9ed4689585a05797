/*
 * Creates uses with their kind's defaults and looks a use's object up by name on every call, so no
 * model index is kept that could go stale.
 */
#include "edit/spline_use.h"

#include <algorithm>

#include "platform/uid.h"
#include "scene/layers.h"
#include "scene/scene.h"

SplineUse new_spline_use(int32_t kind) {
    SplineUse use;
    // Clearing the top bit keeps the id from turning negative as an int32_t.
    use.id = int32_t(new_uid() & 0x7fffffffu);
    if (use.id == 0) use.id = 1;  // 0 marks a model no use generated
    use.kind = kind;
    if (kind == 0 || kind == 1) use.sit = true;
    // The radius is in scene units: with 0.001 metres per unit, 0.05 m becomes 50.
    if (kind == 2) use.radius = 0.05f / std::max(1e-6f, metres_per_unit);
    return use;
}

bool spline_attached_selection(const SplineUse& use, ItemRef& out) {
    const int32_t m = find_model_by_name(use.object);
    if (m < 0) return false;
    const SceneMesh& model = scene_models[size_t(m)];
    if (use.node >= int32_t(model.hierarchy.size())) return false;
    out.kind = use.node < 0 ? ItemKind::model : ItemKind::part;
    out.object = m;
    out.node = use.node < 0 ? -1 : use.node;
    out.stamp = item_stamp;
    return true;
}
