#pragma once
// Test helpers for explodes and callouts: models whose parts are unit cubes
// at chosen places, and the explode, callout and undo globals put back
// between tests. Header-only.

#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/callouts.h"
#include "edit/edit.h"
#include "edit/edit_test_scene.h"
#include "edit/explode.h"

// A model named name whose tree is given by parents; a node with a
// position in places (non-null) carries a unit cube centred there, the
// others are groups.
inline SceneMesh placed_model(const std::string& name, const std::vector<int32_t>& parents,
                              const std::vector<const glm::vec3*>& places) {
    std::vector<bool> has(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) has[i] = places[i] != nullptr;
    SceneMesh m = make_model(parents, has);
    m.name = name;
    for (size_t i = 0; i < parents.size(); ++i)
        if (places[i])
            place_model_node(*m.model, size_t(m.hierarchy[i].instance), glm::translate(glm::mat4(1.0f), *places[i]));
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

struct ExplodeTest : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        reset_explode_state();
    }
    void TearDown() override {
        reset_explode_state();
        EditTest::TearDown();
    }
    static void reset_explode_state() {
        explodes.clear();
        callouts.clear();
        explode_animation_index = -1;
        explode_animation = ExplodeAnimation{};
        selected_explode = -1;
        recording_explode = -1;
        recording_start_positions.clear();
        highlighted_callout = 0;
        callout_scroll_pending = false;
        pressed_callout = 0;
        show_labels_and_parts_list = false;
        callout_selection_seen = CalloutSelectionSeen{};
        callout_inputs = CalloutInputs{};
        explode_dock_height = 0.0f;
    }
    // An explode of the named model's node (-1 the whole model).
    static ExplodeState explode_of(const std::string& model, int32_t node, int32_t depth = 0) {
        ExplodeState e;
        e.uid = 7;
        e.name = "Explode 1";
        e.model = model;
        e.node = node;
        e.depth = depth;
        return e;
    }
};

// A group of five parts at +-2 along X and Y and one at (0, 0, 3), under
// one top group: model "rig", nodes 0 (group) and 1..5 (parts).
inline SceneMesh five_part_group() {
    static const glm::vec3 p[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 3}};
    return placed_model("rig", {-1, 0, 0, 0, 0, 0}, {nullptr, &p[0], &p[1], &p[2], &p[3], &p[4]});
}
