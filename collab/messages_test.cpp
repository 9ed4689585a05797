// The session messages: the host's admission of guests over real loopback
// connections (a plain TLS peer plays the guest), and a table of malformed
// messages handed to both roles.

#include "collab/messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "collab/session_test_peer.h"
#include "platform/paths.h"
#include "review/records.h"

using nlohmann::json;
using namespace session_test;

namespace {

// One thread plays both sides: the helpers below call update_session between short reads, so the
// host takes in a peer's message only while answer or closed is running.
class SessionMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp before reset and the test body is not run, but GoogleTest still
        // calls TearDown, so leave_session is then reached with nothing hosted.
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        reset();
    }
    void TearDown() override {
        leave_session("");
        reset();
    }
    static void reset() {
        reset_test_host_records();
        clear_code_attempts();
    }

    // Called by the test itself, not by SetUp. A failed ASSERT here returns from this helper
    // alone, and the calling test goes on to its next line.
    void host() {
        std::string error;
        ASSERT_TRUE(host_session("Review", error)) << error;
    }

    // The next text frame the peer gets while the host's frame step runs,
    // leaving out the host's camera poses, which go out all the time.
    static std::string answer(TlsTestPeer& peer, double seconds = 5.0) {
        const auto started = Clock::now();
        Frame f;
        // The host's step comes before the read, since it is what produces the reply. Time is
        // checked between turns, so a wait can overrun by about one turn.
        while (seconds_since(started) < seconds) {
            update_session(0, 0);
            // The prefix test works because json writes its keys sorted, which puts "cam" before
            // "id", "laser" and "t". A "goto" message begins the same way and would be skipped
            // too.
            if (peer.read_frame(f, 0.02) && f.kind == 1 && !f.payload.starts_with(R"({"cam":)")) return f.payload;
        }
        // This is deliberately no JSON: a test that parses the answer fails with an exception
        // after a timeout, while a test that expects silence compares with this text.
        return "<nothing>";
    }

    // Keeps stepping the host while it waits, so a close that the host carries out during a frame
    // step is seen as well.
    static bool closed(TlsTestPeer& peer) {
        const auto started = Clock::now();
        while (seconds_since(started) < 3.0) {
            update_session(0, 0);
            if (peer.closed_within(0.02)) return true;
        }
        return false;
    }

    // An empty name leaves the member out altogether, which is how the tests reach the host's
    // default name.
    static std::string hello(const std::string& code, const std::string& name = "") {
        json m{{"code", code}, {"t", "hello"}};
        if (!name.empty()) m["name"] = name;
        return m.dump();
    }
};

TEST_F(SessionMessages, TheRightCodeAdmitsAGuestWithWelcomePeerAndScene) {
    host();
    EXPECT_EQ(collab_session.session_code, "ABCD");
    TlsTestPeer a;
    ASSERT_TRUE(a.connect(session_port()));
    ASSERT_TRUE(a.send_text(hello("ABCD")));  // no name, no colour
    // Compared as parsed JSON, so the line breaks in the literal do not matter. The long decimals
    // are the floats 0.3 and 0.7 widened to double, and must be written out in full to compare
    // equal.
    EXPECT_EQ(json::parse(answer(a)), json::parse(R"({"id":2,"peers":[
        {"col":[0.30000001192092896,0.699999988079071,1.0],"id":1,"name":"Hal","wall":false},
        {"col":[0.0,0.0,0.0],"id":2,"name":"Guest","wall":false}],"presenter":1,"session":"Review","t":"welcome"})"));
    // Every call of answer consumes one frame, so this also checks that the scene comes directly
    // after the welcome.
    const json scene = json::parse(answer(a));
    EXPECT_EQ(scene["t"], "scene");
    EXPECT_EQ(scene["assets"], json::array());
    EXPECT_EQ(scene["cloudRef"], json::array());
    EXPECT_TRUE(scene["scene"].is_object());
    // The count is asserted first because operator[] on the map would insert a default participant
    // for a missing key and hide the failure.
    ASSERT_EQ(collab_session.participants.count(2), 1u);
    EXPECT_EQ(collab_session.participants[2].name, "Guest");
    EXPECT_EQ(collab_session.participants[2].colour, glm::vec3(0.0f));
    EXPECT_FALSE(collab_session.participants[2].live);

    // A second guest: the first hears of it, the second gets its welcome.
    TlsTestPeer b;
    ASSERT_TRUE(b.connect(session_port()));
    ASSERT_TRUE(b.send_text(hello("ABCD", "Bo")));
    EXPECT_EQ(json::parse(answer(a)),
              json::parse(R"({"peer":{"col":[0.0,0.0,0.0],"id":3,"name":"Bo","wall":false},"t":"peer"})"));
    EXPECT_EQ(json::parse(answer(b))["t"], "welcome");

    // "get" outside the asset list sends nothing; "ready" makes the guest live
    // and brings it the whole shared state, then its attendance in the review
    // session, and then nothing more.
    ASSERT_TRUE(a.send_text(R"({"id":-1,"t":"get"})"));
    // The asset list is empty, so even index 0 lies outside it. Both requests precede "ready" on
    // the same connection, so a reply to either would turn up in place of the "ops" message
    // expected next.
    ASSERT_TRUE(a.send_text(R"({"id":0,"t":"get"})"));
    ASSERT_TRUE(a.send_text(R"({"t":"ready"})"));
    const json full = json::parse(answer(a));
    EXPECT_EQ(full["t"], "ops");
    EXPECT_EQ(full["full"], true);
    ASSERT_TRUE(full["ops"].is_array());
    std::vector<std::string> keys;
    for (const json& op : full["ops"]) keys.push_back(op["k"]);
    // Comparing whole vectors fixes the order of the ops as well as the set of keys: a new kind of
    // shared state that is sent even when empty has to be added here.
    EXPECT_EQ(keys, (std::vector<std::string>{"env", "lit", "rs", "s", "vo"}));
    const json attendance = json::parse(answer(a));
    ASSERT_EQ(attendance["ops"].size(), 1u);
    EXPECT_EQ(attendance["ops"][0]["k"], "rs");
    EXPECT_EQ(attendance["ops"][0]["v"]["attendance"][0]["name"], "Guest");
    // Half a second without a frame other than camera poses, which answer leaves out.
    EXPECT_EQ(answer(a, 0.5), "<nothing>");
    EXPECT_TRUE(collab_session.participants[2].live);
    ASSERT_FALSE(review_session.attendance.empty());
    EXPECT_EQ(review_session.attendance.back().name, "Guest");

    // A relayed message carries the sender's number to the others only.
    ASSERT_TRUE(b.send_text(R"({"id":9,"presenter":3,"t":"presenter"})"));
    // The sender claimed id 9 and the other guest reads 3, so the number comes from the connection
    // and not from the text.
    EXPECT_EQ(json::parse(answer(a)), json::parse(R"({"id":3,"presenter":3,"t":"presenter"})"));
    EXPECT_EQ(collab_session.presenter_id, 3);
}

TEST_F(SessionMessages, ThreeWrongCodesRefuseTheAddressEvenWithTheRightOne) {
    host();
    // Each guess uses a new connection, which shows that the count belongs to the address and
    // outlives the connection.
    for (int i = 0; i < 3; ++i) {
        TlsTestPeer guess;
        ASSERT_TRUE(guess.connect(session_port()));
        ASSERT_TRUE(guess.send_text(hello("WXYZ")));
        EXPECT_EQ(answer(guess), R"({"t":"denied","why":"wrong session code"})");
        EXPECT_TRUE(closed(guess));
    }
    EXPECT_EQ(code_attempts_of("127.0.0.1").failures, 3);
    TlsTestPeer right;
    ASSERT_TRUE(right.connect(session_port()));
    ASSERT_TRUE(right.send_text(hello("ABCD")));
    // The code is right this time, so the refusal of the address must be decided before the code
    // is compared.
    EXPECT_EQ(answer(right), R"({"t":"denied","why":"too many attempts - try again later"})");
    EXPECT_EQ(collab_session.participants.size(), 1u);
    // Some of the 30 s has passed by now, so the remainder is a little less; the lower bound
    // allows 5 s for the steps since the third failure. A doubled pause of 60 s would break the
    // upper bound.
    const double pause = code_attempts_of("127.0.0.1").refused_until - steady_seconds();
    EXPECT_GT(pause, 25.0);
    EXPECT_LE(pause, 30.0);
}

TEST_F(SessionMessages, AConnectionWithoutAnAdmittedHelloGetsNoAnswer) {
    host();
    TlsTestPeer peer;
    ASSERT_TRUE(peer.connect(session_port()));
    ASSERT_TRUE(peer.send_text(R"({"id":0,"t":"get"})"));
    ASSERT_TRUE(peer.send_text(R"({"t":"ready"})"));
    ASSERT_TRUE(peer.send_text(R"({"ops":[],"t":"ops"})"));
    // One silent wait covers all three messages. The single participant left is the host.
    EXPECT_EQ(answer(peer, 0.5), "<nothing>");
    EXPECT_EQ(collab_session.participants.size(), 1u);
}

// Each message names a type, the member given a wrong JSON type and that value.
struct Malformed {
    const char* type;
    const char* member;
    json value;
};

// Nested cases keep the outer member's type right and put the wrong one inside: in "peers" [{"id":
// 3, "name": 9}] the array, the object and the id are fine and the name alone is not.
const Malformed kMalformed[] = {
    {"hello", "code", 1234},       {"hello", "name", 5},           {"hello", "col", "red"},
    {"hello", "wall", "yes"},      {"get", "id", "0"},             {"denied", "why", 3},
    {"welcome", "id", "2"},        {"welcome", "presenter", json::array()},
    {"welcome", "session", 7},     {"welcome", "peers", json::object()},
    {"welcome", "peers", json::array({5})},
    {"welcome", "peers", json::array({{{"id", 3}, {"name", 9}}})},
    {"peer", "peer", json::array()},
    {"peer", "peer", json{{"id", "x"}}},
    {"scene", "scene", json::array()},
    {"scene", "cloudRef", json::object()},
    {"scene", "cloudRef", json::array({json::array({1, 2})})},
    {"scene", "assets", json::object()},
    {"scene", "assets", json::array({1})},
    {"scene", "assets", json::array({{{"id", "0"}}})},
    {"scene", "assets", json::array({{{"key", 5}}})},
    {"scene", "assets", json::array({{{"name", json::array()}}})},
    {"scene", "assets", json::array({{{"size", "big"}}})},
    {"fileDone", "id", "1"},       {"fileFail", "id", json::object()},
    {"left", "id", "2"},           {"pose", "cam", json::object()},
    {"pose", "laser", "on"},       {"pose", "id", "x"},            {"presenter", "presenter", "3"},
    {"goto", "cam", 5},            {"ops", "ops", json::object()}, {"ops", "ops", json::array({1})},
    {"ops", "ops", json::array({{{"k", 4}}})},
    {"ops", "full", "true"},       {"lock", "k", 1},               {"lock", "on", "yes"},
    {"item", "uid", "17"},         {"ready", "t", 5},
};

// Uses no fixture and no network: the state of a running session is written straight into the
// globals and the handler is called directly.
TEST(SessionMessageTable, EveryWronglyTypedMemberIsDroppedWithoutChangingEitherRole) {
    for (int role : {int(role_host), int(role_guest)}) {
        for (const Malformed& c : kMalformed) {
            // Both records are rebuilt for each case, so a case that does change something cannot
            // spoil the ones after it.
            session_role = SessionRecord{};
            session_role.role = role;
            collab_session = CollabSession{};
            collab_session.session_code = "ABCD";
            collab_session.my_id = role == role_host ? 1 : 2;
            collab_session.join_state = role == role_guest ? join_downloading : join_none;
            collab_session.status_text = "before";
            collab_session.participants[1].id = 1;
            collab_session.participants[1].name = "Hal";
            collab_session.participants[2].id = 2;
            collab_session.participants[2].name = "Gus";
            // One entry makes index 0 valid, so the "get" case with id "0" is dropped for its type
            // and not for its range.
            collab_session.asset_paths = {"/nowhere"};
            json m{{"t", c.type}};
            // Assigned after "t", so the case {"ready", "t", 5} overwrites the type itself and
            // sends {"t":5}.
            m[c.member] = c.value;
            SCOPED_TRACE(std::string(role == role_host ? "host " : "guest ") + m.dump());
            EXPECT_NO_THROW(handle_session_message({2, m.dump()}));
            EXPECT_EQ(session_role.role, role);
            EXPECT_EQ(collab_session.participants.size(), 2u);
            EXPECT_EQ(collab_session.participants[2].name, "Gus");
            EXPECT_EQ(collab_session.presenter_id, 1);
            EXPECT_EQ(collab_session.my_id, role == role_host ? 1 : 2);
            EXPECT_EQ(collab_session.status_text, "before");
            EXPECT_EQ(collab_session.join_state, role == role_guest ? join_downloading : join_none);
            EXPECT_TRUE(collab_session.downloads.empty());
        }
    }
    // No TearDown does this here, and later tests in the same process share these globals.
    session_role = SessionRecord{};
    collab_session = CollabSession{};
}

TEST(SessionMessageTable, TextThatIsNoObjectIsDropped) {
    session_role = SessionRecord{};
    session_role.role = role_guest;
    collab_session = CollabSession{};
    collab_session.join_state = join_connecting;
    // The array and the quoted string are valid JSON but no objects; the others do not parse, the
    // last one for want of its closing brace.
    for (const char* text : {"", "not json", "[1,2]", "\"t\"", "{\"t\":\"_leave\""}) {
        EXPECT_NO_THROW(handle_session_message({1, text}));
        EXPECT_EQ(session_role.role, role_guest) << text;
    }
    // The same notice sent by the host as its own text is not the
    // transport's: it is dropped.
    handle_session_message({1, R"({"t":"_leave"})"});
    EXPECT_EQ(session_role.role, role_guest);
    // The real end of the host's connection does end the guest's session.
    handle_session_message({1, R"({"t":"_leave"})", true});
    EXPECT_EQ(session_role.role, role_none);
    EXPECT_EQ(collab_session.status_text, "The host ended the session");
    session_role = SessionRecord{};
    collab_session = CollabSession{};
}

TEST(SessionJoinAddress, TheLastColonSplitsOffThePort) {
    struct Case {
        const char* address;
        const char* host;
        int port;
    };
    // Without a colon the port falls back to 47800. In "a:b:47801" the first colon stays part of
    // the host.
    for (const Case& c : {Case{"10.0.0.5", "10.0.0.5", 47800}, Case{"10.0.0.5:47805", "10.0.0.5", 47805},
                          Case{"a:b:47801", "a:b", 47801}}) {
        std::string host;
        int port = 0;
        EXPECT_TRUE(split_join_address(c.address, host, port)) << c.address;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    std::string host;
    int port = 0;
    // A port must be a number and fit the 16 bits of a TCP port, so 70000 fails against the limit
    // of 65535.
    EXPECT_FALSE(split_join_address("10.0.0.5:x", host, port));
    EXPECT_FALSE(split_join_address("10.0.0.5:70000", host, port));
}

TEST(SessionUserName, UsernameElseUserElseKorvan) {
    // The old values are kept as strings of their own because the calls below change the
    // environment of the whole test process.
    const std::string old_username = env_text("USERNAME"), old_user = env_text("USER");
    setenv("USERNAME", "ann", 1);
    setenv("USER", "bob", 1);
    EXPECT_EQ(default_user_name(), "ann");
    unsetenv("USERNAME");
    EXPECT_EQ(default_user_name(), "bob");
    unsetenv("USER");
    EXPECT_EQ(default_user_name(), "KORVAN");
    // Both variables are unset by now, so values that were there before are put back. The checks
    // above are EXPECTs, so a failed one still gets here.
    if (!old_username.empty()) setenv("USERNAME", old_username.c_str(), 1);
    if (!old_user.empty()) setenv("USER", old_user.c_str(), 1);
}

}  // namespace
