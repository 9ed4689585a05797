// The JSON form of procedures: key order, defaults, clamps, the shapes that
// count as missing, fresh uids, thumbnails and a damaged value.
#include "media/procedures.h"

#include <gtest/gtest.h>

#include "media/media.h"

using json = nlohmann::json;

namespace {

// Each read replaces the global list, so it is emptied around every test.
class ProceduresJson : public ::testing::Test {
protected:
    void SetUp() override { procedures.clear(); }
    void TearDown() override { procedures.clear(); }

    // The one step of the one procedure read from a step object.
    static ProcedureStep read_step(const json& step) {
        // The wrapping procedure has neither uid nor name, so every call also relies on those
        // defaults.
        const ProceduresRead r = procedure_from_json(json::array({json{{"steps", json::array({step})}}}));
        EXPECT_TRUE(r.ok) << r.error;
        if (procedures.size() != 1 || procedures[0].steps.size() != 1) {
            // ASSERT macros return void and cannot be used in a function that returns a step, so
            // the failure is added by hand and an empty step returned.
            ADD_FAILURE() << "no step read";
            return {};
        }
        // A copy, so it stays valid when the next call replaces the list.
        return procedures[0].steps[0];
    }
};

TEST_F(ProceduresJson, DefaultStepHasTheTwentyThreeKeysInOrder) {
    const json o = procedure_step_to_json(ProcedureStep{});
    std::vector<std::string> keys;
    // Iteration follows the order in which the object is written out, so this pins the order of
    // the text as well as the set of keys.
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "advance", "callouts", "cam", "camDir", "camDist", "camTarget", "camUp", "correct",
        "duration", "explodes", "highlight", "options", "poses", "question", "state", "targetModel",
        "targetNode", "text", "thumb", "title", "tolerance", "uid", "wait"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(o["thumb"], "");
    EXPECT_EQ(o["tolerance"].get<double>(), double(0.05f));  // a float written as its double
    EXPECT_EQ(o["camDir"], json::array({0.0, 0.0, -1.0}));
}

// One row of the table: the step object to read and what must hold for the result. The name shows
// up in the failure trace.
struct StepCase {
    const char* name;
    json step;
    std::function<void(const ProcedureStep&)> check;
};

TEST_F(ProceduresJson, StepValuesTable) {
    const NodeEdit identity;
    // In these brace lists nlohmann makes an object when every element is a two-item list led by
    // text, and an array otherwise. Keep that in mind when adding rows, as the shape decides what
    // is tested.
    const std::vector<StepCase> cases = {
        {"advance 7 is question", json{{"advance", 7}}, [](const ProcedureStep& s) { EXPECT_EQ(s.advance, 4); }},
        {"advance -2 is next", json{{"advance", -2}}, [](const ProcedureStep& s) { EXPECT_EQ(s.advance, 0); }},
        {"camDir of two is missing", json{{"camDir", {0, 1}}},
         [](const ProcedureStep& s) { EXPECT_EQ(s.camDir, glm::vec3(0, 0, -1)); }},
        {"camTarget of four is missing", json{{"camTarget", {1, 2, 3, 4}}},
         [](const ProcedureStep& s) { EXPECT_EQ(s.camTarget, glm::vec3(0)); }},
        {"edit of 11 is identity",
         json{{"poses", {{{"model", "m"}, {"edit", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}}}}},
         [&](const ProcedureStep& s) {
             // A failed ASSERT leaves only this lambda, so the remaining rows still run.
             ASSERT_EQ(s.poses.size(), 1u);
             EXPECT_EQ(s.poses[0].edit.pos, identity.pos);
             EXPECT_EQ(s.poses[0].edit.scale, identity.scale);
             // No node was given, so the pose stands for the whole model.
             EXPECT_EQ(s.poses[0].node, -1);
         }},
        {"edit of 13 takes the first 12",
         json{{"poses", {{{"model", "m"}, {"node", 2}, {"edit", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}}}}},
         [](const ProcedureStep& s) {
             ASSERT_EQ(s.poses.size(), 1u);
             EXPECT_EQ(s.poses[0].edit.pos, glm::vec3(1, 2, 3));
             EXPECT_EQ(s.poses[0].edit.euler, glm::vec3(4, 5, 6));
             EXPECT_EQ(s.poses[0].edit.scale, glm::vec3(7, 8, 9));
             EXPECT_EQ(s.poses[0].edit.pivotOffset, glm::vec3(10, 11, 12));
         }},
        {"explodes keep only pairs", json{{"explodes", {{7, 0.5}, {3}, 9}}},
         [](const ProcedureStep& s) {
             // [3] has one element and 9 is no list, so both are skipped while the read succeeds.
             ASSERT_EQ(s.explodes.size(), 1u);
             EXPECT_EQ(s.explodes[0].first, 7u);
             EXPECT_FLOAT_EQ(s.explodes[0].second, 0.5f);
         }},
        {"highlight keeps only pairs", json{{"highlight", {{"pump", 3}, {"x"}, 4}}},
         [](const ProcedureStep& s) {
             ASSERT_EQ(s.highlight.size(), 1u);
             EXPECT_EQ(s.highlight[0], std::make_pair(std::string("pump"), 3));
         }},
        {"empty object takes every default", json::object(),
         [](const ProcedureStep& s) {
             // The one default that is not a fixed value: a missing uid is drawn fresh, so only 0
             // can be ruled out.
             EXPECT_NE(s.uid, 0u);
             EXPECT_FLOAT_EQ(s.duration, 1.5f);
             EXPECT_FLOAT_EQ(s.wait, 1.0f);
             EXPECT_FLOAT_EQ(s.camDist, 5.0f);
             EXPECT_EQ(s.targetNode, -1);
             EXPECT_TRUE(s.thumbnail.pixels.empty());
         }},
        {"a boolean and a float read as numbers", json{{"advance", true}, {"targetNode", 2.9}},
         [](const ProcedureStep& s) {
             EXPECT_EQ(s.advance, 1);
             // The fraction is cut off, not rounded: 2.9 gives 2.
             EXPECT_EQ(s.targetNode, 2);
         }},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read_step(c.step));
    }
}

TEST_F(ProceduresJson, MissingUidIsNewOnEveryRead) {
    // The step says 0 and the procedure has no uid at all; both must count as missing.
    const json doc = json::array({json{{"steps", json::array({json{{"uid", 0}}})}}});
    ASSERT_TRUE(procedure_from_json(doc).ok);
    // Copied before the second read, which replaces the list these come from.
    const uint32_t first = procedures[0].uid, first_step = procedures[0].steps[0].uid;
    EXPECT_EQ(procedures[0].name, "Procedure");
    ASSERT_TRUE(procedure_from_json(doc).ok);
    EXPECT_NE(first, 0u);
    EXPECT_NE(procedures[0].uid, first);
    EXPECT_NE(procedures[0].steps[0].uid, first_step);
}

TEST_F(ProceduresJson, WholeListRoundTrips) {
    Procedure p;
    // The uids must not be 0 here, or the read would draw new ones and the comparison at the end
    // would fail.
    p.uid = 41;
    p.name = "Pump swap";
    ProcedureStep s;
    s.uid = 42;
    s.title = "Lift";
    s.advance = kAdvanceQuestion;
    s.options = {"A", "B"};
    s.correct = 1;
    s.callouts = {5, 6};
    s.poses.push_back(StepPose{"pump", 3, NodeEdit{{1, 0, 0}, {0, 90, 0}, {1, 1, 1}, {0, 0, 0}}, true});
    p.steps.push_back(s);
    procedures = {p};
    const json written = procedure_to_json();
    // Emptied so that what is compared below can only come from the read.
    procedures.clear();
    ASSERT_TRUE(procedure_from_json(written).ok);
    ASSERT_EQ(procedures.size(), 1u);
    // Compares the JSON of both lists, which covers every stored field without an equality
    // operator on the structs.
    EXPECT_EQ(procedure_to_json(), written);
}

ThumbnailBlock solid(uint32_t w, uint32_t h) {
    ThumbnailBlock b;
    b.width = w;
    b.height = h;
    b.pixels.resize(size_t(w) * h * 4);
    // Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. Neighbouring channels and pixels
    // differ, and a swap of either would show.
    for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = uint8_t(i * 7);
    return b;
}

TEST_F(ProceduresJson, ThumbnailRoundTripsAndAnOversizedOneIsDropped) {
    ProcedureStep s;
    s.thumbnail = solid(128, 72);
    const json o = procedure_step_to_json(s);
    ASSERT_FALSE(o["thumb"].get<std::string>().empty());
    const ProcedureStep back = read_step(o);
    EXPECT_EQ(back.thumbnail.width, 128u);
    EXPECT_EQ(back.thumbnail.height, 72u);
    // PNG is lossless, so the bytes must match exactly, alpha included.
    EXPECT_EQ(back.thumbnail.pixels, s.thumbnail.pixels);

    // One side is just over the limit and the other is 1, so each side's check is tested by itself
    // and the images stay small.
    for (const auto& [w, h] : {std::pair{1025u, 1u}, std::pair{1u, 1025u}}) {
        ProcedureStep big;
        big.thumbnail = solid(w, h);
        // read_step also expects the read to succeed, so dropping the picture must not fail the
        // step.
        EXPECT_TRUE(read_step(procedure_step_to_json(big)).thumbnail.pixels.empty()) << w << " x " << h;
    }
    // Text that yields no picture is dropped in the same way; only a thumb that is not text is an
    // error.
    EXPECT_TRUE(read_step(json{{"thumb", "bm90IGEgcG5n"}}).thumbnail.pixels.empty());
}

TEST_F(ProceduresJson, WrongTypeFailsAndKeepsTheList) {
    // A list that must outlast every failed read below. The cases fail at different depths, from a
    // member of a step up to the value as a whole.
    procedures = {Procedure{7, "kept", {}}};
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({json{{"steps", json::array({json{{"title", 5}}})}}}), "[0].steps[0].title: expected text"},
        {json::array({json{{"steps", json::array({json{{"thumb", 1}}})}}}), "[0].steps[0].thumb: expected text"},
        {json::array({json{{"steps", json::array({3})}}}), "[0].steps[0]: expected an object"},
        {json::array({"x"}), "[0]: expected an object"},
        {json::array({json{{"steps", json::array({json{{"highlight", {{1, 2}}}}})}}}), "highlight: expected text"},
        {json::array({json{{"steps", json::array({json{{"wait", "1"}}})}}}), "wait: expected a number"},
        {json::object(), "expected a list"},
    };
    for (const auto& [value, message] : cases) {
        const ProceduresRead r = procedure_from_json(value);
        EXPECT_FALSE(r.ok) << value.dump();
        // Only part of the message is compared, since it goes on to name the kind of value found.
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
        // ASSERT, because the next line indexes the list.
        ASSERT_EQ(procedures.size(), 1u);
        EXPECT_EQ(procedures[0].name, "kept");
    }
    // A default-constructed json is null, which is no error but an empty list: this read succeeds
    // and removes the procedure that the failures left alone.
    EXPECT_TRUE(procedure_from_json(json()).ok);
    EXPECT_TRUE(procedures.empty());
}

TEST_F(ProceduresJson, StepThumbnailsByUid) {
    Procedure p;
    p.steps.resize(3);
    p.steps[0].uid = 5;
    p.steps[1].uid = 6;
    // The same uid as the first step, to show that the search does not stop at the first match.
    p.steps[2].uid = 5;
    procedures = {p};
    EXPECT_EQ(procedure_step_thumbnails(5).size(), 2u);
    EXPECT_TRUE(procedure_step_thumbnails(9).empty());
}

}  // namespace
