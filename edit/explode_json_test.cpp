// The explodes' JSON form: defaults, clamps, the older "levels" key, the
// offsets list, a damaged list that changes nothing and says why, and a
// round trip.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/explode.h"
#include "edit/explode_json.h"
#include "scene/items.h"

using nlohmann::json;

namespace {

// The list and the selection are globals shared by all tests, so both are emptied before and after
// each one.
struct ExplodeJson : ::testing::Test {
    void SetUp() override {
        explodes.clear();
        selected_explode = -1;
    }
    void TearDown() override { SetUp(); }
    // Reads one entry through the public reader, wrapped in an array, and returns a copy of the
    // result. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value; the empty case is therefore handled before indexing.
    static ExplodeState read_one(const json& entry) {
        const ExplodesRead r = explodes_from_json(json::array({entry}));
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(explodes.size(), 1u);
        return explodes.empty() ? ExplodeState{} : explodes[0];
    }
};

TEST_F(ExplodeJson, EmptyListBothWays) {
    EXPECT_EQ(explodes_to_json(), json::array());
    // Starts with two entries so that a read which left the list alone would be noticed.
    explodes.resize(2);
    EXPECT_TRUE(explodes_from_json(json::array()).ok);
    EXPECT_TRUE(explodes.empty());
    explodes.resize(2);
    EXPECT_TRUE(explodes_from_json(json()).ok);  // a missing key
    EXPECT_TRUE(explodes.empty());
}

TEST_F(ExplodeJson, OnlyModelAndNodeGiveTheDefaults) {
    const ExplodeState e = read_one(json{{"model", "Pump"}, {"node", 3}});
    EXPECT_EQ(e.model, "Pump");
    EXPECT_EQ(e.node, 3);
    EXPECT_EQ(e.name, "Explode");
    // The missing uid reads as 0, which the reader swaps for a new one.
    EXPECT_NE(e.uid, 0);
    EXPECT_EQ(e.spread, 1.0f);
    EXPECT_EQ(e.depth, 0);
    EXPECT_EQ(e.dir, 0);
    EXPECT_EQ(e.mode, 0);
    EXPECT_TRUE(e.lines);
    EXPECT_FALSE(e.pinned);
    EXPECT_TRUE(e.offsets.empty());
    EXPECT_TRUE(e.nodes.empty());
    EXPECT_EQ(e.applied, 0.0f);
}

TEST_F(ExplodeJson, OutOfRangeValuesClampButSpreadStays) {
    // Each value lies outside its range on one side: 7 comes down to 2, -3 up to 0, 5 down to 1
    // and 1.5 down to 1. The spread has no range, so -2 passes through.
    const ExplodeState e = read_one(json{{"depth", 7}, {"dir", -3}, {"mode", 5}, {"applied", 1.5}, {"spread", -2}});
    EXPECT_EQ(e.depth, 2);
    EXPECT_EQ(e.dir, 0);
    EXPECT_EQ(e.mode, 1);
    EXPECT_EQ(e.applied, 1.0f);
    EXPECT_EQ(e.spread, -2.0f);
    EXPECT_EQ(read_one(json{{"node", 2.9}}).node, 2);  // fractions cut toward zero
}

TEST_F(ExplodeJson, LevelsGivesTheDepthWhenDepthIsMissing) {
    struct Case {
        json entry;
        int32_t depth;
    };
    // The last two rows hold both keys: "depth" decides, and its 0 is not taken for a missing key.
    const Case cases[] = {
        {json{{"levels", true}}, 1},
        {json{{"levels", false}}, 0},
        {json{{"levels", true}, {"depth", 2}}, 2},
        {json{{"levels", true}, {"depth", 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        EXPECT_EQ(read_one(c.entry).depth, c.depth);
    }
}

TEST_F(ExplodeJson, OffsetsTakeFourElementEntriesAndTheLastForANode) {
    // Both four-element entries are for node 3, so the second one's x of 2 remains. The
    // two-element entry for node 4 is skipped without failing the read.
    const ExplodeState e = read_one(json{{"offsets", json::array({json::array({3, 1, 0, 0}), json::array({3, 2, 0, 0}),
                                                                  json::array({4, 1})})}});
    ASSERT_EQ(e.offsets.size(), 1u);
    EXPECT_EQ(e.offsets.at(3), glm::vec3(2, 0, 0));
    // Booleans count as numbers here: true gives 1 and false gives 0.
    EXPECT_EQ(read_one(json{{"offsets", json::array({json::array({1, true, false, 0})})}}).offsets.at(1),
              glm::vec3(1, 0, 0));
}

// A damaged entry keeps the list and the selected explode, and says where.
TEST_F(ExplodeJson, ADamagedEntryKeepsTheListAndSaysWhy) {
    // Two entries, a marked name and a selection of 1 make a partly applied read show up in the
    // checks below.
    explodes.resize(2);
    explodes[0].name = "kept";
    selected_explode = 1;
    struct Case {
        json value;
        const char* error;
    };
    // The first case has good entries on both sides of the bad one, so neither may reach the list.
    // The last two are entries of the wrong kind, whose message has no key and no dot after the
    // index.
    const Case cases[] = {
        {json::array({json{{"name", "a"}}, json{{"name", 12}}, json{{"name", "c"}}}),
         "[1].name: expected text, found a number"},
        {json::array({json{{"lines", 1}}}), "[0].lines: expected true or false, found a number"},
        {json::array({json{{"spread", "far"}}}), "[0].spread: expected a number, found text"},
        {json::array({json{{"nodes", json::array({1, "x"})}}}), "[0].nodes[1]: expected a number, found text"},
        {json::array({json{{"nodes", 3}}}), "[0].nodes: expected a list, found a number"},
        {json::array({json{{"offsets", json::array({json::array({1, 0, "y", 0})})}}}),
         "[0].offsets[0][2]: expected a number, found text"},
        {json::array({json::array({1})}), "[0]: expected an object, found a list"},
        {json(5), "[0]: expected an object, found a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const ExplodesRead r = explodes_from_json(c.value);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // Stops here if the list was emptied, since the next line indexes it.
        ASSERT_EQ(explodes.size(), 2u);
        EXPECT_EQ(explodes[0].name, "kept");
        EXPECT_EQ(selected_explode, 1);
    }
    // A good read past the end of the selection clears it.
    EXPECT_TRUE(explodes_from_json(json::array({json::object()})).ok);
    // The list now has one entry, so the selected index 1 is no longer below its length.
    EXPECT_EQ(selected_explode, -1);
}

TEST_F(ExplodeJson, ObjectMembersAreEntries) {
    // The library keeps object members sorted by key, so "a" comes first although "b" is written
    // first.
    EXPECT_TRUE(explodes_from_json(json{{"b", json{{"name", "second"}}}, {"a", json{{"name", "first"}}}}).ok);
    ASSERT_EQ(explodes.size(), 2u);
    EXPECT_EQ(explodes[0].name, "first");
}

TEST_F(ExplodeJson, RoundTripKeepsEveryField) {
    ExplodeState e;
    // As an int32_t this is negative, so it tests the unsigned writing and the wrapping on the way
    // back.
    e.uid = int32_t(0xfedcba98u);  // above the signed range
    e.name = "Pump apart";
    e.model = "Pump";
    e.node = 4;
    e.mode = 1;
    e.spread = 2.5f;
    e.dir = 3;
    e.depth = 1;
    e.lines = false;
    // Deliberately unsorted, so a reader or writer that sorted the nodes would fail.
    e.nodes = {9, 2, 5};
    e.pinned = true;
    // Node 7 is listed before node 2, but the written array must have 2 first.
    e.offsets = {{7, {1, 2, 3}}, {2, {-0.5f, 0, 4}}};
    e.applied = 0.25f;
    explodes = {e, ExplodeState{}};
    // Needs a uid other than 0: a 0 would be replaced on reading and the last comparison would
    // fail.
    explodes[1].uid = 3;
    const json written = explodes_to_json();
    EXPECT_EQ(written[0].size(), 13u);
    EXPECT_EQ(written[0]["offsets"], json::parse("[[2,-0.5,0.0,4.0],[7,1.0,2.0,3.0]]"));
    EXPECT_EQ(written[0]["uid"], 0xfedcba98u);
    explodes.clear();
    // Goes through text, not just the JSON value, so that number formatting and parsing are
    // covered too.
    ASSERT_TRUE(explodes_from_json(json::parse(written.dump())).ok);
    ASSERT_EQ(explodes.size(), 2u);
    const ExplodeState& r = explodes[0];
    EXPECT_EQ(r.uid, e.uid);
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.model, e.model);
    EXPECT_EQ(r.node, e.node);
    EXPECT_EQ(r.mode, e.mode);
    EXPECT_EQ(r.spread, e.spread);
    EXPECT_EQ(r.dir, e.dir);
    EXPECT_EQ(r.depth, e.depth);
    EXPECT_EQ(r.lines, e.lines);
    EXPECT_EQ(r.nodes, e.nodes);
    EXPECT_EQ(r.pinned, e.pinned);
    EXPECT_EQ(r.offsets, e.offsets);
    EXPECT_EQ(r.applied, e.applied);
    // Writing again compares the second entry as well, which the field checks above leave out.
    EXPECT_EQ(explodes_to_json(), written);
}

}  // namespace
