#pragma once
// The HTTPS share server: hands the pages of registered shares to browsers
// on the local network (headsets, phones), asks for a share's code on its
// start page, takes back the training results that a page posts, and runs a
// plain-HTTP listener that only redirects a typed short link to HTTPS.
//
//   start_share_server -> accept thread per listener -> one thread per
//   connection (at most kMaxConnections; see the limits below)
//   -> scan_http_request -> route_share_request -> HttpSend
//
// Limits: a request head of 64 KiB (431, never routed), a posted body of
// 2 MiB (413, nothing stored), a 3 s handshake, then 5 s for the request
// head, 10 s for each read and send and 30 s for the whole request. A
// connection whose request has not arrived whole is unauthenticated: at most
// 8 per address and 32 in all; a new one closes the oldest of them (of its
// own address first), never one being served. Paths are only looked up among the
// registered codes, never joined to a folder. A posted result needs the
// header "X-Korvan-Share: CODE:TOKEN" of a registered share (403 otherwise),
// compared in constant time. stop_share_server ends the open connections
// and joins every thread it started.
//
// The main thread starts and stops the server and takes the results; the
// share mutex (web/share_registry.h) guards the list and the results and is
// never held while sending.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Starts the server when it is not running; true when it runs. False with
// error (the TLS set-up's text, or "ports 443 and 8443 are both in use").
bool start_share_server(std::string& error);
// Stops the listeners and every connection, joins all threads, sets the
// ports to 0. Shares, pages and posted results stay. Safe when stopped.
void stop_share_server();
bool share_server_running();
int share_https_port();  // 443 or 8443 while running, else 0
int share_http_port();   // 80, 8080, or 0 without a redirect listener

// The bodies posted to "/results" since the last call (at most
// kMaxPostedResults are kept); the list is left empty.
std::vector<std::string> take_posted_results();

// The address the listeners bind to; empty (the default) means all.
void set_share_bind_address(const std::string& address);
std::string share_bind_address();

// The server's limits; tests shorten the time-outs.
struct ShareServerLimits {
    size_t max_head = 65536;
    size_t max_body = 2097152;
    int handshake_ms = 3000;
    int head_ms = 5000;  // after the handshake, for the request head
    int io_ms = 10000;
    int request_ms = 30000;
};
extern ShareServerLimits share_server_limits;
inline constexpr size_t kMaxConnections = 64;
// Connections whose request has not arrived whole, per address and in all.
inline constexpr size_t kMaxWaitingPerAddress = 8;
inline constexpr size_t kMaxWaitingConnections = 32;
inline constexpr size_t kMaxPostedResults = 1000;
// Connection threads running now, and those of them still waiting for
// their request.
size_t share_connection_count();
size_t share_waiting_connection_count();

// ---- The request handling, without sockets ----

// Writes bytes to the client; true when every byte went out.
using HttpSend = std::function<bool(const char* data, size_t size)>;

enum class RequestState { incomplete, complete, head_too_large, body_too_large, bad };
struct RequestScan {
    RequestState state = RequestState::incomplete;
    size_t head_end = 0;        // offset of the "\r\n\r\n" that ends the head
    size_t content_length = 0;  // of a POST
};
// How far buffer holds a request. A head that reaches max_head without its
// end is too large; a POST announcing more than max_body is too large; a
// POST with a malformed or contradictory Content-Length, or with a
// Transfer-Encoding, is bad.
RequestScan scan_http_request(std::string_view buffer, const ShareServerLimits& limits);

// The text between the first and second space, cut at "?"; "/" when missing.
std::string request_path(std::string_view request);
// The value of the first header line named name (any case), trimmed; empty
// when there is none.
std::string request_header(std::string_view head, std::string_view name);

// Answers one request read whole (or stopped at a limit).
void route_share_request(std::string_view request, const RequestScan& scan, const HttpSend& send);

// "HTTP/1.1 <status> <reason>", type, length, no-store, close, the extra
// lines (each ending "\r\n"), then the body when the head went out whole.
bool write_http_response(const HttpSend& send, int status, const std::string& type, const std::string& body,
                         const std::string& extra_headers = "");
// Streams the file in 64 KiB pieces after its head; 404 "gone" when it cannot
// be opened.
void serve_share_page(const HttpSend& send, const std::string& file);
// The start page: it names no share and asks for a share's code; its form
// sends "/?code=CODE", answered with a redirect to "/CODE".
std::string share_code_page();
// The value of "code" in the request line's query, blanks around it dropped;
// empty when there is none.
std::string request_code_query(std::string_view request);
// &, <, > and " as entities.
std::string escape_share_html(const std::string& text);
// The redirect of a plain-HTTP request that arrived on local_host: HTTPS on
// the same address, keeping the path only when it is "/" or a code.
std::string redirect_target(const std::string& local_host, int https_port, std::string_view request);

inline constexpr const char* kNotSharedBody = "<h1>Not shared (any more)</h1><a href=\"/\">Enter another code</a>";
