// The callout, joint and spline lists and the section tool in their JSON
// forms: defaults, clamps and fresh uids, round trips that give the same
// text, damaged values that change nothing, and what a document load does
// with them.

#include "document/part_edit_sections.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "analysis/section.h"
#include "analysis/section_json.h"
#include "document/document.h"
#include "document/scene_reader.h"
#include "document/scene_writer.h"
#include "platform/status_message.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Feeds literal JSON to the readers of the callout, joint and spline lists and of the section
// tool, then looks at what they leave behind. The three list readers fill globals and return a
// PartEditRead with ok and an error path, while the section reader returns its state by value.
// Because the lists are global, the fixture empties them before and after a test, so element 0 is
// the first one that test read. A second fixture built on this one writes small documents to a
// temporary folder and loads them; there the same error paths turn up in the status message with
// the document key in front.
struct PartEditSections : SceneTest {
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the lists are emptied while
        // whatever it prepares is still in place.
        SceneTest::SetUp();
        clear_lists();
    }
    void TearDown() override {
        clear_lists();
        SceneTest::TearDown();
    }
    static void clear_lists() {
        callouts.clear();
        joints.clear();
        splines.clear();
        section_state = SectionState{};
        scene_document = json();
        kept_scene_keys = json::object();
    }
};

TEST_F(PartEditSections, CalloutOffsetsDefaultsAndUids) {
    // An offset counts when it has two numbers: the lists of one and of three both fall back to
    // (70, -50). A uid that is absent or 0 is replaced by a fresh one, and 8 is kept.
    const PartEditRead r = callouts_from_json(json::parse(
        R"([{"offset": [10]}, {"uid": 0, "offset": [1, 2, 3]}, {"uid": 8, "offset": [5, 6]}])"));
    ASSERT_TRUE(r.ok) << r.error;
    // Fatal, because the checks below index up to element 2.
    ASSERT_EQ(callouts.size(), 3u);
    EXPECT_EQ(callouts[0].offset, glm::vec2(70.0f, -50.0f));
    EXPECT_EQ(callouts[1].offset, glm::vec2(70.0f, -50.0f));
    EXPECT_EQ(callouts[2].offset, glm::vec2(5.0f, 6.0f));
    EXPECT_NE(callouts[0].uid, 0);
    EXPECT_NE(callouts[1].uid, 0);
    // Two fresh uids handed out within one read must differ as well, not just be non-zero.
    EXPECT_NE(callouts[0].uid, callouts[1].uid);
    EXPECT_EQ(callouts[2].uid, 8);
    EXPECT_EQ(callouts[0].node, -1);
    EXPECT_TRUE(callouts[0].visible);
}

TEST_F(PartEditSections, JointDefaultsClampsAndUids) {
    // Type is clamped to 0..2, so 7 becomes 2 and -3 becomes 0. An axis of two numbers gives the
    // default z axis, but a zero axis has the right length and is taken.
    const PartEditRead r = joint_from_json(json::parse(R"([
        {"type": 7, "axis": [0, 1], "uid": 0},
        {"type": -3, "axis": [0, 0, 0], "rest": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0]},
        {"rest": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1], "uid": 12}])"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(joints.size(), 3u);
    EXPECT_EQ(joints[0].type, 2);
    EXPECT_EQ(joints[1].type, 0);
    EXPECT_EQ(joints[0].axis, glm::vec3(0, 0, 1));
    EXPECT_EQ(joints[1].axis, glm::vec3(0, 0, 0)) << "kept as read, not corrected";
    EXPECT_EQ(joints[1].rest, glm::mat4(1.0f)) << "15 numbers";
    // Sixteen numbers fill the matrix column by column, so the last four (5, 6, 7, 1) are the
    // fourth column, which holds the translation. One number fewer, as in the element before,
    // gives the identity.
    EXPECT_EQ(joints[2].rest[3], glm::vec4(5, 6, 7, 1));
    EXPECT_NE(joints[0].uid, 0);
    EXPECT_NE(joints[1].uid, 0);
    EXPECT_EQ(joints[2].uid, 12);
    EXPECT_EQ(joints[0].name, "Joint");
    EXPECT_TRUE(joints[0].limited);
    EXPECT_EQ(joints[0].lo, -90.0f);
    EXPECT_EQ(joints[0].hi, 90.0f);
}

TEST_F(PartEditSections, SplineDefaultsAndClamps) {
    // The values sit just outside the accepted ranges: type 5 becomes 2, kind 9 becomes 3, loop -1
    // becomes 0, sides 2 and 100 become 3 and 64. The empty object at the end is a whole spline
    // made of defaults.
    const PartEditRead r = spline_from_json(json::parse(R"([
        {"type": 5, "pts": [[0,0,0], [1,2], [3,4,5]], "uses": [
            {"kind": 9, "loop": -1, "sides": 2, "duration": 0, "rest": [1, 0, 0, 0, 1, 0]},
            {"sides": 100, "duration": 0.05, "rest": [2, 0, 0, 0, 2, 0, 0, 0, 2]}]},
        {}])"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(splines.size(), 2u);
    const SceneSpline& s = splines[0];
    EXPECT_EQ(s.type, 2);
    ASSERT_EQ(s.pts.size(), 3u);
    // A point with two numbers becomes the origin and keeps its place, so the points after it do
    // not move to other indices.
    EXPECT_EQ(s.pts[1], glm::vec3(0.0f));
    EXPECT_EQ(s.pts[2], glm::vec3(3, 4, 5));
    ASSERT_EQ(s.uses.size(), 2u);
    EXPECT_EQ(s.uses[0].kind, 3);
    EXPECT_EQ(s.uses[0].loop, 0);
    EXPECT_EQ(s.uses[0].sides, 3);
    EXPECT_FLOAT_EQ(s.uses[0].duration, 0.1f);
    EXPECT_EQ(s.uses[0].rest, glm::mat3(1.0f)) << "6 numbers";
    EXPECT_EQ(s.uses[1].sides, 64);
    // 0.05 is positive but below the floor of 0.1, so the clamp is more than a guard against zero.
    EXPECT_FLOAT_EQ(s.uses[1].duration, 0.1f);
    // Nine numbers with a 2 at positions 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    EXPECT_EQ(s.uses[1].rest, glm::mat3(2.0f));
    EXPECT_NE(s.uses[0].id, 0);
    EXPECT_NE(s.uses[0].id, s.uses[1].id);
    const SceneSpline& d = splines[1];
    EXPECT_EQ(d.name, "Spline");
    EXPECT_TRUE(d.pts.empty());
    EXPECT_TRUE(d.uses.empty());
    EXPECT_EQ(d.radius, 1.0f);
    EXPECT_EQ(d.sweepDeg, 360.0f);
    EXPECT_NE(d.uid, 0);
}

// One damaged element anywhere: nothing changes and the place is named.
TEST_F(PartEditSections, ADamagedElementChangesNothingAndIsNamed) {
    // A plain function pointer lets one table drive the three list readers. The error is compared
    // as a whole, path and wording.
    struct Case {
        PartEditRead (*read)(const json&);
        const char* text;
        const char* error;
    };
    // Paths count from 0 and go down to the damaged value itself: the ninth number of the second
    // use's rest is [0].uses[1].rest[8]. Several rows put a good element before the damaged one,
    // where a reader that stored elements as it went would already have changed the list.
    const Case cases[] = {
        {callouts_from_json, R"([{"uid": 9}, {"node": "three"}])", "[1].node: expected a number, found text"},
        {callouts_from_json, R"([{"offset": [1, "x"]}])", "[0].offset[1]: expected a number, found text"},
        {joint_from_json, R"([{}, {"limited": "yes"}, {}])", "[1].limited: expected true or false, found text"},
        {joint_from_json, R"([5])", "[0]: expected an object, found a number"},
        {spline_from_json, R"([{}, {"name": 4}])", "[1].name: expected text, found a number"},
        {spline_from_json, R"([{"pts": [[0, 0, 0], [1, null, 2]]}])", "[0].pts[1][1]: expected a number, found null"},
        {spline_from_json, R"([{"uses": [{}, {"rest": [1,0,0,0,1,0,0,0,"x"]}]}])",
         "[0].uses[1].rest[8]: expected a number, found text"},
    };
    for (const Case& c : cases) {
        // The three lists are refilled for each row, since the row also checks that the lists its
        // reader does not fill keep their two elements.
        callouts.assign(2, Callout{});
        joints.assign(2, Joint{});
        splines.assign(2, SceneSpline{});
        const PartEditRead r = c.read(json::parse(c.text));
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(callouts.size(), 2u) << c.text;
        EXPECT_EQ(joints.size(), 2u) << c.text;
        EXPECT_EQ(splines.size(), 2u) << c.text;
    }
}

TEST_F(PartEditSections, APeersDamagedListIsDroppedWhole) {
    joints.assign(3, Joint{});
    // The damaged array has two elements and the list keeps its three, so neither the good first
    // element nor a shortened list gets through. The well-formed spline array after it is applied.
    apply_peer_joints(json::parse(R"([{"name": "A"}, {"limited": "yes"}])"));
    EXPECT_EQ(joints.size(), 3u);
    apply_peer_splines(json::parse(R"([{"name": "A"}])"));
    ASSERT_EQ(splines.size(), 1u);
    EXPECT_EQ(splines[0].name, "A");
}

// Written, read and written again: the same text.
TEST_F(PartEditSections, ListsComeBackAsTheSameText) {
    // Node, offset and visible differ from what the reader fills in for absent keys, so a key lost
    // on the way would show. The text stays empty to check that empty text is kept too.
    Callout hidden;
    hidden.uid = 5;
    hidden.model = "PUMP";
    hidden.node = 2;
    hidden.number = 3;
    hidden.offset = {-12.5f, 40.0f};
    hidden.visible = false;
    callouts = {hidden, Callout{11, "SHAFT", "Drive shaft", 0, 1, {70.0f, -50.0f}, true}};
    // One joint for each type the clamp lets through. For type 0, lo is -10 * 0, a negative zero
    // in floating point, so the text comparison covers that value as well.
    for (int type = 0; type < 3; ++type) {
        Joint j;
        j.uid = 100 + type;
        j.type = type;
        j.name = "J" + std::to_string(type);
        j.model = "PUMP";
        j.nodeName = "lid";
        j.node = type;
        j.axis = {0, 1, 0};
        j.origin = {1, 2, 3};
        j.limited = type != 1;
        j.lo = -10.0f * float(type);
        j.hi = 45.0f;
        j.home = 0.5f;
        j.rest[3] = glm::vec4(4, 5, 6, 1);
        joints.push_back(j);
    }
    SceneSpline arc;
    arc.uid = 21;
    arc.name = "Arc";
    arc.type = 2;
    arc.closed = true;
    arc.radius = 2.5f;
    arc.normal = {0, 1, 0};
    arc.startDeg = 30.0f;
    arc.sweepDeg = 120.0f;
    arc.pts = {{0, 0, 0}, {1, 0, 0}};
    // Kinds 0 to 3, where 3 is what larger values are cut down to. The numbers stay inside the
    // reader's ranges (sides run from 8 to 11), because a clamped value would make the second text
    // differ from the first.
    for (int kind = 0; kind < 4; ++kind) {
        SplineUse u;
        u.id = 200 + kind;
        u.kind = kind;
        u.object = kind == 2 ? "" : "PUMP";
        u.rest = glm::mat3(0.5f);
        u.sides = 8 + kind;
        u.count = kind;
        u.bend = kind == 3;
        u.color = {0.25f, 0.5f, 0.75f};
        arc.uses.push_back(u);
    }
    splines = {arc};
    // Text is compared instead of json values because json treats 1 and 1.0 as equal, while their
    // dumps differ. Object keys are kept sorted, so the order of writing does not matter.
    const std::string first = json{{"c", callouts_to_json()}, {"j", joint_to_json()}, {"s", spline_to_json()}}.dump(2);
    const json written = json::parse(first);
    // These count the keys of one written element. The round trip alone would still pass if a key
    // were dropped from both the writer and the reader; a new field has to be counted here.
    EXPECT_EQ(written["s"][0].size(), 14u);
    EXPECT_EQ(written["s"][0]["uses"][0].size(), 27u);
    EXPECT_EQ(written["j"][0].size(), 13u);
    EXPECT_EQ(written["c"][0].size(), 7u);
    // Emptied so that what the readers put back comes from the text and not from the elements
    // still in memory.
    callouts.clear();
    joints.clear();
    splines.clear();
    ASSERT_TRUE(callouts_from_json(written["c"]).ok);
    ASSERT_TRUE(joint_from_json(written["j"]).ok);
    ASSERT_TRUE(spline_from_json(written["s"]).ok);
    EXPECT_EQ(json({{"c", callouts_to_json()}, {"j", joint_to_json()}, {"s", spline_to_json()}}).dump(2), first);
    EXPECT_FALSE(callouts[0].visible);
    EXPECT_EQ(callouts[0].text, "");

    // The section has its own round trip, since its reader returns a state and leaves
    // section_state alone.
    SectionState box;
    box.on = true;
    box.mode = 1;
    box.boxCentre = {1, 2, 3};
    box.boxSize = {4, 5, 6};
    box.boxEuler = {10, 20, 30};
    box.caps = false;
    box.scan = 1;
    const std::string text = section_box_to_json(box).dump(2);
    EXPECT_EQ(section_box_to_json(section_box_from_json(json::parse(text))).dump(2), text);
}

TEST_F(PartEditSections, ReadingAgainKeepsAnAnimationPlayingFromItsClock) {
    SceneSpline s;
    s.uid = 1;
    SplineUse u;
    u.id = 77;
    u.playing = true;
    u.time = 3.25;
    s.uses = {u};
    splines = {s};
    // The list is not emptied before this read, unlike in the round trip above: a use takes over
    // its running state from the use with the same id in the current list.
    ASSERT_TRUE(spline_from_json(spline_to_json()).ok);
    ASSERT_EQ(splines.size(), 1u);
    ASSERT_EQ(splines[0].uses.size(), 1u);
    EXPECT_TRUE(splines[0].uses[0].playing);
    EXPECT_EQ(splines[0].uses[0].time, 3.25);
    // A use that is not in the current list starts stopped.
    ASSERT_TRUE(spline_from_json(json::parse(R"([{"uses": [{"uid": 78}]}])")).ok);
    // The json key is uid and the member is id. 78 matches no use in the list, whose one entry had
    // 77, so the clock starts at 0 and not at 3.25.
    EXPECT_FALSE(splines[0].uses[0].playing);
    EXPECT_EQ(splines[0].uses[0].time, 0.0);
}

// The normal's repair is checked beside the reader (analysis/section_json_test.cpp).
TEST_F(PartEditSections, SectionDefaultsAndAnUnknownMode) {
    // An empty object is a complete section value, so the checks below are the defaults for absent
    // keys.
    const SectionState d = section_box_from_json(json::object());
    EXPECT_FALSE(d.on);
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(d.offset, 0.0f);
    EXPECT_EQ(d.boxSize, glm::vec3(2.0f));
    EXPECT_EQ(d.boxCentre, glm::vec3(0.0f));
    EXPECT_EQ(d.boxEuler, glm::vec3(0.0f));
    EXPECT_TRUE(d.caps);
    EXPECT_TRUE(d.outline);
    EXPECT_EQ(d.capColour, glm::vec3(0.85f, 0.3f, 0.22f));
    EXPECT_EQ(d.scan, 0);
    EXPECT_FLOAT_EQ(d.sliceBand, 0.02f);
    EXPECT_EQ(section_box_from_json(json::parse(R"({"mode": 5})")).mode, 5);
    // Mode 5 is kept as read and cuts as the plane.
    section_state = section_box_from_json(json::parse(R"({"mode": 5, "on": true, "normal": [1, 0, 0], "d": 0.5})"));
    // One plane, packed as the normal in x, y, z and the distance in w. The json key for that
    // distance is "d", while the member is offset.
    ASSERT_EQ(section_clip_planes().size(), 1u);
    EXPECT_EQ(section_clip_planes()[0], glm::vec4(1, 0, 0, 0.5f));
    // The kept side is the one the normal points to: (1, 0, 0) lies at 1 along the normal, beyond
    // 0.5, and the origin lies at 0, short of it.
    EXPECT_TRUE(section_keeps_point({1, 0, 0}));
    EXPECT_FALSE(section_keeps_point({0, 0, 0}));
}

// A document load: a damaged list fails the load before anything is
// replaced; missing keys give empty lists and the section tool's defaults.
struct PartEditDocuments : PartEditSections {
    // A member, so the folder lasts as long as the fixture object, which gtest makes anew for each
    // test.
    const TempDir folder{"korvan_partedit_"};
    std::string write_doc(const std::string& name, const std::string& text) {
        const fs::path p = folder.path / name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is handed to a load.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Gives a scene that differs from the defaults in all four parts, so both a kept scene and a
    // replaced one can be told apart. It assigns the lists and does not append, so it can be
    // called again within a test.
    void open_scene() {
        SceneSpline s;
        s.uid = 3;
        s.name = "Old";
        splines = {s};
        callouts = {Callout{4, "PUMP", "", -1, 0}};
        joints = {Joint{}};
        section_state.on = true;
        section_state.mode = 1;
    }
};

TEST_F(PartEditDocuments, AMalformedSecondSplineFailsTheLoadAndKeepsTheScene) {
    open_scene();
    const json before = json{{"c", callouts_to_json()}, {"j", joint_to_json()}, {"s", spline_to_json()},
                             {"x", section_box_to_json(section_state)}};
    // The callout, the first spline and the section are well formed and differ from the open
    // scene. A load that applied them while reading would show in the comparison with the
    // snapshot.
    load_scene_file(write_doc("bad.korvan", R"({"format": "korvan-scene",
        "callouts": [{"uid": 1}], "splines": [{"name": "A"}, {"type": "arc"}], "section": {"on": false}})"));
    // The message has the file name without its folder, and the key joined to the reader's own
    // path: "splines" and "[1].type" give splines[1].type.
    EXPECT_EQ(toast_text, "Scene load failed: bad.korvan: splines[1].type: expected a number, found text");
    const json after = json{{"c", callouts_to_json()}, {"j", joint_to_json()}, {"s", spline_to_json()},
                            {"x", section_box_to_json(section_state)}};
    EXPECT_EQ(after, before);
}

TEST_F(PartEditDocuments, WronglyTypedJointsOrSectionFailTheLoad) {
    // Each text is spliced in after the format key, so it must be one complete key and value. The
    // section is an object and not a list, hence a path with a dot and no index.
    const std::pair<const char*, const char*> cases[] = {
        {R"("joints": [{}, {"limited": "yes"}, {}])", "joints[1].limited: expected true or false, found text"},
        {R"("callouts": [{}, {"node": "three"}])", "callouts[1].node: expected a number, found text"},
        {R"("section": {"on": "yes"})", "section.on: expected true or false, found text"},
    };
    for (const auto& [key, error] : cases) {
        open_scene();
        load_scene_file(write_doc("t.korvan", std::string(R"({"format": "korvan-scene", )") + key + "}"));
        EXPECT_EQ(toast_text, std::string("Scene load failed: t.korvan: ") + error);
        // These documents have no "splines" key, and a load that succeeds empties a list whose key
        // is missing. One spline left therefore means the load stopped before replacing anything.
        EXPECT_EQ(splines.size(), 1u);
        EXPECT_EQ(joints.size(), 1u);
        EXPECT_EQ(callouts.size(), 1u);
        EXPECT_TRUE(section_state.on);
    }
}

TEST_F(PartEditDocuments, MissingKeysGiveEmptyListsAndTheSectionDefaults) {
    open_scene();
    load_scene_file(write_doc("empty.korvan", R"({"format": "korvan-scene"})"));
    EXPECT_EQ(toast_text, "Scene loaded: empty.korvan");
    EXPECT_TRUE(splines.empty());
    EXPECT_TRUE(joints.empty());
    EXPECT_TRUE(callouts.empty());
    EXPECT_FALSE(section_state.on);
    EXPECT_EQ(section_state.mode, 0);
    // Comparing the written forms also covers the section fields that are not named above.
    EXPECT_EQ(section_box_to_json(section_state), section_box_to_json(SectionState{}));
}

TEST_F(PartEditDocuments, AnEmptyJointListWritesNoKeyAndTheListsAreSaved) {
    open_scene();
    joints.clear();
    const std::string path = (folder.path / "s.korvan").string();
    ASSERT_TRUE(save_scene_file(path, false));
    std::ifstream in(path);
    const json doc = json::parse(in);
    // Leaving the key out loses nothing, because a load without it gives an empty list. The other
    // two lists hold one element each and must match what their writers give.
    EXPECT_FALSE(doc.contains("joints"));
    EXPECT_EQ(doc["splines"], spline_to_json());
    EXPECT_EQ(doc["callouts"], callouts_to_json());
    EXPECT_EQ(doc["section"]["mode"], 1);
}

}  // namespace
