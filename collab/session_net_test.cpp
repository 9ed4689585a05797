// The session transport over real loopback sockets, in a network namespace of
// the test's own, against a plain TLS peer that writes raw frames.

#include "collab/session_net.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <nlohmann/json.hpp>

#include "collab/session_test_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/idle_connections.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_count.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace session_test;

namespace {

// Runs the session layer in both of its roles against a test-played TLS peer on loopback. As host
// it accepts such peers; as guest it joins a listener the test opened. Each test uses the layer's
// single process-wide session: it starts or joins one, waits for "_join" in the inbox to learn
// that the connection is up, then exchanges raw frames and compares inbox entries or the bytes the
// peer reads. The inbox, the limits and the pin file outlive a session, so the fixture resets the
// first two and the pin tests delete the third before they join.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Builds only the 5 leading bytes, so that a test can announce a length without sending a payload
// to match. L counts the kind byte: L = 1 is a complete frame with an empty payload, and 0x4000001
// with kind 1 gives 01 00 00 04 01.
std::string frame_header(uint32_t l, int kind) {
    std::string h;
    for (int i = 0; i < 4; ++i) h.push_back(char((l >> (8 * i)) & 0xff));
    h.push_back(char(kind));
    return h;
}

// Byte i is (i * 7 + 3) mod 256, so the file starts 3, 10, 17 and a lost or doubled byte shifts
// the rest and shows up in a comparison. Size 0 still creates the file.
void write_file(const fs::path& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(i * 7 + 3));
}

class SessionNet : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
        // with no session having been started.
        if (!in_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
        // The limits are a plain global without a lock, so a test that changes them does so before
        // it starts the host.
        session_net_limits = SessionNetLimits{};
        set_session_bind_address("127.0.0.1");
    }
    void TearDown() override {
        // Stopping comes before draining: it joins every thread, so nothing can add to the inbox
        // once the loop below has emptied it. Tests that already stopped the session themselves
        // pass through here a second time.
        stop_session_net();
        SessionMessage m;
        // The inbox is shared by the whole process; an entry left here would be read by the next
        // test as its own.
        while (poll_session_message(m)) {
        }
        session_net_limits = SessionNetLimits{};
    }

    void start_host() {
        std::string error;
        // A fatal assertion ends only this helper, not the test that called it.
        ASSERT_TRUE(start_session_server(R"({"korvan":1})", error)) << error;
    }

    // Connects the peer to the host and returns the connection's id.
    int32_t join(TlsTestPeer& peer) {
        // EXPECT is used because the ASSERT macros need a function returning void. When no "_join"
        // comes, the returned id is the default 0, which no connection has.
        EXPECT_TRUE(peer.connect(session_port()));
        SessionMessage joined;
        // The first "_join" found is taken to be this peer's, so peers have to be joined one after
        // another, not at the same time.
        EXPECT_TRUE(wait_for_message([](const SessionMessage& m) { return is_type(m, "_join"); }, seen, 5.0, &joined));
        return joined.conn_id;
    }

    // The next inbox entry of the connection that is not its "_join".
    std::string next_text(int32_t id, double seconds = 5.0) {
        SessionMessage m;
        // Only "_join" is passed over. A "_leave" is returned like any text, which is how the
        // tests recognise that the host ended a connection. A timeout gives a marker string
        // instead of an empty one, because an empty text is a valid message.
        if (!wait_for_message([&](const SessionMessage& e) { return e.conn_id == id && !is_type(e, "_join"); }, seen,
                              seconds, &m))
            return "<nothing>";
        return m.text;
    }

    // This process joins a host played by the test on the listener's port.
    static bool join_test_host(int port, int listener, TlsTestPeer& host, const mbedtls_ssl_config* conf) {
        std::string error;
        // Connecting and accepting can follow each other on one thread because the listening
        // socket's backlog completes the TCP connection, and the guest's side of the TLS handshake
        // runs on its connection thread while accept_from plays the server's side.
        if (!connect_to_session_host("127.0.0.1", port, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return host.accept_from(listener, conf);
    }

    // For the guest role: the tests read the stored pin only after this returns true.
    bool joined() {
        return wait_for_message([](const SessionMessage& m) { return is_type(m, "_join"); }, seen);
    }

    // Collects the entries taken from the inbox while waiting, in order, so that a test can also
    // look at what came before the entry it waited for.
    std::vector<SessionMessage> seen;
};

TEST_F(SessionNet, FramesAreCutFromTheStreamWhateverTheReadsHold) {
    start_host();
    TlsTestPeer peer;
    const int32_t id = join(peer);
    // Guests are numbered from 2; id 1 is what a guest calls its host.
    EXPECT_EQ(id, 2);

    // L = 1: an empty text.
    ASSERT_TRUE(peer.write(frame_header(1, 1)));
    EXPECT_EQ(next_text(id), "");
    // Two frames in one write, handled in order.
    ASSERT_TRUE(peer.write(make_session_frame(1, "first") + make_session_frame(1, "second")));
    EXPECT_EQ(next_text(id), "first");
    EXPECT_EQ(next_text(id), "second");
    // A frame split across writes is handled once it is whole.
    const std::string split = make_session_frame(1, "split frame");
    // The 16 bytes are cut at 3 and 9: the first piece ends inside the length field, the second
    // holds the last length byte, the kind and "spli", and the third holds "t frame". The pauses
    // make it likely that the reader meets each piece on its own.
    ASSERT_TRUE(peer.write(split.substr(0, 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(peer.write(split.substr(3, 6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(peer.write(split.substr(9)));
    EXPECT_EQ(next_text(id), "split frame");
    // The file marker in text that is no JSON: passed on unchanged.
    ASSERT_TRUE(peer.send_text(R"({"t":"file broken)"));
    EXPECT_EQ(next_text(id), R"({"t":"file broken)");

    // Admitted, a frame above 64 MiB ends the connection.
    admit_peer(id);
    // One above the limit of 0x4000000. Admission has to come first, or the 4 KiB limit would end
    // the connection and hide this one. No payload follows, so the header alone must be enough to
    // end it.
    ASSERT_TRUE(peer.write(frame_header(0x4000001, 1)));
    EXPECT_TRUE(is_type({id, next_text(id)}, "_leave"));
    EXPECT_TRUE(peer.closed_within(2.0));
}

TEST_F(SessionNet, AConnectionNotYetAdmittedIsHeldShort) {
    // Set before the host starts. It lets the silent peer time out after about 0.4 s instead of 5
    // s, and makes the 600 ms pause further down longer than the hello time.
    session_net_limits.hello_ms = 400;
    start_host();
    {
        TlsTestPeer big;
        const int32_t id = join(big);
        // 5120 bytes against the limit of 4096; the same size passes below once the peer is
        // admitted.
        ASSERT_TRUE(big.send_text(std::string(5 * 1024, 'x')));  // 5 KiB before admission
        EXPECT_TRUE(is_type({id, next_text(id)}, "_leave"));
        EXPECT_TRUE(big.closed_within(2.0));
    }
    {
        TlsTestPeer silent;
        const int32_t id = join(silent);
        EXPECT_TRUE(silent.closed_within(3.0));  // said nothing within the hello time
        EXPECT_TRUE(is_type({id, next_text(id)}, "_leave"));
    }
    {
        TlsTestPeer admitted;
        const int32_t id = join(admitted);
        admit_peer(id);
        const std::string text(5 * 1024, 'y');
        ASSERT_TRUE(admitted.send_text(text));
        EXPECT_EQ(next_text(id), text);
        // Outlasts the 400 ms hello time, to show that admission lifts the deadline as well as the
        // frame limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_TRUE(admitted.send_text("still here"));
        EXPECT_EQ(next_text(id), "still here");
    }
}

// A new connection closes the oldest one that has not been admitted (of its
// own address first), never an admitted one: idle peers cannot lock guests out.
TEST_F(SessionNet, ANewConnectionClosesTheOldestUnadmittedOne) {
    start_host();
    TlsTestPeer admitted;
    const int32_t admitted_id = join(admitted);
    admit_peer(admitted_id);
    std::vector<std::unique_ptr<TlsTestPeer>> peers;
    // Fills the address's share of 4. The admitted peer comes from the same address but does not
    // count, so the next connection is the fifth unadmitted one and pushes out peers[0]. The total
    // of 32 is not reached.
    for (int i = 0; i < session_net_limits.max_unadmitted_per_address; ++i) {
        peers.push_back(std::make_unique<TlsTestPeer>());
        join(*peers.back());
    }
    TlsTestPeer next;
    join(next);
    EXPECT_TRUE(peers.front()->closed_within(3.0)) << "the oldest unadmitted connection stays";
    // The remaining peers are still unadmitted, so this holds only while they are within their 5 s
    // hello time.
    for (size_t i = 1; i < peers.size(); ++i) EXPECT_FALSE(peers[i]->closed_within(0.1)) << i;
    EXPECT_FALSE(next.closed_within(0.1));
    ASSERT_TRUE(admitted.send_text("still here"));
    EXPECT_EQ(next_text(admitted_id), "still here");
}

// Nothing of the session reaches a connection before it is admitted.
TEST_F(SessionNet, BroadcastsReachOnlyAdmittedConnections) {
    start_host();
    TlsTestPeer guest, stranger;
    const int32_t guest_id = join(guest);
    const int32_t stranger_id = join(stranger);
    admit_peer(guest_id);
    // The exception -1 matches no connection, so admission alone decides who gets the text.
    broadcast_to_peers(R"({"t":"pose"})", -1);
    broadcast_to_peers(R"({"t":"peer"})", -1);
    EXPECT_EQ(guest.read_text(), R"({"t":"pose"})");
    EXPECT_EQ(guest.read_text(), R"({"t":"peer"})");
    Frame f;
    // The guest has already read both broadcasts, so they have gone out by now. The 1 s wait stays
    // inside the stranger's hello time, after which its connection would be ended anyway.
    EXPECT_FALSE(stranger.read_frame(f, 1.0)) << f.payload;
    // An answer to the stranger itself (a refusal) still goes out.
    send_to_peer(stranger_id, R"({"t":"denied"})");
    EXPECT_EQ(stranger.read_text(), R"({"t":"denied"})");
}

// A message nested deeper than JSON is read closes its sender only.
TEST_F(SessionNet, ADeeplyNestedMessageClosesItsSenderAndTheSessionGoesOn) {
    start_host();
    TlsTestPeer attacker, guest;
    const int32_t attacker_id = join(attacker);
    const int32_t guest_id = join(guest);
    admit_peer(attacker_id);
    admit_peer(guest_id);
    // The brackets balance, so depth is the only thing wrong with this text. At 200000 bytes it is
    // far above 4 KiB, which is why the sender is admitted first: otherwise its size would end the
    // connection before its nesting mattered.
    ASSERT_TRUE(attacker.send_text(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_TRUE(is_type({attacker_id, next_text(attacker_id)}, "_leave"));
    EXPECT_TRUE(attacker.closed_within(3.0));
    ASSERT_TRUE(guest.send_text(R"({"t":"pose"})"));
    EXPECT_EQ(next_text(guest_id), R"({"t":"pose"})");
    broadcast_to_peers(R"({"t":"left"})", -1);
    EXPECT_EQ(guest.read_text(), R"({"t":"left"})");
}

// 500 idle connections, from one address and from many, neither lock a new
// guest out nor close an admitted one.
TEST_F(SessionNet, FiveHundredIdleConnectionsLeaveRoomForGuests) {
    start_host();
    TlsTestPeer admitted;
    const int32_t admitted_id = join(admitted);
    admit_peer(admitted_id);
    for (const std::vector<std::string>& from : {loopback_addresses(9, 1), loopback_addresses(10, 50)}) {
        IdleConnections idle;
        ASSERT_TRUE(idle.open(session_port(), 500, from));
        // Held: every one accepted, the host keeping only its share of them.
        ASSERT_TRUE(idle.wait_closed(500 - size_t(session_net_limits.max_unadmitted), 60.0));
        for (int g = 0; g < 3; ++g) {
            TlsTestPeer guest;
            const auto started = Clock::now();
            const int32_t id = join(guest);
            // Fatal, because a failed join gives id 0 and the steps after it would then test
            // nothing.
            ASSERT_GT(id, 0) << from.size() << " addresses, guest " << g;
            EXPECT_LT(seconds_since(started), 10.0);
            admit_peer(id);
            ASSERT_TRUE(guest.send_text("hello " + std::to_string(g)));
            EXPECT_EQ(next_text(id), "hello " + std::to_string(g));
        }
        ASSERT_TRUE(admitted.send_text("still here"));
        EXPECT_EQ(next_text(admitted_id), "still here");
    }
}

TEST_F(SessionNet, AFileTravelsInQuarterMebibyteFramesAheadOfLaterTexts) {
    TempDir dir("session_net_file");
    const fs::path big = dir.path / "big.bin", empty = dir.path / "empty.bin";
    write_file(big, 600 * 1024);
    write_file(empty, 0);
    start_host();
    TlsTestPeer peer;
    const int32_t id = join(peer);
    // All four items go into the one output queue of the connection, so "later" has to wait for
    // the whole of file 7. The peer is not admitted; that holds back broadcasts, not output
    // addressed to it.
    send_file_to_peer(id, 7, big.string());
    send_to_peer(id, "later");
    send_file_to_peer(id, 8, empty.string());
    send_file_to_peer(id, 9, (dir.path / "absent.bin").string());

    Frame f;
    ASSERT_TRUE(peer.read_frame(f));
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(json::parse(f.payload), json::parse(R"({"id":7,"ok":true,"size":614400,"t":"file"})"));
    std::string received;
    // 600 KiB is 614400 bytes = 2 * 262144 + 90112, so two full chunks and a shorter last one.
    for (size_t expected : {262144u, 262144u, 90112u}) {
        ASSERT_TRUE(peer.read_frame(f));
        EXPECT_EQ(f.kind, 2);
        EXPECT_EQ(f.payload.size(), expected);
        received += f.payload;
    }
    std::ifstream in(big, std::ios::binary);
    EXPECT_EQ(received, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(peer.read_text(), R"({"id":7,"t":"fileEnd"})");
    EXPECT_EQ(peer.read_text(), "later");
    // A zero-length file: no data frame between "file" and "fileEnd".
    ASSERT_TRUE(peer.read_frame(f));
    EXPECT_EQ(json::parse(f.payload), json::parse(R"({"id":8,"ok":true,"size":0,"t":"file"})"));
    ASSERT_TRUE(peer.read_frame(f));
    EXPECT_EQ(f.payload, R"({"id":8,"t":"fileEnd"})");
    // A file that cannot be opened: "file" with ok false and nothing after it.
    ASSERT_TRUE(peer.read_frame(f));
    EXPECT_EQ(json::parse(f.payload), json::parse(R"({"id":9,"ok":false,"size":0,"t":"file"})"));
    EXPECT_FALSE(peer.read_frame(f, 0.3));
}

TEST_F(SessionNet, ARestartBindsTheFirstPortAgainAndNumbersGuestsFromTwo) {
    // Counted before the host starts, so that the count after stopping shows whether a thread was
    // left behind.
    const int threads_before = thread_count();
    start_host();
    EXPECT_EQ(session_port(), 47800);
    std::string error;
    EXPECT_FALSE(start_session_server("{}", error));
    EXPECT_EQ(error, "already in a session");
    {
        TlsTestPeer a, b;
        EXPECT_EQ(join(a), 2);
        EXPECT_EQ(join(b), 3);
        // Stops while both peers are still open, so the host closes first and its port can be left
        // with connections in TIME_WAIT. The next start must still get 47800 and not move on to
        // 47801.
        stop_session_net();
    }
    EXPECT_EQ(session_port(), 0);
    EXPECT_EQ(thread_count(), threads_before);  // every socket thread joined
    start_host();
    EXPECT_EQ(session_port(), 47800);
    TlsTestPeer c;
    EXPECT_EQ(join(c), 2);
}

TEST_F(SessionNet, ConnectFailuresSayWhatToCheck) {
    std::string error;
    // A port outside the hosting range on which no test here listens. The failed attempt must
    // leave no session behind, or the next call would report "already in a session" instead of its
    // resolve error.
    EXPECT_FALSE(connect_to_session_host("127.0.0.1", 47950, error));
    EXPECT_EQ(error, "couldn't reach 127.0.0.1:47950 - check the host is actually hosting and the address/port are "
                     "right; a firewall or network policy on either machine (common on a work network) can also "
                     "block this");
    // The top-level domain "invalid" is reserved and does not resolve.
    EXPECT_FALSE(connect_to_session_host("no-such-host.invalid", 47800, error));
    EXPECT_EQ(error, "couldn't resolve \"no-such-host.invalid\" - check the address is correct");
}

// A TLS server configuration with a certificate of its own (not the process's).
struct OtherServer {
    // A new folder holds no certificate yet, so one is created, with a digest different from that
    // of the process's own.
    TempDir dir{"session_net_other_cert"};
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt chain;
    mbedtls_pk_context key;
    mbedtls_ssl_config conf;
    OtherServer() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_x509_crt_init(&chain);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&conf);
        // The generator has to be seeded before the certificate is made with it.
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        std::string error;
        EXPECT_TRUE(load_or_create_certificate_in(dir.path.string(), drbg, chain, key, error)) << error;
        mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
        // The configuration keeps pointers to chain, key and drbg instead of copies. They have to
        // outlive it, which is why the destructor frees conf first, and an OtherServer must not be
        // copied or moved.
        mbedtls_ssl_conf_own_cert(&conf, &chain, &key);
        mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    }
    ~OtherServer() {
        mbedtls_ssl_config_free(&conf);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&chain);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

TEST_F(SessionNet, AGuestReceivesFilesAndReachesItsHostWhateverIdItNames) {
    TempDir dir("session_net_guest");
    fs::remove(session_pins_path());
    const int listener = listen_on(47900);
    ASSERT_GE(listener, 0);
    std::string error;
    TlsTestPeer host;
    ASSERT_TRUE(join_test_host(47900, listener, host, tls_server_config(error)));
    ASSERT_TRUE(joined());
    EXPECT_FALSE(pinned_certificate("127.0.0.1").empty());  // pinned at the first join
    struct stat st{};
    ASSERT_EQ(::stat(session_pins_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No connection has id 42. A guest has just the one to its host, so the text goes there
    // whatever the id.
    send_to_peer(42, "to the host");
    EXPECT_EQ(host.read_text(), "to the host");

    const std::string dest = (dir.path / "sub" / "scan.ply").string();
    // Registered before the host announces the file, since an id nobody expects ends in
    // "fileFail". The folder "sub" does not exist yet, so the download has to create it.
    expect_download(5, dest);
    const std::string bytes(300000, 'q');
    const uint64_t before = session_bytes_received();
    ASSERT_TRUE(host.send_text(R"({"id":5,"ok":true,"size":300000,"t":"file"})"));
    ASSERT_TRUE(host.write(make_session_frame(2, bytes.substr(0, 262144)) + make_session_frame(2, bytes.substr(262144))));
    ASSERT_TRUE(host.send_text(R"({"id":5,"t":"fileEnd"})"));
    SessionMessage done;
    // Matches on "file" alone, so that a "fileFail" is caught too and shows up in the comparison
    // instead of as a timeout.
    ASSERT_TRUE(wait_for_message([](const SessionMessage& m) { return m.text.find("file") != std::string::npos; }, seen,
                                 5.0, &done));
    EXPECT_EQ(json::parse(done.text), json::parse(R"({"id":5,"t":"fileDone"})"));
    EXPECT_EQ(read_text_file(dest), bytes);
    EXPECT_FALSE(fs::exists(dest + ".part"));
    // Only file bytes count, not frame headers or JSON texts. The difference is taken because the
    // counter need not start at 0.
    EXPECT_EQ(session_bytes_received() - before, 300000u);

    // A zero-length file gives an empty file and "fileDone"; a file nobody
    // asked for gives "fileFail" and its bytes are dropped.
    const std::string empty_dest = (dir.path / "empty.bin").string();
    expect_download(6, empty_dest);
    ASSERT_TRUE(host.send_text(R"({"id":6,"ok":true,"size":0,"t":"file"})"));
    ASSERT_TRUE(host.send_text(R"({"id":6,"t":"fileEnd"})"));
    ASSERT_TRUE(host.send_text(R"({"id":77,"ok":true,"size":3,"t":"file"})"));
    // Sent although the file is refused: the frame still has to be taken off the stream, or the
    // "fileEnd" after it would not be understood.
    ASSERT_TRUE(host.write(make_session_frame(2, "abc")));
    ASSERT_TRUE(host.send_text(R"({"id":77,"t":"fileEnd"})"));
    ASSERT_TRUE(wait_for_message([](const SessionMessage& m) { return is_type(m, "fileDone"); }, seen, 5.0, &done));
    EXPECT_EQ(done.text, R"({"id":6,"t":"fileDone"})");
    EXPECT_TRUE(fs::exists(empty_dest));
    EXPECT_EQ(fs::file_size(empty_dest), 0u);
    ASSERT_TRUE(wait_for_message([](const SessionMessage& m) { return is_type(m, "fileFail"); }, seen, 5.0, &done));
    EXPECT_EQ(done.text, R"({"id":77,"t":"fileFail"})");

    stop_session_net();
    ::close(listener);
}

TEST_F(SessionNet, AChangedCertificateAtAPinnedAddressEndsTheConnection) {
    fs::remove(session_pins_path());
    const int listener = listen_on(47901);
    ASSERT_GE(listener, 0);
    std::string error;
    {
        TlsTestPeer host;
        ASSERT_TRUE(join_test_host(47901, listener, host, tls_server_config(error)));
        ASSERT_TRUE(joined());
        stop_session_net();
    }
    const std::string pin = pinned_certificate("127.0.0.1");
    ASSERT_FALSE(pin.empty());
    SessionMessage stale;  // the first connection's end
    // Without this the "_leave" of the first connection would satisfy the wait for the second
    // one's.
    while (poll_session_message(stale)) {
    }
    // The first connection's "_join" is in here and would fail the check below that the second one
    // brings none.
    seen.clear();
    OtherServer other;
    TlsTestPeer impostor;
    // The result is ignored: the guest ends this connection itself, and how far the server's side
    // gets before that does not matter.
    join_test_host(47901, listener, impostor, &other.conf);
    ASSERT_TRUE(wait_for_message([](const SessionMessage& m) { return is_type(m, "_leave"); }, seen));
    // Fatal, because the index size() - 2 below would wrap around with fewer than two entries.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(is_type(seen[seen.size() - 2], "_pinChanged"));
    for (const SessionMessage& m : seen) EXPECT_FALSE(is_type(m, "_join")) << m.text;
    EXPECT_EQ(pinned_certificate("127.0.0.1"), pin);  // never silently re-pinned
    // The notice names the host, whose pin the user may then forget: the
    // next join trusts the new certificate on first use.
    EXPECT_EQ(json::parse(seen[seen.size() - 2].text).value("address", ""), "127.0.0.1");
    stop_session_net();
    while (poll_session_message(stale)) {
    }
    seen.clear();
    ASSERT_TRUE(forget_pinned_certificate("127.0.0.1", error)) << error;
    EXPECT_TRUE(pinned_certificate("127.0.0.1").empty());
    ASSERT_TRUE(forget_pinned_certificate("127.0.0.1", error)) << "no pin left to forget is no failure";
    {
        TlsTestPeer renewed;
        // The same certificate that was refused above is accepted now, because the address has no
        // pin to compare it with, and its digest becomes the new pin.
        ASSERT_TRUE(join_test_host(47901, listener, renewed, &other.conf));
        ASSERT_TRUE(joined());
        const std::string new_pin = pinned_certificate("127.0.0.1");
        EXPECT_FALSE(new_pin.empty());
        EXPECT_NE(new_pin, pin);
        stop_session_net();
    }
    ::close(listener);
}

}  // namespace
