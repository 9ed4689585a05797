// The LAN share over real sockets, in a network namespace of this test's
// own (so ports 443 and 80 are free and nothing leaves the machine): the
// server run in this process with curl and openssl as clients, and
// korvan --lan-loopback --lan-share as a process. Needs the right to make a
// network namespace (root); skipped without it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/idle_connections.h"
#include "tests/support/splat_grid.h"
#include "tests/support/own_network.h"
#include "tests/support/temp_data_folder.h"
#include "tests/support/thread_count.h"
#include "web/lan_share.h"
#include "web/share_registry.h"
#include "web/web_export.h"
#include "web/share_server.h"

namespace fs = std::filesystem;

namespace {

// Checks the share server from outside, through TCP ports on the loopback address. An environment
// object tries to enter a private network once before the tests and records the result in this
// flag, and every test here skips itself when the flag is false. The fixture registers one page
// under a fixed code; its tests start the server in this process and talk to it with curl, openssl
// or bare sockets. The last test does without the fixture and runs the whole program, finding the
// share's code from the page file it writes. Server limits, shares and posted results are
// process-wide, so the fixture resets them around each test.
bool in_own_network = false;

// Entered before any test starts a thread, so every thread and child is in it.
struct OwnNetwork : ::testing::Environment {
    void SetUp() override { in_own_network = enter_own_network(); }
};
// Initialising this global registers the environment before main runs. GoogleTest takes ownership
// of the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const own_network = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

const char* const curl = "/usr/bin/curl";

struct Http {
    // Stays 0 when curl brought back no complete head, so a refused connection or a time-out fails
    // a status check instead of throwing.
    int status = 0;
    std::string head, body;
    std::string header(const std::string& name) const { return request_header(head, name); }
};

// curl's answer split into the last head and the body.
Http curl_answer(std::vector<std::string> args) {
    // These options go in front of the caller's. curl uses the last value of a repeated option, so
    // a caller's own "--max-time" wins over the 20 seconds here. -k accepts a certificate curl
    // cannot verify, and -i puts the head into the output that is split below. The child's 30
    // seconds are longer than curl's 20, so curl normally gives up by itself first.
    args.insert(args.begin(), {curl, "-k", "-s", "-i", "--max-time", "20"});
    const ChildResult r = run_child(args, {}, 30.0);
    Http h;
    std::string text = r.out;
    // curl shows "100 Continue" heads before the real one.
    while (text.starts_with("HTTP/1.1 100")) text = text.substr(text.find("\r\n\r\n") + 4);
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || text.size() < 12) return h;
    // In "HTTP/1.1 200 OK" the version and the space take 9 characters, so the three from index 9
    // are "200". The length check above guarantees that they are there.
    h.status = std::stoi(text.substr(9, 3));
    h.head = text.substr(0, end);
    h.body = text.substr(end + 4);
    return h;
}

// A listening socket on 127.0.0.1:port, held by the test.
int hold_port(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;  // the earlier tests' connections may still wait on the port
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening matters as much as binding: on Linux, sockets that both set SO_REUSEADDR may bind
    // the same port as long as none of them listens. On failure the caller gets -1 and has nothing
    // to close.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Opens a bare TCP connection and sends nothing, not even the start of a TLS handshake, so to the
// server it is an idle client. The caller closes the descriptor; -1 means the connection failed.
int connect_to(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

struct ServerInOwnNetwork : ::testing::Test {
    TempDataFolder data{"lan-server-"};
    std::string page_file;
    // The page is 300007 bytes. A TLS record carries at most 16384, so the answer needs at least
    // 19 records and a server that stops after a partial write is noticed.
    std::string page = std::string(300000, 'x') + "</html>";
    const std::string token = "00112233445566778899aabbccddeeff";
    void SetUp() override {
        if (!in_own_network) GTEST_SKIP() << "no network namespace of our own (needs root)";
        // The limits are global and one test shortens them, so each test starts from the defaults.
        share_server_limits = ShareServerLimits{};
        set_share_bind_address("127.0.0.1");
        page_file = (fs::path(shares_dir()) / "K7QD.html").string();
        std::ofstream(page_file, std::ios::binary) << page;
        register_share("K7QD", page_file, "site", token);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped the test, so these calls also run with
        // no server started. The server stops first, so that no request can add a result while the
        // shares and the queue are being emptied.
        stop_share_server();
        stop_all_shares();
        take_posted_results();
        share_server_limits = ShareServerLimits{};
    }
};

}  // namespace

TEST_F(ServerInOwnNetwork, ServesListPagesResultsAndRedirects) {
    std::string error;
    ASSERT_TRUE(start_share_server(error)) << error;
    ASSERT_EQ(share_https_port(), 443);
    ASSERT_EQ(share_http_port(), 80);
    // The default port is left out of the link. When the server has to use 8080 instead, the link
    // names it, as the test with held ports shows.
    EXPECT_EQ(share_url("127.0.0.1", "K7QD"), "127.0.0.1/K7QD");

    // The start page names no share; it asks for a code and leads to its page.
    const Http start = curl_answer({"https://127.0.0.1/"});
    EXPECT_EQ(start.status, 200);
    EXPECT_EQ(start.body.find("K7QD"), std::string::npos) << start.body;
    EXPECT_NE(start.body.find("<input name=\"code\""), std::string::npos) << start.body;
    // Codes are accepted in lower case. The form's answer redirects to the upper-case path, while
    // a lower-case path typed directly is served without a redirect.
    const Http asked = curl_answer({"https://127.0.0.1/?code=k7qd"});
    EXPECT_EQ(asked.status, 301);
    EXPECT_EQ(asked.header("location"), "/K7QD");
    const Http shared = curl_answer({"https://127.0.0.1/k7qd"});
    EXPECT_EQ(shared.status, 200);
    EXPECT_EQ(shared.header("content-length"), std::to_string(fs::file_size(page_file)));
    EXPECT_EQ(shared.body, page);
    const Http unknown = curl_answer({"https://127.0.0.1/ZZZZ"});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, kNotSharedBody);

    // The redirect target comes from the address that was reached and not from the Host header:
    // "evil.example" is sent, and the Location still names 127.0.0.1.
    const Http redirect = curl_answer({"-H", "Host: evil.example", "http://127.0.0.1/K7QD"});
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("location"), "https://127.0.0.1/K7QD");

    const std::string result = "{\"procedure\":\"Pump\",\"steps\":[]}";
    const Http ok = curl_answer({"-H", "X-Korvan-Share: K7QD:" + token, "-H", "Content-Type: application/json",
                                 "--data-binary", result, "https://127.0.0.1/results"});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"ok\":true}");
    // The body arrives exactly as it was posted. Taking the results also empties the queue, which
    // the check after the refused requests depends on.
    EXPECT_EQ(take_posted_results(), std::vector<std::string>{result});

    // A second share with a token of its own. The second refused request pairs this token with the
    // code K7QD and gets 403, so a token counts only for its own share.
    register_share("AC34", page_file, "other", "ffeeddccbbaa99887766554433221100");
    const std::string big = data.dir / "big.json";
    // The 3 MiB body goes through a file, since Linux limits a single command-line argument to 128
    // KiB. The 70000-character header below still fits in one.
    std::ofstream(big, std::ios::binary) << std::string(3 * 1024 * 1024, 'b');
    struct Refused {
        std::vector<std::string> args;
        int status;
    } refused[] = {
        {{"--data-binary", result, "https://127.0.0.1/results"}, 403},
        {{"-H", "X-Korvan-Share: K7QD:ffeeddccbbaa99887766554433221100", "--data-binary", result,
          "https://127.0.0.1/results"},
         403},
        {{"-H", "X-Korvan-Share: K7QD:" + token, "--data-binary", "@" + big, "https://127.0.0.1/results"}, 413},
        {{"-H", "X-Big: " + std::string(70000, 'h'), "-H", "X-Korvan-Share: K7QD:" + token, "--data-binary", result,
          "https://127.0.0.1/results"},
         431},
    };
    for (const Refused& r : refused) EXPECT_EQ(curl_answer(r.args).status, r.status) << r.args.back();
    EXPECT_TRUE(take_posted_results().empty());

    // openssl's client completes a TLS 1.2 handshake with the certificate.
    const ChildResult tls = run_child({"/usr/bin/openssl", "s_client", "-tls1_2", "-connect", "127.0.0.1:443",
                                       "-servername", "127.0.0.1"},
                                      {}, 30.0);
    EXPECT_EQ(tls.exit_code, 0) << tls.err;
    EXPECT_NE(tls.out.find("Protocol  : TLSv1.2"), std::string::npos) << tls.out;
    EXPECT_NE(tls.out.find("subject=CN = KORVAN LAN share, O = KORVAN"), std::string::npos) << tls.out;
}

TEST_F(ServerInOwnNetwork, IdleConnectionsAreClosedWithinTheTimeOutAndThreadsStayCapped) {
    // Set before the server starts. A client that sends nothing should be dropped after about 1
    // second, which leaves room below the 3 seconds allowed further down.
    share_server_limits.handshake_ms = 1000;
    share_server_limits.io_ms = 1000;
    share_server_limits.request_ms = 2000;
    // Counted before the server starts, so that later counts can be compared with the process
    // without it.
    const int base_threads = thread_count();
    std::string error;
    ASSERT_TRUE(start_share_server(error)) << error;
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int s = connect_to(443);
        ASSERT_GE(s, 0) << i;
        idle.push_back(s);
    }
    const auto start = std::chrono::steady_clock::now();
    int peak = 0;
    size_t closed = 0;
    std::vector<bool> seen(idle.size(), false);
    while (closed < idle.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        peak = std::max(peak, thread_count());
        std::vector<pollfd> p;
        // Rebuilt in the order of idle, so p[i] and idle[i] are the same connection. A socket the
        // server has closed stays readable, so after the first close poll returns at once instead
        // of waiting its 20 ms.
        for (int s : idle) p.push_back({s, POLLIN, 0});
        ::poll(p.data(), p.size(), 20);
        for (size_t i = 0; i < idle.size(); ++i) {
            if (seen[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char b;
            // Zero is an orderly close and a negative result after poll reported the socket is a
            // reset; both count as closed. If the server sent bytes before closing, they are read
            // one per round until the end is reached.
            if (::recv(idle[i], &b, 1, MSG_DONTWAIT) <= 0) {
                seen[i] = true;
                ++closed;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int s : idle) ::close(s);
    EXPECT_EQ(closed, idle.size()) << "after " << seconds << " s";
    EXPECT_LT(seconds, 3.0);
    // Two accept threads and at most the cap of connection threads.
    EXPECT_LE(peak, base_threads + 2 + int(kMaxConnections)) << "base " << base_threads;
    EXPECT_GE(peak, base_threads + 2);

    const Http after = curl_answer({"https://127.0.0.1/K7QD"});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, page);

    // Stopping ends a connection that is still open and joins its thread.
    const int open_one = connect_to(443);
    ASSERT_GE(open_one, 0);
    // Gives the accept thread time to take the connection, so that the stop below has an open one
    // to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_share_server();
    EXPECT_EQ(share_connection_count(), 0u);
    EXPECT_EQ(thread_count(), base_threads);
    EXPECT_EQ(share_https_port(), 0);
    ::close(open_one);
}

// Connections that never send a request, 500 of them from one address and
// from many, leave pages served at once: each new connection closes the
// oldest one still waiting for its request, never one being served.
TEST_F(ServerInOwnNetwork, FiveHundredIdleConnectionsLeavePagesServed) {
    std::string error;
    ASSERT_TRUE(start_share_server(error)) << error;
    // One address and then fifty, each against both ports, makes four rounds of 500 connections.
    for (const std::vector<std::string>& from : {loopback_addresses(9, 1), loopback_addresses(10, 50)}) {
        for (int port : {443, 80}) {
            IdleConnections idle;
            ASSERT_TRUE(idle.open(port, 500, from));
            // Held: every one accepted, the server keeping only its share of them.
            ASSERT_TRUE(idle.wait_closed(500 - kMaxWaitingConnections, 60.0));
            const auto started = std::chrono::steady_clock::now();
            const Http shared = curl_answer({"--max-time", "8", "https://127.0.0.1/K7QD"});
            EXPECT_EQ(shared.status, 200) << from.size() << " addresses, port " << port;
            // Compared inside EXPECT_TRUE so that a failure prints the size and not 300 KB of
            // page.
            EXPECT_TRUE(shared.body == page) << shared.body.size() << " bytes";
            const Http redirect = curl_answer({"--max-time", "8", "http://127.0.0.1/K7QD"});
            EXPECT_EQ(redirect.status, 301) << from.size() << " addresses, port " << port;
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0);
            EXPECT_LE(share_waiting_connection_count(), kMaxWaitingConnections);
        }
    }
}

TEST_F(ServerInOwnNetwork, HeldPortsMove443To8443And80To8080) {
    const int held443 = hold_port(443), held80 = hold_port(80);
    ASSERT_GE(held443, 0);
    ASSERT_GE(held80, 0);
    std::string error;
    ASSERT_TRUE(start_share_server(error)) << error;
    EXPECT_EQ(share_https_port(), 8443);
    EXPECT_EQ(share_http_port(), 8080);
    EXPECT_EQ(share_url("127.0.0.1", "K7QD"), "127.0.0.1:8080/K7QD");
    // The query is dropped: "/K7QD?x=1" on port 8080 leads to "/K7QD" on port 8443.
    const Http redirect = curl_answer({"http://127.0.0.1:8080/K7QD?x=1"});
    EXPECT_EQ(redirect.header("location"), "https://127.0.0.1:8443/K7QD");
    EXPECT_EQ(curl_answer({"https://127.0.0.1:8443/K7QD"}).body, page);
    stop_share_server();

    // Port 8443 was the server's own until the stop above, so it can be held only now. With 443
    // still held as well, no port is left for https and the start fails.
    const int held8443 = hold_port(8443);
    EXPECT_FALSE(start_share_server(error));
    EXPECT_EQ(error, "ports 443 and 8443 are both in use");
    ::close(held8443);
    ::close(held443);
    ::close(held80);
}

TEST_F(ServerInOwnNetwork, AShareOfTheEmptySceneKeepsTheDialogsBudget) {
    // Two different budgets, so that a share which wrote its own 400000 into the export options
    // would be caught by the check below.
    page_export_options.max_splats = 1000000;
    lan_share_max_splats = 400000;
    std::string message;
    ASSERT_TRUE(start_lan_share(message)) << message;
    EXPECT_EQ(page_export_options.max_splats, 1000000);
    EXPECT_TRUE(std::regex_match(message, std::regex(R"([0-9.]+ MB: 0 of 0 splats, .*)"))) << message;
    ASSERT_EQ(lan_share_code.size(), 4u);
    EXPECT_EQ(lan_share_link, "127.0.0.1/" + lan_share_code) << "the bind address makes the link";
    // The fixture registered K7QD first, so the last entry is the share just made.
    EXPECT_NE(list_shares().back().token, "");
    const Http start = curl_answer({"https://127.0.0.1/"});
    EXPECT_EQ(start.status, 200);
    EXPECT_EQ(start.body.find(lan_share_code), std::string::npos) << "the start page names no share";
    const Http page_answer = curl_answer({"https://127.0.0.1/" + lan_share_code});
    EXPECT_NE(page_answer.body.find("\"shareToken\":\"" + list_shares().back().token + "\""), std::string::npos);
    // The code is a global that TearDown does not reset.
    lan_share_code.clear();
}

TEST(KorvanLanShare, SharesTheSceneOnLoopbackFromTheCommandLine) {
    if (!in_own_network) GTEST_SKIP() << "no network namespace of our own (needs root)";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDataFolder data("korvan-lan-");
    const std::string scan = (data.dir / "scan.ply").string(), site = (data.dir / "site.korvan").string();
    ASSERT_EQ(save_ply(scan, splat_grid(6, 0.2f, glm::vec3(-0.5f)), PointMask{}, glm::dvec3(0.0)), 36);
    const EnvChanges env = {{"LOCALAPPDATA", data.dir.string()}};
    const ChildResult made = run_child({KORVAN_EXE, scan, "--save-scene", site}, env, 90.0);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    const fs::path shares = data.dir / "KORVAN" / "shares";
    fs::create_directories(shares);
    std::ofstream(shares / "OLD1.html") << "left by an earlier run";
    // Runs beside the test, and the requests below have to be made before it quits by itself. Its
    // output is read only after the wait at the end.
    ChildProcess korvan({KORVAN_EXE, "--lan-loopback", "--lan-share", "--quit-after", "8", site}, env);
    // The code is what the window shows; here it is read off the page file
    // the share writes (the earlier run's page is removed first).
    std::string code;
    const auto start = std::chrono::steady_clock::now();
    while (code.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(shares, ec)) {
            const std::string stem = e.path().stem().string();
            // The file can exist before its share is being served, so a name counts as the code
            // only once the server answers it with 200. The old page is skipped by name because it
            // may not have been removed yet.
            if (e.path().extension() == ".html" && stem != "OLD1" && curl_answer({"--max-time", "2", "https://127.0.0.1/" + stem}).status == 200)
                code = stem;
        }
    }
    ASSERT_FALSE(code.empty()) << "no share served";
    EXPECT_FALSE(fs::exists(shares / "OLD1.html"));
    const Http start_page = curl_answer({"https://127.0.0.1/"});
    EXPECT_EQ(start_page.status, 200);
    EXPECT_EQ(start_page.body.find(code), std::string::npos) << "the start page names no share";
    const fs::path file = shares / (code + ".html");
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Http shared = curl_answer({"https://127.0.0.1/" + lower});
    EXPECT_EQ(shared.status, 200);
    EXPECT_EQ(shared.header("content-length"), std::to_string(fs::file_size(file)));
    EXPECT_EQ(shared.body.size(), fs::file_size(file));
    const std::string token_key = "\"shareToken\":\"";
    const size_t t = shared.body.find(token_key);
    ASSERT_NE(t, std::string::npos) << "a shared page carries its token";
    const std::string token = shared.body.substr(t + token_key.size(), 32);
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    // The unknown code must differ from the real one, so "CCCC" is used if the share happens to be
    // "AAAA".
    const Http unknown = curl_answer({"https://127.0.0.1/" + std::string(code == "AAAA" ? "CCCC" : "AAAA")});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, kNotSharedBody);
    const Http redirect = curl_answer({"-H", "Host: evil.example", "http://127.0.0.1/" + code});
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("location"), "https://127.0.0.1/" + code);
    // The token read out of the served page is enough to post a result, which is how the page
    // itself is able to report one.
    EXPECT_EQ(curl_answer({"-H", "X-Korvan-Share: " + code + ":" + token, "--data-binary", "{}",
                           "https://127.0.0.1/results"})
                  .body,
              "{\"ok\":true}");

    const ChildResult r = korvan.wait(60.0);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::regex line("\\[lan\\] sharing site at 127\\.0\\.0\\.1/" + code +
                          " \\(https port 443, http 80\\): [0-9.]+ MB: 36 of 36 splats");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    // The page file outlives the process, unlike OLD1.html, which was removed while this run was
    // starting its share.
    EXPECT_TRUE(fs::exists(file)) << "at exit only the server stops";
}
