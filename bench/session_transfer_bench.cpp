// A scene asset from host to guest: one file (default 500 MB) sent by the
// session transport over loopback, the host in this process and the guest in
// a forked one, against a plain Mbed TLS stream of the same bytes between
// two sockets (read from the same file, written to a file on the other side)
// in the same run and the same network namespace.
//   session_transfer_bench [MB]   (needs root for its own network)
// Prints MB/s of both and their ratio; the target is at least 0.7x.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include "bench/best_of.h"
#include "collab/collab.h"
#include "collab/session_net.h"
#include "tests/support/own_network.h"
#include "web/lan_tls.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;

namespace {

// Compares two ways of moving one random file over loopback TLS, each with a forked child as
// receiver. main enters its own network namespace, writes the asset to a temporary folder and
// times three runs of plain_stream and then of session_transfer. Each run returns negative unless
// the child exits with 0 and the received file has the full size. The parent sends in both cases,
// and the clock runs until the child has ended, so the receiver's file writes count too.
constexpr int kPlainPort = 47810;
constexpr size_t kChunk = 262144;

// Repeats one random 1 MiB block and cuts the last write to fit: 500,000,000 bytes are 476 whole
// blocks and 877,824 bytes more.
void write_asset(const fs::path& path, size_t bytes) {
    std::mt19937_64 random(7);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = char(random());
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
}

// WANT_READ and WANT_WRITE mean the handshake is unfinished, so it is called again; any other
// non-zero result ends it.
bool handshake(mbedtls_ssl_context& ssl) {
    int r;
    while ((r = mbedtls_ssl_handshake(&ssl)) != 0)
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
    return true;
}

// The plain stream's receiving side (a forked process): every byte to dest.
int plain_receiver(const std::string& dest, size_t bytes) {
    mbedtls_net_context net;
    mbedtls_net_init(&net);
    // Up to 500 tries with 10 ms pauses, about 5 s. If none connects, the handshake below fails on
    // the unconnected socket and the child returns 1.
    for (int i = 0; i < 500; ++i) {
        if (mbedtls_net_connect(&net, "127.0.0.1", std::to_string(kPlainPort).c_str(), MBEDTLS_NET_PROTO_TCP) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_rng(&conf, tls_random, nullptr);
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_setup(&ssl, &conf);
    mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
    if (!handshake(ssl)) return 1;
    std::ofstream out(dest, std::ios::binary);
    std::string buffer(65536, '\0');
    size_t got = 0;
    while (got < bytes) {
        // A read may return less than the buffer holds, so only r bytes are written and counted.
        const int r = mbedtls_ssl_read(&ssl, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
        if (r <= 0) return 1;
        out.write(buffer.data(), r);
        got += size_t(r);
    }
    // Closing first flushes the stream, so a failed last write still shows in fail().
    out.close();
    return out.fail() ? 1 : 0;
}

// Seconds for the plain stream of the file; negative on failure.
double plain_stream(const fs::path& asset, const fs::path& dest, size_t bytes) {
    std::string error;
    const mbedtls_ssl_config* server = tls_server_config(error);
    mbedtls_net_context listener, client;
    mbedtls_net_init(&listener);
    mbedtls_net_init(&client);
    // Bound before the fork, so the child's first connect already finds a listening port.
    if (mbedtls_net_bind(&listener, "127.0.0.1", std::to_string(kPlainPort).c_str(), MBEDTLS_NET_PROTO_TCP) != 0)
        return -1.0;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // _exit ends the child without running the parent's exit handlers or flushing its copied stdio
    // buffers.
    if (child == 0) ::_exit(plain_receiver(dest.string(), bytes));
    bool ok = mbedtls_net_accept(&listener, &client, nullptr, 0, nullptr) == 0;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_init(&ssl);
    ok = ok && mbedtls_ssl_setup(&ssl, server) == 0;
    mbedtls_ssl_set_bio(&ssl, &client, mbedtls_net_send, mbedtls_net_recv, nullptr);
    ok = ok && handshake(ssl);
    std::ifstream in(asset, std::ios::binary);
    std::string chunk(kChunk, '\0');
    while (ok && in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        // The last read comes up short and ends the outer loop, but its gcount bytes are still
        // sent: 500,000,000 bytes make 1,907 full chunks and one of 91,392.
        size_t n = size_t(in.gcount()), at = 0;
        while (ok && at < n) {
            // A TLS record carries at most 16,384 bytes, so a full chunk takes at least 16 writes.
            // On WANT_WRITE, at stays put and the same bytes are offered again, as Mbed TLS
            // requires.
            const int r = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(chunk.data()) + at, n - at);
            if (r > 0) at += size_t(r);
            else ok = r == MBEDTLS_ERR_SSL_WANT_WRITE;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mbedtls_ssl_close_notify(&ssl);
    mbedtls_ssl_free(&ssl);
    mbedtls_net_free(&client);
    mbedtls_net_free(&listener);
    // The child's exit status is tested first: 0 means it wrote the file, so file_size has
    // something to measure.
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::file_size(dest) == bytes;
    return ok ? seconds : -1.0;
}

// The session guest (a forked process): joins, takes file 0 into dest.
int session_guest(const std::string& dest) {
    expect_download(0, dest);
    std::string error;
    bool joined = false;
    // The host starts its server only after forking this process, so early attempts may be
    // refused.
    for (int i = 0; i < 500 && !joined; ++i) {
        joined = connect_to_session_host("127.0.0.1", kSessionFirstPort, error);
        if (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!joined) return 1;
    expect_download(0, dest);
    // Polls until the transfer ends: fileDone gives exit code 0, fileFail or a leave message 1.
    // The parent learns the outcome from that code alone.
    for (;;) {
        SessionMessage m;
        while (poll_session_message(m)) {
            if (m.text.find("\"fileDone\"") != std::string::npos) {
                stop_session_net();
                return 0;
            }
            if (m.text.find("\"fileFail\"") != std::string::npos || m.text.find("\"_leave\"") != std::string::npos)
                return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Seconds for the session transfer of the file; negative on failure.
double session_transfer(const fs::path& asset, const fs::path& dest, size_t bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    // Forked before the server starts, so the child inherits none of its sockets or state.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(session_guest(dest.string()));
    std::string error;
    if (!start_session_server("{}", error)) {
        std::fprintf(stderr, "hosting failed: %s\n", error.c_str());
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1.0;
    }
    bool sent = false;
    int status = 0;
    // WNOHANG returns 0 while the guest runs, so the host can serve messages between checks.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        SessionMessage m;
        while (poll_session_message(m))
            if (!sent && m.text.find("\"_join\"") != std::string::npos) {
                admit_peer(m.conn_id);
                // File number 0 must match the one the guest passes to expect_download; sent keeps
                // a second join message from starting another transfer.
                send_file_to_peer(m.conn_id, 0, asset.string());
                sent = true;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop_session_net();
    SessionMessage m;
    // Empties the queue, so that a join message left from this run is not taken for the next run's
    // guest.
    while (poll_session_message(m)) {
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(dest) && fs::file_size(dest) == bytes;
    return ok ? seconds : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("session transfer");
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    // Decimal megabytes, matching the division by 1e6 in the rates below.
    const size_t bytes = mb * 1000 * 1000;
    if (!enter_own_network()) {
        std::fprintf(stderr, "session_transfer_bench needs its own network namespace: run it as root\n");
        return 2;
    }
    char pattern[] = "/tmp/session-transfer-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    const fs::path folder = pattern;
    // The forked guests inherit this setting, and whatever is stored under it goes when the folder
    // is removed at the end.
    setenv("LOCALAPPDATA", pattern, 1);
    set_session_bind_address("127.0.0.1");
    std::string error;
    if (!tls_server_config(error)) {
        std::fprintf(stderr, "TLS set-up failed: %s\n", error.c_str());
        return 1;
    }
    const fs::path asset = folder / "asset.bin", dest = folder / "received" / "asset.bin";
    write_asset(asset, bytes);
    fs::create_directories(dest.parent_path());

    bool failed = false;
    // Removing dest keeps an earlier run's file from passing the size check. Once failed is set,
    // || skips the remaining transfers, so the times mean nothing and failed must be tested before
    // they are used.
    const double plain = best_of(3, [&] {
        fs::remove(dest);
        failed = failed || plain_stream(asset, dest, bytes) < 0;
    });
    const double session = best_of(3, [&] {
        fs::remove(dest);
        failed = failed || session_transfer(asset, dest, bytes) < 0;
    });
    fs::remove_all(folder);
    if (failed) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }
    // For 500 MB, 0.5 s plain and 0.625 s by session give 1000 and 800 MB/s, a ratio of 0.80x.
    const double plain_rate = double(bytes) / 1e6 / plain, session_rate = double(bytes) / 1e6 / session;
    std::printf("asset of %zu MB, best of 3 runs each\n", mb);
    std::printf("plain Mbed TLS stream:     %8.1f MB/s (%.2f s)\n", plain_rate, plain);
    std::printf("session transport:         %8.1f MB/s (%.2f s)\n", session_rate, session);
    std::printf("ratio: %.2fx (target at least 0.7x)\n", session_rate / plain_rate);
    return 0;
}
