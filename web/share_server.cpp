/*
 * Serves the registered share pages over HTTPS, takes the results posted by those pages and sends
 * plain-HTTP clients on to the HTTPS port. start_share_server binds the ports and starts one
 * accept thread per listener; each accepted connection gets its own thread, which reads one
 * request, answers it and closes. Request text goes through scan_http_request until it is whole or
 * refused, then through route_share_request or redirect_target. connection_mutex guards the
 * connection list and share_mutex() guards the shares and posted results; no function here holds
 * both at once. stop_share_server ends the listeners first, then the connections.
 */
#include "web/share_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include "platform/secure_random.h"
#include "web/lan_tls.h"
#include "web/share_registry.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ShareServerLimits share_server_limits;

namespace {

// ---- Server state ----

struct Listener {
    mbedtls_net_context net;
    std::thread thread;
    bool open = false;
};

// Owned by the connections list through a unique_ptr, so its address stays fixed while its thread
// holds a raw pointer to it. It may be destroyed only after that thread has been joined, because
// destroying a joinable std::thread ends the program.
struct Connection {
    std::thread thread;
    int fd = -1;  // -1 once the connection thread has closed it
    std::atomic<bool> done{false};
    // The peer's address; whether its request has arrived whole (until then
    // the connection is unauthenticated and may be closed to make room);
    // whether it was closed for that (guarded by connection_mutex).
    std::string address;
    std::atomic<bool> request_read{false};
    bool evicted = false;
};

// Cleared first when stopping: the accept loops test it after a failed accept, so a listener
// closed while it is still true would leave its loop retrying.
std::atomic<bool> running{false};
std::atomic<const mbedtls_ssl_config*> server_config{nullptr};
Listener https_listener, redirect_listener;
std::atomic<int> https_port{0}, http_port{0};
std::string bind_address;
std::vector<std::string> posted_results;  // guarded by share_mutex()

std::mutex connection_mutex;
std::list<std::unique_ptr<Connection>> connections;

// ---- Socket I/O with time-outs ----

struct ConnIo {
    int fd = -1;
    Clock::time_point deadline = Clock::time_point::max();
};

// The shorter of the time left and io_ms, in whole milliseconds: with io_ms at 5000, 12000 ms left
// gives 5000 and 300 ms left gives 300. Less than one millisecond left rounds down to 0, which
// callers take as expired.
int wait_ms(const ConnIo& io) {
    const auto now = Clock::now();
    if (io.deadline <= now) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(io.deadline - now).count();
    return static_cast<int>(std::min<long long>(left, share_server_limits.io_ms));
}

// Waits until fd is ready for events within the read or send time-out and
// the deadline; false on a time-out or an error.
bool wait_ready(const ConnIo& io, short events) {
    for (;;) {
        const int ms = wait_ms(io);
        if (ms <= 0) return false;
        pollfd p{io.fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The receive callback for mbedTLS, also called directly for plain sockets. Its results follow the
// library's convention: a positive byte count, 0 when the peer has closed, or a negative error
// code, so direct callers stop at anything not above 0.
int io_recv(void* context, unsigned char* buffer, size_t length) {
    const ConnIo& io = *static_cast<ConnIo*>(context);
    if (!wait_ready(io, POLLIN)) return MBEDTLS_ERR_SSL_TIMEOUT;
    for (;;) {
        const ssize_t n = ::recv(io.fd, buffer, length, 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

int io_send(void* context, const unsigned char* buffer, size_t length) {
    const ConnIo& io = *static_cast<ConnIo*>(context);
    if (!wait_ready(io, POLLOUT)) return MBEDTLS_ERR_SSL_TIMEOUT;
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would by default end the whole process.
        const ssize_t n = ::send(io.fd, buffer, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

bool plain_send_all(ConnIo& io, const char* data, size_t size) {
    while (size > 0) {
        const int n = io_send(&io, reinterpret_cast<const unsigned char*>(data), size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool tls_send_all(mbedtls_ssl_context& ssl, const char* data, size_t size) {
    while (size > 0) {
        const int n = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(data), size);
        // mbedTLS requires an unfinished write to be repeated with the same pointer and size, so
        // neither is advanced here.
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The dotted address a connection arrived on (an IPv4-mapped address as
// IPv4, any other IPv6 address in brackets).
std::string local_host_of(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "localhost";
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
        return text;
    }
    if (addr.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr;
        // An IPv4 client on a dual-stack socket appears in this form, with the four bytes of its
        // IPv4 address in positions 12 to 15.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
            return text;
        }
        ::inet_ntop(AF_INET6, &a, text, sizeof text);
        return std::string("[") + text + "]";
    }
    return "localhost";
}

// ---- Connections ----

// After refusing a request whose client may still be sending (a body too
// large, a head too large): stop sending and read what still comes for a
// moment, so that closing with unread bytes does not reset the connection
// before the client has read the answer.
void drain_refused(int fd) {
    ::shutdown(fd, SHUT_WR);
    // One deadline covers the whole drain, at most a second, and the loop also ends after 4 MiB,
    // so a client that keeps sending cannot hold the thread longer.
    ConnIo io{fd, Clock::now() + std::chrono::milliseconds(std::min(1000, share_server_limits.io_ms))};
    unsigned char buffer[4096];
    for (size_t total = 0; total < (4u << 20);) {
        const int n = io_recv(&io, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
}

// Reads into request while scan_http_request wants more; read(buffer,
// size) returns what the transport returns. The head must arrive within
// head_ms, the whole request within request_ms (io's deadline is moved
// when the head is in). The scan of what was read.
template <class Read>
RequestScan read_request(std::string& request, ConnIo& io, Connection& conn, Read read) {
    RequestScan scan;
    unsigned char buffer[4096];
    const Clock::time_point started = Clock::now();
    io.deadline = started + std::chrono::milliseconds(share_server_limits.head_ms);
    bool head_in = false;
    for (;;) {
        scan = scan_http_request(request, share_server_limits);
        // The blank line is in but the request is not whole, which happens only for a POST still
        // missing body bytes. The new limit counts from started too, so time spent on the head is
        // part of request_ms.
        if (!head_in && scan.state == RequestState::incomplete && request.find("\r\n\r\n") != std::string::npos) {
            head_in = true;
            io.deadline = started + std::chrono::milliseconds(share_server_limits.request_ms);
        }
        if (scan.state != RequestState::incomplete) {
            // Marking the request as read under connection_mutex settles the race with
            // make_room_locked: either the connection was evicted first and goes unanswered, or it
            // is marked first and can no longer be chosen.
            std::lock_guard<std::mutex> lock(connection_mutex);
            if (conn.evicted) return RequestScan{};  // closed to make room meanwhile
            conn.request_read = true;
            return scan;
        }
        const int n = read(buffer, sizeof buffer);
        // A time-out, an error or a peer that closed ends the reading with the scan still
        // incomplete, which both callers leave unanswered.
        if (n <= 0) return scan;
        request.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
}

void serve_tls_connection(Connection& conn) {
    const int fd = conn.fd;
    const mbedtls_ssl_config* config = server_config.load();
    if (!config) return;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_init(&ssl);
    ConnIo io{fd, Clock::now() + std::chrono::milliseconds(share_server_limits.handshake_ms)};
    if (mbedtls_ssl_setup(&ssl, config) == 0) {
        // mbedTLS keeps the pointer to io, so moving io.deadline later changes the limit of its
        // reads and writes, and io must outlive the use of ssl.
        mbedtls_ssl_set_bio(&ssl, &io, io_send, io_recv, nullptr);
        int rc;
        do {
            rc = mbedtls_ssl_handshake(&ssl);
        } while ((rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) && wait_ms(io) > 0);
        if (rc == 0) {
            std::string request;
            const RequestScan scan = read_request(request, io, conn, [&](unsigned char* b, size_t n) {
                for (;;) {
                    const int r = mbedtls_ssl_read(&ssl, b, n);
                    if ((r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) && wait_ms(io) > 0)
                        continue;
                    return r;
                }
            });
            if (!request.empty() && scan.state != RequestState::incomplete) {
                io.deadline = Clock::time_point::max();  // sending is bounded per piece
                route_share_request(request, scan, [&](const char* d, size_t n) { return tls_send_all(ssl, d, n); });
                // The TLS closing message must go out before drain_refused, which shuts down the
                // sending side of the socket. The drain then reads raw encrypted bytes and
                // discards them.
                mbedtls_ssl_close_notify(&ssl);
                if (scan.state != RequestState::complete) drain_refused(fd);
            }
        }
    }
    mbedtls_ssl_free(&ssl);
}

void serve_redirect_connection(Connection& conn) {
    const int fd = conn.fd;
    ConnIo io{fd, Clock::time_point::max()};
    std::string request;
    RequestScan scan = read_request(request, io, conn, [&](unsigned char* b, size_t n) { return io_recv(&io, b, n); });
    if (request.empty() || scan.state == RequestState::incomplete) return;
    io.deadline = Clock::time_point::max();
    const HttpSend send = [&](const char* d, size_t n) { return plain_send_all(io, d, n); };
    if (scan.state == RequestState::head_too_large) {
        write_http_response(send, 431, "text/plain", "request head too large");
        drain_refused(fd);
        return;
    }
    // The target is built from the address the client connected to, not from its Host header, and
    // redirect_target passes on only a code-shaped path, so no other request text reaches the
    // Location header or the HTML.
    const std::string target = redirect_target(local_host_of(fd), https_port.load(), request);
    write_http_response(send, 301, "text/html", "<a href=\"" + target + "\">" + target + "</a>",
                        "Location: " + target + "\r\n");
}

// The descriptor is closed and set to -1 in one step under the mutex. Otherwise stop_share_server
// or make_room_locked could shut down a number that the system has already given to another
// socket.
void close_connection(Connection& c) {
    std::lock_guard<std::mutex> lock(connection_mutex);
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

// Joins the connection threads that have ended.
void reap_connections() {
    // Joining under the mutex does not deadlock, because done is set only after the thread has
    // left close_connection, its last use of the mutex.
    std::lock_guard<std::mutex> lock(connection_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

std::string peer_address_of(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    return text;
}

// Makes room for one more connection from address (connection_mutex held):
// while that address holds its share of the connections whose request has
// not arrived, or those are at their cap, or all connections are, the oldest
// one without its request (of that address first) is closed. A connection
// being served is never closed; false when only such connections fill the
// server.
bool make_room_locked(const std::string& address) {
    // Each turn counts afresh and evicts at most one connection, so the loop ends once the counts
    // are below their caps or nobody waiting is left. With a cap of 3 per address, a fourth
    // waiting connection from one address costs that address its oldest one.
    for (;;) {
        size_t open = 0, waiting = 0, same = 0;
        Connection* oldest = nullptr;
        Connection* oldest_same = nullptr;
        for (auto& c : connections) {  // oldest first
            // An evicted connection stops counting at once, although its thread may still be on
            // its way out. Counting it would evict another one for the same place.
            if (c->done.load() || c->evicted) continue;
            ++open;
            if (c->request_read.load()) continue;
            ++waiting;
            if (!oldest) oldest = c.get();
            if (c->address == address) {
                ++same;
                if (!oldest_same) oldest_same = c.get();
            }
        }
        // The address's own cap is tested first, so a crowded address loses its own connection
        // before another address does. When open is at its cap and none is waiting, oldest is null
        // and the caller is refused.
        Connection* closing = same >= kMaxWaitingPerAddress ? oldest_same
                              : waiting >= kMaxWaitingConnections || open >= kMaxConnections ? oldest
                                                                                              : nullptr;
        if (!closing) return open < kMaxConnections;
        closing->evicted = true;
        if (closing->fd >= 0) ::shutdown(closing->fd, SHUT_RDWR);  // its reads return at once
    }
}

void share_accept_loop(Listener* listener, bool https) {
    while (running.load()) {
        mbedtls_net_context client;
        mbedtls_net_init(&client);
        if (mbedtls_net_accept(&listener->net, &client, nullptr, 0, nullptr) != 0) {
            if (!running.load()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // This must come before the lock below, since reap_connections takes the same
        // non-recursive mutex. Ended connections are joined only when a new one arrives or the
        // server stops.
        reap_connections();
        const std::string address = peer_address_of(client.fd);
        std::lock_guard<std::mutex> lock(connection_mutex);
        if (!running.load() || !make_room_locked(address)) {
            mbedtls_net_free(&client);  // every place is serving a request: closed at once
            continue;
        }
        auto c = std::make_unique<Connection>();
        Connection* conn = c.get();
        conn->fd = client.fd;
        conn->address = address;
        // The thread may start before conn is in the list, but the mutex held here keeps reaping
        // and stopping away until it is. done comes last, as it lets another thread join and
        // destroy the connection.
        conn->thread = std::thread([conn, https] {
            if (https) serve_tls_connection(*conn);
            else serve_redirect_connection(*conn);
            close_connection(*conn);
            conn->done.store(true);
        });
        connections.push_back(std::move(c));
    }
}

bool bind_listener(Listener& l, int port) {
    mbedtls_net_init(&l.net);
    const std::string port_text = std::to_string(port);
    if (mbedtls_net_bind(&l.net, bind_address.empty() ? nullptr : bind_address.c_str(), port_text.c_str(),
                         MBEDTLS_NET_PROTO_TCP) != 0) {
        mbedtls_net_free(&l.net);
        return false;
    }
    ::listen(l.net.fd, SOMAXCONN);  // a deeper queue than the library's 10 for bursts of clients
    l.open = true;
    return true;
}

// The accept thread is joined before the socket is freed, so it cannot call accept on a closed or
// reused descriptor. A listener that is not open has nothing to release.
void close_listener(Listener& l) {
    if (!l.open) return;
    ::shutdown(l.net.fd, SHUT_RDWR);  // wakes the blocked accept
    if (l.thread.joinable()) l.thread.join();
    mbedtls_net_free(&l.net);
    l.open = false;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return std::string(text.substr(a, b - a));
}

// Calls fn(lower-case name, trimmed value) for each header line of head
// (the request line skipped) until fn returns false or the head ends.
template <class Fn>
void for_each_header(std::string_view head, Fn fn) {
    // Starting from the first line break skips the request line: for POST /results HTTP/1.1
    // followed by Host: a, fn is called once, with host and a. Callers pass the head without its
    // closing blank line, so the last header runs to the end.
    size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
        const size_t start = pos + 2;
        const size_t next = head.find("\r\n", start);
        const std::string_view line = head.substr(start, next == std::string_view::npos ? head.npos : next - start);
        pos = next;
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!fn(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)))) break;
    }
}

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Not Found";
    }
}

// Whether the POST carries the token of a registered share.
bool result_token_valid(std::string_view head) {
    // The header holds code and token as CODE:TOKEN. The code may come in either case, as
    // find_share_locked upper-cases it, but the token must match exactly after trimming.
    const std::string value = request_header(head, "x-korvan-share");
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return false;
    const std::string code = value.substr(0, colon), token = trim(std::string_view(value).substr(colon + 1));
    std::optional<ShareRecord> share;
    {
        std::lock_guard<std::mutex> lock(share_mutex());
        share = find_share_locked(code);
    }
    return share && !share->token.empty() && constant_time_equal(token, share->token);
}

}  // namespace

// ---- Request handling ----

RequestScan scan_http_request(std::string_view buffer, const ShareServerLimits& limits) {
    RequestScan scan;
    const size_t end = buffer.find("\r\n\r\n");
    // The four bytes of the blank line count toward the head: with max_head at 8192, a head ending
    // at 8188 passes and one ending at 8189 is refused. Without a blank line, the request is
    // refused once the buffer alone reaches the limit.
    if (end == std::string_view::npos || end + 4 > limits.max_head) {
        scan.state = (end != std::string_view::npos || buffer.size() >= limits.max_head) ? RequestState::head_too_large
                                                                                         : RequestState::incomplete;
        return scan;
    }
    scan.head_end = end;
    if (!buffer.starts_with("POST ")) {
        scan.state = RequestState::complete;
        return scan;
    }
    const std::string_view head = buffer.substr(0, end);
    bool seen = false, bad = false;
    for_each_header(head, [&](const std::string& name, const std::string& value) {
        if (name == "transfer-encoding") bad = true;
        if (name != "content-length") return true;
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            bad = true;
            return false;
        }
        // More digits than any size_t holds is simply too large a body.
        const size_t length = value.size() > 18 ? SIZE_MAX : std::stoull(value);
        // Equal repeated lengths are accepted, while 10 followed by 20 makes the request bad,
        // because the end of the body would be ambiguous.
        bad = bad || (seen && length != scan.content_length);
        seen = true;
        scan.content_length = length;
        return !bad;
    });
    // The size limit is tested before the sum, so an oversized length is refused before it can
    // wrap the addition. With the head ending at 100 and a length of 50, the request is complete
    // at 154 bytes; a POST without a length counts as 0.
    if (bad) scan.state = RequestState::bad;
    else if (scan.content_length > limits.max_body) scan.state = RequestState::body_too_large;
    else if (buffer.size() >= end + 4 + scan.content_length) scan.state = RequestState::complete;
    return scan;
}

// GET /K7QD?x=1 HTTP/1.1 gives /K7QD. Text without two spaces gives /, and the result is never
// empty, which lets route_share_request drop its first character.
std::string request_path(std::string_view request) {
    const size_t first = request.find(' ');
    if (first == std::string_view::npos) return "/";
    const size_t second = request.find(' ', first + 1);
    if (second == std::string_view::npos) return "/";
    std::string path(request.substr(first + 1, second - first - 1));
    const size_t query = path.find('?');
    if (query != std::string::npos) path.resize(query);
    return path.empty() ? "/" : path;
}

std::string request_header(std::string_view head, std::string_view name) {
    const std::string wanted = lower(name);
    std::string found;
    for_each_header(head, [&](const std::string& n, const std::string& value) {
        if (n != wanted) return true;
        found = value;
        return false;
    });
    return found;
}

// Each line in extra_headers must carry its own line break, since the blank line that ends the
// head follows directly. Connection: close matches the one request served per connection.
bool write_http_response(const HttpSend& send, int status, const std::string& type, const std::string& body,
                         const std::string& extra_headers) {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                             "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n" + extra_headers + "\r\n";
    if (!send(head.data(), head.size())) return false;
    return body.empty() || send(body.data(), body.size());
}

// Sends the page in pieces of 64 KiB, so its size does not set the memory used: 150000 bytes go
// out as 65536, 65536 and 18928.
void serve_share_page(const HttpSend& send, const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in || std::fseek(in, 0, SEEK_END) != 0) {
        if (in) std::fclose(in);
        write_http_response(send, 404, "text/plain", "gone");
        return;
    }
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(size < 0 ? 0 : size) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (send(head.data(), head.size())) {
        std::vector<char> piece(65536);
        for (;;) {
            const size_t n = std::fread(piece.data(), 1, piece.size(), in);
            if (n == 0 || !send(piece.data(), n)) break;
        }
    }
    std::fclose(in);
}

std::string escape_share_html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string share_code_page() {
    // The codes are the right to see a page and post its results, so this
    // page names no share: it asks for the code shown in KORVAN.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>KORVAN shares</title><style>body{font-family:Segoe "
           "UI,system-ui,sans-serif;background:#121416;color:#e6e8eb;margin:32px}input,button{font-size:22px;padding:"
           "12px 16px;margin:10px 10px 10px 0;border-radius:10px;border:0}input{width:6em;text-transform:uppercase}"
           "</style></head><body><h1>KORVAN shares</h1><form action=\"/\" method=\"get\"><p>Enter the share code "
           "shown in KORVAN:</p><input name=\"code\" maxlength=\"4\" autocomplete=\"off\" autofocus><button "
           "type=\"submit\">Open</button></form><p style=\"color:#8d949c\">Bookmark this page on the headset.</p>"
           "</body></html>";
}

std::string request_code_query(std::string_view request) {
    const size_t line_end = std::min(request.find("\r\n"), request.size());
    const std::string_view line = request.substr(0, line_end);
    const size_t query = line.find('?');
    if (query == std::string_view::npos) return {};
    const size_t end = line.find(' ', query);
    std::string_view rest = line.substr(query + 1, end == std::string_view::npos ? line.npos : end - query - 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with("code=")) {
            // A form writes a space as +, so both are trimmed: ?code=+k7qd+ gives k7qd. Percent
            // escapes are not decoded; a value holding one fails is_share_code_form.
            std::string value(pair.substr(5));
            while (!value.empty() && (value.back() == '+' || value.back() == ' ')) value.pop_back();
            while (!value.empty() && (value.front() == '+' || value.front() == ' ')) value.erase(0, 1);
            return value;
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

std::string redirect_target(const std::string& local_host, int https, std::string_view request) {
    std::string path = request_path(request);
    // A code-shaped path is kept in the case it was typed: with https at 8443, /k7qd gives a
    // target ending in :8443/k7qd, while /results gives one ending in :8443/.
    if (path != "/" && !(path.size() == kShareCodeLength + 1 && path[0] == '/' && is_share_code_form(path.substr(1))))
        path = "/";
    return "https://" + local_host + (https == 443 ? "" : ":" + std::to_string(https)) + path;
}

void route_share_request(std::string_view request, const RequestScan& scan, const HttpSend& send) {
    switch (scan.state) {
        case RequestState::incomplete: return;
        case RequestState::head_too_large:
            write_http_response(send, 431, "text/plain", "request head too large");
            return;
        case RequestState::body_too_large:
            write_http_response(send, 413, "text/plain", "body too large");
            return;
        case RequestState::bad: write_http_response(send, 400, "text/plain", "bad request"); return;
        case RequestState::complete: break;
    }
    const std::string path = request_path(request);
    if (request.starts_with("POST ")) {
        if (path != "/results") {
            write_http_response(send, 404, "text/plain", "no");
            return;
        }
        const std::string_view head = request.substr(0, scan.head_end);
        if (!result_token_valid(head)) {
            write_http_response(send, 403, "text/plain", "not this share's page");
            return;
        }
        bool stored = false;
        {
            // The lock covers only the check and the append; the answer is sent after it is
            // released, so a slow client does not hold up registration or lookups.
            std::lock_guard<std::mutex> lock(share_mutex());
            if (posted_results.size() < kMaxPostedResults) {
                posted_results.emplace_back(request.substr(scan.head_end + 4, scan.content_length));
                stored = true;
            }
        }
        if (stored) write_http_response(send, 200, "application/json", "{\"ok\":true}");
        else write_http_response(send, 503, "application/json", "{\"ok\":false}");
        return;
    }
    if (path == "/" || path == "/index.html") {
        // The form's answer: a code of the right form goes to its page
        // (which answers "Not shared" for an unknown one).
        std::string code = request_code_query(request);
        // The form check comes before the code is put into the Location header and the link, so no
        // other text from the query gets there.
        if (is_share_code_form(code)) {
            for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            write_http_response(send, 301, "text/html", "<a href=\"/" + code + "\">/" + code + "</a>",
                                "Location: /" + code + "\r\n");
            return;
        }
        write_http_response(send, 200, "text/html; charset=utf-8", share_code_page());
        return;
    }
    std::optional<ShareRecord> share;
    {
        std::lock_guard<std::mutex> lock(share_mutex());
        share = find_share_locked(std::string_view(path).substr(1));
    }
    if (share) serve_share_page(send, share->file);
    else write_http_response(send, 404, "text/html; charset=utf-8", kNotSharedBody);
}

// ---- Start and stop ----

bool start_share_server(std::string& error) {
    if (running.load()) return true;
    const mbedtls_ssl_config* config = tls_server_config(error);
    if (!config) return false;
    server_config = config;
    {
        // Pages left by an earlier run, while no share is registered.
        std::lock_guard<std::mutex> lock(share_mutex());
        // The folder also holds the pages of registered shares, so it is cleaned only while the
        // list is empty. share_count_locked is used because share_count would lock the mutex a
        // second time.
        if (share_count_locked() == 0) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(fs::u8path(shares_dir()), ec)) {
                std::error_code ignored;
                if (entry.path().extension() == ".html" && entry.is_regular_file(ignored)) fs::remove(entry, ignored);
            }
        }
    }
    if (bind_listener(https_listener, 443)) https_port = 443;
    else if (bind_listener(https_listener, 8443)) https_port = 8443;
    else {
        error = "ports 443 and 8443 are both in use";
        return false;
    }
    // Port 80 is tried only beside 443; with 8443 the redirect starts at 8080. The redirect is
    // optional, and without it http_port is 0, which makes share_url_for give the full https link.
    if (https_port == 443 && bind_listener(redirect_listener, 80)) http_port = 80;
    else if (bind_listener(redirect_listener, 8080)) http_port = 8080;
    else http_port = 0;
    // Set before the threads start, because share_accept_loop returns at once while it is false.
    running = true;
    https_listener.thread = std::thread(share_accept_loop, &https_listener, true);
    if (redirect_listener.open) redirect_listener.thread = std::thread(share_accept_loop, &redirect_listener, false);
    return true;
}

void stop_share_server() {
    // exchange lets one caller do the stopping and makes a second call do nothing. The caller must
    // not hold share_mutex(), since a connection thread waiting for it could then not be joined.
    if (!running.exchange(false)) return;
    close_listener(https_listener);
    close_listener(redirect_listener);
    std::list<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard<std::mutex> lock(connection_mutex);
        for (auto& c : connections)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);  // blocked reads and sends return
        // Moved out so that the joins run without connection_mutex, which a thread still needs in
        // close_connection.
        ending.swap(connections);
    }
    for (auto& c : ending) c->thread.join();
    https_port = 0;
    http_port = 0;
}

bool share_server_running() { return running.load(); }
int share_https_port() { return https_port.load(); }
int share_http_port() { return http_port.load(); }

size_t share_connection_count() {
    std::lock_guard<std::mutex> lock(connection_mutex);
    size_t n = 0;
    for (auto& c : connections) n += c->done.load() ? 0 : 1;
    return n;
}

size_t share_waiting_connection_count() {
    std::lock_guard<std::mutex> lock(connection_mutex);
    size_t n = 0;
    for (auto& c : connections) n += c->done.load() || c->evicted || c->request_read.load() ? 0 : 1;
    return n;
}

// The swap empties the store under the lock, which also makes room again once kMaxPostedResults
// was reached.
std::vector<std::string> take_posted_results() {
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(share_mutex());
    taken.swap(posted_results);
    return taken;
}

// bind_listener reads the address when the server starts, so a change during a run takes effect at
// the next start.
void set_share_bind_address(const std::string& address) { bind_address = address; }
std::string share_bind_address() { return bind_address; }
