// The shared state as ops: the key set and its fingerprints, applying
// received values (and refusing wrongly typed ones or ones naming another
// item), and what a host sends and relays over a real loopback connection
// (a plain TLS peer is the guest).

#include "collab/session_ops.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "collab/session_test_peer.h"
#include "media/scene_cameras.h"
#include "present/saved_views.h"
#include "review/records.h"
#include "scene/items.h"
#include "scene/test_support.h"

using nlohmann::json;
using namespace session_test;

namespace {

Callout callout_on(const char* model) {
    Callout c;
    c.uid = 1;
    c.model = model;
    return c;
}

std::vector<std::string> key_list(const std::map<std::string, uint64_t>& keys) {
    std::vector<std::string> out;
    for (const auto& [k, h] : keys) out.push_back(k);
    return out;
}

struct SessionOps : SceneTest {
    // The records these tests fill beyond the scene's own.
    static void clear_shared() {
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        saved_views.clear();
        scene_cameras.clear();
        callouts.clear();
        review_issues.clear();
    }
    void SetUp() override {
        SceneTest::SetUp();
        clear_shared();
        scene_models.push_back(make_model({-1, 0}, {true, true}));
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
    EXPECT_EQ(a.h, 0x44bd8ad473cd9906ull);
    // "vo" feeds each view's uid as four little-endian bytes.
    SavedView v5, v7;
    v5.uid = 5;
    v7.uid = 7;
    saved_views = {v5, v7};
    EXPECT_EQ(session_state_keys().at("vo"), 0x85090670214f8171ull);
}

TEST_F(SessionOps, KeysFollowTheScene) {
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"lit", "m:0", "s", "vo"}));
    // An edited or hidden part gets its key, a cloud one, a camera list "cam".
    scene_models[0].nodeEdits[1].pos = glm::vec3(1.0f, 0.0f, 0.0f);
    scene_models[0].nodeHidden[0] = 1;
    scene_clouds.push_back(SceneCloud{});
    scene_cameras.push_back(SceneCamera{});
    EXPECT_EQ(key_list(session_state_keys()),
              (std::vector<std::string>{"c:0", "cam", "lit", "m:0", "n:0:0", "n:0:1", "s", "vo"}));
    // A model a spline made has none of its own.
    scene_models[0].splineUseId = 4;
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"c:0", "cam", "lit", "s", "vo"}));
}

TEST_F(SessionOps, ACloudMoveWithinOneRoundingStepChangesNoFingerprint) {
    scene_clouds.push_back(SceneCloud{});
    const uint64_t before = session_state_keys().at("c:0");
    scene_clouds[0].matrix[3][0] = 0.000001f;
    EXPECT_EQ(session_state_keys().at("c:0"), before);
    scene_clouds[0].matrix[3][0] = 0.0001f;
    EXPECT_NE(session_state_keys().at("c:0"), before);
}

TEST_F(SessionOps, AReceivedValueIsAppliedAndNotSentBack) {
    collab_session.ops_in_sync = 1;
    collab_session.op_hashes = session_state_keys();
    json value = write_session_state("m:0");
    value["pos"] = json::array({1.0, 2.0, 3.0});
    const ReceivedOps got = receive_session_ops(json::array({json{{"k", "m:0"}, {"v", value}}}));
    EXPECT_EQ(got.accepted.size(), 1u);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(collab_session.op_hashes, session_state_keys());
}

TEST_F(SessionOps, AnOpOnTheItemThisCopyDragsIsSkipped) {
    session_locks.moving_key = "m:0";
    json value = write_session_state("m:0");
    value["pos"] = json::array({1.0, 2.0, 3.0});
    const ReceivedOps got = receive_session_ops(json::array({json{{"k", "m:0"}, {"v", value}}}));
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f));
    EXPECT_EQ(got.skipped, std::vector<std::string>{"m:0"});
    EXPECT_TRUE(got.accepted.empty());
}

TEST_F(SessionOps, NullEmptiesTheListsAndRemovesTheItems) {
    callouts.push_back(callout_on("Pump"));
    scene_cameras.push_back(SceneCamera{});
    SavedView v;
    v.uid = 9;
    saved_views.push_back(v);
    EXPECT_TRUE(apply_session_state("cal", nullptr));
    EXPECT_TRUE(apply_session_state("cam", nullptr));
    EXPECT_TRUE(apply_session_state("v:9", nullptr));
    EXPECT_TRUE(callouts.empty());
    EXPECT_TRUE(scene_cameras.empty());
    EXPECT_TRUE(saved_views.empty());
    // "cam" is the camera list, never cloud "am".
    scene_clouds.push_back(SceneCloud{});
    scene_clouds[0].visible = false;
    EXPECT_TRUE(apply_session_state("cam", json::array()));
    EXPECT_FALSE(scene_clouds[0].visible);
}

TEST_F(SessionOps, BadOpsAreLoggedAndDroppedAndChangeNothing) {
    scene_clouds.push_back(SceneCloud{});
    scene_clouds[0].name = "Scan";
    callouts.push_back(callout_on("Pump"));
    SavedView view;
    view.uid = 3;
    saved_views.push_back(view);
    json model = write_session_state("m:0");
    model["name"] = "Rack";
    json part = write_session_state("n:0:1");
    part["name"] = "Stator";
    json cloud = write_session_state("c:0");
    cloud["name"] = "Other";
    struct Case {
        const char* key;
        json value;
    };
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
        {"nope", 1},
        {"m:", json::object()},
    };
    const json before = full_session_ops();
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(apply_session_state(c.key, c.value)) << c.key << " " << c.value.dump();
        const std::string out = testing::internal::GetCapturedStdout();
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
    const json value = write_session_state("i:12");
    EXPECT_EQ(key_list(session_state_keys()), (std::vector<std::string>{"i:12", "lit", "m:0", "s", "vo"}));
    review_issues.clear();
    next_issue_number = 1;
    EXPECT_TRUE(apply_session_state("i:12", value));
    ASSERT_EQ(review_issues.size(), 1u);
    EXPECT_EQ(review_issues[0].title, "Host issue");
    EXPECT_EQ(review_issues[0].uid, 12u);
    EXPECT_EQ(next_issue_number, 5);

    json changed = value;
    changed["title"] = "Guest title";
    session_role.role = role_host;
    review_session.status = 3;  // Signed
    EXPECT_FALSE(apply_session_state("i:12", changed, true));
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

// The host's ops as a guest receives them.
class HostOps : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        reset_scene_globals();
        saved_views.clear();
        reset_test_host_records();
        scene_models.push_back(make_model({-1}, {true}));
        scene_models[0].name = "Pump";
        callouts.push_back(callout_on("Pump"));
    }
    void TearDown() override {
        leave_session("");
        reset_scene_globals();
        saved_views.clear();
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
    ASSERT_TRUE(guest.send_text(R"({"code":"ABCD","name":"Bo","t":"hello"})"));
    ASSERT_TRUE(guest.send_text(R"({"t":"ready"})"));
    const json full = next_ops(guest, 5.0);
    ASSERT_TRUE(full.is_object());
    EXPECT_EQ(full["full"], true);
    // An unchanged scene sends nothing.
    EXPECT_TRUE(next_ops(guest, 0.4).is_null());

    // Deleting the last callout: "cal" goes out as null, once.
    callouts.clear();
    EXPECT_EQ(next_ops(guest), json::parse(R"({"id":1,"ops":[{"k":"cal","v":null}],"t":"ops"})"));
    EXPECT_TRUE(next_ops(guest, 0.3).is_null());

    // The guest's move is applied and not echoed; its bad op is answered
    // with the host's own value.
    json moved = write_session_state("m:0");
    moved["pos"] = json::array({4.0, 0.0, 0.0});
    json bad = write_session_state("m:0");
    bad["opacity"] = "half";
    ASSERT_TRUE(guest.send_text(json{{"id", 2}, {"ops", json::array({json{{"k", "m:0"}, {"v", moved}}})}, {"t", "ops"}}.dump()));
    EXPECT_TRUE(next_ops(guest, 0.4).is_null());
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(4.0f, 0.0f, 0.0f));
    ASSERT_TRUE(guest.send_text(json{{"id", 2}, {"ops", json::array({json{{"k", "m:0"}, {"v", bad}}})}, {"t", "ops"}}.dump()));
    EXPECT_EQ(next_ops(guest), (json{{"id", 1}, {"ops", json::array({json{{"k", "m:0"}, {"v", write_session_state("m:0")}}})}, {"t", "ops"}}));
    EXPECT_EQ(scene_models[0].opacity, 1.0f);
}

}  // namespace
