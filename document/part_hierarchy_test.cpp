/*
 * Takes stored trees, built by hand or written from an edited model, lays them over a model of
 * four imported parts and compares the record that results. Nodes 0 to 3 are the imported parts,
 * and added nodes follow from 4 in the order of "groups". stored_tree gives a valid object that
 * the tests extend or damage, and tree_state folds a record into one json value so that
 * "unchanged" is a single comparison. The rejection test lays its undamaged base tree last, which
 * shows that the refusals come from the damage.
 */
#include "document/part_hierarchy.h"

#include <gtest/gtest.h>

#include "document/json_forms.h"
#include "scene/hierarchy.h"
#include "scene/test_support.h"

using nlohmann::json;

namespace {

using PartHierarchy = SceneTest;

// Four imported parts with geometry: 0 holds 1 and 2, 3 is a second root.
SceneMesh four_parts() { return make_model({-1, 0, 0, -1}, {true, true, true, true}); }

// Every per-node list is as long as the tree.
void expect_lists_match_tree(const SceneMesh& m) {
    // These are the six lists that resize_node_lists sets. A per-node list added there needs its
    // check here.
    const size_t n = m.hierarchy.size();
    EXPECT_EQ(m.nodeEdits.size(), n);
    EXPECT_EQ(m.nodeHidden.size(), n);
    EXPECT_EQ(m.nodeLocked.size(), n);
    EXPECT_EQ(m.nodeHasGeometry.size(), n);
    EXPECT_EQ(m.nodePivot.size(), n);
    EXPECT_EQ(m.nodeTextures.size(), n);
}

// The part of a model record a stored tree changes, for "unchanged" checks.
json tree_state(const SceneMesh& m) {
    json nodes = json::array();
    for (const ModelTreeNode& n : m.hierarchy)
        nodes.push_back({n.name, n.parent, n.children, n.instance});
    // Edits are counted, not compared, so a test that cares about an edit's value checks it
    // separately. The record must have geometry, since the instance count is read through m.model.
    return json{{"nodes", nodes},
                {"roots", m.roots},
                {"locked", m.nodeLocked},
                {"hidden", m.nodeHidden},
                {"edits", m.nodeEdits.size()},
                {"instances", m.model->nodes.size()}};
}

// A stored tree over four_parts with the given groups (all added nodes
// placed as children of part 3).
json stored_tree(json groups) {
    // "children" needs one list per node, added nodes included. With one group the result is [[1,
    // 2], [], [], [4], []]: part 3 holds node 4, and node 4 has an empty list of its own.
    json children = json::array({json::array({1, 2}), json::array(), json::array(), json::array()});
    json under3 = json::array();
    for (size_t k = 0; k < groups.size(); ++k) {
        under3.push_back(4 + k);
        children.push_back(json::array());
    }
    children[3] = under3;
    // "locked", "names" and "partial" are left out on purpose, as the reader takes a tree without
    // them.
    return json{{"children", children}, {"groups", groups}, {"roots", {0, 3}}};
}

// The rightmost matrix acts first: the instance's own placement, then the one from the node edits,
// then the model's. After a change to nodeEdits or trsPos, update_model_nodes has to run before
// this is called.
std::vector<glm::mat4> instance_world(const SceneMesh& m) {
    std::vector<glm::mat4> out;
    for (size_t k = 0; k < m.model->nodes.size(); ++k)
        out.push_back(model_world_matrix(m) * m.instanceMatrix[k] * m.model->nodes[k].matrix);
    return out;
}

}  // namespace

TEST_F(PartHierarchy, AnUneditedTreeIsNotStored) {
    SceneMesh m = four_parts();
    EXPECT_TRUE(model_hierarchy_to_json(m).is_null());
    // A lock alone makes the tree differ from the import, so the whole object is written although
    // no node has moved.
    m.nodeLocked[2] = 1;
    EXPECT_EQ(model_hierarchy_to_json(m)["locked"], json::parse("[2]"));
}

TEST_F(PartHierarchy, AnEditedTreeComesBackOverAFreshImport) {
    SceneMesh m = four_parts();
    m.trsPos = glm::vec3(1.0f, 2.0f, 3.0f);
    const int32_t group = group_node(m, 1);                // part 1 inside a new group
    const int32_t copy = duplicate_part(m, 2);             // a copy of part 2 beside it
    m.hierarchy[3].name = "Frame";                         // a renamed imported part
    m.nodeLocked[2] = 1;
    reparent_node(m, 3, group, -1);                        // part 3 moved into the group
    m.nodeEdits[size_t(copy)].pos = glm::vec3(0.0f, 0.0f, 4.0f);
    // Brings the instance matrices up to date with the edit just set; instance_world reads them
    // further down.
    update_model_nodes(m);
    const json stored = model_hierarchy_to_json(m);
    ASSERT_TRUE(stored.is_object());
    // The new group and the copy carry their names in "groups", so the renamed import is the one
    // entry here. Its index is text because json object keys are.
    EXPECT_EQ(stored["names"], json::parse(R"({"3": "Frame"})"));
    EXPECT_EQ(stored["partial"], false);

    SceneMesh fresh = four_parts();
    // The model's placement is not part of the stored tree. Without it the world matrices below
    // would differ by this offset.
    fresh.trsPos = m.trsPos;
    ASSERT_TRUE(model_hierarchy_from_json(fresh, stored));
    // Edits are matched to nodes by index alone. That works because added nodes come back in the
    // order they were written, after the imported ones.
    fresh.nodeEdits = m.nodeEdits;  // the node entries of a document carry these
    update_model_nodes(fresh);
    EXPECT_EQ(tree_state(fresh), tree_state(m));
    EXPECT_EQ(model_hierarchy_to_json(fresh), stored);
    const std::vector<glm::mat4> want = instance_world(m), got = instance_world(fresh);
    ASSERT_EQ(got.size(), want.size());
    // Compared with a tolerance, because the copy's matrix has been through json and the products
    // are rounded floats.
    for (size_t k = 0; k < want.size(); ++k)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[k][c][r], want[k][c][r], 1e-5f) << "instance " << k;
    expect_lists_match_tree(fresh);
}

TEST_F(PartHierarchy, ANonObjectRestoresTheImportedTreeAndKeepsTheFlags) {
    SceneMesh m = four_parts();
    // Starts from five nodes, so restoring the import has to shorten the per-node lists as well as
    // the tree.
    ASSERT_TRUE(model_hierarchy_from_json(m, stored_tree(json::array({"Extra"}))));
    m.hierarchy[1].name = "Renamed";
    m.nodeEdits[1].pos = glm::vec3(1.0f);
    m.nodeHidden[2] = 1;
    m.nodeLocked[0] = 1;
    // Null, a number and an array all count as "no stored tree". The later rounds run on a tree
    // that is already restored, so the flags must survive repeated calls too.
    for (const json& value : {json(), json(5), json::array()}) {
        SCOPED_TRACE(value.dump());
        EXPECT_TRUE(model_hierarchy_from_json(m, value));
        const SceneMesh imported = four_parts();
        EXPECT_EQ(m.hierarchy.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(m.hierarchy[i].name, imported.hierarchy[i].name);
            EXPECT_EQ(m.hierarchy[i].children, imported.hierarchy[i].children);
            EXPECT_EQ(m.hierarchy[i].parent, imported.hierarchy[i].parent);
        }
        EXPECT_EQ(m.roots, imported.roots);
        EXPECT_EQ(m.nodeEdits[1].pos, glm::vec3(1.0f));
        EXPECT_EQ(m.nodeHidden[2], 1);
        // Locks survive here because they are cleared just for a stored object, whose "locked"
        // list then replaces them. Hidden flags and edits are left alone in both cases, apart from
        // the change of length.
        EXPECT_EQ(m.nodeLocked[0], 1);
        expect_lists_match_tree(m);
    }
}

TEST_F(PartHierarchy, DamagedTreesAreRejectedAndChangeNothing) {
    const json good = stored_tree(json::array({"Extra"}));
    // Replaces one key in a copy of the good tree, so a row built with it has a single fault.
    auto with = [&](const char* key, json value) {
        json h = good;
        h[key] = std::move(value);
        return h;
    };
    json no_roots = good, no_children = good;
    no_roots.erase("roots");
    no_children.erase("children");
    json short_children = good;
    // Four lists remain for five nodes, the four imported ones and one group.
    short_children["children"].erase(4);
    json text_child = good;
    text_child["children"][0] = json::parse(R"([1, "2"])");
    json child_out_of_range = good;
    child_out_of_range["children"][1] = json::parse("[9]");
    json cycle = good;
    // Node 0 is a root and is marked as met before its subtree is walked, so finding it again
    // under node 1 ends the walk.
    cycle["children"][1] = json::parse("[0]");
    json child_twice = good;
    // The walk from root 0 has already met part 1 when root 3 names it again.
    child_twice["children"][3] = json::parse("[4, 1]");
    // Wrong types and wrong indices fail at different steps. The text root "0" is refused while
    // the lists are read, whereas 0.5 is a number, is read as index -1 and fails in the walk. In a
    // group, a wrong type rejects the whole tree, while a value that merely does not fit makes a
    // plain group.
    const std::vector<std::pair<const char*, json>> cases = {
        {"roots [0, 0]", with("roots", {0, 0})},
        {"roots [N0 + 5]", with("roots", {9})},
        {"a negative root", with("roots", {-1})},
        {"a fractional root", with("roots", {0.5})},
        {"roots as text", with("roots", json::parse(R"(["0", 3])"))},
        {"roots not a list", with("roots", 0)},
        {"no roots", no_roots},
        {"no children", no_children},
        {"too few children", short_children},
        {"a child given as text", text_child},
        {"a child out of range", child_out_of_range},
        {"a cycle", cycle},
        {"a child of two parents", child_twice},
        {"a group name that is a number", with("groups", json::parse(R"([{"name": 5}])"))},
        {"an inst given as text", with("groups", json::parse(R"([{"inst": "4", "mesh": 0}])"))},
        {"a mesh given as a list", with("groups", json::parse(R"([{"inst": 4, "mesh": [0]}])"))},
        {"a world with a text element",
         with("groups", json::parse(R"([{"inst": 4, "mesh": 0, "world": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,"x",1]}])"))},
        {"groups not a list", with("groups", json::object())},
        {"partial as text", with("partial", "yes")},
        {"names as a list", with("names", json::array())},
    };
    for (const auto& [what, value] : cases) {
        SCOPED_TRACE(what);
        SceneMesh m = four_parts();
        // Set because tree_state would not notice a changed edit.
        m.nodeEdits[2].pos = glm::vec3(5.0f);
        const json before = tree_state(m);
        EXPECT_FALSE(model_hierarchy_from_json(m, value));
        EXPECT_EQ(tree_state(m), before);
        EXPECT_EQ(m.nodeEdits[2].pos, glm::vec3(5.0f));
    }
    SceneMesh m = four_parts();
    EXPECT_TRUE(model_hierarchy_from_json(m, good)) << "the unbroken tree is taken";
}

TEST_F(PartHierarchy, ImportedPartsNoRootReachesAreRepairedUnlessTakenOut) {
    // Part 3 is missing from the roots; part 0 (with its children) too in
    // the second case, where "partial" says they were taken out.
    json h = stored_tree(json::array());
    // Without "partial", part 3 counts as lost and is appended after the stored roots, giving [0,
    // 3].
    h["roots"] = {0};
    SceneMesh m = four_parts();
    ASSERT_TRUE(model_hierarchy_from_json(m, h));
    EXPECT_EQ(m.roots, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(m.hierarchy[3].parent, -1);
    EXPECT_TRUE(m.hierarchy[3].children.empty());

    h["roots"] = {3};
    h["children"][3] = json::array();
    // Now part 0 is the unreached one. It stays out of the roots but is still walked, which gives
    // parts 1 and 2 their parent and keeps them from being treated as unreached themselves.
    h["partial"] = true;
    SceneMesh out = four_parts();
    ASSERT_TRUE(model_hierarchy_from_json(out, h));
    EXPECT_EQ(out.roots, (std::vector<int32_t>{3}));
    EXPECT_EQ(out.hierarchy[0].parent, -1);
    EXPECT_EQ(out.hierarchy[0].children, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(out.hierarchy[1].parent, 0) << "a taken-out part keeps its own subtree";
    EXPECT_TRUE(hierarchy_is_partial(out));
    EXPECT_EQ(model_hierarchy_to_json(out)["partial"], true);
    // This list is indexed by instance, and the call leaves it up to date with no further update.
    EXPECT_EQ(out.instanceHidden[0], 1) << "no walk from the roots reaches it";
}

TEST_F(PartHierarchy, GroupElementsBecomeGroupsOrInstanceCopies) {
    const json world = mat4_to_json(glm::mat4(1.0f));
    json moved = world;
    // Element 12 is the first of the fourth column, so this moves the copy by 5 along x.
    moved[12] = 5.0;
    // Four imported instances and one added node: the list may grow to 9.
    struct Case {
        const char* what;
        json element;
        std::string name;
        int32_t instance;  // -1 a plain group
        size_t instances;  // the instance list's length afterwards
    };
    // The bound is 2 * 4 + 1 = 9, so 8 is the last index accepted and 9 is refused. The refused
    // copies keep their node and name and lose just the instance: a fraction is read as -1, and a
    // world of 15 numbers counts as none.
    const std::vector<Case> cases = {
        {"a name", "Bolts", "Bolts", -1, 4},
        {"an empty object", json::object(), "Group", -1, 4},
        {"a number", 7, "Group", -1, 4},
        {"a copy at the end", {{"inst", 4}, {"mesh", 0}, {"name", "C"}, {"world", moved}}, "C", 4, 5},
        {"a copy far beyond the list", {{"inst", 8}, {"mesh", 0}, {"world", moved}}, "Group", 8, 9},
        {"a copy past the bound", {{"inst", 9}, {"mesh", 0}, {"world", moved}}, "Group", -1, 4},
        {"inst 10000000", {{"inst", 10000000}, {"mesh", 0}, {"world", moved}}, "Group", -1, 4},
        {"a negative inst", {{"inst", -1}, {"mesh", 0}, {"world", moved}}, "Group", -1, 4},
        {"a fractional inst", {{"inst", 4.5}, {"mesh", 0}, {"world", moved}}, "Group", -1, 4},
        {"a mesh out of range", {{"inst", 4}, {"mesh", 1}, {"world", moved}}, "Group", -1, 4},
        {"a world of 15", {{"inst", 4}, {"mesh", 0}, {"world", json(std::vector<double>(15, 1.0))}}, "Group", -1, 4},
        {"no world", {{"inst", 4}, {"mesh", 0}}, "Group", -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneMesh m = four_parts();
        ASSERT_TRUE(model_hierarchy_from_json(m, stored_tree(json::array({c.element}))));
        ASSERT_EQ(m.hierarchy.size(), 5u);
        EXPECT_EQ(m.hierarchy[4].name, c.name);
        EXPECT_EQ(m.hierarchy[4].instance, c.instance);
        EXPECT_EQ(m.hierarchy[4].parent, 3);
        // A refused copy must not lengthen the list either, hence 4 in those rows.
        EXPECT_EQ(m.model->nodes.size(), c.instances);
        expect_lists_match_tree(m);
        if (c.instance < 0) continue;
        const MeshNode& inst = m.model->nodes[size_t(c.instance)];
        EXPECT_EQ(inst.treeNode, 4);
        EXPECT_EQ(inst.matrix[3][0], 5.0f);
        // The part's box runs from -0.5 to 0.5 on each axis. The copy's box is worked out again
        // from its mesh and world, so x becomes 4.5 to 5.5.
        EXPECT_EQ(inst.boundsMin, glm::vec3(4.5f, -0.5f, -0.5f));
        EXPECT_EQ(inst.boundsMax, glm::vec3(5.5f, 0.5f, 0.5f));
        // A copy at 8 in a list of 4 leaves slots 4 to 7 to be filled. They take -1 so that no
        // filler claims a tree node.
        for (size_t k = 4; k < size_t(c.instance); ++k) EXPECT_EQ(m.model->nodes[k].treeNode, -1) << "filler " << k;
    }
    EXPECT_EQ(max_instance_count(four_parts(), 1), 9u);
}

TEST_F(PartHierarchy, RepeatedTreesDoNotGrowTheInstanceList) {
    // A peer sending its tree again and again: the bound counts the
    // imported instances, not the ones earlier trees added.
    const json world = mat4_to_json(glm::mat4(1.0f));
    // One record is used throughout: the first round grows the list from 4 to 9, and the later
    // ones overwrite slot 8.
    SceneMesh m = four_parts();
    for (int round = 0; round < 5; ++round)
        model_hierarchy_from_json(m, stored_tree(json::array({{{"inst", 8}, {"mesh", 0}, {"world", world}}})));
    EXPECT_EQ(m.model->nodes.size(), 9u);
    // 12 is past the bound of 2 * 4 + 1 = 9. Had the bound been taken from the current length, it
    // would be 2 * 9 + 1 = 19 and the list would grow with every such message.
    model_hierarchy_from_json(m, stored_tree(json::array({{{"inst", 12}, {"mesh", 0}, {"world", world}}})));
    EXPECT_EQ(m.model->nodes.size(), 9u);
    EXPECT_EQ(m.hierarchy[4].instance, -1);
}

TEST_F(PartHierarchy, ACopyInAModelThatSharesItsGeometryGetsItsOwn) {
    SceneMesh a = four_parts();
    SceneMesh b = a;  // shares a's geometry
    ASSERT_TRUE(model_hierarchy_from_json(
        a, stored_tree(json::array({{{"inst", 4}, {"mesh", 0}, {"world", mat4_to_json(glm::mat4(1.0f))}}}))));
    // The geometry has two owners here, so it is copied before slot 4 is written, and b goes on
    // pointing to the old one. A plain group would not touch the geometry, so the test needs an
    // instance copy.
    EXPECT_NE(a.model, b.model);
    EXPECT_EQ(a.model->nodes.size(), 5u);
    EXPECT_EQ(b.model->nodes.size(), 4u);
}

TEST_F(PartHierarchy, NamesAndLocks) {
    json h = stored_tree(json::array({"Extra"}));
    // "4" is the added node, whose name comes from "groups", so the entry is ignored: names apply
    // to indices below the imported count of 4.
    h["names"] = json::parse(R"({"3": "Frame", "x": "First", "4": "Not an imported part", "2": 7})");
    // Just the integer 2 takes effect. 2.0 is skipped here although "roots" and "children" accept
    // whole floats, and -1, 999 and the text are skipped without rejecting the tree.
    h["locked"] = json::parse("[2, 2.0, -1, 999, \"1\"]");
    SceneMesh m = four_parts();
    m.nodeLocked[1] = 1;  // the stored list names every lock
    ASSERT_TRUE(model_hierarchy_from_json(m, h));
    EXPECT_EQ(m.hierarchy[3].name, "Frame");
    EXPECT_EQ(m.hierarchy[0].name, "First") << "a key that is no number counts as 0";
    EXPECT_EQ(m.hierarchy[4].name, "Extra");
    EXPECT_EQ(m.hierarchy[2].name, "part 2") << "a name that is not text is skipped";
    // Five entries, one for the added node. The lock set on node 1 beforehand is gone, since the
    // list does not name it.
    EXPECT_EQ(m.nodeLocked, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
}
