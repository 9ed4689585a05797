/*
 * Waits until a live collaboration session is ready, makes one scripted batch of scene edits and
 * reports when the process may finish. step_session_test_edits is built to be called over and
 * over: the first ready call starts a clock, the edits are made after 3 seconds, and past 4
 * seconds a guest gets true while a host keeps getting false. The caller's pending flag and
 * edits_start hold the progress between calls.
 */
#include <glm/glm.hpp>

#include "analysis/measurement.h"
#include "analysis/section.h"
#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "platform/log.h"
#include "present/saved_views.h"
#include "review/issues.h"
#include "review/records.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/transforms.h"

namespace {

double edits_start = -1.0;  // T: when the edits' clock started, -1 not yet

void make_test_edits() {
    for (SceneMesh& m : scene_models) {
        for (size_t n = 0; n < m.hierarchy.size() && n < m.nodeEdits.size(); ++n) {
            const std::string& name = m.hierarchy[n].name;
            if (name == "SHAFT") {
                m.nodeEdits[n].pos = glm::vec3(0.0f, 0.0f, 2.5f);
                m.nodeEdits[n].euler = glm::vec3(0.0f, 0.0f, 30.0f);
            } else if (name == "PUMP BASE" && n < m.nodeHidden.size()) {
                m.nodeHidden[n] = 1;
            } else if (name == "HOUSE BEARING") {
                m.nodeEdits[n] = NodeEdit{};
            }
        }
        update_model_nodes(m);
    }
    // The points differ by (3, 4, 0), so they lie exactly 5 units apart before any scaling by
    // metres_per_unit.
    add_measurement(compute_measurement(uint32_t(MeasurementMode::distance), {{1, 2, 3}, {4, 6, 3}}, metres_per_unit));
    add_saved_view();
    if (!saved_views.empty()) saved_views.back().name = "From the host";
    section_state.on = true;
    section_state.mode = 0;
    section_state.normal = glm::vec3(1.0f, 0.0f, 0.0f);
    section_state.offset = 13.7f;
    const int32_t issue = create_issue(glm::vec3(0.0f), MeasAnchor{});
    if (issue >= 0 && issue < int32_t(review_issues.size())) review_issues[size_t(issue)].title = "Host issue";
    if (!scene_clouds.empty()) scene_clouds[0].editPos += glm::vec3(0.0f, 0.0f, 1.0f);
    scene_modified = true;
    log_line("[collab] test edits made");
}

}  // namespace

bool step_session_test_edits(bool& pending) {
    const CollabSession& s = collab_session;
    if (!session_live()) return false;
    const bool host = session_role.role == role_host;
    if (edits_start < 0.0) {
        if (!pending) return false;
        // A host is ready once a second participant is listed, a guest once ops_in_sync is set.
        // Until then edits_start stays at -1, so waiting for the other side uses up none of the 3
        // seconds.
        const bool ready = host ? s.participants.size() > 1 : s.ops_in_sync != 0;
        if (!ready) return false;
        edits_start = steady_seconds();
    }
    const double since = steady_seconds() - edits_start;
    if (pending && since > 3.0) {
        // Cleared before the edits are made, so later calls skip this block and the batch runs
        // once.
        pending = false;
        make_test_edits();
    }
    if (pending || since <= 4.0) return false;
    // The moved layer's splats follow once the move has gone out.
    if (!scene_clouds.empty() && cloud_transform_changed(scene_clouds[0])) {
        bake_cloud_transform(0);
        return false;
    }
    // A guest's part is done once its edits are out; a host stays to serve.
    return !host;
}
