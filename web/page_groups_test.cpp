// Moving-part groups of the page: which explodes and labels make groups, how
// they are numbered and written, and that the explode factors and part
// poses are exactly back afterwards.

#include "web/page_groups.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/explode_test_scene.h"

using nlohmann::json;

namespace {

// The tests mix two numberings of the "rig" model: explodes and callouts name tree nodes, while
// group keys hold mesh node indices. Here they are one apart for the single parts: tree node 1
// gives key {0, 0}, tree node 3 gives {0, 2}. Tree node 0 is the group above the parts.
struct PageGroups : ExplodeTest {
    void SetUp() override {
        ExplodeTest::SetUp();
        scene_models.push_back(five_part_group());
    }
    // An explode of "rig" moving tree nodes by the given offsets.
    static ExplodeState moving(const std::string& name, std::map<int32_t, glm::vec3> offsets, bool pinned = false) {
        ExplodeState e = explode_of("rig", -1);
        e.name = name;
        e.offsets = std::move(offsets);
        e.pinned = pinned;
        return e;
    }
    // Collecting has to come before numbering, and numbering before writing, because the text
    // holds group numbers only. The set and map stay with the caller for further checks. Empty
    // text is turned into null here, since json::parse throws on an empty string.
    static json explodes_doc(PageGroupSet& set, PageGroupMap& map) {
        const auto list = collect_page_explodes(set);
        number_page_groups(set, map);
        const std::string text = page_explodes_text(list, map);
        return text.empty() ? json(nullptr) : json::parse(text);
    }
};

TEST_F(PageGroups, ExplodeTable) {
    struct Case {
        const char* name;
        std::vector<ExplodeState> list;
        std::vector<int32_t> hidden_tree_nodes;
        json names;                // the written explodes' names, null for none
        // In ascending key order, because it is compared with the set's own iteration order.
        std::vector<PageGroupKey> groups;
    };
    // In the hidden cases the 2 is a tree node, so it is key {0, 1} that must be missing from the
    // groups.
    const std::vector<Case> cases = {
        {"all-zero offsets add nothing", {moving("Zero", {{1, glm::vec3(0.0f)}, {2, glm::vec3(0.0f)}})}, {}, nullptr, {}},
        {"no stored offsets", {moving("Empty", {})}, {}, nullptr, {}},
        {"a missing model", {[] { ExplodeState e = moving("Gone", {{1, {1, 0, 0}}}); e.model = "nope"; return e; }()}, {},
         nullptr, {}},
        {"two explodes moving one node share its group",
         {moving("A", {{1, {1, 0, 0}}}), moving("B", {{1, {0, 2, 0}}, {3, {0, 0, 1}}})}, {}, json::array({"A", "B"}),
         {{0, 0}, {0, 2}}},
        {"pinned ones first, an empty name is \"Explode\"",
         {moving("A", {{1, {1, 0, 0}}}), moving("", {{2, {1, 0, 0}}}, true)}, {}, json::array({"Explode", "A"}),
         {{0, 0}, {0, 1}}},
        {"a hidden part's offsets make no group", {moving("H", {{1, {1, 0, 0}}, {2, {1, 0, 0}}})}, {2},
         json::array({"H"}), {{0, 0}}},
        {"an explode of hidden parts only is left out", {moving("H", {{2, {1, 0, 0}}})}, {2}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneMesh& rig = scene_models[0];
        // All cases share one model, so the flags of the case before are cleared first; otherwise
        // a part hidden there would be missing here too.
        rig.nodeHidden.assign(rig.nodeHidden.size(), 0);
        for (int32_t n : c.hidden_tree_nodes) rig.nodeHidden[size_t(n)] = 1;
        update_model_nodes(rig);
        explodes = c.list;
        PageGroupSet set;
        PageGroupMap map;
        const json doc = explodes_doc(set, map);
        // Checked before the null case leaves the loop, so an explode that is left out must not
        // leave keys behind in the set either.
        EXPECT_EQ(std::vector<PageGroupKey>(set.begin(), set.end()), c.groups);
        if (c.names.is_null()) {
            EXPECT_TRUE(doc.is_null()) << doc.dump();
            continue;
        }
        ASSERT_TRUE(doc.is_array());
        json names = json::array();
        for (const json& x : doc) names.push_back(x["name"]);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(PageGroups, RowsHoldTheTranslationsAtBothFactorsRelativeToTheExportPose) {
    explodes = {moving("A", {{1, {2, 0, 0}}}), moving("B", {{1, {0, 0, 4}}})};
    // A row is the group number, then x, y, z at factor 0 and x, y, z at factor 1. With offset (2,
    // 0, 0) at factor 0.25 the part stands at 0.5, so factor 0 lies -0.5 away and factor 1 lies
    // 1.5 away.
    apply_explode_amount(explodes[0], 0.25f);  // the part stands half a unit out
    // Cleared after the setup, so that a flag found set at the end can only come from the
    // collecting.
    scene_modified = false;
    // Compared with exact equality below, so a pose that comes back with a rounding error fails
    // the test.
    const std::vector<glm::mat4> before = scene_models[0].instanceMatrix;
    PageGroupSet set;
    PageGroupMap map;
    const json doc = explodes_doc(set, map);
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0]["f0"], 0.25);
    EXPECT_EQ(doc[0]["t"], json::parse("[[0,-0.5,0,0,1.5,0,0]]"));
    // B stands at factor 0, so its first translation is zero and its second is the full offset.
    // A's half unit must not leak into this row, although both move the same node.
    EXPECT_EQ(doc[1]["t"], json::parse("[[0,0,0,0,0,0,4]]")) << "the same node's row in both";
    EXPECT_EQ(doc[1]["pinned"], false);
    EXPECT_FLOAT_EQ(explodes[0].applied, 0.25f) << "the factors are back";
    EXPECT_FLOAT_EQ(explodes[1].applied, 0.0f);
    EXPECT_EQ(scene_models[0].instanceMatrix, before) << "the parts stand exactly where they stood";
    EXPECT_FALSE(scene_modified);
}

TEST_F(PageGroups, CalloutTable) {
    scene_models[0].nodeHidden[3] = 1;  // part at (0, 2, 0), instance 2
    update_model_nodes(scene_models[0]);
    auto callout = [](int32_t number, int32_t node, std::string text = "", bool visible = true) {
        Callout c;
        c.model = "rig";
        c.node = node;
        c.number = number;
        c.text = std::move(text);
        c.visible = visible;
        c.offset = {10, -20};
        return c;
    };
    // Out of number order on purpose, to test the sorting. Number 0, the invisible 5 and the 6
    // with an unknown model drop out, which leaves 1, 2, 3 and 4. Node -1 stands for the whole
    // model.
    callouts = {callout(3, 1, "Valve"), callout(0, 2), callout(1, -1), callout(2, 0), callout(4, 3), callout(5, 2, "", false),
                [&] { Callout c = callout(6, 1); c.model = "gone"; return c; }()};
    PageGroupSet set;
    const auto list = collect_page_callouts(set);
    PageGroupMap map;
    number_page_groups(set, map);
    const json doc = json::parse(page_callouts_text(list, map));
    ASSERT_EQ(doc.size(), 4u) << doc.dump();
    struct Expect { int n; const char* t; json g; };
    const Expect want[] = {
        {1, "rig", json::array()},                // the whole model: its name, no groups
        {2, "part 0", json::array({0, 1, 2, 3})}, // the top group: its shown parts (instance 2 hidden)
        {3, "Valve", json::array({0})},
        {4, "part 3", json::array()},          // every part hidden: the label stays, no groups
    };
    // The document is sorted by number, so entry i carries number i + 1.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc[i]["n"], want[i].n);
        EXPECT_EQ(doc[i]["t"], want[i].t);
        EXPECT_EQ(doc[i]["g"], want[i].g);
    }
    EXPECT_EQ(doc[2]["o"], json::array({10.0, -20.0}));
    // Entry 2 is callout 3 on tree node 1, whose part stands at (2, 0, 0).
    EXPECT_EQ(doc[2]["p"], json::array({2.0, 0.0, 0.0}));
    EXPECT_EQ(set.size(), 4u) << "instances 0, 1, 3 and 4";
    // Numbers have no gaps although keys do: with instance 2 hidden, keys 0, 1, 3 and 4 become
    // groups 0, 1, 2 and 3.
    EXPECT_EQ(map.at(PageGroupKey{0, 4}), 3);
}

// No list gives an empty string and not "[]"; explodes_doc above relies on this to tell that
// nothing was written.
TEST_F(PageGroups, EmptyListsWriteNoText) {
    EXPECT_EQ(page_explodes_text({}, {}), "");
    EXPECT_EQ(page_callouts_text({}, {}), "");
}

}  // namespace
