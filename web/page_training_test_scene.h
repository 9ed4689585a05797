#pragma once
// Test helpers for the page's training: a model of unit-cube parts in a row
// and the steps and callouts that pose and label them. Header-only.

#include <string>
#include <vector>

#include "media/procedures.h"
#include "platform/uid.h"
#include "scene/items.h"
#include "scene/test_support.h"

// "pump": a top group (tree node 0) over parts 1..parts (mesh nodes 0..
// parts - 1) at x = 0, spacing, 2 spacing, ...; the listed tree nodes hidden.
inline SceneMesh pump_in_a_row(int32_t parts, float spacing, const std::vector<int32_t>& hidden) {
    std::vector<int32_t> parents(size_t(parts) + 1, 0);
    parents[0] = -1;
    std::vector<bool> has(size_t(parts) + 1, true);
    has[0] = false;
    SceneMesh m = make_model(parents, has);
    m.name = "pump";
    for (int32_t i = 1; i < parts; ++i) m.model->nodes[size_t(i)].matrix[3] = glm::vec4(spacing * float(i), 0, 0, 1);
    for (int32_t n : hidden) m.nodeHidden[size_t(n)] = 1;
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

// A part of "pump" moved to pos (and hidden or shown) by a step.
inline StepPose pump_pose(int32_t node, glm::vec3 pos, bool hidden = false) {
    return StepPose{"pump", node, NodeEdit{pos, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, hidden};
}

// A step with captured poses that shows the listed callouts.
inline ProcedureStep posed_step(const std::string& title, std::vector<StepPose> poses, std::vector<uint32_t> shown = {}) {
    ProcedureStep s;
    s.uid = new_uid();
    s.title = title;
    s.state = true;
    s.poses = std::move(poses);
    s.callouts = std::move(shown);
    return s;
}

inline Callout pump_callout(int32_t uid, int32_t node, int32_t number, const std::string& text = "") {
    Callout c;
    c.uid = uid;
    c.model = "pump";
    c.node = node;
    c.number = number;
    c.text = text;
    return c;
}

// A copy of step that asks the trainee to put part node of "pump" in place.
inline ProcedureStep placing_step(const ProcedureStep& step, const std::string& title, int32_t node,
                                  std::vector<StepPose> poses) {
    ProcedureStep s = step;
    s.uid = new_uid();
    s.title = title;
    s.advance = kAdvancePlace;
    s.targetModel = "pump";
    s.targetNode = node;
    s.poses = std::move(poses);
    return s;
}
