#pragma once
// The move locks of a collaboration session: which participant holds which
// scene item while moving it. The session code fills the table from the
// session's lock messages; part editing asks, through selection_lock_owner
// (collab/collab.h, wired into scene_hooks at start-up), whether someone
// else holds the item the user has selected. Main thread only.

#include <cstdint>
#include <map>
#include <string>

struct SessionLocks {
    // item_lock_key (scene/transforms.h) -> the participant id holding it.
    std::map<std::string, int32_t> table;
    // The key this copy holds while its user drags an item; empty when none.
    std::string moving_key;
    // The key of the item this copy's headset holds in a grab; empty when
    // none. Claimed like a drag's item; cleared when another participant
    // wins the item, which ends the grab.
    std::string headset_key;
    int32_t own_id = -1;           // this participant's id in the session, -1 before one is given
    bool guest_connected = false;  // a guest's connection to its host is up
};
extern SessionLocks session_locks;

// A session is live when this copy hosts one (session_role.role 1) or is a
// guest (role 2) whose connection is up.
bool session_live();
