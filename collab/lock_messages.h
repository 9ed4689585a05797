#pragma once
// The lock messages of a live session: this copy claims the item it drags
// with the gizmo and releases it when the drag ends or the selection changes;
// every copy records the claims it receives by the same rules, so there is no
// lock server. Two copies that start moving one item in the same frame both
// see the other's claim: the lower participant number keeps the item, the
// other copy undoes its move, ends its drag, says so and releases its claim;
// the winner claims again when that release reaches it, so copies that got
// the loser's claim first end with the winner as the owner too. Main thread only;
// the table itself is session_locks (collab/locks.h).
//
//   lock message: {"t": "lock", "k": key, "on": claim, "id": owner}

#include <cstdint>

#include <nlohmann/json.hpp>

// One frame of this copy's own lock: the key of the primary selection while
// a gizmo drag is in progress, else the item the headset holds
// (session_locks.headset_key), else none. A key another participant holds is
// never claimed. Called by update_session while the session is live.
void update_session_locks();

// A received lock message from participant `sender`: a release counts only
// from the recorded owner; a claim is recorded only on a free key or the
// sender's own; a claim on the item this copy is moving wins when the sender's
// number is lower, and this copy's move is undone (a headset grab of it ends).
void apply_lock_message(const nlohmann::json& message, int32_t sender);
