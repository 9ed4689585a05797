// Which models go to which mesh pass and which of their parts are drawn
// hovered, selected or pulsing.

#include "render/mesh_passes.h"

#include <gtest/gtest.h>

#include "render/mesh_layer.h"
#include "scene/items.h"
#include "scene/test_support.h"

namespace {

// Fixture with a four-node model at index 0 and a one-node model at index 1. The highlight inputs
// are globals that outlive a test, so they are reset both before and after each one. The fixed
// indices rely on scene_models being empty once the base SetUp has run.
struct MeshPassTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_highlight_inputs();
        // Tree: 0 root with children 1 and 2; 3 a second root. Every node
        // carries one mesh instance, numbered in node order.
        scene_models.push_back(make_model({-1, 0, 0, -1}, {true, true, true, true}));
        scene_models.push_back(make_model({-1}, {true}));
        // A name of its own lets a callout address the second model through find_model_by_name.
        scene_models[1].name = "other";
        // mesh_in_pass rejects a model without a layer, so each gets a default one; nothing is
        // drawn in these tests.
        for (SceneMesh& m : scene_models) m.layer = std::make_shared<MeshLayer>();
    }
    void TearDown() override {
        reset_highlight_inputs();
        SceneTest::TearDown();
    }
    static void reset_highlight_inputs() {
        hovered_model = hovered_node = -1;
        mesh_pass_inputs = MeshPassInputs{};
        callouts.clear();
    }
    static ItemRef part_ref(int32_t model, int32_t node) { return {ItemKind::part, model, node, item_stamp}; }
    // Packs a pair the way live_clash_parts expects: model 0, node 1 gives 0x100000000. The
    // uint32_t cast keeps a negative model index from spilling into the node half.
    static uint64_t clash_key(int32_t model, int32_t node) { return uint64_t(uint32_t(model)) | uint64_t(node) << 32; }
};

}  // namespace

// Each row states the expected answer for both passes. 0.999 sits exactly on the threshold and
// counts as opaque, 0.998 falls just below it, and a hidden or layerless model is refused by both
// passes at either opacity.
TEST_F(MeshPassTest, OpacityDecidesThePassAndHiddenOrLayerlessModelsTakeNone) {
    SceneMesh& m = scene_models[0];
    struct Case {
        float opacity;
        bool visible, layer;
        bool opaque_pass, translucent_pass;
    } cases[] = {
        {1.0f, true, true, true, false},    {0.999f, true, true, true, false}, {0.9995f, true, true, true, false},
        {0.998f, true, true, false, true},  {0.5f, true, true, false, true},   {1.0f, false, true, false, false},
        {0.5f, false, true, false, false},  {1.0f, true, false, false, false}, {0.5f, true, false, false, false},
    };
    for (const Case& c : cases) {
        m.opacity = c.opacity;
        m.visible = c.visible;
        // Set in each row, so a null layer from one row does not carry over to the next.
        m.layer = c.layer ? std::make_shared<MeshLayer>() : nullptr;
        EXPECT_EQ(mesh_in_pass(m, kMeshPassOpaque), c.opaque_pass) << c.opacity << " " << c.visible << c.layer;
        EXPECT_EQ(mesh_in_pass(m, kMeshPassTranslucent), c.translucent_pass)
            << c.opacity << " " << c.visible << c.layer;
    }
}

TEST_F(MeshPassTest, HoverMarksOneNodeUnlessOverlaysAreHidden) {
    // Node 2 is a leaf, but hover would mark one node in any case: unlike selection it does not
    // spread to the subtree.
    hovered_model = 0;
    hovered_node = 2;
    MeshHighlight h = mesh_highlight_flags(true, 0);
    EXPECT_EQ(h.flags, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_FALSE(h.whole);
    EXPECT_EQ(mesh_highlight_flags(true, 1).flags, (std::vector<uint8_t>{0}));  // another model
    mesh_pass_inputs.hide_overlays = 1;
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));
    // A node index outside the list is ignored.
    mesh_pass_inputs.hide_overlays = 0;
    hovered_node = 9;
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(MeshPassTest, ASelectedPartMarksItsSubtreeAndASelectedModelIsWhole) {
    // Node 0 has children 1 and 2, so three flags become 2, while node 3 hangs under the other
    // root and stays 0.
    selection = part_ref(0, 0);
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{2, 2, 2, 0}));
    // Without a live selection (a still render) nothing shows as selected.
    EXPECT_EQ(mesh_highlight_flags(false, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));

    // The selection and the multi-selection name different models, which shows that each item
    // counts only for the model it refers to.
    selection = {ItemKind::model, 1, -1, item_stamp};
    multi_selection = {part_ref(0, 2)};
    MeshHighlight other = mesh_highlight_flags(true, 1);
    EXPECT_TRUE(other.whole);
    MeshHighlight first = mesh_highlight_flags(true, 0);
    EXPECT_FALSE(first.whole);
    EXPECT_EQ(first.flags, (std::vector<uint8_t>{0, 0, 2, 0}));
}

TEST_F(MeshPassTest, SelectionOverridesHoverAndTheClashPartner) {
    hovered_model = 0;
    hovered_node = 1;
    mesh_pass_inputs.clash_partner_model = 0;
    mesh_pass_inputs.clash_partner_node = 3;
    // Node 1 is hovered and selected, and the selection is applied later, so 2 replaces 1. Node 3
    // keeps the 1 of the clash partner.
    selection = part_ref(0, 1);
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 2, 0, 1}));
    // The selection stays visible here because it depends on the selection_live argument, not on
    // hide_overlays.
    mesh_pass_inputs.hide_overlays = 1;  // the clash partner is an overlay too
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 2, 0, 0}));
}

TEST_F(MeshPassTest, ACollidingPartPulsesAndAWholeSelectionGivesWay) {
    selection = {ItemKind::model, 0, -1, item_stamp};
    multi_selection = {part_ref(0, 1)};
    // The first key turns the selected node 1 from 2 to 3 and the second raises node 3 from 0. The
    // third belongs to the other model, and node 40 is out of range and dropped.
    mesh_pass_inputs.live_clash_parts = {clash_key(0, 1), clash_key(0, 3), clash_key(1, 0), clash_key(0, 40)};
    MeshHighlight h = mesh_highlight_flags(true, 0);
    EXPECT_EQ(h.flags, (std::vector<uint8_t>{0, 3, 0, 3}));
    // While anything collides the selected model is not tinted as a whole;
    // only its individually flagged parts show.
    EXPECT_FALSE(h.whole);
    // With the list empty the same selection tints the whole model again, so the collision alone
    // held it back.
    mesh_pass_inputs.live_clash_parts.clear();
    EXPECT_TRUE(mesh_highlight_flags(true, 0).whole);
}

namespace {

// The step highlight a procedure would give: its target is node 2 of model 0.
void step_points_at_node_2(int32_t model_index, std::vector<uint8_t>& flags) {
    // The size check is needed because the hook writes directly, without the range test of
    // set_flag.
    if (model_index == 0 && flags.size() > 2) flags[2] = 3;
}

}  // namespace

TEST_F(MeshPassTest, HeadsetHoverAndTheProcedureStepComeThroughTheInputs) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> vr_hovered;
        bool procedure_playing;
        void (*step_hook)(int32_t, std::vector<uint8_t>&);
        std::vector<uint8_t> want_first, want_other;
    };
    // The hook runs only when a procedure plays and the pointer is set, so both half-configured
    // rows expect zeros. In the last row it runs after the headset hover and turns node 2 from 1
    // to 3.
    const Case cases[] = {
        {"nothing given", {}, false, nullptr, {0, 0, 0, 0}, {0}},
        {"headset pointers, one past the parts", {{0, 3}, {1, 0}, {0, 9}}, false, nullptr, {0, 0, 0, 1}, {1}},
        {"a step hook while no procedure plays", {}, false, step_points_at_node_2, {0, 0, 0, 0}, {0}},
        {"a playing procedure's step", {}, true, step_points_at_node_2, {0, 0, 3, 0}, {0}},
        {"a playing procedure without a hook", {}, true, nullptr, {0, 0, 0, 0}, {0}},
        {"the step pulses over a headset hover", {{0, 2}}, true, step_points_at_node_2, {0, 0, 3, 0}, {0}},
    };
    for (const Case& c : cases) {
        // Starts each row from default inputs, so that a hook or hover of the row before has no
        // effect.
        mesh_pass_inputs = MeshPassInputs{};
        mesh_pass_inputs.vr_hovered_parts = c.vr_hovered;
        mesh_pass_inputs.procedure_playing = c.procedure_playing;
        mesh_pass_inputs.step_highlight_nodes = c.step_hook;
        EXPECT_EQ(mesh_highlight_flags(true, 0).flags, c.want_first) << c.what;
        EXPECT_EQ(mesh_highlight_flags(true, 1).flags, c.want_other) << c.what;
    }
}

TEST_F(MeshPassTest, AFlashingCalloutWinsOverACollision) {
    mesh_pass_inputs.live_clash_parts = {clash_key(0, 1)};
    Callout part;
    part.uid = 7;
    part.model = "model";
    part.node = 0;
    Callout elsewhere;
    elsewhere.uid = 8;
    elsewhere.model = "model";
    elsewhere.node = 3;
    // Two callouts on the same model: only the one whose uid is highlighted may mark nodes, so
    // node 3 has to stay 0.
    callouts = {part, elsewhere};
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 3, 0, 0}));  // nothing flashes
    mesh_pass_inputs.highlighted_callout = 7;
    // Callout 7 covers node 0 and its children, and as the last step it lowers the colliding node
    // 1 from 3 to 2.
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{2, 2, 2, 0}));
    EXPECT_EQ(mesh_highlight_flags(true, 1).flags, (std::vector<uint8_t>{0}));  // named for model 0 only
}

TEST_F(MeshPassTest, ACalloutWithoutAValidNodeFlashesTheWholeModel) {
    // The model "other" has one node, so 0 would be the only valid index; these three values all
    // lead to the branch that walks the roots.
    for (int32_t node : {-1, 4, 100}) {
        Callout c;
        c.uid = 3;
        c.model = "other";
        c.node = node;
        callouts = {c};
        mesh_pass_inputs.highlighted_callout = 3;
        std::vector<uint8_t> flags(1, 0);
        mark_focused_item_nodes(1, flags);
        EXPECT_EQ(flags, (std::vector<uint8_t>{2})) << node;
        // The callout names the other model, so the flags of model 0 must come back untouched.
        std::vector<uint8_t> first(4, 0);
        mark_focused_item_nodes(0, first);
        EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 0})) << node;
    }
}

TEST_F(MeshPassTest, OutlineStyleHandsHoverAndSelectionToTheOutlinePass) {
    // Only pulsing and unmarked nodes: nothing is cleared, so no outline is asked for.
    MeshHighlight pulsing{{3, 0, 3}, false};
    EXPECT_FALSE(hand_highlights_to_outline(pulsing));
    EXPECT_EQ(pulsing.flags, (std::vector<uint8_t>{3, 0, 3}));

    MeshHighlight mixed{{1, 2, 3, 0}, false};
    EXPECT_TRUE(hand_highlights_to_outline(mixed));
    EXPECT_EQ(mixed.flags, (std::vector<uint8_t>{0, 0, 3, 0}));

    // The whole flag alone is enough for a true result, even with every node flag at 0.
    MeshHighlight whole{{0}, true};
    EXPECT_TRUE(hand_highlights_to_outline(whole));
    EXPECT_FALSE(whole.whole);
}

TEST_F(MeshPassTest, AnInvalidModelIndexHasNoFlags) {
    // Both indices lie outside the two models, and the function returns before it sizes the list,
    // so the flags are empty rather than zero-filled.
    EXPECT_TRUE(mesh_highlight_flags(true, -1).flags.empty());
    EXPECT_TRUE(mesh_highlight_flags(true, 5).flags.empty());
}
