// Who holds the selected item's move lock, by the session's state.

#include <gtest/gtest.h>

#include "collab/collab.h"
#include "collab/locks.h"
#include "scene/test_support.h"

namespace {

// Gives each test one model with nodes 0 and 1. The role and the locks are process-wide globals,
// so they are reset on both sides of a test to keep them from reaching the next one.
struct SessionLockTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        session_role = SessionRecord{};
        session_locks = SessionLocks{};
        scene_models.push_back(make_model({-1, 0}, {true, true}));
    }
    void TearDown() override {
        session_role = SessionRecord{};
        session_locks = SessionLocks{};
        SceneTest::TearDown();
    }
};

// Each case stores one lock of participant 7 and asks who holds the selection; -1 means nobody
// else does.
TEST_F(SessionLockTest, OnlyAnotherParticipantsLockInALiveSessionCounts) {
    struct Case {
        const char* name;
        int32_t role;          // 0 none, 1 host, 2 guest
        bool connected;        // a guest's connection
        ItemRef selected;
        const char* locked;    // key in the table, held by participant 7
        int32_t own_id;
        int32_t owner;
    };
    // The keys differ by item: the part's is n:0:1 and the model's is m:0, so a lock on the part
    // leaves its model free.
    const ItemRef part{ItemKind::part, 0, 1, 0};
    const ItemRef model{ItemKind::model, 0, -1, 0};
    const Case cases[] = {
        {"no session", 0, false, part, "n:0:1", 3, -1},
        {"host, another's lock", 1, false, part, "n:0:1", 3, 7},
        {"host, own lock", 1, false, part, "n:0:1", 7, -1},
        {"host, lock on another item", 1, false, model, "n:0:1", 3, -1},
        {"host, the model locked", 1, false, model, "m:0", 3, 7},
        {"guest not yet connected", 2, false, part, "n:0:1", 3, -1},
        {"connected guest", 2, true, part, "n:0:1", 3, 7},
        {"nothing selected", 1, false, ItemRef{}, "n:0:1", 3, -1},
    };
    for (const Case& c : cases) {
        session_role.role = c.role;
        // Starts from an empty table, as the key of an earlier case would otherwise stay beside
        // this one's.
        session_locks = SessionLocks{};
        session_locks.guest_connected = c.connected;
        session_locks.own_id = c.own_id;
        session_locks.table[c.locked] = 7;
        // An ItemRef of kind none stands for no selection, which takes clear_selection instead of
        // select_only.
        if (c.selected.kind == ItemKind::none) clear_selection();
        else select_only(c.selected.kind, c.selected.object, c.selected.node);
        EXPECT_EQ(selection_lock_owner(), c.owner) << c.name;
    }
}

}  // namespace
