// The share server's request handling without sockets: how far a buffer
// holds a request, the routes with their exact answers, the posted results
// and their token, the limits, and the redirect target.

#include "web/share_server.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_data_folder.h"
#include "web/share_registry.h"

namespace fs = std::filesystem;

namespace {

// The reply of one request as raw bytes, picked apart on demand. "HTTP/1.1 " takes 9 characters,
// so the status is the three digits at offset 9; a reply of 12 bytes or fewer gives 0.
struct Answer {
    std::string bytes;
    int status() const { return bytes.size() > 12 ? std::stoi(bytes.substr(9, 3)) : 0; }
    std::string body() const {
        const size_t end = bytes.find("\r\n\r\n");
        return end == std::string::npos ? "" : bytes.substr(end + 4);
    }
    // request_header reads a reply's head as well, since both use "name: value" lines. The body is
    // cut off first, so text in a page can't pass for a header.
    std::string header(const std::string& name) const { return request_header(bytes.substr(0, bytes.find("\r\n\r\n")), name); }
};

// Runs scan and routing on a request held whole in memory. The sender joins the pieces in the
// order they are sent and reports success each time, so a streamed page comes back as one string.
Answer route(const std::string& request) {
    Answer a;
    route_share_request(request, scan_http_request(request, share_server_limits),
                        [&](const char* d, size_t n) {
                            a.bytes.append(d, n);
                            return true;
                        });
    return a;
}

// Builds a POST whose Content-Length matches its body. Each line in extra must bring its own
// "\r\n", as it is placed straight before the length line.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct ShareServerRoutes : ::testing::Test {
    TempDataFolder data{"share-routes-"};
    std::string page_file;
    // At 200003 bytes the page needs four 64 KiB pieces, the last of 3395 bytes; the "end" mark
    // shows up a lost or cut tail.
    std::string page = std::string(200000, 'p') + "end";
    void SetUp() override {
        page_file = (fs::path(shares_dir()) / "K7QD.html").string();
        // The temporary stream closes at the end of this statement, so the page is on disk before
        // a share refers to it.
        std::ofstream(page_file, std::ios::binary) << page;
        register_share("K7QD", page_file, "Site <A> & \"B\" 'c'", "0123456789abcdef0123456789abcdef");
        register_share("AC34", page_file, "other", "fedcba9876543210fedcba9876543210");
        // Posted results live in a list shared by the whole process, so it is emptied before and
        // after each test.
        take_posted_results();
    }
    void TearDown() override {
        stop_all_shares();
        take_posted_results();
    }
};

}  // namespace

TEST(ShareServerScan, TellsHowFarABufferHoldsARequest) {
    // Fresh default limits, so the sizes below don't depend on share_server_limits. 3145728 passes
    // the 2097152 allowed for a body, and the 23-digit length fits no 64-bit number yet must count
    // as too large. In the last case the blank line starts at offset 65535 and ends at 65539, past
    // the 65536 allowed for a head. The X-Note case shows that a header name counts only at the
    // start of its line.
    const ShareServerLimits limits;
    struct Case {
        std::string buffer;
        RequestState state;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", RequestState::incomplete},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", RequestState::complete},
        {"POST /results HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", RequestState::incomplete},
        {"POST /results HTTP/1.1\r\ncontent-length:   5\r\n\r\nabcde", RequestState::complete},
        {"POST /results HTTP/1.1\r\n\r\n", RequestState::complete},
        {"POST /results HTTP/1.1\r\nContent-Length: 3145728\r\n\r\n", RequestState::body_too_large},
        {"POST /results HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", RequestState::body_too_large},
        {"POST /results HTTP/1.1\r\nContent-Length: 5x\r\n\r\nabcde", RequestState::bad},
        {"POST /results HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", RequestState::bad},
        {"POST /results HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde", RequestState::bad},
        {"POST /results HTTP/1.1\r\nX-Note: content-length: 9\r\n\r\n", RequestState::complete},
        {"GET /" + std::string(70000, 'a'), RequestState::head_too_large},
        {"GET /" + std::string(65530, 'a') + "\r\n\r\n", RequestState::head_too_large},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_http_request(c.buffer, limits).state, c.state) << c.buffer.substr(0, 90);
    const RequestScan s = scan_http_request("POST /results HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", limits);
    EXPECT_EQ(s.content_length, 5u);
    EXPECT_EQ(s.head_end, 41u);
}

TEST(ShareServerScan, PathIsCutAtTheQuery) {
    EXPECT_EQ(request_path("GET /K7QD?x=1 HTTP/1.1\r\n"), "/K7QD");
    // Cutting "?x" at the question mark leaves nothing, which gives "/" just as a missing path
    // does.
    EXPECT_EQ(request_path("GET ?x HTTP/1.1\r\n"), "/");
    EXPECT_EQ(request_path("GET /"), "/");
    EXPECT_EQ(request_path("garbage"), "/");
}

TEST_F(ShareServerRoutes, StartPageNamesNoShareAndAsksForACode) {
    // An empty code, one too short and a code under another parameter name all lead to the start
    // page instead of a redirect.
    for (const char* path : {"/", "/index.html", "/?code=", "/?code=ZZ", "/?x=K7QD"}) {
        const Answer a = route(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.status(), 200) << path;
        EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(a.header("cache-control"), "no-store");
        EXPECT_EQ(a.header("connection"), "close");
        EXPECT_EQ(a.header("content-length"), std::to_string(a.body().size()));
        const std::string body = a.body();
        // The last path carries K7QD in its own query, so this also shows that the page doesn't
        // echo what was asked.
        for (const char* secret : {"K7QD", "AC34", "Site"}) EXPECT_EQ(body.find(secret), std::string::npos) << secret;
        EXPECT_NE(body.find("<form action=\"/\" method=\"get\">"), std::string::npos);
        EXPECT_NE(body.find("<input name=\"code\""), std::string::npos);
        EXPECT_TRUE(body.ends_with("<p style=\"color:#8d949c\">Bookmark this page on the headset.</p></body></html>"));
    }
    // The form's answer leads to the page of the code typed, in any case.
    struct Case { const char* request; const char* location; };
    // A plus sign stands for a blank and is trimmed, and "&" ends the value, so "+AC34+&go=1"
    // gives AC34. XY34 is not registered yet is redirected too: the form of the code decides here,
    // and the lookup happens when the browser follows.
    for (const Case& c : {Case{"/?code=k7qd", "/K7QD"}, Case{"/?code=+AC34+&go=1", "/AC34"},
                          Case{"/index.html?x=1&code=XY34", "/XY34"}}) {
        const Answer a = route(std::string("GET ") + c.request + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.status(), 301) << c.request;
        EXPECT_EQ(a.header("location"), c.location) << c.request;
    }
}

TEST_F(ShareServerRoutes, ACodeInAnyCaseServesItsPageWhole) {
    for (const char* path : {"/K7QD", "/k7qd", "/K7QD?x=1"}) {
        const Answer a = route(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.status(), 200) << path;
        EXPECT_EQ(a.header("content-length"), std::to_string(page.size()));
        EXPECT_EQ(a.body(), page);
    }
}

TEST_F(ShareServerRoutes, UnknownOrGonePagesAnswerNotFound) {
    // The whole path after the first slash has to be a registered code, so K7QD with something
    // behind it or the name of its page file finds nothing.
    for (const char* path : {"/ZZZZ", "/../lan/key.pem", "/K7QD/x", "/shares/K7QD.html"}) {
        const Answer a = route(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.status(), 404) << path;
        EXPECT_EQ(a.body(), kNotSharedBody);
    }
    // The share stays registered while its file disappears, so the lookup succeeds and opening the
    // file fails, which has its own answer.
    fs::remove(page_file);
    const Answer gone = route("GET /K7QD HTTP/1.1\r\n\r\n");
    EXPECT_EQ(gone.status(), 404);
    EXPECT_EQ(gone.body(), "gone");
    EXPECT_EQ(route(post("/other", "x")).body(), "no");
}

TEST_F(ShareServerRoutes, APostedResultNeedsItsSharesToken) {
    const std::string body = "{\"steps\":[1,2]}";
    // The code is sent in lower case and still matches its share; the token is sent exactly as
    // registered.
    const Answer ok = route(post("/results", body, "X-Korvan-Share: k7qd:0123456789abcdef0123456789abcdef\r\n"));
    EXPECT_EQ(ok.status(), 200);
    EXPECT_EQ(ok.header("content-type"), "application/json");
    EXPECT_EQ(ok.body(), "{\"ok\":true}");
    EXPECT_EQ(take_posted_results(), std::vector<std::string>{body});

    // The wrong tokens are one that differs only in its last digit, one that belongs to AC34, and
    // a real one under an unknown code. The 413 and 431 requests carry the right token, so only
    // their size can refuse them; 413 follows from the announced 3000000 bytes although just 3
    // have arrived.
    struct Refused {
        std::string request;
        int status;
    } refused[] = {
        {post("/results", body), 403},
        {post("/results", body, "X-Korvan-Share: K7QD\r\n"), 403},
        {post("/results", body, "X-Korvan-Share: K7QD:0123456789abcdef0123456789abcdee\r\n"), 403},
        {post("/results", body, "X-Korvan-Share: K7QD:fedcba9876543210fedcba9876543210\r\n"), 403},
        {post("/results", body, "X-Korvan-Share: ZZZZ:0123456789abcdef0123456789abcdef\r\n"), 403},
        {"POST /results HTTP/1.1\r\nX-Korvan-Share: K7QD:0123456789abcdef0123456789abcdef\r\nContent-Length: "
         "3000000\r\n\r\nabc",
         413},
        {"POST /results HTTP/1.1\r\nX-Korvan-Share: K7QD:0123456789abcdef0123456789abcdef\r\n" +
             std::string(70000, 'h'),
         431},
    };
    for (const Refused& r : refused) EXPECT_EQ(route(r.request).status(), r.status) << r.request.substr(0, 120);
    // No refused request may leave its body in the list.
    EXPECT_TRUE(take_posted_results().empty());
}

TEST_F(ShareServerRoutes, AFullResultListAnswersUnavailable) {
    const std::string request = post("/results", "r", "X-Korvan-Share: AC34:fedcba9876543210fedcba9876543210\r\n");
    // Fills the list exactly to its limit of 1000, so the next post is number 1001 and has to be
    // turned away without pushing out an older one.
    for (size_t i = 0; i < kMaxPostedResults; ++i) ASSERT_EQ(route(request).status(), 200);
    const Answer full = route(request);
    EXPECT_EQ(full.status(), 503);
    EXPECT_EQ(take_posted_results().size(), kMaxPostedResults);
    EXPECT_EQ(route(request).status(), 200) << "taking the results makes room";
}

// No share is registered here, so a path is kept for its form alone: "/k7qd" stays in the case
// typed, while "/results" is no code and becomes "/". The Host header has no say in the target,
// and port 443 is left out because HTTPS implies it.
TEST(ShareServerRedirect, GoesToTheArrivalAddressKeepingOnlyACodePath) {
    struct Case {
        std::string request;
        int https;
        const char* target;
    } cases[] = {
        {"GET /K7QD HTTP/1.1\r\nHost: evil.example\r\n\r\n", 443, "https://10.0.0.5/K7QD"},
        {"GET /k7qd?x=1 HTTP/1.1\r\nHost: 192.168.1.20:8080\r\n\r\n", 8443, "https://10.0.0.5:8443/k7qd"},
        {"GET / HTTP/1.1\r\n\r\n", 443, "https://10.0.0.5/"},
        {"GET //evil.example/x HTTP/1.1\r\n\r\n", 443, "https://10.0.0.5/"},
        {"GET /K7QD/../../x HTTP/1.1\r\n\r\n", 443, "https://10.0.0.5/"},
        {"GET /results HTTP/1.1\r\n\r\n", 443, "https://10.0.0.5/"},
    };
    for (const Case& c : cases) EXPECT_EQ(redirect_target("10.0.0.5", c.https, c.request), c.target) << c.request;
}
