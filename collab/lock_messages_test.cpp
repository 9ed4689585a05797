// The lock messages: what a copy records from the claims and releases it
// receives, the lost race of two copies moving one item, and the claims and
// releases a host sends while its user drags (a plain TLS peer is the guest).

#include "collab/lock_messages.h"

#include <deque>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/messages.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "collab/session_test_peer.h"
#include "platform/status_message.h"
#include "scene/selection.h"
#include "scene/test_support.h"
#include "scene/undo.h"

using nlohmann::json;
using namespace session_test;

namespace {

json lock(const char* key, bool on) { return json{{"id", 0}, {"k", key}, {"on", on}, {"t", "lock"}}; }

// A guest copy, participant 3, with one model in the scene and no transport:
// what it would send goes nowhere.
struct LockRules : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        session_role = SessionRecord{};
        session_role.role = role_guest;
        collab_session = CollabSession{};
        collab_session.my_id = 3;
        collab_session.join_state = join_live;
        session_locks = SessionLocks{};
        session_locks.own_id = 3;
        session_locks.guest_connected = true;
        scene_models.push_back(make_model({-1, 0}, {true, true}));
        scene_models.push_back(make_model({-1}, {true}));
        select_only(ItemKind::model, 0, -1);
        toast_text.clear();
    }
    void TearDown() override {
        drag_in_progress = false;
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        SceneTest::TearDown();
    }
    // This user drags model 0 from the origin to (5, 0, 0) and holds its lock.
    static void start_moving() {
        push_undo_selection_move();
        scene_models[0].trsPos = glm::vec3(5.0f, 0.0f, 0.0f);
        drag_in_progress = true;
        update_session_locks();
        ASSERT_EQ(session_locks.moving_key, "m:0");
        ASSERT_EQ(session_locks.table.at("m:0"), 3);
    }
};

TEST_F(LockRules, ReceivedClaimsAndReleasesFollowTheOwner) {
    struct Case {
        const char* name;
        std::map<std::string, int32_t> before;
        const char* key;
        bool on;
        int32_t sender;
        std::map<std::string, int32_t> after;
    };
    const Case cases[] = {
        {"a claim on a free key", {}, "m:1", true, 5, {{"m:1", 5}}},
        {"the owner claims again", {{"m:1", 5}}, "m:1", true, 5, {{"m:1", 5}}},
        {"a claim on another's key is not recorded", {{"m:1", 5}}, "m:1", true, 2, {{"m:1", 5}}},
        {"the owner releases", {{"m:1", 5}, {"c:0", 2}}, "m:1", false, 5, {{"c:0", 2}}},
        {"a release from someone else", {{"m:1", 5}}, "m:1", false, 2, {{"m:1", 5}}},
        {"a release of a key nobody holds", {}, "n:1:0", false, 2, {}},
    };
    for (const Case& c : cases) {
        session_locks.table = c.before;
        apply_lock_message(lock(c.key, c.on), c.sender);
        EXPECT_EQ(session_locks.table, c.after) << c.name;
        EXPECT_TRUE(toast_text.empty()) << c.name;
    }
}

TEST_F(LockRules, ALowerNumberTakesTheItemAndThisMoveIsUndoneAndItsDragEnds) {
    start_moving();
    apply_lock_message(lock("m:0", true), 2);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f));
    EXPECT_EQ(session_locks.table.at("m:0"), 2);
    EXPECT_EQ(session_locks.moving_key, "");
    EXPECT_FALSE(drag_in_progress);
    EXPECT_EQ(toast_text, "Someone else is moving that - your move was undone");
    EXPECT_EQ(selection_lock_owner(), 2);

    // Even were the drag still running, the held item is not claimed again.
    drag_in_progress = true;
    update_session_locks();
    EXPECT_EQ(session_locks.table.at("m:0"), 2);
    EXPECT_EQ(session_locks.moving_key, "");
    // Once the winner lets go, the item is free for this user's next drag.
    apply_lock_message(lock("m:0", false), 2);
    update_session_locks();
    EXPECT_EQ(session_locks.moving_key, "m:0");
    EXPECT_EQ(session_locks.table.at("m:0"), 3);
}

TEST_F(LockRules, AHigherNumberLosesAndThisUserKeepsDragging) {
    start_moving();
    apply_lock_message(lock("m:0", true), 4);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(5.0f, 0.0f, 0.0f));
    EXPECT_EQ(session_locks.table.at("m:0"), 3);
    EXPECT_EQ(session_locks.moving_key, "m:0");
    EXPECT_TRUE(drag_in_progress);
    EXPECT_TRUE(toast_text.empty());
    EXPECT_EQ(selection_lock_owner(), -1);
}

TEST_F(LockRules, OwnLockFollowsTheDragAndTheSelection) {
    start_moving();
    select_only(ItemKind::part, 0, 1);
    update_session_locks();
    EXPECT_EQ(session_locks.table, (std::map<std::string, int32_t>{{"n:0:1", 3}}));
    drag_in_progress = false;
    update_session_locks();
    EXPECT_TRUE(session_locks.table.empty());
    EXPECT_EQ(session_locks.moving_key, "");
}

TEST_F(LockRules, AHeadsetGrabClaimsItsItemAndLosesItToALowerNumber) {
    // The headset holds part 1 of model 0 while no gizmo drag runs.
    session_locks.headset_key = "n:0:1";
    push_undo_selection_move();
    update_session_locks();
    EXPECT_EQ(session_locks.moving_key, "n:0:1");
    EXPECT_EQ(session_locks.table, (std::map<std::string, int32_t>{{"n:0:1", 3}}));
    // Participant 2 claimed it in the same frame: the grab's claim goes.
    apply_lock_message(lock("n:0:1", true), 2);
    EXPECT_EQ(session_locks.headset_key, "");
    EXPECT_EQ(session_locks.moving_key, "");
    EXPECT_EQ(session_locks.table.at("n:0:1"), 2);
    EXPECT_EQ(toast_text, "Someone else is moving that - your move was undone");
    // Let go: nothing is claimed any more.
    apply_lock_message(lock("n:0:1", false), 2);
    update_session_locks();
    EXPECT_TRUE(session_locks.table.empty());
}

TEST_F(LockRules, WithoutALiveSessionNoLockCounts) {
    session_locks.table["m:0"] = 2;
    EXPECT_EQ(selection_lock_owner(), 2);
    session_locks.guest_connected = false;
    EXPECT_EQ(selection_lock_owner(), -1);
}

// Three copies of one session in this process: the host (1) and guests 2
// and 3, each with its own scene of one model, undo history, selection, lock
// table and session record. A copy's turn swaps its state into the globals.
// What a copy sends travels as the transport carries it: a guest's message
// to the host, which relays it to the other guests and applies it; the
// host's own to every guest.
struct Copy {
    SessionRecord role;
    CollabSession session;
    SessionLocks locks;
    std::vector<SceneMesh> models;
    std::vector<UndoEntry> undo, redo;
    ItemRef selected;
    bool drag = false;
    std::string toast;

    void swap_globals() {
        std::swap(role, session_role);
        std::swap(session, collab_session);
        std::swap(locks, session_locks);
        std::swap(models, scene_models);
        std::swap(undo, undo_stack);
        std::swap(redo, redo_stack);
        std::swap(selected, selection);
        std::swap(drag, drag_in_progress);
        std::swap(toast, toast_text);
    }
};

struct ThreeCopies : SceneTest {
    struct Delivery {
        int32_t from, to;
        std::string text;
    };
    std::map<int32_t, Copy> copies;
    std::deque<Delivery> wire;
    int32_t turn = 0;

    void SetUp() override {
        SceneTest::SetUp();
        session_send_tap = [this](int32_t to, int32_t except, const std::string& text) {
            if (turn != 1) {
                wire.push_back({turn, 1, text});  // a guest reaches only its host
                return;
            }
            for (int32_t guest : {2, 3})
                if (to == guest || (to == -1 && guest != except)) wire.push_back({1, guest, text});
        };
        make_copies();
    }
    // Every copy live in the session with the model where it started.
    void make_copies() {
        copies.clear();
        wire.clear();
        for (int32_t id : {1, 2, 3}) {
            Copy& c = copies[id];
            c.role.role = id == 1 ? role_host : role_guest;
            c.session.my_id = id;
            c.session.join_state = id == 1 ? join_none : join_live;
            for (int32_t p : {1, 2, 3}) c.session.participants[p] = CollabPeer{.id = p, .name = "P" + std::to_string(p)};
            c.locks.own_id = id;
            c.locks.guest_connected = id != 1;
            c.models.push_back(make_model({-1}, {true}));
        }
    }
    void TearDown() override {
        session_send_tap = nullptr;
        session_role = SessionRecord{};
        collab_session = CollabSession{};
        session_locks = SessionLocks{};
        drag_in_progress = false;
        SceneTest::TearDown();
    }
    template <class F>
    void as(int32_t id, F&& step) {
        turn = id;
        copies[id].swap_globals();
        step();
        copies[id].swap_globals();
        turn = 0;
    }
    // One frame of the copy's own lock step.
    void lock_step(int32_t id) {
        as(id, [] { update_session_locks(); });
    }
    // The copy's user starts dragging model 0 to x.
    void start_moving(int32_t id, float x) {
        as(id, [x] {
            select_only(ItemKind::model, 0, -1);
            push_undo_selection_move();
            scene_models[0].trsPos = glm::vec3(x, 0.0f, 0.0f);
            drag_in_progress = true;
            update_session_locks();
        });
    }
    // Everything on the wire and whatever that sends in turn, in order.
    void deliver_all() {
        for (int i = 0; i < 100 && !wire.empty(); ++i) {
            const Delivery d = wire.front();
            wire.pop_front();
            as(d.to, [&] { handle_session_message(SessionMessage{d.from, d.text}); });
        }
        EXPECT_TRUE(wire.empty()) << "the copies keep sending";
    }
};

TEST_F(ThreeCopies, TwoGuestsDraggingOneModelLeaveItWithTheLowerNumberOnEveryCopy) {
    // Both start in the same frame; either claim may reach the host first.
    for (const bool three_first : {false, true}) {
        SCOPED_TRACE(three_first ? "guest 3's claim reaches the host first" : "guest 2's claim reaches the host first");
        make_copies();
        start_moving(three_first ? 3 : 2, three_first ? -5.0f : 5.0f);
        start_moving(three_first ? 2 : 3, three_first ? 5.0f : -5.0f);
        deliver_all();
        for (int32_t id : {1, 2, 3}) lock_step(id);  // the next frame
        deliver_all();

        const std::map<std::string, int32_t> guest_2_moves{{"m:0", 2}};
        for (const auto& [id, c] : copies) EXPECT_EQ(c.locks.table, guest_2_moves) << "copy " << id;
        // Guest 3's move is undone and its drag ends; the banner there names guest 2.
        const Copy& three = copies[3];
        EXPECT_EQ(three.models[0].trsPos, glm::vec3(0.0f));
        EXPECT_FALSE(three.drag);
        EXPECT_EQ(three.locks.moving_key, "");
        EXPECT_EQ(three.toast, "Someone else is moving that - your move was undone");
        as(3, [] { EXPECT_EQ(selection_lock_owner(), 2); });
        // Guest 2 keeps dragging; the host sees guest 2 moving it.
        const Copy& two = copies[2];
        EXPECT_EQ(two.models[0].trsPos, glm::vec3(5.0f, 0.0f, 0.0f));
        EXPECT_TRUE(two.drag);
        EXPECT_EQ(two.locks.moving_key, "m:0");
        EXPECT_TRUE(two.toast.empty());
        as(1, [] {
            select_only(ItemKind::model, 0, -1);
            EXPECT_EQ(selection_lock_owner(), 2);
        });

        // Guest 2 lets go: the model is free on every copy.
        as(2, [] {
            drag_in_progress = false;
            update_session_locks();
        });
        deliver_all();
        for (const auto& [id, c] : copies) EXPECT_TRUE(c.locks.table.empty()) << "copy " << id;
    }
}

// The host's claims and releases as a guest receives them.
class HostLocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        reset_scene_globals();
        reset_test_host_records();
        scene_models.push_back(make_model({-1, 0}, {true, true}));
    }
    void TearDown() override {
        leave_session("");
        drag_in_progress = false;
        reset_scene_globals();
        session_locks = SessionLocks{};
    }
    // The next lock message the peer gets while the host's frame step runs.
    static json next_lock(TlsTestPeer& peer) { return next_message_of_type(peer, "lock", 5.0); }
};

TEST_F(HostLocks, ADragClaimsAndASelectionChangeReleasesFirstThenClaims) {
    std::string error;
    ASSERT_TRUE(host_session("Review", error)) << error;
    TlsTestPeer guest;
    ASSERT_TRUE(guest.connect(session_port()));
    ASSERT_TRUE(guest.send_text(R"({"code":"ABCD","name":"Bo","t":"hello"})"));
    // A lock the guest already holds is not claimed by the host's drag.
    ASSERT_TRUE(guest.send_text(R"({"id":2,"k":"m:0","on":true,"t":"lock"})"));
    const auto started = Clock::now();
    while (!session_locks.table.count("m:0") && seconds_since(started) < 5.0) update_session(0, 0);
    ASSERT_EQ(session_locks.table.count("m:0"), 1u);

    select_only(ItemKind::model, 0, -1);
    drag_in_progress = true;
    update_session(0, 0);
    select_only(ItemKind::part, 0, 1);
    EXPECT_EQ(next_lock(guest), json::parse(R"({"id":1,"k":"n:0:1","on":true,"t":"lock"})"));
    EXPECT_EQ(session_locks.table, (std::map<std::string, int32_t>{{"m:0", 2}, {"n:0:1", 1}}));
    select_only(ItemKind::part, 0, 0);
    EXPECT_EQ(next_lock(guest), json::parse(R"({"id":1,"k":"n:0:1","on":false,"t":"lock"})"));
    EXPECT_EQ(next_lock(guest), json::parse(R"({"id":1,"k":"n:0:0","on":true,"t":"lock"})"));
    select_only(ItemKind::model, 0, -1);
    EXPECT_EQ(next_lock(guest), json::parse(R"({"id":1,"k":"n:0:0","on":false,"t":"lock"})"));
    EXPECT_EQ(session_locks.table, (std::map<std::string, int32_t>{{"m:0", 2}}));
    EXPECT_EQ(session_locks.moving_key, "");
}

}  // namespace
