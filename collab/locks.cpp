/*
 * Finds who else holds the selected item: selection_lock_owner turns the selection into a key and
 * looks it up in session_locks, whose entries count only while session_live is true.
 */
#include "collab/locks.h"

#include "collab/collab.h"
#include "scene/selection.h"
#include "scene/transforms.h"

SessionLocks session_locks;

bool session_live() {
    return session_role.role == 1 || (session_role.role == 2 && session_locks.guest_connected);
}

int32_t selection_lock_owner() {
    if (!session_live()) return -1;
    const std::string key = item_lock_key(selection);  // empty for an invalid selection
    if (key.empty()) return -1;
    const auto found = session_locks.table.find(key);
    if (found == session_locks.table.end() || found->second == session_locks.own_id) return -1;
    return found->second;
}
