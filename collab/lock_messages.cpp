#include "collab/lock_messages.h"

#include <string>

#include "collab/locks.h"
#include "collab/session.h"
#include "platform/json_members.h"
#include "platform/status_message.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

using nlohmann::json;
namespace jm = json_members;

namespace {

void send_lock(const std::string& key, bool claim) {
    send_session_message(json{{"id", collab_session.my_id}, {"k", key}, {"on", claim}, {"t", "lock"}});
}

bool held_by_another(const std::string& key) {
    const auto found = session_locks.table.find(key);
    return found != session_locks.table.end() && found->second != collab_session.my_id;
}

}  // namespace

void update_session_locks() {
    SessionLocks& l = session_locks;
    std::string key = drag_in_progress ? item_lock_key(selection) : l.headset_key;
    // Another participant's item is theirs until they release it; the gizmo
    // refuses it too, this only covers the frame in which both started.
    if (!key.empty() && held_by_another(key)) key.clear();
    if (key == l.moving_key) return;
    if (!l.moving_key.empty()) {
        send_lock(l.moving_key, false);
        l.table.erase(l.moving_key);
    }
    l.moving_key = key;
    if (!key.empty()) {
        send_lock(key, true);
        l.table[key] = collab_session.my_id;
    }
}

void apply_lock_message(const json& message, int32_t sender) {
    SessionLocks& l = session_locks;
    const std::string key = jm::text(message, "k", "");
    const bool claim = jm::boolean(message, "on", false);
    const auto found = l.table.find(key);
    if (!claim) {
        if (found != l.table.end() && found->second == sender) l.table.erase(found);
        // The sender lost a race for the item this copy is moving: copies
        // that got its claim before this one's recorded it as the owner and
        // now drop it. Claiming again lets them record this copy instead.
        if (!key.empty() && key == l.moving_key && sender != collab_session.my_id) send_lock(key, true);
        return;
    }
    if (found == l.table.end() || found->second == sender) l.table[key] = sender;
    if (key.empty() || key != l.moving_key || sender >= collab_session.my_id) return;
    // Both started moving this item; the lower number keeps it.
    l.table[key] = sender;
    undo();  // takes back this user's move: the drag's one undo step
    l.moving_key.clear();
    if (key == l.headset_key) l.headset_key.clear();  // the headset lets go of it
    // The drag ends here: the gizmo refuses the item from the next frame on,
    // and with the flag down its end does not spring back or commit anything.
    drag_in_progress = false;
    // Copies that got this copy's claim first recorded it as the owner and
    // ignored the winner's; the release frees the item there, and the winner
    // claims it again when the release reaches it.
    send_lock(key, false);
    post_toast("Someone else is moving that - your move was undone");
}
