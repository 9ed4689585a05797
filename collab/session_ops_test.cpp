// The shared state as ops: the key set and its fingerprints, applying
// received values (and refusing wrongly typed ones or ones naming another
// item), and what a host sends and relays over a real loopback connection
// (a plain TLS peer is the guest).

#include "collab/session_ops.h"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "collab/session_test_peer.h"
#include "media/media_library.h"
#include "media/scene_cameras.h"
#include "media/sky.h"
#include "present/saved_views.h"
#include "review/records.h"
#include "review/signoff.h"
#include "scene/items.h"
#include "scene/test_support.h"

using nlohmann::json;
using namespace session_test;

namespace {

// Uid 1 is fixed because a scene in these tests holds at most one such callout, so no two can
// clash. The model is given by name and "Pump" matches the fixture's model 0.
Callout callout_on(const char* model) {
    Callout c;
    c.uid = 1;
    c.model = model;
    return c;
}

// Keeps the order of the entries and does not sort, so comparing the result with a literal list
// checks the byte order as well as the set of keys.
std::vector<std::string> key_list(const StateKeys& keys) {
    std::vector<std::string> out;
    for (const auto& [k, h] : keys) out.push_back(k);
    return out;
}

// Fixture for the tests that work on the globals directly, without a connection. Each test starts
// from one model "Pump" with two parts, part 1 being a child of part 0.
struct SessionOps : SceneTest {
    // The records these tests fill beyond the scene's own.
    static void clear_shared() {
        // The scene and session state are globals, so whatever one test leaves behind would show
        // up as extra keys or other values in the next. This runs before and after each test for
        // that reason.
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        saved_views.clear();
        scene_cameras.clear();
        callouts.clear();
        review_issues.clear();
        review_session = ReviewSession{};
        session_role = SessionRecord{};
        media_library.textures.clear();
        media_library.skies.clear();
        sky_name.clear();
        sky_rotation = 0.0f;
        sky_brightness = 1.0f;
    }
    // The base set-up and the clearing come first, since the model is added to lists that have to
    // be empty for it to become index 0 and get the key "m:0".
    void SetUp() override {
        SceneTest::SetUp();
        clear_shared();
        scene_models.push_back(make_model({-1, 0}, {true, true}));
        // A value is applied only to an item of the same name, so the ops built by hand below
        // carry "Pump" to get past that check and fail or pass on their other members.
        scene_models[0].name = "Pump";
    }
    void TearDown() override {
        clear_shared();
        SceneTest::TearDown();
    }
};

TEST_F(SessionOps, TheFingerprintIsFnv1aFromTheSessionsOwnStart) {
    StateHash a;
    a.bytes("a", 1);
    // FNV-1a xors the byte in, then multiplies by the prime 0x100000001b3. Here the low byte 0x83
    // of the start xor 0x61 ("a") gives 0xe2, and the low 16 bits 0x03e2 times 0x01b3 end in
    // 0x9906, as the literal does. A changed start value or a swapped xor and multiply fails here.
    EXPECT_EQ(a.h, 0x44bd8ad473cd9906ull);
    // "vo" feeds each view's uid as four little-endian bytes.
    SavedView v5, v7;
    v5.uid = 5;
    v7.uid = 7;
    // The fingerprint takes the views in list order, here uid 5 and then uid 7, so "vo" stands for
    // the order of the views and not for their contents, which have their own "v:" keys.
    saved_views = {v5, v7};
    EXPECT_EQ(session_state_keys().at("vo"), 0x85090670214f8171ull);
}

TEST_F(SessionOps, KeysFollowTheScene) {
    // "env", "lit", "rs", "s" and "vo" are there even with no views, cameras or callouts. Lists
    // such as "cal" and "cam" have a key only while they hold something, and an untouched part has
    // none.
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"env", "lit", "m:0", "rs", "s", "vo"}));
    // An edited or hidden part gets its key, a cloud one, a camera list "cam".
    scene_models[0].nodeEdits[1].pos = glm::vec3(1.0f, 0.0f, 0.0f);
    // Hiding alone is enough for a key: this gives "n:0:0", while the moved part 1 above gives
    // "n:0:1".
    scene_models[0].nodeHidden[0] = 1;
    scene_clouds.push_back(SceneCloud{});
    scene_cameras.push_back(SceneCamera{});
    EXPECT_EQ(key_list(session_state_keys()),
              (std::vector<std::string>{"c:0", "cam", "env", "lit", "m:0", "n:0:0", "n:0:1", "rs", "s", "vo"}));
    // A model a spline made has no placement or part keys of its own, but its
    // textures are shared like any model's.
    scene_models[0].splineUseId = 4;
    // The edited and hidden parts are still in the model, yet "m:0", "n:0:0" and "n:0:1" are gone,
    // so setting splineUseId takes the keys away without touching the edits.
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"c:0", "cam", "env", "lit", "rs", "s", "vo"}));
    scene_models[0].nodeTextures.resize(2);
    scene_models[0].nodeTextures[1].ref = "media:textures/brick.png";
    EXPECT_EQ(key_list(session_state_keys()),
              (std::vector<std::string>{"c:0", "cam", "env", "lit", "rs", "s", "t:0", "vo"}));
}

// The key map comes in byte order without a sort of the whole: indices and
// uids across digit counts, part keys of models 1 and 10, every kind of key.
TEST_F(SessionOps, TheKeyMapIsInByteOrder) {
    // One root and 22 children, so part indices reach two digits. Byte order differs from number
    // order there: "n:0:10" sorts before "n:0:2".
    std::vector<int32_t> parents(23, 0);
    parents[0] = -1;
    SceneMesh big = make_model(parents, std::vector<bool>(23, true));
    // Nine parts are edited, picked around the changes of digit count (9 to 10, 19 to 20) where an
    // order built by counting upwards goes wrong.
    for (size_t n : {0u, 1u, 2u, 9u, 10u, 11u, 19u, 20u, 22u}) big.nodeEdits[n].pos = glm::vec3(1.0f);
    // Models 1 to 11 are copies of the big one. Because ':' (0x3A) sorts after the digits, the
    // parts of models 10 and 11 come before those of model 1: "n:10:0" is less than "n:1:0".
    for (int i = 1; i < 12; ++i) scene_models.push_back(big);
    scene_models[4].nodeTextures[3].ref = "media:textures/brick.png";
    // A texture on the whole model shares the "t:" key with the textures of its parts, so this
    // model gets "t:11" although no part texture is set on it here.
    scene_models[11].modelTexture.ref = "media:textures/steel.png";
    // Takes "m:5" and the nine "n:5:" keys out of the middle of the run, which is why the count
    // below has 11 placements and 10 models with edited parts.
    scene_models[5].splineUseId = 2;
    for (int i = 0; i < 12; ++i) scene_clouds.push_back(SceneCloud{});
    // The uids are out of order on purpose: their keys must come out as 100, 20, 3, 4294967295.
    // The last is the largest 32-bit value and would print as -1 if it passed through a signed
    // type.
    for (uint32_t uid : {100u, 3u, 20u, 4294967295u}) {
        SavedView v;
        v.uid = uid;
        saved_views.push_back(v);
        ReviewIssue issue;
        issue.uid = uid;
        review_issues.push_back(issue);
    }
    callouts.push_back(callout_on("Pump"));
    scene_cameras.push_back(SceneCamera{});
    const StateKeys keys = session_state_keys();
    // Strictly less, so this rules out duplicate keys as well as a wrong order. A lookup that
    // relies on sorted entries would miss keys if it failed.
    for (size_t k = 1; k < keys.size(); ++k)
        EXPECT_LT(keys.entries[k - 1].first, keys.entries[k].first) << "at " << k;
    // 12 clouds, 11 placements (one model is a spline's), 10 x 9 edited parts,
    // 2 textured models, 4 views and issues, and cal cam env lit rs s vo.
    EXPECT_EQ(keys.size(), 12u + 11u + 90u + 2u + 8u + 7u);
    EXPECT_EQ(keys.count("n:10:22"), 1u);
    // Part 1 of model 5 is edited like the others, but the model belongs to a spline, so its part
    // keys are left out.
    EXPECT_EQ(keys.count("n:5:1"), 0u);
    EXPECT_EQ(keys.count("t:11"), 1u);
    EXPECT_EQ(keys.count("v:4294967295"), 1u);
    // A std::map would merge equal keys, so the same size means that nothing was lost in the
    // conversion.
    EXPECT_EQ(keys.map().size(), keys.size());
}

// The placement of a cloud enters its fingerprint rounded. A shift of a millionth stays in the
// same step as 0 and makes no op, while a ten-thousandth leaves it and does.
TEST_F(SessionOps, ACloudMoveWithinOneRoundingStepChangesNoFingerprint) {
    scene_clouds.push_back(SceneCloud{});
    const uint64_t before = session_state_keys().at("c:0");
    // Column 3 of a glm matrix is the translation, so this moves the cloud along x.
    scene_clouds[0].matrix[3][0] = 0.000001f;
    EXPECT_EQ(session_state_keys().at("c:0"), before);
    scene_clouds[0].matrix[3][0] = 0.0001f;
    EXPECT_NE(session_state_keys().at("c:0"), before);
}

TEST_F(SessionOps, AReceivedValueIsAppliedAndNotSentBack) {
    // Puts the copy in the state it has after a full exchange: in sync, with the stored
    // fingerprints equal to the scene's. From here a difference means a change still to be sent.
    collab_session.ops_in_sync = 1;
    collab_session.op_hashes = session_state_keys().map();
    // Starting from this copy's own value keeps the name and the other members valid, so the new
    // position is the one thing the op changes.
    json value = write_session_state("m:0");
    value["pos"] = json::array({1.0, 2.0, 3.0});
    const ReceivedOps got = receive_session_ops(json::array({json{{"k", "m:0"}, {"v", value}}}));
    EXPECT_EQ(got.accepted.size(), 1u);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(scene_modified);
    // The stored fingerprints must follow the applied value. If "m:0" kept its old one, the next
    // send would take the received move for a local change and return it to the sender.
    EXPECT_EQ(collab_session.op_hashes, session_state_keys().map());
}

TEST_F(SessionOps, AnOpOnTheItemThisCopyDragsIsSkipped) {
    // The key of the item being dragged is what the receiver compares each op with. An equal key
    // is skipped before its value reaches the scene.
    session_locks.moving_key = "m:0";
    json value = write_session_state("m:0");
    value["pos"] = json::array({1.0, 2.0, 3.0});
    const ReceivedOps got = receive_session_ops(json::array({json{{"k", "m:0"}, {"v", value}}}));
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f));
    // Skipped is kept apart from refused: the op was well formed, so it needs no corrective
    // answer, and since it is not in accepted either, it is not passed on.
    EXPECT_EQ(got.skipped, std::vector<std::string>{"m:0"});
    EXPECT_TRUE(got.accepted.empty());
}

TEST_F(SessionOps, NullEmptiesTheListsAndRemovesTheItems) {
    callouts.push_back(callout_on("Pump"));
    scene_cameras.push_back(SceneCamera{});
    SavedView v;
    v.uid = 9;
    saved_views.push_back(v);
    // Null means that the key vanished at the sender. For a list key that empties the whole list,
    // and for "v:9" it removes the one view with that uid.
    EXPECT_TRUE(apply_session_state("cal", nullptr));
    EXPECT_TRUE(apply_session_state("cam", nullptr));
    EXPECT_TRUE(apply_session_state("v:9", nullptr));
    EXPECT_TRUE(callouts.empty());
    EXPECT_TRUE(scene_cameras.empty());
    EXPECT_TRUE(saved_views.empty());
    // "cam" is the camera list, never cloud "am".
    scene_clouds.push_back(SceneCloud{});
    // A marker on cloud 0: if "cam" were read as a cloud key, its value would be aimed at a cloud,
    // and the check below watches that the flag stays as set here.
    scene_clouds[0].visible = false;
    EXPECT_TRUE(apply_session_state("cam", json::array()));
    EXPECT_FALSE(scene_clouds[0].visible);
}

// Each case fails for one reason against a scene where the named item mostly exists, so the
// refusal comes from the value and not from a missing target.
TEST_F(SessionOps, BadOpsAreLoggedAndDroppedAndChangeNothing) {
    scene_clouds.push_back(SceneCloud{});
    scene_clouds[0].name = "Scan";
    callouts.push_back(callout_on("Pump"));
    SavedView view;
    view.uid = 3;
    saved_views.push_back(view);
    // A complete and valid value with a foreign name. It shows that the name alone is enough to
    // refuse it; the part and the cloud below are treated alike.
    json model = write_session_state("m:0");
    model["name"] = "Rack";
    json part = write_session_state("n:0:1");
    part["name"] = "Stator";
    json cloud = write_session_state("c:0");
    cloud["name"] = "Other";
    scene_models[0].nodeTextures.resize(2);
    scene_models[0].nodeTextures[1].ref = "media:textures/brick.png";
    const json textures = write_session_state("t:0");
    // Of the two texture entries only the one with a reference is written. The helper below
    // indexes maps[0], so the test has to stop here if that entry is missing.
    ASSERT_EQ(textures["maps"].size(), 1u);
    // Copies the valid value and replaces one member of its single map, so that member is the sole
    // cause of the refusal.
    const auto texture_with = [&](const char* member, json v) {
        json t = textures;
        t["maps"][0][member] = std::move(v);
        return t;
    };
    json texture_on_rack = textures;
    texture_on_rack["name"] = "Rack";
    struct Case {
        const char* key;
        json value;
    };
    // The cases cover wrong types at the top and inside nested lists, indices past the end ("m:7",
    // "n:0:9", texture node 9 of a two-part model), uid 0, an unknown key and a key without its
    // index. "i:8" names an issue the scene lacks, so a value checked too late would leave a new
    // issue behind.
    const Case cases[] = {
        {"m:0", json::array()},
        {"m:0", json{{"name", "Pump"}, {"pos", "here"}}},
        {"m:0", json{{"name", "Pump"}, {"scale", "big"}}},
        {"m:0", json{{"name", "Pump"}, {"visible", "yes"}}},
        {"m:0", json{{"name", "Pump"}, {"bboxOverride", 3}}},
        {"m:0", model},
        {"m:7", write_session_state("m:0")},
        {"n:0:1", json{{"name", scene_models[0].hierarchy[1].name}, {"pos", json::array({1, "2", 3})}}},
        {"n:0:1", part},
        {"n:0:9", write_session_state("n:0:1")},
        {"h:0", json{{"name", "Pump"}, {"tree", "flat"}}},
        {"h:0", json{{"name", "Rack"}, {"tree", nullptr}}},
        {"c:0", json{{"name", "Scan"}, {"H", json::array({1, 2})}}},
        {"c:0", json{{"name", "Scan"}, {"pending", "no"}}},
        {"c:0", cloud},
        {"v:3", json::array()},
        {"v:0", json::object()},
        {"x:4", json{{"label", 5}}},
        {"i:8", json{{"title", 3}}},
        {"i:8", json{{"comments", "none"}}},
        {"i:8", json::array()},
        {"x:4", json{{"anchors", json::array({1})}}},
        {"vo", json{{"order", 1}}},
        {"vo", json::array({"a"})},
        {"cal", json{{"uid", 1}}},
        {"cal", json::array({json{{"node", "x"}}})},
        {"spl", "pipes"},
        {"jnt", 5},
        {"exp", true},
        {"proc", json::object()},
        {"f", json::array()},
        {"s", json::array()},
        {"lit", "bright"},
        {"cam", json::object()},
        {"snd", 2},
        {"pip", "on"},
        {"t:0", json::array()},
        {"t:0", texture_on_rack},
        {"t:0", json{{"name", "Pump"}, {"maps", json::object()}}},
        {"t:0", json{{"name", "Pump"}, {"maps", json::array({3})}}},
        {"t:0", texture_with("tile", "wide")},
        {"t:0", texture_with("rotation", json::array())},
        {"t:0", texture_with("mapping", "box")},
        {"t:0", texture_with("tint", json::array({1, "red", 1}))},
        {"t:0", texture_with("node", 9)},
        {"t:0", texture_with("node", "one")},
        {"t:0", texture_with("name", "Stator")},
        {"t:0", texture_with("tex", "media:textures/brick.png")},
        {"t:0", texture_with("tex", json{{"ref", 5}})},
        {"t:4", textures},
        {"env", json::array()},
        {"env", json{{"sky", 5}}},
        {"env", json{{"rotation", "north"}}},
        {"env", json{{"brightness", json::object()}}},
        {"rs", json::array()},
        {"rs", json{{"title", 3}}},
        {"rs", json{{"signatures", "all"}}},
        {"rs", json{{"signatures", json::array({json{{"approver", 1}}})}}},
        {"nope", 1},
        {"m:", json::object()},
    };
    // Taken after the whole scene is set up and compared once after the loop. It holds the value
    // of each key, so it also reveals a case that wrote some members before it met the bad one.
    const json before = full_session_ops();
    for (const Case& c : cases) {
        // Googletest allows one stdout capture at a time, so each pass has to end its own capture
        // before the next begins.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(apply_session_state(c.key, c.value)) << c.key << " " << c.value.dump();
        const std::string out = testing::internal::GetCapturedStdout();
        // The key is matched with its quotes, so the log line must name exactly this op and not
        // one whose key merely starts the same.
        EXPECT_NE(out.find("[collab] dropped the op \"" + std::string(c.key) + "\""), std::string::npos) << out;
    }
    EXPECT_EQ(full_session_ops(), before);
    EXPECT_FALSE(scene_modified);
}

TEST_F(SessionOps, AnIssueArrivesAndWhileTheReviewIsSignedAGuestsChangeIsRefused) {
    ReviewIssue issue;
    issue.uid = 12;
    issue.number = 4;
    issue.title = "Host issue";
    review_issues = {issue};
    // The value is taken while the issue exists; the list is emptied afterwards, so applying it
    // has to create the issue and not just update one.
    const json value = write_session_state("i:12");
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"env", "i:12", "lit", "m:0", "rs", "s", "vo"}));
    review_issues.clear();
    // Set back so that the 5 expected below can come only from the received issue.
    next_issue_number = 1;
    EXPECT_TRUE(apply_session_state("i:12", value));
    ASSERT_EQ(review_issues.size(), 1u);
    EXPECT_EQ(review_issues[0].title, "Host issue");
    EXPECT_EQ(review_issues[0].uid, 12u);
    // Receiving issue number 4 moves the counter to 4 + 1 = 5, so the next issue made on this copy
    // does not repeat a number already in use.
    EXPECT_EQ(next_issue_number, 5);

    json changed = value;
    changed["title"] = "Guest title";
    session_role.role = role_host;
    review_session.status = 3;  // Signed
    EXPECT_FALSE(apply_session_state("i:12", changed, true));
    // A deletion is a change too, so null from a guest is refused under a signed review just like
    // an edited title.
    EXPECT_FALSE(apply_session_state("i:12", nullptr, true));
    EXPECT_EQ(review_issues.size(), 1u);
    EXPECT_EQ(review_issues[0].title, "Host issue");
    review_session.status = 1;  // Active again: the guest's change is taken
    EXPECT_TRUE(apply_session_state("i:12", changed, true));
    EXPECT_EQ(review_issues[0].title, "Guest title");
    session_role = SessionRecord{};
    review_session = ReviewSession{};
    review_issues.clear();
}

// Media ids from peers: library ids and ids this copy's library lists are
// taken; a path, or an id the library here does not list, is refused whole
// and never opened.
TEST_F(SessionOps, TextureAndSkyOpsTakeLibraryIdsAndRefusePaths) {
    // A "user:" id is accepted because the library lists it. The "media:" ids in the cases below
    // are accepted although no entry here has them.
    MediaItem listed;
    listed.id = "user:textures/brick.png";
    listed.file = "/home/ann/.local/share/korvan/media/textures/brick.png";
    media_library.textures.push_back(listed);
    MediaItem sky;
    sky.id = "user:skies/dusk.hdr";
    media_library.skies.push_back(sky);
    scene_models[0].nodeTextures.resize(2);
    scene_models[0].nodeTextures[1].ref = "media:textures/brick.png";
    // A value other than the default, carried in each texture op below, to show at the end that
    // changing the reference keeps the rest of the mapping.
    scene_models[0].nodeTextures[1].tile = 2.0f;
    const json base = write_session_state("t:0");
    const auto texture = [&](json tex) {
        json t = base;
        t["maps"][0]["tex"] = std::move(tex);
        return t;
    };
    struct Case {
        const char* key;
        json value;
        bool taken;
        std::string ref;  // the texture or sky afterwards
    };
    // The cases run in order on one scene. After a refusal ref is therefore the one from the last
    // accepted op: "user:textures/brick.png" has to outlast the three refused texture cases after
    // it.
    const Case cases[] = {
        {"t:0", texture(json{{"ref", "media:textures/steel.png"}}), true, "media:textures/steel.png"},
        {"t:0", texture(json{{"ref", "user:textures/brick.png"}}), true, "user:textures/brick.png"},
        {"t:0", texture(json{{"ref", "/etc/ssl/private/key.png"}}), false, "user:textures/brick.png"},
        {"t:0", texture(json{{"ref", "../../secret.png"}}), false, "user:textures/brick.png"},
        {"t:0", texture(json{{"ref", "user:textures/unknown.png"}}), false, "user:textures/brick.png"},
        // A file reference beside a library id is never looked up.
        {"t:0", texture(json{{"absPath", "/tmp/x.png"}, {"path", "x.png"}, {"ref", "media:textures/a.png"}}), true,
         "media:textures/a.png"},
        {"env", json{{"brightness", 0.5}, {"rotation", 90}, {"sky", "proc:overcast"}}, true, "proc:overcast"},
        {"env", json{{"sky", "user:skies/dusk.hdr"}}, true, "user:skies/dusk.hdr"},
        {"env", json{{"sky", "/home/bo/sky.hdr"}}, false, "user:skies/dusk.hdr"},
        {"env", json{{"sky", "C:\\skies\\dusk.hdr"}}, false, "user:skies/dusk.hdr"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(apply_session_state(c.key, c.value, true), c.taken) << c.value.dump();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("[collab] dropped the op") != std::string::npos, !c.taken) << out;
        const std::string now = std::string(c.key) == "env" ? sky_name : scene_models[0].nodeTextures[1].ref;
        EXPECT_EQ(now, c.ref) << c.value.dump();
    }
    EXPECT_EQ(scene_models[0].nodeTextures[1].tile, 2.0f);
    EXPECT_EQ(sky_brightness, 1.0f);  // the last sky op held no brightness: the default
    // The accepted sky op before the refused ones named only the sky, so the 0.5 and 90 of the op
    // before it went back to the defaults 1.0 and 0.0. An "env" value replaces the whole setting
    // and does not merge into it.
    EXPECT_EQ(write_session_state("env"), (json{{"brightness", 1.0}, {"rotation", 0.0}, {"sky", "user:skies/dusk.hdr"}}));
    // Null takes the textures off; the key goes with them.
    EXPECT_TRUE(apply_session_state("t:0", nullptr));
    EXPECT_TRUE(scene_models[0].nodeTextures[1].ref.empty());
    EXPECT_EQ(session_state_keys().count("t:0"), 0u);
}

// The host's review session as a guest named "Bo" may change it: its own
// signature only; the others' go only all at once by a Reject or because
// the record changed since they signed; it locks only when everyone signed.
TEST_F(SessionOps, AGuestSignsOnlyUnderItsOwnName) {
    session_role.role = role_host;
    for (const char* name : {"Ann", "Bo", "Cy"}) {
        ReviewApprover a;
        a.name = name;
        review_session.approvers.push_back(a);
    }
    review_session.status = 2;  // Closing
    // Takes the record hashes at the moment of the call, so a signature made here is current for
    // review_session as it then stands.
    const auto signature = [](const char* name) {
        ReviewSignature g;
        g.approver = name;
        g.signedAt = "2026-12-27 13:00";
        g.recordHash = record_hash();
        g.recordSha256 = record_sha256();
        return g;
    };
    review_session.signatures = {signature("Ann")};
    // The common start of the cases: status 2, approvers Ann, Bo and Cy, and one current signature
    // by Ann.
    const ReviewSession host = review_session;

    struct Case {
        const char* what;
        std::function<void(ReviewSession&)> change;
        bool taken;
    };
    // The guest sends the whole session each time, so the host has to work out from the difference
    // to its own copy what the guest did. The last column says whether that difference is one a
    // guest may make.
    const Case cases[] = {
        {"Bo signs", [&](ReviewSession& s) { s.signatures.push_back(signature("Bo")); }, true},
        {"Bo signs with a comment",
         [&](ReviewSession& s) {
             ReviewSignature g = signature("Bo");
             g.decision = 1;
             g.comment = "Paint the rail";
             s.signatures.push_back(g);
         },
         true},
        {"Bo edits the title", [](ReviewSession& s) { s.title = "Pump bay"; }, true},
        {"Bo signs as Cy", [&](ReviewSession& s) { s.signatures.push_back(signature("Cy")); }, false},
        {"Bo changes Ann's comment", [](ReviewSession& s) { s.signatures[0].comment = "Not mine"; }, false},
        {"Bo moves Ann's date", [](ReviewSession& s) { s.signatures[0].signedAt = "2027-01-01 00:00"; }, false},
        {"Bo drops Ann's signature", [](ReviewSession& s) { s.signatures.clear(); }, false},
        {"Bo drops Ann's and signs",
         [&](ReviewSession& s) { s.signatures = {signature("Bo")}; }, false},
        {"Bo rejects", [](ReviewSession& s) {
             // Clearing the signatures was refused above while the status stayed 2. Together with
             // the step back to 1 it is a Reject, which may take everyone's signature at once.
             s.signatures.clear();
             s.status = 1;
         }, true},
        {"Bo locks the record alone",
         [&](ReviewSession& s) {
             // Ann and Bo have signed but Cy has not, two of three, so status 3 is refused, and
             // Bo's signature, fine by itself, is dropped along with it.
             s.signatures.push_back(signature("Bo"));
             s.status = 3;
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case starts again from the same host record; otherwise an accepted change would
        // alter what the next one is compared with.
        review_session = host;
        ReviewSession in = host;
        c.change(in);
        const uint32_t generation = review_generation;
        testing::internal::CaptureStdout();
        EXPECT_EQ(apply_session_state("rs", review_session_to_json(in), true, "Bo"), c.taken) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        const json expected = review_session_to_json(c.taken ? in : host);
        EXPECT_EQ(review_session_to_json(review_session), expected) << c.what;
        // The generation goes up by exactly one for an applied session and stays put for a refused
        // one, so code watching it sees no change when nothing was taken.
        EXPECT_EQ(review_generation, generation + (c.taken ? 1 : 0)) << c.what;
        EXPECT_EQ(out.find("[collab] dropped the op \"rs\"") != std::string::npos, !c.taken) << c.what << out;
    }

    // A record that changed since Ann signed: Bo's signature clears hers.
    review_session = host;
    // A hash that is not the record's makes Ann's signature stale. That is the one difference from
    // the refused case in which Bo drops Ann's and signs.
    review_session.signatures[0].recordSha256 = std::string(64, '0');
    ReviewSession fresh = review_session;
    fresh.signatures = {signature("Bo")};
    EXPECT_TRUE(apply_session_state("rs", review_session_to_json(fresh), true, "Bo"));
    EXPECT_EQ(review_session.signatures.size(), 1u);

    // Bo the last approver locks the record.
    review_session = host;
    // With Ann and Cy already in, Bo's signature makes three of three, so the same step to status
    // 3 that was refused above is now accepted.
    review_session.signatures.push_back(signature("Cy"));
    ReviewSession last = review_session;
    last.signatures.push_back(signature("Bo"));
    last.status = 3;
    EXPECT_TRUE(apply_session_state("rs", review_session_to_json(last), true, "Bo"));
    EXPECT_TRUE(review_locked());

    // Signed: the host keeps its record, even the guest's own signature, and
    // its answer to the refused op is its own value.
    ReviewSession unsigned_again = review_session;
    // The last signature is Bo's own, which Bo could otherwise change. Once the review is locked,
    // even that is refused.
    unsigned_again.signatures.pop_back();
    unsigned_again.status = 2;
    const json signed_value = write_session_state("rs");
    const ReceivedOps got = receive_session_ops(
        json::array({json{{"k", "rs"}, {"v", review_session_to_json(unsigned_again)}}}), true, "Bo");
    EXPECT_EQ(got.refused, std::vector<std::string>{"rs"});
    EXPECT_EQ(write_session_state("rs"), signed_value);
    // The host's own copy and a guest's copy take the host's record whole.
    session_role.role = role_guest;
    // Without from_guest the signature and lock rules do not apply: the locked record with three
    // signatures is replaced by one at status 2 with a single signature.
    EXPECT_TRUE(apply_session_state("rs", review_session_to_json(host)));
    EXPECT_EQ(review_session_to_json(review_session), review_session_to_json(host));
    // Null leaves the session as it is.
    EXPECT_TRUE(apply_session_state("rs", nullptr));
    EXPECT_EQ(review_session.signatures.size(), 1u);
}

// The host's ops as a guest receives them.
class HostOps : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before any scene is built and the test body does not run,
        // but googletest still calls TearDown, which must therefore cope with having no session.
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        reset_scene_globals();
        saved_views.clear();
        review_session = ReviewSession{};  // the attendance earlier sessions recorded
        reset_test_host_records();
        scene_models.push_back(make_model({-1}, {true}));
        scene_models[0].name = "Pump";
        // Gives the host a "cal" key, so that the test can later make that key vanish.
        callouts.push_back(callout_on("Pump"));
    }
    void TearDown() override {
        leave_session("");
        reset_scene_globals();
        saved_views.clear();
        review_session = ReviewSession{};
        session_locks = SessionLocks{};
    }
    // The next "ops" message the peer gets while the host's frame step runs
    // for the given time; null when none came.
    static json next_ops(TlsTestPeer& peer, double seconds = 1.0) { return next_message_of_type(peer, "ops", seconds); }
};

TEST_F(HostOps, ChangesGoOutOnceAndARefusedOpGetsTheHostsValueBack) {
    std::string error;
    ASSERT_TRUE(host_session("Review", error)) << error;
    TlsTestPeer guest;
    ASSERT_TRUE(guest.connect(session_port()));
    // The name given here is the one the host later checks signatures against, so this peer may
    // sign as "Bo".
    ASSERT_TRUE(guest.send_text(R"({"code":"ABCD","name":"Bo","t":"hello"})"));
    ASSERT_TRUE(guest.send_text(R"({"t":"ready"})"));
    // The longer wait leaves room for the join itself; later messages come within a few send
    // steps.
    const json full = next_ops(guest, 5.0);
    ASSERT_TRUE(full.is_object());
    EXPECT_EQ(full["full"], true);
    // The guest's attendance, recorded once it is live, goes out with the
    // review session; after that an unchanged scene sends nothing.
    const json attendance = next_ops(guest);
    // This message has to be read here, or the silence checks below would find it and fail.
    ASSERT_EQ(attendance["ops"].size(), 1u) << attendance.dump();
    EXPECT_EQ(attendance["ops"][0]["k"], "rs");
    EXPECT_EQ(attendance["ops"][0]["v"]["attendance"][0]["name"], "Bo");
    // At ten sends a second, 0.4 seconds gives the host about four chances to send, so silence
    // means that it found no changed fingerprint.
    EXPECT_TRUE(next_ops(guest, 0.4).is_null());

    // Deleting the last callout: "cal" goes out as null, once.
    callouts.clear();
    // The whole message is compared, so a second op or an extra member would fail as well. An
    // empty list has no key, which is why the value is null and not an empty array.
    EXPECT_EQ(next_ops(guest), json::parse(R"({"id":1,"ops":[{"k":"cal","v":null}],"t":"ops"})"));
    EXPECT_TRUE(next_ops(guest, 0.3).is_null());

    // The guest's move is applied and not echoed; its bad op is answered
    // with the host's own value.
    json moved = write_session_state("m:0");
    moved["pos"] = json::array({4.0, 0.0, 0.0});
    json bad = write_session_state("m:0");
    bad["opacity"] = "half";
    ASSERT_TRUE(guest.send_text(json{{"id", 2}, {"ops", json::array({json{{"k", "m:0"}, {"v", moved}}})}, {"t", "ops"}}.dump()));
    // This wait also runs the host's frame step, which is what reads the guest's message, so the
    // position can be checked only after it.
    EXPECT_TRUE(next_ops(guest, 0.4).is_null());
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(4.0f, 0.0f, 0.0f));
    ASSERT_TRUE(guest.send_text(json{{"id", 2}, {"ops", json::array({json{{"k", "m:0"}, {"v", bad}}})}, {"t", "ops"}}.dump()));
    // The bad value was built before the move and still holds the old position. The answer has x =
    // 4, so the host sent its current value and took nothing from the refused one, not even its
    // valid members.
    EXPECT_EQ(next_ops(guest), (json{{"id", 1}, {"ops", json::array({json{{"k", "m:0"}, {"v", write_session_state("m:0")}}})}, {"t", "ops"}}));
    EXPECT_EQ(scene_models[0].opacity, 1.0f);

    // The guest joined as "Bo": it may sign as Bo, not as Ann.
    for (const char* name : {"Ann", "Bo"}) {
        ReviewApprover a;
        a.name = name;
        review_session.approvers.push_back(a);
    }
    review_session.status = 2;
    // The new approvers and the status are the host's own change to "rs". Reading that op here
    // keeps it from being mistaken for an answer to the signatures below.
    EXPECT_EQ(next_ops(guest)["ops"][0]["k"], "rs");
    // Builds on the host's session at the time of the call. The message for Ann therefore already
    // contains Bo's accepted signature, and adding Ann's is the one thing wrong with it.
    const auto signed_by = [](const char* name) {
        ReviewSession s = review_session;
        ReviewSignature g;
        g.approver = name;
        g.recordHash = record_hash();
        g.recordSha256 = record_sha256();
        s.signatures.push_back(g);
        return json{{"id", 2}, {"ops", json::array({json{{"k", "rs"}, {"v", review_session_to_json(s)}}})}, {"t", "ops"}};
    };
    ASSERT_TRUE(guest.send_text(signed_by("Bo").dump()));
    EXPECT_TRUE(next_ops(guest, 0.4).is_null());
    ASSERT_EQ(review_session.signatures.size(), 1u);
    EXPECT_EQ(review_session.signatures[0].approver, "Bo");
    ASSERT_TRUE(guest.send_text(signed_by("Ann").dump()));
    // The answer is the session with Bo's signature alone, which puts a guest that had added Ann's
    // back in line with the host.
    EXPECT_EQ(next_ops(guest), (json{{"id", 1}, {"ops", json::array({json{{"k", "rs"}, {"v", write_session_state("rs")}}})}, {"t", "ops"}}));
    EXPECT_EQ(review_session.signatures.size(), 1u);
    review_session = ReviewSession{};
}

}  // namespace
