#pragma once
// The one collaboration session of the program: its record, hosting, joining
// and leaving, and the per-frame step (update_session, collab/collab.h).
// Main thread only; the transport's threads (collab/session_net.h) only fill
// its inbox and queues.
//
//   host:  host_session -> accept guests ("hello" -> welcome, peer, scene; "ready" -> live)
//   guest: join_session -> connecting -> downloading -> loading -> live (sends "ready")
//   both:  leave_session stops the transport and drops what the old
//          connections left in the inbox, so nothing reaches a later session.
//
// What the shell also reads lives in session_role (collab/collab.h): the
// role, this user's name (participant_name), the wall flag, following and the
// typed code. The move locks live in session_locks (collab/locks.h), whose
// own_id and guest_connected this code keeps in step with my_id and going live.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

enum SessionRole : int32_t { role_none = 0, role_host = 1, role_guest = 2 };
enum SessionJoinState : int32_t { join_none = 0, join_connecting = 1, join_downloading = 2, join_loading = 3, join_live = 4 };

struct CollabPeer {
    int32_t id = 0;
    std::string name;
    glm::vec3 colour{0.3f, 0.7f, 1.0f};
    uint8_t wall = 0;
    uint8_t live = 0;
    uint8_t has_camera = 0;
    float camera[10] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 1};  // target, direction, up, distance
    uint8_t laser_on = 0;
    glm::vec3 laser_point{0.0f};
};

struct SessionDownload {
    int32_t id = 0;
    std::string name;
    std::string key;
    std::string dest;  // session_cache/key/name
    int64_t size = 0;
    uint8_t done = 0;
};

struct CollabSession {
    int32_t my_id = 0;
    int32_t presenter_id = 1;
    std::string session_name;
    std::string session_code;  // a secret: never logged, never part of a path
    std::string status_text;
    glm::vec3 own_colour{0.3f, 0.7f, 1.0f};
    std::map<int32_t, CollabPeer> participants;
    std::vector<std::string> asset_paths;  // host
    int32_t join_state = join_none;
    std::vector<SessionDownload> downloads;  // guest
    nlohmann::json scene_doc;                // guest
    int32_t download_id = -1;
    uint64_t download_base_bytes = 0;
    int32_t idle_frames = 0;
    std::string scene_file_id;  // random name of this session's scene files
    uint8_t ops_in_sync = 0;
    std::map<std::string, uint64_t> op_hashes;
    double last_ops_time = 0.0;
    std::vector<glm::mat4> cloud_refs, cloud_bases;
    uint32_t presenter_item_uid = 0;
    // Presence (collab/presence.h); these outlive a session, so a later one
    // starts from what the last left.
    double last_pose_time = -1e30;
    glm::vec3 sent_target{1e30f};
    glm::vec3 sent_dir{0.0f};
    float sent_dist = 0.0f;
    uint8_t sent_laser_on = 0;
    glm::vec3 sent_laser_point{0.0f};
    uint8_t laser_on = 0;
    glm::vec3 laser_point{0.0f};
    double last_laser_pick_time = -1e30;
    uint32_t opened_item_uid = 0;
    uint8_t opening_item = 0;
    uint32_t sent_item_uid = 0;
    // The session panel's text fields (collab/ui/session_panel.h); the code
    // typed there is session_role.code, its wall and follow check boxes are
    // session_role's too.
    char name_input[48] = {};
    char session_name_input[64] = "Design review";
    char join_address[64] = {};
    // The host address whose certificate differed from its pin at the last
    // join; the panel offers to forget that pin. Empty when none.
    std::string pin_changed_address;
};
extern CollabSession collab_session;

// The environment's USERNAME, else USER, else "KORVAN".
std::string default_user_name();
// The data folder's subfolder `name`, created when missing (failures ignored).
std::string session_folder(const std::string& name);
// Sends the object compactly: a host to every guest, a guest to its host.
void send_session_message(const nlohmann::json& message);
// Notes a join or a leave in the review session's attendance.
void record_session_attendance(const std::string& name, bool joined);

// "host[:port]" split at the last colon; port 47800 when absent. False when
// the port is not a number in 1..65535.
bool split_join_address(const std::string& address, std::string& host, int& port);

// The command line's collaboration test edits, once per frame while pending
// or after: in a live session (a host once someone has joined, a guest once
// in sync), 3 s later one set of edits (parts named "SHAFT", "PUMP BASE" and
// "HOUSE BEARING" moved, hidden and reset; a distance, the view "From the
// host", the section plane at x = 13.7, the issue "Host issue", the first
// layer 1 up), clearing pending; 4 s later the layer's move is baked.
// Returns true on the passes after that in a guest, whose self-test is then
// done (the edits leave with the session's orderly close).
bool step_session_test_edits(bool& pending);

// The going-live step of a guest whose scene is loading; import_busy says
// whether imports still run or scene items wait. Part of update_session.
void step_session_going_live(bool import_busy);
