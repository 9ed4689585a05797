#pragma once
// The other end of a session connection for the collaboration tests: a plain
// Mbed TLS client or server over a non-blocking loopback socket that writes
// raw bytes and reads whole frames, so a test can send what a real peer never
// would. Also the test binaries' shared set-up: a network namespace of their
// own (ports 47800-47805 free, nothing leaves the machine) and a data folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <nlohmann/json.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "collab/session_net.h"
#include "tests/support/own_network.h"
#include "tests/support/temp_data_folder.h"
#include "web/lan_tls.h"

namespace session_test {

inline bool in_own_network = false;

// Entered before any test starts a thread, so every thread is in it.
struct Environment : ::testing::Environment {
    TempDataFolder* data = nullptr;
    void SetUp() override {
        in_own_network = enter_own_network();
        data = new TempDataFolder("collab_session_tests");
    }
    void TearDown() override { delete data; }
};

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Frame {
    int kind = 0;
    std::string payload;
};

class TlsTestPeer {
public:
    TlsTestPeer() {
        mbedtls_ssl_init(&ssl_);
        mbedtls_ssl_config_init(&conf_);
        mbedtls_net_init(&net_);
    }
    ~TlsTestPeer() {
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&conf_);
        mbedtls_net_free(&net_);
    }
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    // A client of 127.0.0.1:port that trusts any certificate.
    bool connect(int port) {
        std::string error;
        if (!tls_server_config(error)) return false;
        if (mbedtls_net_connect(&net_, "127.0.0.1", std::to_string(port).c_str(), MBEDTLS_NET_PROTO_TCP) != 0)
            return false;
        mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
        mbedtls_ssl_conf_rng(&conf_, tls_random, nullptr);
        mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_NONE);
        return start(&conf_);
    }

    // The server side of one connection accepted from listen_fd.
    bool accept_from(int listen_fd, const mbedtls_ssl_config* conf, double seconds = 5.0) {
        pollfd p{listen_fd, POLLIN, 0};
        if (::poll(&p, 1, int(seconds * 1000)) <= 0) return false;
        net_.fd = ::accept(listen_fd, nullptr, nullptr);
        return net_.fd >= 0 && start(conf);
    }

    bool write(const std::string& bytes) {
        size_t at = 0;
        const auto started = Clock::now();
        while (at < bytes.size() && seconds_since(started) < 10.0) {
            const int r = mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                            bytes.size() - at);
            if (r > 0) at += size_t(r);
            else if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) wait(POLLOUT | POLLIN, 10);
            else return false;
        }
        return at == bytes.size();
    }

    bool send_text(const std::string& text) { return write(make_session_frame(1, text)); }

    // The next whole frame; false when none came within the time or the peer closed.
    bool read_frame(Frame& out, double seconds = 5.0) {
        const auto started = Clock::now();
        for (;;) {
            if (buffer_.size() >= 5) {
                uint32_t l = 0;
                for (int i = 3; i >= 0; --i) l = (l << 8) | uint8_t(buffer_[size_t(i)]);
                if (l >= 1 && buffer_.size() >= size_t(l) + 4) {
                    out.kind = uint8_t(buffer_[4]);
                    out.payload = buffer_.substr(5, l - 1);
                    buffer_.erase(0, size_t(l) + 4);
                    return true;
                }
            }
            if (closed_ || seconds_since(started) > seconds) return false;
            pump(50);
        }
    }

    // The next text frame, skipping file frames when skip_data is set.
    std::string read_text(double seconds = 5.0) {
        Frame f;
        while (read_frame(f, seconds))
            if (f.kind == 1) return f.payload;
        return "<nothing>";
    }

    // True when the other side closes within the time (frames before the close are dropped).
    bool closed_within(double seconds) {
        const auto started = Clock::now();
        while (!closed_ && seconds_since(started) < seconds) pump(50);
        return closed_;
    }

private:
    bool start(const mbedtls_ssl_config* conf) {
        mbedtls_net_set_nonblock(&net_);
        if (mbedtls_ssl_setup(&ssl_, conf) != 0) return false;
        mbedtls_ssl_set_bio(&ssl_, &net_, mbedtls_net_send, mbedtls_net_recv, nullptr);
        const auto started = Clock::now();
        for (;;) {
            const int r = mbedtls_ssl_handshake(&ssl_);
            if (r == 0) return true;
            if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
            if (seconds_since(started) > 10.0) return false;
            wait(r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, 50);
        }
    }

    void wait(short events, int ms) {
        pollfd p{net_.fd, events, 0};
        ::poll(&p, 1, ms);
    }

    void pump(int ms) {
        unsigned char chunk[65536];
        const int r = mbedtls_ssl_read(&ssl_, chunk, sizeof chunk);
        if (r > 0) buffer_.append(reinterpret_cast<char*>(chunk), size_t(r));
        else if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) wait(POLLIN, ms);
        else closed_ = true;
    }

    mbedtls_net_context net_;
    mbedtls_ssl_context ssl_;
    mbedtls_ssl_config conf_;
    std::string buffer_;
    bool closed_ = false;
};

// Inbox entries taken until pred holds for one of them (which is returned in
// found); every entry taken is appended to seen.
inline bool wait_for_message(const std::function<bool(const SessionMessage&)>& pred, std::vector<SessionMessage>& seen,
                             double seconds = 5.0, SessionMessage* found = nullptr) {
    const auto started = Clock::now();
    while (seconds_since(started) < seconds) {
        SessionMessage m;
        while (poll_session_message(m)) {
            seen.push_back(m);
            if (pred(m)) {
                if (found) *found = m;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline bool is_type(const SessionMessage& m, const std::string& type) {
    return m.text.find("\"t\":\"" + type + "\"") != std::string::npos;
}

// A listening socket on 127.0.0.1:port for a test that plays the host.
inline int listen_on(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The next text frame of message type `type` that the peer gets while this
// process's session step runs, for at most `seconds`; null when none came.
inline nlohmann::json next_message_of_type(TlsTestPeer& peer, const std::string& type, double seconds) {
    const auto started = Clock::now();
    Frame f;
    while (seconds_since(started) < seconds) {
        update_session(0, 0);
        if (peer.read_frame(f, 0.02) && f.kind == 1) {
            nlohmann::json m = nlohmann::json::parse(f.payload, nullptr, false);
            if (m.is_object() && m.value("t", "") == type) return m;
        }
    }
    return nullptr;
}

// The session records as a test host "Hal" with the code "ABCD" starts
// from, listening on loopback only.
inline void reset_test_host_records() {
    session_role = SessionRecord{};
    session_role.participant_name = "Hal";
    std::string("ABCD").copy(session_role.code, 7);
    collab_session = CollabSession{};
    session_locks = SessionLocks{};
    set_session_bind_address("127.0.0.1");
}

}  // namespace session_test
