// Which models go to which mesh pass and which of their parts are drawn
// hovered, selected or pulsing.

#include "render/mesh_passes.h"

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "edit/edit.h"
#include "media/media.h"
#include "render/mesh_layer.h"
#include "scene/items.h"
#include "scene/test_support.h"

namespace {

struct MeshPassTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_highlight_inputs();
        // Tree: 0 root with children 1 and 2; 3 a second root. Every node
        // carries one mesh instance, numbered in node order.
        scene_models.push_back(make_model({-1, 0, 0, -1}, {true, true, true, true}));
        scene_models.push_back(make_model({-1}, {true}));
        scene_models[1].name = "other";
        for (SceneMesh& m : scene_models) m.layer = std::make_shared<MeshLayer>();
    }
    void TearDown() override {
        reset_highlight_inputs();
        SceneTest::TearDown();
    }
    static void reset_highlight_inputs() {
        hovered_model = hovered_node = -1;
        hide_overlays = 0;
        live_clash_parts.clear();
        clash_partner_model = clash_partner_node = -1;
        callouts.clear();
        highlighted_callout = 0;
    }
    static ItemRef part_ref(int32_t model, int32_t node) { return {ItemKind::part, model, node, item_stamp}; }
    static uint64_t clash_key(int32_t model, int32_t node) { return uint64_t(uint32_t(model)) | uint64_t(node) << 32; }
};

}  // namespace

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
        m.layer = c.layer ? std::make_shared<MeshLayer>() : nullptr;
        EXPECT_EQ(mesh_in_pass(m, kMeshPassOpaque), c.opaque_pass) << c.opacity << " " << c.visible << c.layer;
        EXPECT_EQ(mesh_in_pass(m, kMeshPassTranslucent), c.translucent_pass)
            << c.opacity << " " << c.visible << c.layer;
    }
}

TEST_F(MeshPassTest, HoverMarksOneNodeUnlessOverlaysAreHidden) {
    hovered_model = 0;
    hovered_node = 2;
    MeshHighlight h = mesh_highlight_flags(true, 0);
    EXPECT_EQ(h.flags, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_FALSE(h.whole);
    EXPECT_EQ(mesh_highlight_flags(true, 1).flags, (std::vector<uint8_t>{0}));  // another model
    hide_overlays = 1;
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));
    // A node index outside the list is ignored.
    hide_overlays = 0;
    hovered_node = 9;
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(MeshPassTest, ASelectedPartMarksItsSubtreeAndASelectedModelIsWhole) {
    selection = part_ref(0, 0);
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{2, 2, 2, 0}));
    // Without a live selection (a still render) nothing shows as selected.
    EXPECT_EQ(mesh_highlight_flags(false, 0).flags, (std::vector<uint8_t>{0, 0, 0, 0}));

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
    clash_partner_model = 0;
    clash_partner_node = 3;
    selection = part_ref(0, 1);
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 2, 0, 1}));
    hide_overlays = 1;  // the clash partner is an overlay too
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 2, 0, 0}));
}

TEST_F(MeshPassTest, ACollidingPartPulsesAndAWholeSelectionGivesWay) {
    selection = {ItemKind::model, 0, -1, item_stamp};
    multi_selection = {part_ref(0, 1)};
    live_clash_parts = {clash_key(0, 1), clash_key(0, 3), clash_key(1, 0), clash_key(0, 40)};
    MeshHighlight h = mesh_highlight_flags(true, 0);
    EXPECT_EQ(h.flags, (std::vector<uint8_t>{0, 3, 0, 3}));
    // While anything collides the selected model is not tinted as a whole;
    // only its individually flagged parts show.
    EXPECT_FALSE(h.whole);
    live_clash_parts.clear();
    EXPECT_TRUE(mesh_highlight_flags(true, 0).whole);
}

TEST_F(MeshPassTest, AFlashingCalloutWinsOverACollision) {
    live_clash_parts = {clash_key(0, 1)};
    Callout part;
    part.uid = 7;
    part.model = "model";
    part.node = 0;
    Callout elsewhere;
    elsewhere.uid = 8;
    elsewhere.model = "model";
    elsewhere.node = 3;
    callouts = {part, elsewhere};
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{0, 3, 0, 0}));  // nothing flashes
    highlighted_callout = 7;
    EXPECT_EQ(mesh_highlight_flags(true, 0).flags, (std::vector<uint8_t>{2, 2, 2, 0}));
    EXPECT_EQ(mesh_highlight_flags(true, 1).flags, (std::vector<uint8_t>{0}));  // named for model 0 only
}

TEST_F(MeshPassTest, ACalloutWithoutAValidNodeFlashesTheWholeModel) {
    for (int32_t node : {-1, 4, 100}) {
        Callout c;
        c.uid = 3;
        c.model = "other";
        c.node = node;
        callouts = {c};
        highlighted_callout = 3;
        std::vector<uint8_t> flags(1, 0);
        mark_focused_item_nodes(1, flags);
        EXPECT_EQ(flags, (std::vector<uint8_t>{2})) << node;
        std::vector<uint8_t> first(4, 0);
        mark_focused_item_nodes(0, first);
        EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 0})) << node;
    }
}

TEST_F(MeshPassTest, OutlineStyleHandsHoverAndSelectionToTheOutlinePass) {
    MeshHighlight pulsing{{3, 0, 3}, false};
    EXPECT_FALSE(hand_highlights_to_outline(pulsing));
    EXPECT_EQ(pulsing.flags, (std::vector<uint8_t>{3, 0, 3}));

    MeshHighlight mixed{{1, 2, 3, 0}, false};
    EXPECT_TRUE(hand_highlights_to_outline(mixed));
    EXPECT_EQ(mixed.flags, (std::vector<uint8_t>{0, 0, 3, 0}));

    MeshHighlight whole{{0}, true};
    EXPECT_TRUE(hand_highlights_to_outline(whole));
    EXPECT_FALSE(whole.whole);
}

TEST_F(MeshPassTest, AnInvalidModelIndexHasNoFlags) {
    EXPECT_TRUE(mesh_highlight_flags(true, -1).flags.empty());
    EXPECT_TRUE(mesh_highlight_flags(true, 5).flags.empty());
}
