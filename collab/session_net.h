#pragma once
// The network layer of collaboration sessions: TLS over TCP carrying
// length-prefixed frames, one thread per connection, one inbox that the main
// thread drains, per-connection output queues and whole-file transfers.
//
// Frame (little-endian): u32 L = payload length + 1, u8 kind (1 JSON text,
// 2 file bytes), L - 1 payload bytes. L = 0 or L > 0x4000000 ends the
// connection.
//
//   host:  start_session_server -> accept thread -> one thread per guest (ids 2, 3, ...)
//   guest: connect_to_session_host -> one thread for the host (id 1)
//   both:  send_to_peer / broadcast_to_peers / send_file_to_peer queue output;
//          poll_session_message drains "_join", texts, "fileDone", "fileFail", "_leave"
//   stop_session_net closes every socket and joins every thread.
//
// A host connection is not admitted until the message layer says so
// (admit_peer): until then it hears no broadcast, may send frames of at most
// 4 KiB, must finish the handshake within 3 s and be admitted within 5 s of
// its accept. At most 4 such connections per address and 32 in all are kept:
// a new one closes the oldest unadmitted one (of its own address first),
// never an admitted one. A text nested deeper than JSON is read ends the
// sender's connection.
// The guest checks the host's certificate against the pin it keeps for the
// host's address (session_pins.h); a changed certificate ends the connection
// with a "_pinChanged" notice (member "address": the host's numeric address)
// before its "_leave". None of these calls throw.

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

namespace session_net {

struct OutItem {
    int32_t kind = 0;  // 0 frame bytes, 1 a whole file
    std::string frame;
    int32_t file_id = -1;
    std::string file_path;
};

// One connection, shared by the connection map and its thread.
struct Conn {
    int32_t id = 0;
    mbedtls_net_context socket;
    mbedtls_ssl_context tls;
    std::atomic<bool> alive{true};
    std::mutex out_mutex;
    std::deque<OutItem> out_queue;
    std::string send_buf;
    uint64_t send_off = 0;
    std::ifstream send_file;
    int32_t send_file_id = -1;
    uint64_t send_remaining = 0;
    std::string recv_buf;
    std::ofstream recv_file;
    std::string recv_dest;

    // Beyond the wire state: the peer's numeric address, whether the message
    // layer admitted it, whether it should end once its output is written,
    // and the guest's certificate check.
    std::string address;
    std::atomic<bool> admitted{false};
    std::atomic<bool> closing{false};
    bool leaf_checked = false;
    bool pin_changed = false;
    std::string new_pin;  // digest hex to pin after the handshake, empty when already pinned

    Conn();
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};

}  // namespace session_net

struct SessionMessage {
    int32_t conn_id = 0;
    std::string text;
    // A notice of this layer itself ("_join", "_leave", "_pinChanged"), not
    // text a peer sent: only such a message may carry a type beginning "_".
    bool local = false;
};

// Limits of the layer; tests shorten the times.
struct SessionNetLimits {
    int connect_ms = 5000;
    int handshake_ms = 3000;
    int hello_ms = 5000;                // from accept until the message layer admits
    uint32_t unadmitted_frame = 4096;   // largest payload before admission
    int max_unadmitted = 32;            // all addresses together
    int max_unadmitted_per_address = 4;
    size_t inbox_capacity = 4096;       // texts from peers; a reader waits while it is full
};
extern SessionNetLimits session_net_limits;

inline constexpr uint32_t kSessionFrameLimit = 0x4000000;
inline constexpr uint64_t kSessionFileChunk = 262144;
inline constexpr int kSessionFirstPort = 47800;
inline constexpr int kSessionLastPort = 47805;

// The bytes of one frame.
std::string make_session_frame(int kind, std::string_view payload);

// Starts hosting; false with error ("already in a session", the TLS set-up's
// text, "no free port (47800-47805)").
bool start_session_server(const std::string& beacon_text, std::string& error);
// Joins a host; false with error ("already in a session", "TLS client setup
// failed", the resolve or reach text).
bool connect_to_session_host(const std::string& host, int port, std::string& error);
void stop_session_net();

void send_to_peer(int32_t id, const std::string& text);
void broadcast_to_peers(const std::string& text, int32_t except);
// Test seam: while set, send_to_peer (to = id, except = -1) and
// broadcast_to_peers (to = -1) hand their text here instead of to a
// connection, so several copies can run in one test process.
using SessionSendTap = std::function<void(int32_t to, int32_t except, const std::string& text)>;
extern SessionSendTap session_send_tap;
void send_file_to_peer(int32_t id, int32_t file_id, const std::string& path);
// Ends the connection once what is queued for it has been written.
void disconnect_peer(int32_t id);
// Lifts the limits of an unadmitted connection (the host's "hello" check passed).
void admit_peer(int32_t id);
// The peer's numeric address, empty when the id names no connection.
std::string peer_address(int32_t id);

bool poll_session_message(SessionMessage& out);
void expect_download(int32_t file_id, const std::string& dest);
uint64_t session_bytes_received();
int session_port();
bool session_hosting();
const std::string& session_bind_address();
double steady_seconds();

// Starts the socket layer's process-wide state once (shared with discovery).
void start_session_sockets();

// Pinned host certificates: one line per host address, "address sha256-hex",
// in the file "session_pins" of the folder "lan" of the data folder (0600,
// replaced whole on every change). Removing a host's line forgets its pin.
std::string session_pins_path();
// The pinned digest (lower-case hex) of the address, empty when none.
std::string pinned_certificate(const std::string& address);
// Pins (or re-pins) the address; false with error when the file cannot be written.
bool pin_certificate(const std::string& address, const std::string& digest_hex, std::string& error);
// Forgets the address's pin, so that the next join trusts the certificate it
// meets on first use; true when there was none. False with error when the
// file cannot be written.
bool forget_pinned_certificate(const std::string& address, std::string& error);
