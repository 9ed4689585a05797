/*
 * Keeps the program's single collaboration session: it starts it as host or guest, advances it
 * once per frame and tears it down. host_session and join_session open the transport first and
 * fill in the record only when that succeeds. From then on update_session drains the transport's
 * inbox into the message handler, lets a loading guest go live, and sends locks, edits, pose and
 * laser while the session is live. leave_session undoes all of it and empties the inbox. The state
 * sits in collab_session and session_role, with the parts the move locks need mirrored into
 * session_locks after each change.
 */
#include "collab/session.h"

#include <cstdlib>
#include <filesystem>

#include "collab/collab.h"
#include "collab/lock_messages.h"
#include "collab/locks.h"
#include "collab/messages.h"
#include "collab/presence.h"
#include "collab/scene_package.h"
#include "collab/session_net.h"
#include "collab/session_ops.h"
#include "document/document.h"
#include "import/import.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/secure_random.h"
#include "platform/status_message.h"
#include "present/presentation.h"
#include "review/records.h"
#include "scene/scene.h"
#include "web/share_registry.h"

namespace fs = std::filesystem;
using nlohmann::json;

CollabSession collab_session;

namespace {

// Copies the pieces the other subsystems read into their records.
void mirror_into_locks() {
    // Id 0 means that no id has been given yet, so the locks get -1 instead.
    session_locks.own_id = collab_session.my_id > 0 ? collab_session.my_id : -1;
    session_locks.guest_connected = session_role.role == role_guest && collab_session.join_state == join_live;
}

}  // namespace

std::string default_user_name() {
    std::string name = env_text("USERNAME");
    if (name.empty()) name = env_text("USER");
    return name.empty() ? "KORVAN" : name;
}

std::string session_folder(const std::string& name) {
    const fs::path folder = fs::path(app_data_dir()) / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder.string();
}

void send_session_message(const json& message) {
    const std::string text = session_message_text(message);
    // The -1 excludes nobody, as connection ids are positive. A guest's only connection is the
    // host, id 1; without a role the message is dropped.
    if (session_role.role == role_host) broadcast_to_peers(text, -1);
    else if (session_role.role == role_guest) send_to_peer(1, text);
}

void record_session_attendance(const std::string& name, bool joined) {
    if (name.empty()) return;
    ReviewAttendee* entry = nullptr;
    // Attendance is matched by name alone, so someone who leaves and rejoins updates one entry
    // instead of adding another.
    for (ReviewAttendee& a : review_session.attendance)
        if (a.name == name) {
            entry = &a;
            break;
        }
    if (!entry) {
        ReviewAttendee a;
        a.name = name;
        a.autoRecorded = true;
        review_session.attendance.push_back(a);
        // Taken only after the push_back, which may move the vector's elements.
        entry = &review_session.attendance.back();
    }
    (joined ? entry->lastJoin : entry->lastLeave) = local_time_text("%Y-%m-%d %H:%M");
    entry->autoRecorded = true;
    scene_modified = true;
}

bool split_join_address(const std::string& address, std::string& host, int& port) {
    host = address;
    port = kSessionFirstPort;
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return true;
    host = address.substr(0, colon);
    const std::string digits = address.substr(colon + 1);
    // At most five digits reach stoi, so it cannot overflow: "studio:99999" passes here and fails
    // the range check below, while "studio:" fails here for want of digits.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

bool host_session(const std::string& name, std::string& error) {
    if (session_role.participant_name.empty()) session_role.participant_name = default_user_name();
    CollabSession& s = collab_session;
    s.session_code = session_role.code[0] ? std::string(session_role.code) : new_share_code();
    // Built before the server starts, because start_session_server publishes this text as the
    // host's beacon.
    const json beacon{{"korvan", 1}, {"session", name}, {"user", session_role.participant_name}};
    // On failure the role, ids and participants stay untouched, so the caller is not left half
    // hosting.
    if (!start_session_server(session_message_text(beacon), error)) return false;
    session_role.role = role_host;
    s.my_id = 1;
    s.presenter_id = 1;
    s.session_name = name;
    s.scene_file_id = random_hex(8);
    s.participants.clear();
    CollabPeer me;
    me.id = 1;
    me.name = session_role.participant_name;
    me.colour = s.own_colour;
    me.live = 1;
    s.participants[1] = me;
    s.status_text.clear();
    set_cloud_placements({});
    session_locks.table.clear();
    session_locks.moving_key.clear();
    // The host's present state is the baseline for later edits, so it counts as in sync at once; a
    // guest starts out of sync.
    s.op_hashes = session_state_keys().map();
    s.ops_in_sync = 1;
    mirror_into_locks();
    // The code is a secret and stays out of the log.
    log_line("[collab] hosting \"" + name + "\" port " + std::to_string(session_port()));
    return true;
}

bool join_session(const std::string& address, const std::string& code, std::string& error) {
    std::string host;
    int port = 0;
    if (!split_join_address(address, host, port)) {
        error = "the port after the colon must be a number from 1 to 65535";
        return false;
    }
    // Connecting comes before any change to the role or the record, so a failed attempt leaves
    // both as they were.
    if (!connect_to_session_host(host, port, error)) return false;
    if (session_role.participant_name.empty()) session_role.participant_name = default_user_name();
    CollabSession& s = collab_session;
    session_role.role = role_guest;
    s.join_state = join_connecting;
    s.session_code = code;
    s.scene_file_id = random_hex(8);
    s.status_text = "Connecting...";
    const glm::vec3& c = s.own_colour;
    // This only queues the hello. The connection thread sends it after the TLS handshake and the
    // check of the host's certificate, so the code does not reach a host whose certificate was
    // refused.
    send_to_peer(1, session_message_text(json{{"code", code},
                                              {"col", json::array({double(c.x), double(c.y), double(c.z)})},
                                              {"name", session_role.participant_name},
                                              {"t", "hello"},
                                              {"wall", session_role.wall}}));
    return true;
}

void leave_session(const std::string& message) {
    CollabSession& s = collab_session;
    if (session_role.role != role_none) {
        // Written before the participants are cleared below, as it lists them.
        std::string line = "[collab] leaving; participants:";
        for (const auto& [id, p] : s.participants)
            line += " " + p.name + (id == s.my_id ? "(me)" : p.has_camera ? "(camera received)" : "(no camera)");
        log_line(line);
    }
    // This joins the connection threads, so nothing can refill the inbox while it is drained
    // below.
    stop_session_net();
    // What the closed connections left behind belongs to them, not to a later session.
    SessionMessage stale;
    while (poll_session_message(stale)) {
    }
    session_role.role = role_none;
    s.join_state = join_none;
    s.participants.clear();
    s.my_id = 0;
    session_role.follow_presenter = false;
    s.ops_in_sync = 0;
    s.op_hashes.clear();
    session_locks.table.clear();
    session_locks.moving_key.clear();
    s.downloads.clear();
    s.download_id = -1;
    s.session_code.clear();
    // Runs after the role, join state and id are reset, so the locks see no own id and no
    // connected guest.
    mirror_into_locks();
    s.status_text = message;
    if (!message.empty()) {
        log_line("[collab] " + message);
        post_toast(message);
    }
}

void step_session_going_live(bool import_busy) {
    CollabSession& s = collab_session;
    if (session_role.role != role_guest || s.join_state != join_loading) return;
    // Busy frames do not reset the count, they only fail to add to it. Counting from 0, idle
    // frames 1 to 3 return below and the fourth goes live.
    if (!import_busy) ++s.idle_frames;
    if (s.idle_frames <= 3) return;
    s.join_state = join_live;
    scene_path.clear();  // the received scene belongs to no file of this machine
    set_cloud_placements(s.cloud_refs);
    s.ops_in_sync = 0;
    session_locks.table.clear();
    session_locks.moving_key.clear();
    s.status_text = "Live";
    send_to_peer(1, session_message_text(json{{"t", "ready"}}));
    if (session_role.wall) {
        // A wall display has nobody steering it, so it follows the presenter and shows the
        // presentation view from the start.
        session_role.follow_presenter = true;
        enter_presentation_mode();
    }
    mirror_into_locks();
    log_line("[collab] live in \"" + s.session_name + "\" as " + session_role.participant_name + " (id " +
             std::to_string(s.my_id) + ")");
}

void update_session(int width, int height) {
    if (session_role.role == role_none) return;
    SessionMessage m;
    // At most 256 messages are handled per frame, so a burst cannot hold up drawing; the rest wait
    // in the inbox for the next frame.
    for (int i = 0; i < 256 && poll_session_message(m); ++i) {
        handle_session_message(m);
        // A handled message can end the session, and what follows it must not be treated as part
        // of one.
        if (session_role.role == role_none) break;
    }
    if (session_role.role == role_none) return;
    // Comes before the live check, so a guest that goes live here already sends its first state in
    // this same frame.
    step_session_going_live(import_running(import_manager) || !pending_scene_items.empty());
    if (!session_live()) return;
    update_session_locks();
    // The shared state goes out ten times a second.
    const double now = steady_seconds();
    if (now - collab_session.last_ops_time >= 0.1) {
        collab_session.last_ops_time = now;
        send_session_ops();
    }
    session_laser_step(now, width, height);
    session_following_step();
    session_pose_step(now);
    session_current_issue_step();
}

// Relies on the order of SessionJoinState: connecting, downloading and loading all sort below
// join_live.
bool session_joining() { return session_role.role == role_guest && collab_session.join_state < join_live; }
