/*
 * Reads the session's JSON messages and acts on them by this copy's role. handle_session_message
 * parses each text, drops transport notices that a peer sent, and hands the rest to host_message
 * or guest_message. The host admits guests by code, answers their requests and relays their poses,
 * locks and other shared messages under the sender's number; a guest takes the welcome, the scene
 * and the full state before it applies single changes. A member of the wrong type throws and the
 * message is dropped, so host_hello, guest_welcome and guest_scene read their members before they
 * change the session.
 */
#include "collab/messages.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "collab/collab.h"
#include "collab/lock_messages.h"
#include "collab/locks.h"
#include "collab/presence.h"
#include "collab/scene_package.h"
#include "collab/session_ops.h"
#include "document/json_forms.h"
#include "platform/json_read.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "platform/secure_random.h"
#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "scene/scene.h"

using nlohmann::json;
namespace jm = json_members;

namespace {

// Failed code attempts keyed by peer_address, not by connection, so connecting again from the same
// address continues the count.
std::map<std::string, CodeAttempts> attempts;

constexpr const char* kRefusedTooOften = "too many attempts - try again later";
constexpr double kFirstRefusalSeconds = 30.0;
constexpr int kFreeAttempts = 3;

// A name from a peer as it is kept and logged: control characters become spaces.
std::string clean_name(std::string name) {
    // The cast matters where char is signed: bytes of a UTF-8 letter would be negative, count as
    // below 0x20 and turn into spaces.
    for (char& ch : name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return name;
}

int32_t int_member(const json& m, const char* key, int32_t fallback) { return jm::integer<int32_t>(m, key, fallback); }

// A list of exactly n numbers, or nothing; a member of another JSON type
// than a list raises.
bool numbers_member(const json& m, const char* key, size_t n, float* out) {
    const json& v = jm::array_member(m, key);
    if (!v.is_array() || v.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        // Numbers ahead of a bad element are already in out by now, so a caller may use out only
        // when the result is true.
        if (!v[i].is_number()) return false;
        out[i] = jm::to_float(v[i].get<double>());
    }
    return true;
}

// Black when there is no list of exactly three numbers, so a missing colour does not keep a peer
// out.
glm::vec3 colour_member(const json& m) {
    float c[3] = {0, 0, 0};
    return numbers_member(m, "col", 3, c) ? glm::vec3(c[0], c[1], c[2]) : glm::vec3(0.0f);
}

// The record has no live flag; guest_welcome sets it on the peers it lists.
CollabPeer peer_from_json(const json& record) {
    if (!record.is_object()) throw JsonMemberError("peer", "an object", record);
    CollabPeer p;
    p.id = int_member(record, "id", 0);
    p.name = clean_name(jm::text(record, "name", ""));
    p.colour = colour_member(record);
    p.wall = jm::boolean(record, "wall", false) ? 1 : 0;
    return p;
}

void send_to(int32_t id, const json& message) { send_to_peer(id, session_message_text(message)); }

// The reason has to be sent first, because the connection is closed right after it.
void deny(int32_t sender, const char* why) {
    send_to(sender, json{{"t", "denied"}, {"why", why}});
    disconnect_peer(sender);
}

json peers_json() {
    json peers = json::array();
    for (const auto& [id, p] : collab_session.participants) peers.push_back(peer_to_json(p));
    return peers;
}

// ---- Host ----

void host_hello(int32_t sender, const json& m) {
    CollabSession& s = collab_session;
    // All members are read before anything changes: one of the wrong type throws here, without
    // spending an attempt or admitting the peer.
    const std::string code = jm::text(m, "code", "");
    const std::string name = clean_name(jm::text(m, "name", "Guest"));
    const glm::vec3 colour = colour_member(m);
    const bool wall = jm::boolean(m, "wall", false);
    // A repeated hello ends here, so it neither counts as an attempt nor sends the welcome and the
    // scene again.
    if (s.participants.count(sender)) return;  // already admitted

    const std::string address = peer_address(sender);
    const double now = steady_seconds();
    CodeAttempts& tries = attempts[address];
    // During the wait even the right code is refused. Such a try is not counted, so it does not
    // lengthen the wait.
    if (now < tries.refused_until) {
        deny(sender, kRefusedTooOften);
        return;
    }
    if (!constant_time_equal(code, s.session_code)) {
        ++tries.failures;
        // The first two failures cost no wait. The third gives 30 * 2^0 = 30 seconds, the fourth
        // 60, the fifth 120, doubling with each further one.
        if (tries.failures >= kFreeAttempts)
            tries.refused_until = now + kFirstRefusalSeconds * std::ldexp(1.0, tries.failures - kFreeAttempts);
        deny(sender, "wrong session code");
        return;
    }
    // This destroys the entry that tries refers to, so tries must not be used below.
    attempts.erase(address);
    admit_peer(sender);

    CollabPeer peer;
    peer.id = sender;
    peer.name = name;
    peer.colour = colour;
    peer.wall = wall ? 1 : 0;
    // Stored before the welcome is built, so the peer list in it includes the newcomer.
    s.participants[sender] = peer;
    send_to(sender, json{{"id", sender},
                         {"peers", peers_json()},
                         {"presenter", s.presenter_id},
                         {"session", s.session_name},
                         {"t", "welcome"}});
    broadcast_to_peers(session_message_text(json{{"peer", peer_to_json(peer)}, {"t", "peer"}}), sender);

    json scene, assets = json::array();
    // Without a package the guest stays admitted but gets no scene message.
    if (build_session_package(scene, assets)) {
        json refs = json::array();
        // One matrix per cloud in the order of scene_clouds; guest_scene reads them back as a
        // plain list, so the position is the only link to the cloud.
        for (size_t i = 0; i < scene_clouds.size(); ++i) refs.push_back(mat4_to_json(cloud_world_matrix(i)));
        send_to(sender, json{{"assets", assets}, {"cloudRef", refs}, {"scene", scene}, {"t", "scene"}});
    } else {
        // A failed build may have left entries behind; clearing them makes the log line below
        // report 0 assets.
        assets = json::array();
    }
    log_line("[collab] " + name + " joined (" + std::to_string(assets.size()) + " assets)");
}

// Answers a guest's ready with the state that the scene message does not carry: the current locks,
// then all ops marked full, which is what guest_ops waits for. Only then is the guest marked live
// and announced.
void host_ready(int32_t sender) {
    CollabSession& s = collab_session;
    // Each lock goes out under its holder's number, not the host's, since the receiver records the
    // id as the owner.
    for (const auto& [key, owner] : session_locks.table)
        send_to(sender, json{{"id", owner}, {"k", key}, {"on", true}, {"t", "lock"}});
    send_to(sender, json{{"full", true}, {"id", s.my_id}, {"ops", full_session_ops()}, {"t", "ops"}});
    auto found = s.participants.find(sender);
    if (found == s.participants.end()) return;
    found->second.live = 1;
    post_toast(found->second.name + " joined the session");
    log_line("[collab] " + found->second.name + " is live");
    record_session_attendance(found->second.name, true);
}

// A guest's ops: applied first, then only the accepted ones go on to the
// other guests; for a key refused (or skipped for the host's own drag) the
// guest gets the host's value back, so every copy ends equal.
void host_ops(int32_t sender, const json& m) {
    const auto guest = collab_session.participants.find(sender);
    const std::string name = guest != collab_session.participants.end() ? guest->second.name : std::string();
    // Applies what the host accepts and sorts the keys into accepted, refused and skipped; the two
    // steps below depend on that split.
    const ReceivedOps got = receive_session_ops(jm::array_member(m, "ops"), true, name);
    if (!got.accepted.empty())
        broadcast_to_peers(session_message_text(json{{"id", sender}, {"ops", got.accepted}, {"t", "ops"}}), sender);
    json back = json::array();
    // A key this copy does not know has no value to send back, so it is left out of the
    // correction.
    for (const std::vector<std::string>* keys : {&got.refused, &got.skipped})
        for (const std::string& key : *keys)
            if (session_state_key_known(key)) back.push_back(json{{"k", key}, {"v", write_session_state(key)}});
    if (!back.empty()) send_to(sender, json{{"id", collab_session.my_id}, {"ops", back}, {"t", "ops"}});
}

// A guest ignores ops until the full state arrives; from then on it applies them.
void guest_ops(const json& m) {
    CollabSession& s = collab_session;
    const json& ops = jm::array_member(m, "ops");
    if (!s.ops_in_sync) {
        // Changes that arrive before the full state are dropped, not queued. Once in sync, a
        // message marked full is applied like any other.
        if (!jm::boolean(m, "full", false)) return;
        receive_session_ops(ops);
        // Taken after the full state is applied, so the record describes the synchronised scene
        // and not the one before it. If applying throws, ops_in_sync stays 0 and the guest goes on
        // waiting.
        s.op_hashes = session_state_keys().map();
        s.ops_in_sync = 1;
        log_line("[collab] in sync (" + std::to_string(ops.is_array() ? ops.size() : 0) + " items)");
        return;
    }
    receive_session_ops(ops);
}

// Frees the items of a departing guest on every copy, then removes the guest and announces it. A
// connection that was never admitted has no participant record, so it leaves without a toast or a
// left message.
void host_leave(int32_t sender) {
    CollabSession& s = collab_session;
    for (auto it = session_locks.table.begin(); it != session_locks.table.end();) {
        if (it->second == sender) {
            // The release carries the departed guest's number, because the other copies accept a
            // release only from the recorded owner.
            broadcast_to_peers(session_message_text(json{{"id", sender}, {"k", it->first}, {"on", false}, {"t", "lock"}}),
                               -1);
            // erase returns the next entry; advancing the erased iterator would be invalid.
            it = session_locks.table.erase(it);
        } else {
            ++it;
        }
    }
    auto found = s.participants.find(sender);
    if (found == s.participants.end()) return;
    const std::string name = found->second.name;
    log_line("[collab] " + name + " left");
    post_toast(name + " left");
    record_session_attendance(name, false);
    s.participants.erase(found);
    broadcast_to_peers(session_message_text(json{{"id", sender}, {"t", "left"}}), -1);
}

// ---- Relayed messages ----

bool relayed_type(const std::string& t) {
    return t == "pose" || t == "presenter" || t == "goto" || t == "ops" || t == "lock" || t == "item";
}

// Checks the members of a relayed message before it goes anywhere.
void check_relayed(const std::string& t, const json& m) {
    // Most results here are discarded: the reads are made for the exception they throw on a wrong
    // type. A number list of the wrong length does not throw, so the code that uses it must check
    // the length again. Ten floats fit the longest list, the camera.
    float scratch[10];
    if (t == "pose") {
        numbers_member(m, "cam", 10, scratch);
        numbers_member(m, "laser", 3, scratch);
    } else if (t == "presenter") {
        int_member(m, "presenter", 0);
    } else if (t == "goto") {
        numbers_member(m, "cam", 10, scratch);
    } else if (t == "ops") {
        const json& ops = jm::array_member(m, "ops");
        if (ops.is_array())
            for (const json& op : ops) {
                if (!op.is_object()) throw JsonMemberError("ops[]", "an object", op);
                jm::text(op, "k", "");
            }
        jm::boolean(m, "full", false);
    } else if (t == "lock") {
        jm::text(m, "k", "");
        jm::boolean(m, "on", false);
    } else if (t == "item") {
        jm::integer<uint32_t>(m, "uid", 0);
    }
    int_member(m, "id", 0);
}

// What both roles do with a relayed message. Poses and ops are routed here
// and applied by the presence and synchronisation code.
void apply_relayed(const std::string& t, const json& m) {
    CollabSession& s = collab_session;
    if (t == "presenter") {
        // Without the member the current presenter stays.
        s.presenter_id = int_member(m, "presenter", s.presenter_id);
    } else if (t == "goto") {
        float cam[10];
        // The ten numbers are three vectors and a single value; with any other count no flight
        // starts.
        if (numbers_member(m, "cam", 10, cam))
            start_camera_flight({cam[0], cam[1], cam[2]}, {cam[3], cam[4], cam[5]}, {cam[6], cam[7], cam[8]}, cam[9]);
    } else if (t == "lock") {
        // The number in the message is used, not the connection: a guest hears everyone through
        // the host, and the host has put the sender's number in before this call.
        apply_lock_message(m, int_member(m, "id", 0));
    } else if (t == "pose") {
        apply_pose_message(m, int_member(m, "id", 0));
    } else if (t == "item") {
        // Only the current presenter's item counts; one from another participant is ignored.
        if (int_member(m, "id", 0) == s.presenter_id) s.presenter_item_uid = jm::integer<uint32_t>(m, "uid", 0);
    }
}

// ---- Guest ----

void guest_welcome(const json& m) {
    CollabSession& s = collab_session;
    const int32_t id = int_member(m, "id", 0);
    const int32_t presenter = int_member(m, "presenter", 1);
    const std::string session = jm::text(m, "session", "");
    // The list is built aside and moved in at the end, so a bad record throws while the old
    // participants are still in place. If two records share an id, the later one stays.
    std::map<int32_t, CollabPeer> peers;
    const json& list = jm::array_member(m, "peers");
    if (list.is_array())
        for (const json& record : list) {
            CollabPeer p = peer_from_json(record);
            p.live = 1;
            peers[p.id] = p;
        }
    s.my_id = id;
    s.presenter_id = presenter;
    s.session_name = session;
    s.participants = std::move(peers);
    s.status_text = "Joined \"" + session + "\"";
    // An id of 0 or less becomes -1, the value that stands for no number given yet.
    session_locks.own_id = id > 0 ? id : -1;
}

void guest_scene(const json& m) {
    const json& scene = jm::object_member(m, "scene");
    std::vector<glm::mat4> refs;
    const json& cloud_ref = jm::array_member(m, "cloudRef");
    if (cloud_ref.is_array())
        for (const json& matrix : cloud_ref) {
            // Every matrix is checked before it is converted, and the scene is handed over only
            // after all parts have been read, so one bad element drops the whole message.
            if (!matrix.is_array() || matrix.size() != 16) throw JsonMemberError("cloudRef[]", "16 numbers", matrix);
            for (const json& e : matrix)
                if (!e.is_number()) throw JsonMemberError("cloudRef[][]", "a number", e);
            refs.push_back(mat4_from_json(matrix));
        }
    std::vector<SessionDownload> downloads;
    const json& assets = jm::array_member(m, "assets");
    if (assets.is_array())
        for (const json& a : assets) {
            if (!a.is_object()) throw JsonMemberError("assets[]", "an object", a);
            SessionDownload d;
            d.id = int_member(a, "id", 0);
            d.name = jm::text(a, "name", "file");
            d.key = jm::text(a, "key", "");
            d.size = jm::integer<int64_t>(a, "size", 0);
            downloads.push_back(d);
        }
    receive_session_scene(scene.is_object() ? scene : json::object(), std::move(refs), std::move(downloads));
}

void guest_message(const std::string& t, const json& m) {
    CollabSession& s = collab_session;
    if (t == "denied") {
        leave_session("Could not join: " + jm::text(m, "why", "refused"));
    } else if (t == "welcome") {
        guest_welcome(m);
    } else if (t == "peer") {
        const json& record = jm::object_member(m, "peer");
        if (record.is_null()) return;
        CollabPeer p = peer_from_json(record);
        s.participants[p.id] = p;
    } else if (t == "scene") {
        guest_scene(m);
    } else if (t == "fileDone") {
        const int32_t id = int_member(m, "id", -1);
        // A file that finishes outside the download stage is ignored, so it cannot restart the
        // scene loading.
        if (s.join_state != join_downloading) return;
        for (SessionDownload& d : s.downloads)
            if (d.id == id) d.done = 1;
        download_session_scene();
    } else if (t == "fileFail") {
        // Read only for its type check; whichever file failed, the guest leaves the session.
        int_member(m, "id", -1);
        leave_session(kDownloadFailed);
    } else if (t == "left") {
        s.participants.erase(int_member(m, "id", 0));
    } else if (t == "_leave") {
        leave_session("The host ended the session");
    } else if (t == "_pinChanged") {
        // The panel offers to forget this address's pin (the user decides whether the change is expected).
        s.pin_changed_address = jm::text(m, "address", "");
        leave_session("Could not join: the host's certificate has changed since the last join");
    } else if (t == "ops") {
        // Ops are taken ahead of the relayed_type branch, which is true for them too but would
        // skip the wait for the full state in guest_ops.
        check_relayed(t, m);
        guest_ops(m);
    } else if (relayed_type(t)) {
        check_relayed(t, m);
        apply_relayed(t, m);
    }
}

// The order of the tests is the admission rule: hello and _leave are handled for any connection,
// everything after them only for a sender that host_hello has put among the participants.
void host_message(int32_t sender, const std::string& t, json& m) {
    CollabSession& s = collab_session;
    if (t == "hello") {
        host_hello(sender, m);
        return;
    }
    if (t == "_leave") {
        host_leave(sender);
        return;
    }
    if (t == "_join" || !s.participants.count(sender)) return;  // nothing else before an admitted hello
    if (t == "get") {
        const int64_t id = jm::integer<int64_t>(m, "id", -1);
        // A guest asks by index, never by path. With three assets 0 to 2 are served; a missing id
        // reads as -1 and is ignored, as is 3. The check is made in 64 bits, before the narrowing
        // cast.
        if (id >= 0 && id < int64_t(s.asset_paths.size())) send_file_to_peer(sender, int32_t(id), s.asset_paths[size_t(id)]);
    } else if (t == "ready") {
        host_ready(sender);
    } else if (t == "ops") {
        // Must come before relayed_type, which also accepts ops and would pass them to the other
        // guests before the host has refused any.
        check_relayed(t, m);
        host_ops(sender, m);
    } else if (relayed_type(t)) {
        check_relayed(t, m);
        // Overwrites whatever id the guest wrote, so nobody can claim or release a lock under
        // another participant's number.
        m["id"] = sender;
        // Relayed before it is applied, so that anything the host sends in response follows it.
        // When guest 3 releases m:0 and the host claims it again, a guest that still records 3 as
        // owner needs the release first; in the other order it would ignore the claim and then
        // free the key.
        broadcast_to_peers(session_message_text(m), sender);
        apply_relayed(t, m);
    }
}

}  // namespace

std::string session_message_text(const json& message) {
    // Writes compact text. The replace handler substitutes invalid UTF-8, for example in a peer's
    // name, where the default would throw.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

json peer_to_json(const CollabPeer& p) {
    // The keys match what peer_from_json reads; live is not sent.
    return json{{"col", json::array({double(p.colour.x), double(p.colour.y), double(p.colour.z)})},
                {"id", p.id},
                {"name", p.name},
                {"wall", p.wall != 0}};
}

// Entry point for each received message. Text that is not a JSON object is dropped silently; an
// exception from a handler is logged and drops only that message, but what the handler changed
// before it stays changed.
void handle_session_message(const SessionMessage& message) {
    json m;
    std::string error;
    if (!read_json_text(message.text, "a session message", m, error) || !m.is_object()) return;
    // Declared outside the try so that the catch can name the type; it is still empty if reading
    // the type itself threw.
    std::string t;
    try {
        t = jm::text(m, "t", "");
        if (t.starts_with('_') && !message.local) {
            // The transport's own notices cannot come from a peer: a host
            // could otherwise end the session with any text or point the
            // panel's pin removal at another host's address.
            log_line("[collab] dropped a \"" + clean_name(t.substr(0, 32)) + "\" message from " +
                     std::to_string(message.conn_id) + ": that type is the transport's own");
            return;
        }
        // With neither role set the message is ignored.
        if (session_role.role == role_host) host_message(message.conn_id, t, m);
        else if (session_role.role == role_guest) guest_message(t, m);
    } catch (const std::exception& e) {
        log_line("[collab] dropped a \"" + clean_name(t.substr(0, 32)) + "\" message from " + std::to_string(message.conn_id) + ": " +
                 e.what());
    }
}

void clear_code_attempts() { attempts.clear(); }

CodeAttempts code_attempts_of(const std::string& address) {
    // Uses find because operator[] would add an entry for every address asked about; an unknown
    // address gets a default record.
    auto found = attempts.find(address);
    return found == attempts.end() ? CodeAttempts{} : found->second;
}
