/*
 * Carries the session's messages and files over TLS, with one thread for each connection and, on a
 * host, one more that accepts guests. Outgoing texts and file requests are queued on a connection
 * under its out_mutex; its thread turns them into length-prefixed frames and writes them. Incoming
 * bytes are cut into frames on that same thread: file bytes go straight to disk, and other texts
 * go to the shared inbox, which the main thread empties with poll_session_message. A host starts
 * with start_session_server, a guest with connect_to_session_host, and stop_session_net ends
 * either by clearing running and joining the threads. A guest recognises a host by the certificate
 * digest it stored for that address at the first join.
 */
#include "collab/session_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <mbedtls/x509_crt.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/discovery.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/secure_random.h"
#include "platform/sha256.h"
#include "web/lan_tls.h"

namespace fs = std::filesystem;
using nlohmann::json;
using session_net::Conn;
using session_net::OutItem;

SessionNetLimits session_net_limits;

namespace session_net {

// Both contexts are initialised here so that the destructor can free them even when the TLS setup
// never ran or failed.
Conn::Conn() {
    mbedtls_net_init(&socket);
    mbedtls_ssl_init(&tls);
}

Conn::~Conn() {
    mbedtls_ssl_free(&tls);
    mbedtls_net_free(&socket);
}

}  // namespace session_net

namespace {

using ConnPtr = std::shared_ptr<Conn>;

// The stop signal for the accept thread and every connection loop. It has to be true before such a
// thread starts, or its loop ends at once.
std::atomic<bool> running{false};
std::atomic<bool> hosting{false};
std::atomic<int> port_in_use{0};
mbedtls_net_context listen_socket;
std::thread accept_thread;
const mbedtls_ssl_config* server_config = nullptr;

// Guards session_conns. The senders take a connection's out_mutex while holding this one, so code
// that needs both must lock them in this order.
std::mutex conns_mutex;
std::map<int32_t, ConnPtr> session_conns;

// Connection threads, joined when they have finished (at the next start of a
// connection) and all of them at stop.
struct ConnThread {
    // Shared with the thread itself, which sets it as its last act; joining a thread whose flag is
    // set therefore does not wait for a running connection.
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
};
std::mutex threads_mutex;
std::vector<ConnThread> conn_threads;

std::mutex inbox_mutex;
std::condition_variable inbox_space;
std::deque<SessionMessage> inbox;

// Guards the table of file ids and destination paths, filled by expect_download and read by
// connection threads when a file is announced.
std::mutex download_mutex;
std::map<int32_t, std::string> download_table;

// Counts the payload of file frames only, and is not reset between sessions, so progress has to be
// measured against a starting value.
std::atomic<uint64_t> bytes_received{0};
std::string bind_address;

std::once_flag client_once;
bool client_ready = false;
mbedtls_ssl_config client_config;

// Held over the whole read, change and write of the pin file, because connection threads pin
// certificates while other callers look them up or forget them.
std::mutex pins_mutex;

// Guests are numbered from 2, since 1 stands for the host on both sides.
int32_t next_conn_id = 2;

// ---- Inbox ----

// A connection's own start and end notices always go in; everything a peer's
// frames cause (its texts, the file results) waits while the inbox is full,
// so a flooding peer stalls its own connection, not the program.
void put_inbox(Conn* c, std::string text, bool local) {
    std::unique_lock<std::mutex> lock(inbox_mutex);
    if (!local)
        inbox_space.wait(lock, [&] {
            // Besides free space, a dead connection or a stopping transport ends the wait;
            // otherwise stop_session_net could not join this thread.
            return inbox.size() < session_net_limits.inbox_capacity || !c->alive.load() || !running.load();
        });
    // A peer's text is dropped once its connection is dead. Local notices skip this test because
    // "_leave" is posted after alive has been cleared.
    if (!local && !c->alive.load()) return;
    inbox.push_back({c->id, std::move(text), local});
}

std::string notice(const char* type, int32_t id) { return json{{"id", id}, {"t", type}}.dump(); }

// ---- Frames ----

void put_u32(std::string& out, uint32_t v) {
    // Lowest byte first, whatever the machine's byte order: 300 becomes the bytes 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // The cast to uint8_t matters where char is signed: without it a byte of 0x80 or more would
    // spread ones over the higher bits. The caller makes sure that four bytes are there.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

// ---- Sockets ----

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Polls fd for events for at most ms; true when it is ready.
bool wait_fd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    // A negative time-out would make poll wait forever, so a deadline already passed becomes 0. An
    // interrupted or failed poll returns false, just like a time-out.
    const int r = ::poll(&p, 1, std::max(ms, 0));
    return r > 0;
}

std::string numeric_address(const sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    } else if (a->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a);
        // An IPv4 peer reached through an IPv6 socket is written as plain IPv4, so the same
        // machine has one spelling in the pins and the per-address counts.
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) ::inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
        else ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    }
    return text;
}

// ---- Pins ----

std::map<std::string, std::string> read_pins() {
    std::map<std::string, std::string> pins;
    std::string text;
    if (!read_whole_file(session_pins_path(), text)) return pins;
    std::istringstream in(text);
    std::string address, digest;
    // A digest is 64 characters, the hex form of SHA-256's 32 bytes; entries of another length are
    // skipped. If an address occurs twice, the later entry wins, and a missing file reads as no
    // pins.
    while (in >> address >> digest)
        if (digest.size() == 64) pins[address] = digest;
    return pins;
}

// The guest's check of the host certificate: only the certificate pinned for
// the host's address (or, at the first join, any) is accepted.
int verify_host_certificate(void* context, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
    // The library calls this during the handshake for each certificate in the chain, with depth 0
    // for the host's own. Returning 0 lets the handshake go on; the verdict travels in flags and
    // in the Conn fields, which host_certificate_accepted reads afterwards.
    Conn* c = static_cast<Conn*>(context);
    if (depth != 0) {
        *flags = 0;  // the chain above the leaf does not matter: the leaf is pinned
        return 0;
    }
    const std::string digest = digest_hex(sha256(crt->raw.p, crt->raw.len));
    const std::string pinned = pinned_certificate(c->address);
    c->leaf_checked = true;
    if (pinned.empty()) {
        // Only remembered here. It is written to the pin file once the handshake has succeeded, so
        // a handshake that breaks off pins nothing.
        c->new_pin = digest;
        *flags = 0;
    } else if (constant_time_equal(pinned, digest)) {
        *flags = 0;
    } else {
        // Kept apart from the flags so that the connection thread can tell the main thread why the
        // join failed.
        c->pin_changed = true;
        *flags |= MBEDTLS_X509_BADCERT_OTHER;
    }
    return 0;
}

bool make_client_config() {
    // Built once and then shared by all later joins. If the set-up fails, client_ready stays false
    // and later calls return false without trying again.
    std::call_once(client_once, [] {
        mbedtls_ssl_config_init(&client_config);
        if (mbedtls_ssl_config_defaults(&client_config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0)
            return;
        mbedtls_ssl_conf_rng(&client_config, tls_random, nullptr);
        // Major 3, minor 3 is the protocol's number for TLS 1.2, which is therefore the highest
        // version offered.
        mbedtls_ssl_conf_max_version(&client_config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
        // The self-signed certificate chains to no authority; the pin decides,
        // and the connection checks the outcome before it sends anything.
        mbedtls_ssl_conf_authmode(&client_config, MBEDTLS_SSL_VERIFY_OPTIONAL);
        client_ready = true;
    });
    return client_ready;
}

// ---- Connection thread ----

bool handle_session_frame(Conn& c, uint8_t kind, const char* data, size_t size) {
    // Kind 2 is raw file data and carries no file id: it belongs to the file that the last "file"
    // message opened. With no file open, the bytes are dropped.
    if (kind == 2) {
        if (c.recv_file.is_open()) {
            c.recv_file.write(data, std::streamsize(size));
            bytes_received += size;
        }
        return true;
    }
    std::string text(data, size);
    // A message nested deeper than any of ours is hostile: dropped, and its
    // sender's connection closed; the session goes on.
    if (json_nesting_depth(text) > kJsonMaxDepth) {
        log_line("[collab] closed connection " + std::to_string(c.id) + " from " + c.address +
                 ": a message nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
        c.alive = false;
        return false;
    }
    // A cheap search spares most messages a parse on this thread. The pattern is nine characters
    // long and counts on compact JSON without spaces; it can also match inside other messages, so
    // the parsed "t" decides below.
    if (text.size() >= 9 && text.find("\"t\":\"file") != std::string::npos) {
        json m;
        std::string error;
        read_json_text(text, "a session message", m, error);
        const json* t = m.is_object() && m.contains("t") ? &m["t"] : nullptr;
        if (t && t->is_string() && *t == "file") {
            int32_t id = -1;
            if (m.contains("id") && m["id"].is_number_integer()) id = m["id"].get<int32_t>();
            std::string dest;
            {
                // The peer names only an id. The path comes from this side's own table, so an id
                // that was not expected finds no destination and ends as "fileFail".
                std::lock_guard<std::mutex> lock(download_mutex);
                auto found = download_table.find(id);
                if (found != download_table.end()) dest = found->second;
            }
            const bool ok = m.contains("ok") && m["ok"].is_boolean() && m["ok"].get<bool>();
            // A new announcement abandons a file that is still open; only one is received at a
            // time.
            if (c.recv_file.is_open()) c.recv_file.close();
            if (!dest.empty() && ok) {
                std::error_code ec;
                fs::create_directories(fs::path(dest).parent_path(), ec);
                // The data collects in a ".part" file and takes its real name at "fileEnd", so the
                // destination never shows a file that is still arriving.
                c.recv_file.open(dest + ".part", std::ios::binary | std::ios::trunc);
                if (c.recv_file.is_open()) c.recv_dest = dest;
            }
            // Covers a refusal by the sender, an unknown id and a file that could not be opened
            // here.
            if (!c.recv_file.is_open()) put_inbox(&c, notice("fileFail", id), false);
            return true;
        }
        if (t && t->is_string() && *t == "fileEnd") {
            // When the file could not be opened, "fileFail" was already reported at its
            // announcement, so nothing more is said.
            if (!c.recv_file.is_open()) return true;
            int32_t id = -1;
            if (m.contains("id") && m["id"].is_number_integer()) id = m["id"].get<int32_t>();
            c.recv_file.close();
            // Read after close, so that it covers both earlier write errors and the final flush.
            const bool written = !c.recv_file.fail();
            std::error_code ec;
            fs::remove(c.recv_dest, ec);
            // The rename sets ec afresh, so only its own outcome counts and not that of the remove
            // before it.
            fs::rename(c.recv_dest + ".part", c.recv_dest, ec);
            put_inbox(&c, notice(written && !ec ? "fileDone" : "fileFail", id), false);
            c.recv_dest.clear();
            return true;
        }
    }
    // All other texts go on unparsed; the main thread interprets them.
    put_inbox(&c, std::move(text), false);
    return true;
}

// Fills send_buf with the next frame; false when nothing waits.
bool pump_session_output(Conn& c) {
    // A frame not yet fully written stays as it is. Otherwise the order is the file in progress,
    // then the queue, so texts queued during a file go out after its "fileEnd". That keeps the
    // file frames, which have no id, unambiguous.
    if (c.send_off < c.send_buf.size()) return true;
    c.send_buf.clear();
    c.send_off = 0;
    if (c.send_file_id >= 0) {
        if (c.send_remaining > 0) {
            const size_t n = size_t(std::min<uint64_t>(c.send_remaining, kSessionFileChunk));
            // Five bytes stay free for the header, so the file is read directly into its place in
            // the frame.
            c.send_buf.resize(5 + n);
            c.send_file.read(c.send_buf.data() + 5, std::streamsize(n));
            const size_t got = size_t(std::max<std::streamsize>(c.send_file.gcount(), 0));
            if (got > 0) {
                c.send_buf.resize(5 + got);
                // The length covers the kind byte and the payload but not itself: 1000 bytes read
                // give a length of 1001 and a frame of 1005 bytes.
                const uint32_t l = uint32_t(got + 1);
                for (int i = 0; i < 4; ++i) c.send_buf[size_t(i)] = char((l >> (8 * i)) & 0xff);
                c.send_buf[4] = 2;
                c.send_remaining -= got;
                return true;
            }
            c.send_buf.clear();
            c.send_remaining = 0;
        }
        c.send_buf = make_session_frame(1, json{{"id", c.send_file_id}, {"t", "fileEnd"}}.dump());
        c.send_file.close();
        // -1 means that no file is in progress, so the next call goes back to the queue.
        c.send_file_id = -1;
        return true;
    }
    OutItem item;
    {
        // Held only to take one item out. Files are opened and read without the lock, so a slow
        // disk does not block the main thread's sends.
        std::lock_guard<std::mutex> lock(c.out_mutex);
        if (c.out_queue.empty()) return false;
        item = std::move(c.out_queue.front());
        c.out_queue.pop_front();
    }
    // Kind 0 holds a finished frame. Any other item names a file, which is opened only now that
    // its turn has come.
    if (item.kind == 0) {
        c.send_buf = std::move(item.frame);
        return true;
    }
    c.send_file.close();
    // The stream is reused from file to file: reading to the end, or closing when nothing is open,
    // leaves error bits that must be wiped.
    c.send_file.clear();
    // Opened at the end so that tellg gives the size; the seek below returns to the start.
    c.send_file.open(item.file_path, std::ios::binary | std::ios::ate);
    const bool ok = c.send_file.good();
    uint64_t size = 0;
    if (ok) {
        size = uint64_t(std::max<std::streamoff>(c.send_file.tellg(), 0));
        c.send_file.seekg(0);
    }
    // Sent even when the file could not be opened, with ok false, so the receiver reports a
    // failure instead of waiting for data.
    c.send_buf = make_session_frame(1, json{{"id", item.file_id}, {"ok", ok}, {"size", size}, {"t", "file"}}.dump());
    if (ok) {
        c.send_file_id = item.file_id;
        // For an empty file this is 0, and the next call sends "fileEnd" straight away.
        c.send_remaining = size;
    } else {
        c.send_file.close();
    }
    return true;
}

// Lets a connection marked closing finish what it still has to send: the rest of a frame, a file
// in progress and the queue.
bool nothing_queued(Conn& c) {
    if (c.send_off < c.send_buf.size() || c.send_file_id >= 0) return false;
    std::lock_guard<std::mutex> lock(c.out_mutex);
    return c.out_queue.empty();
}

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count());
}

bool run_handshake(Conn& c, Clock::time_point deadline) {
    for (;;) {
        const int r = mbedtls_ssl_handshake(&c.tls);
        if (r == 0) return true;
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
        const int left = ms_until(deadline);
        if (left <= 0 || !c.alive || !running) return false;
        // The socket does not block, so the thread waits here for the direction TLS asked for. The
        // 100 ms cap makes it notice a cleared alive or running soon.
        wait_fd(c.socket.fd, r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, std::min(left, 100));
    }
}

// After the handshake of a guest: the host's certificate must have been
// checked against the pin; a first join pins it.
bool host_certificate_accepted(Conn& c) {
    // leaf_checked must be set as well, because a clean verify result alone would not prove that
    // the pin comparison ran.
    if (c.pin_changed || !c.leaf_checked || mbedtls_ssl_get_verify_result(&c.tls) != 0) return false;
    if (!c.new_pin.empty()) {
        std::string error;
        // A pin that cannot be written is only logged; the join goes on.
        if (!pin_certificate(c.address, c.new_pin, error)) {
            log_line("[collab] the host's certificate was not pinned: " + error);
        }
    }
    return true;
}

// The whole life of one connection: handshake, "_join", alternating read and write passes,
// clean-up, "_leave". The shared pointer keeps the Conn alive until the end, even after it has
// left session_conns. "_leave" is posted even when the handshake failed and there was no "_join",
// so the main thread hears of every end.
void session_connection_loop(ConnPtr conn, bool guest) {
    Conn& c = *conn;
    const Clock::time_point started = Clock::now();
    const auto limits = session_net_limits;
    if (!run_handshake(c, started + std::chrono::milliseconds(limits.handshake_ms))) c.alive = false;
    // Posted before the check below, which ends the connection in just this case.
    if (guest && c.pin_changed) put_inbox(&c, json{{"address", c.address}, {"t", "_pinChanged"}}.dump(), true);
    if (c.alive && guest && !host_certificate_accepted(c)) c.alive = false;
    if (c.alive) put_inbox(&c, json{{"t", "_join"}}.dump(), true);

    // Counted from the start of the connection, so time spent in the handshake uses up part of the
    // hello time.
    const Clock::time_point hello_deadline = started + std::chrono::milliseconds(limits.hello_ms);
    std::string buffer(65536, '\0');
    while (c.alive && running) {
        bool did_read = false;
        // Reading: up to 64 KiB per pass (a TLS record is at most 16 KiB).
        size_t got = 0;
        bool ended = false;
        // Read until TLS asks to wait or the buffer is full: the library may hold decrypted bytes
        // that a poll of the socket would not show.
        while (got < buffer.size()) {
            const int r = mbedtls_ssl_read(&c.tls, reinterpret_cast<unsigned char*>(buffer.data() + got),
                                           buffer.size() - got);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) break;
            // Bytes that arrived before the end are still handled below; the loop breaks only
            // after that.
            ended = true;  // end of stream, close notification or an error
            break;
        }
        if (got > 0) {
            did_read = true;
            c.recv_buf.append(buffer.data(), got);
            size_t at = 0;
            // Five bytes are the least a frame can have, four for the length and one for the kind.
            // As the length includes the kind, 0 is invalid.
            while (c.recv_buf.size() - at >= 5) {
                const uint32_t l = get_u32(c.recv_buf, at);
                // Chosen anew for each frame, since the main thread may admit the peer in between.
                // The + 1 is the kind byte, which unadmitted_frame does not count.
                const uint32_t limit = c.admitted ? kSessionFrameLimit : limits.unadmitted_frame + 1;
                if (l == 0 || l > limit) {
                    c.alive = false;
                    break;
                }
                // An incomplete frame stays in recv_buf until more arrives. The sum is made in 64
                // bits so that a huge length cannot wrap around.
                if (c.recv_buf.size() - at < uint64_t(l) + 4) break;
                handle_session_frame(c, uint8_t(c.recv_buf[at + 4]), c.recv_buf.data() + at + 5, l - 1);
                at += uint64_t(l) + 4;
                if (!c.alive) break;
            }
            // Handled frames are removed in one go after the loop, not one by one, which would
            // shift the remaining bytes each time.
            c.recv_buf.erase(0, at);
        }
        if (ended || !c.alive) break;
        // Applies on the host's side only: a guest's connection to its host counts as admitted
        // from the start.
        if (!c.admitted && Clock::now() >= hello_deadline) break;

        // Writing: at most 64 frames per pass.
        bool had_output = false;
        bool blocked = false;
        // The cap gives reading its turn even while a large file or a long queue is going out.
        for (int round = 0; round < 64 && c.alive; ++round) {
            if (!pump_session_output(c)) break;
            had_output = true;
            while (c.send_off < c.send_buf.size()) {
                // After a request to wait, the library expects the same data again. send_buf and
                // send_off stay unchanged across passes, so the retry passes just that.
                const int r = mbedtls_ssl_write(&c.tls, reinterpret_cast<const unsigned char*>(c.send_buf.data()) + c.send_off,
                                                c.send_buf.size() - c.send_off);
                if (r > 0) {
                    c.send_off += uint64_t(r);
                    continue;
                }
                if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) blocked = true;
                else c.alive = false;
                break;
            }
            if (blocked || !c.alive) break;
            c.send_buf.clear();
            c.send_off = 0;
        }
        // disconnect_peer sets closing, and the loop ends only when everything queued has been
        // written, so a last message still arrives.
        if (c.closing && nothing_queued(c)) break;
        // Queuing a message does not wake this thread, so the wait is kept to 3 ms. POLLOUT is
        // asked for only when a write was blocked; an idle socket is nearly always writable and
        // would turn the wait into a busy loop.
        if (!did_read && (!had_output || blocked))
            wait_fd(c.socket.fd, short(POLLIN | (blocked ? POLLOUT : 0)), 3);
    }
    mbedtls_ssl_close_notify(&c.tls);
    // A file still open here never got its "fileEnd", so its ".part" file is removed.
    if (c.recv_file.is_open()) {
        c.recv_file.close();
        std::error_code ec;
        fs::remove(c.recv_dest + ".part", ec);
    }
    c.send_file.close();
    mbedtls_net_free(&c.socket);
    c.alive = false;
    {
        std::lock_guard<std::mutex> lock(conns_mutex);
        auto found = session_conns.find(c.id);
        // The pointer is compared as well as the id, because a guest's connection has id 1 in each
        // session.
        if (found != session_conns.end() && found->second == conn) session_conns.erase(found);
    }
    // Posted after the connection has left the map, so whoever handles it no longer finds the peer
    // under this id.
    put_inbox(&c, json{{"t", "_leave"}}.dump(), true);
    inbox_space.notify_all();
}

// Moves the threads out of the list under the lock and joins them without it. With all set, it
// waits for connections that are still running, so running must have been cleared first.
void reap_finished_threads(bool all) {
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(threads_mutex);
        for (auto it = conn_threads.begin(); it != conn_threads.end();) {
            if (all || it->done->load()) {
                finished.push_back(std::move(it->thread));
                it = conn_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::thread& t : finished)
        if (t.joinable()) t.join();
}

bool start_session_connection(ConnPtr conn, const mbedtls_ssl_config* config, bool guest) {
    if (mbedtls_ssl_setup(&conn->tls, config) != 0) return false;
    if (guest) mbedtls_ssl_set_verify(&conn->tls, verify_host_certificate, conn.get());
    mbedtls_ssl_set_bio(&conn->tls, &conn->socket, mbedtls_net_send, mbedtls_net_recv, nullptr);
    {
        std::lock_guard<std::mutex> lock(conns_mutex);
        // Entered before the thread starts, so the thread finds its own entry to remove at its
        // end, and a message sent right after this call finds the connection.
        session_conns[conn->id] = conn;
    }
    reap_finished_threads(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([conn, guest, done] {
        session_connection_loop(conn, guest);
        *done = true;
    });
    std::lock_guard<std::mutex> lock(threads_mutex);
    conn_threads.push_back({done, std::move(t)});
    return true;
}

// Makes room for one more unadmitted connection from address: while that
// address holds its share of them, or all of them together are at the cap,
// the oldest unadmitted one (of that address first) is closed. Admitted
// connections are never touched, so idle or half-open connections cannot
// lock guests out: the newest comer always gets its few seconds.
void make_room_for_unadmitted(const std::string& address) {
    const auto limits = session_net_limits;
    std::lock_guard<std::mutex> lock(conns_mutex);
    for (;;) {
        int total = 0, same = 0;
        Conn* oldest = nullptr;
        Conn* oldest_same = nullptr;
        // Ids grow with every accept, so the map's order is the age order.
        for (const auto& [id, c] : session_conns) {
            // Connections already marked dead are skipped, so each pass of the outer loop has one
            // fewer to count and the loop ends.
            if (c->admitted || !c->alive) continue;
            ++total;
            if (!oldest) oldest = c.get();
            if (c->address == address) {
                ++same;
                if (!oldest_same) oldest_same = c.get();
            }
        }
        // With a share of 4 and four waiting from this address, the oldest of them is closed; the
        // next pass counts three, and if the total is below its cap too, the function returns.
        Conn* closing = same >= limits.max_unadmitted_per_address ? oldest_same
                        : total >= limits.max_unadmitted           ? oldest
                                                                   : nullptr;
        if (!closing) return;
        closing->alive = false;  // its thread ends within a poll and removes it
    }
}

void session_accept_loop() {
    while (running) {
        // Waits in steps of 100 ms so that the thread notices when running is cleared.
        if (!wait_fd(listen_socket.fd, POLLIN, 100)) continue;
        sockaddr_storage from{};
        socklen_t from_size = sizeof from;
        const int fd = ::accept(listen_socket.fd, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (fd < 0) {
            if (!running) break;
            // After a failed accept the pending connection can keep the socket ready, so without
            // the pause the loop would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (!set_nonblocking(fd)) {
            ::close(fd);
            continue;
        }
        const std::string address = numeric_address(reinterpret_cast<sockaddr*>(&from));
        make_room_for_unadmitted(address);
        // Turns off the gathering of small packets, so short messages such as poses go out without
        // delay.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto conn = std::make_shared<Conn>();
        conn->socket.fd = fd;
        conn->address = address;
        conn->id = next_conn_id++;
        // A connection that could not be set up was not entered in the map; dropping the last
        // pointer to it closes its socket.
        if (!start_session_connection(conn, server_config, false)) conn->alive = false;
    }
}

// The caller holds conns_mutex. On a guest the id is ignored, as the only connection is the one to
// the host.
ConnPtr find_conn(int32_t id) {
    if (hosting) {
        auto found = session_conns.find(id);
        return found == session_conns.end() ? nullptr : found->second;
    }
    return session_conns.empty() ? nullptr : session_conns.begin()->second;
}

void queue(Conn& c, OutItem item) {
    std::lock_guard<std::mutex> lock(c.out_mutex);
    c.out_queue.push_back(std::move(item));
}

// Connects fd to the first address of host:port that answers within the time-out.
int connect_within(const std::string& host, int port, std::string& address, bool& resolved) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0;
    if (!resolved) return -1;
    // One deadline serves all addresses of the host together. It starts after the name lookup,
    // whose duration it does not limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(session_net_limits.connect_ms);
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        if (!set_nonblocking(s)) {
            ::close(s);
            continue;
        }
        bool up = ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
        // A non-blocking connect usually reports EINPROGRESS. The socket turns writable when the
        // attempt has ended, well or badly, and SO_ERROR tells which.
        if (!up && errno == EINPROGRESS && wait_fd(s, POLLOUT, ms_until(deadline))) {
            int err = 0;
            socklen_t len = sizeof err;
            up = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (up) {
            fd = s;
            // The numeric address that answered, not the typed name, becomes the key under which
            // the certificate is pinned.
            address = numeric_address(a->ai_addr);
        } else {
            ::close(s);
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

}  // namespace

// Layout: four length bytes, one kind byte, then the payload. "abc" with kind 1 gives length 4 and
// the bytes 4, 0, 0, 0, 1, 'a', 'b', 'c'.
std::string make_session_frame(int kind, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 5);
    put_u32(frame, uint32_t(payload.size() + 1));
    frame.push_back(char(kind));
    frame.append(payload);
    return frame;
}

void start_session_sockets() {
    // POSIX sockets need no start; a peer that closes while we write must not
    // end the process.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void set_session_bind_address(const std::string& address) { bind_address = address; }
const std::string& session_bind_address() { return bind_address; }

bool start_session_server(const std::string& beacon_text, std::string& error) {
    if (running) {
        error = "already in a session";
        return false;
    }
    start_session_sockets();
    const mbedtls_ssl_config* config = tls_server_config(error);
    if (!config) return false;
    int port = 0;
    // Takes the first port in the range that can be bound, so several hosts can run on one
    // machine. A failed attempt frees its context before the next.
    for (int p = kSessionFirstPort; p <= kSessionLastPort && port == 0; ++p) {
        mbedtls_net_init(&listen_socket);
        if (mbedtls_net_bind(&listen_socket, bind_address.empty() ? nullptr : bind_address.c_str(),
                             std::to_string(p).c_str(), MBEDTLS_NET_PROTO_TCP) == 0)
            port = p;
        else
            mbedtls_net_free(&listen_socket);
    }
    if (port == 0) {
        error = "no free port (47800-47805)";
        return false;
    }
    // A deeper queue than the library's 10, so that a burst of connections
    // (idle ones among them) waits for the accept instead of being dropped.
    ::listen(listen_socket.fd, SOMAXCONN);
    // Everything the accept thread reads is set before that thread starts.
    server_config = config;
    hosting = true;
    next_conn_id = 2;
    port_in_use = port;
    running = true;
    set_beacon_text(beacon_text);
    accept_thread = std::thread(session_accept_loop);
    start_session_beacon(bind_address);
    return true;
}

bool connect_to_session_host(const std::string& host, int port, std::string& error) {
    if (running) {
        error = "already in a session";
        return false;
    }
    start_session_sockets();
    if (!tls_server_config(error)) return false;
    if (!make_client_config()) {
        error = "TLS client setup failed";
        return false;
    }
    auto conn = std::make_shared<Conn>();
    conn->id = 1;
    // The hello deadline and the small frame limit are meant for guests that a host does not know
    // yet, so they do not apply here.
    conn->admitted = true;
    bool resolved = false;
    const int fd = connect_within(host, port, conn->address, resolved);
    if (!resolved) {
        error = "couldn't resolve \"" + host + "\" - check the address is correct";
        return false;
    }
    if (fd < 0) {
        error = "couldn't reach " + host + ":" + std::to_string(port) +
                " - check the host is actually hosting and the address/port are right; a firewall or network "
                "policy on either machine (common on a work network) can also block this";
        return false;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    conn->socket.fd = fd;
    hosting = false;
    // Set before the connection thread starts, since its loop runs only while this is true; undone
    // below if the start fails.
    running = true;
    port_in_use = port;
    if (!start_session_connection(conn, &client_config, true)) {
        running = false;
        port_in_use = 0;
        error = "TLS client setup failed";
        return false;
    }
    return true;
}

void stop_session_net() {
    if (!running) return;
    running = false;
    inbox_space.notify_all();
    // Joined before the connections are marked dead, so no new one can appear behind the loop
    // below.
    if (accept_thread.joinable()) accept_thread.join();
    if (hosting) mbedtls_net_free(&listen_socket);
    stop_session_beacon();
    {
        std::lock_guard<std::mutex> lock(conns_mutex);
        for (auto& [id, c] : session_conns) c->alive = false;
    }
    // Called without conns_mutex, because each ending thread takes that lock to remove itself;
    // holding it here would deadlock.
    reap_finished_threads(true);
    {
        std::lock_guard<std::mutex> lock(conns_mutex);
        session_conns.clear();
    }
    hosting = false;
    port_in_use = 0;
    std::lock_guard<std::mutex> lock(download_mutex);
    download_table.clear();
}

SessionSendTap session_send_tap;

void send_to_peer(int32_t id, const std::string& text) {
    // When a tap is set, it receives the message in place of the network. Here it gets the
    // receiver's id and -1 for the excluded peer; a broadcast passes them the other way round.
    if (session_send_tap) return session_send_tap(id, -1, text);
    std::lock_guard<std::mutex> lock(conns_mutex);
    if (ConnPtr c = find_conn(id)) queue(*c, {0, make_session_frame(1, text), -1, {}});
}

void broadcast_to_peers(const std::string& text, int32_t except) {
    if (session_send_tap) return session_send_tap(-1, except, text);
    const std::string frame = make_session_frame(1, text);
    std::lock_guard<std::mutex> lock(conns_mutex);
    // Only admitted peers hear the session: a connection that has not yet
    // passed the hello gets no poses, names, locks or edits.
    for (auto& [id, c] : session_conns)
        if (id != except && c->admitted) queue(*c, {0, frame, -1, {}});
}

void send_file_to_peer(int32_t id, int32_t file_id, const std::string& path) {
    std::lock_guard<std::mutex> lock(conns_mutex);
    auto found = session_conns.find(id);
    // Only the path is queued. The connection thread opens the file when its turn comes, so it has
    // to stay in place until then.
    if (found != session_conns.end()) queue(*found->second, {1, {}, file_id, path});
}

void disconnect_peer(int32_t id) {
    std::lock_guard<std::mutex> lock(conns_mutex);
    auto found = session_conns.find(id);
    // Sets closing rather than clearing alive, so that messages queued before this call are still
    // sent.
    if (found != session_conns.end()) found->second->closing = true;
}

void admit_peer(int32_t id) {
    std::lock_guard<std::mutex> lock(conns_mutex);
    auto found = session_conns.find(id);
    if (found != session_conns.end()) found->second->admitted = true;
}

std::string peer_address(int32_t id) {
    std::lock_guard<std::mutex> lock(conns_mutex);
    ConnPtr c = find_conn(id);
    return c ? c->address : std::string();
}

bool poll_session_message(SessionMessage& out) {
    std::lock_guard<std::mutex> lock(inbox_mutex);
    if (inbox.empty()) return false;
    out = std::move(inbox.front());
    inbox.pop_front();
    // Wakes all waiting connections, since each has its own condition to check again; those that
    // still find no room go on waiting.
    inbox_space.notify_all();
    return true;
}

void expect_download(int32_t file_id, const std::string& dest) {
    std::lock_guard<std::mutex> lock(download_mutex);
    // Has to happen before the file's announcement arrives, because the connection thread looks
    // the id up at that moment.
    download_table[file_id] = dest;
}

uint64_t session_bytes_received() { return bytes_received.load(); }
int session_port() { return port_in_use.load(); }
bool session_hosting() { return running && hosting; }

double steady_seconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::string session_pins_path() { return (fs::path(lan_data_dir()) / "lan" / "session_pins").string(); }

std::string pinned_certificate(const std::string& address) {
    std::lock_guard<std::mutex> lock(pins_mutex);
    const auto pins = read_pins();
    auto found = pins.find(address);
    return found == pins.end() ? std::string() : found->second;
}

namespace {

// Writes the pin list whole; the caller holds pins_mutex.
bool write_pins(const std::map<std::string, std::string>& pins, std::string& error) {
    const fs::path folder = fs::path(lan_data_dir()) / "lan";
    std::error_code ec;
    fs::create_directories(fs::path(lan_data_dir()), ec);
    if (!make_private_folder(folder.string())) {
        error = "could not make the folder " + folder.string();
        return false;
    }
    std::string text;
    // One address and one digest per line, the form that read_pins takes apart again at white
    // space.
    for (const auto& [a, d] : pins) text += a + " " + d + "\n";
    ReplacingFile out;
    // Mode 0600 leaves the file readable and writable by its owner only.
    if (!open_replacing_file(out, session_pins_path(), error, 0600)) return false;
    write_replacing_file(out, text.data(), text.size());
    return commit_replacing_file(out, error);
}

}  // namespace

bool pin_certificate(const std::string& address, const std::string& digest, std::string& error) {
    std::lock_guard<std::mutex> lock(pins_mutex);
    // Read again under the lock, so pins stored since the last call are kept when the whole list
    // is written back.
    auto pins = read_pins();
    pins[address] = digest;
    return write_pins(pins, error);
}

bool forget_pinned_certificate(const std::string& address, std::string& error) {
    std::lock_guard<std::mutex> lock(pins_mutex);
    auto pins = read_pins();
    // An address without a pin already has what was asked for, so this succeeds without rewriting
    // the file.
    if (pins.erase(address) == 0) return true;
    return write_pins(pins, error);
}
