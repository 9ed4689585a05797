// The share server under load: 8 curl clients on 127.0.0.1 fetch a 200 MB
// page at once, against nginx serving the same file over TLS with the same
// certificate in the same run, its connections at once as ours are (one
// worker process a client, at most one a usable core); and the server's
// peak memory while it streams, which stays flat (64 KiB pieces per
// connection).
//   lan_share_bench [MB] [nginx]   (default 200 and /usr/sbin/nginx; needs
//                                   root for its own network)
// bench/lan_share_bench.sh fetches Debian's nginx into a scratch folder when
// none is installed, so no web server is installed or started on the
// machine. Prints MB/s of both and their ratio; the target is at least 0.7x.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/own_network.h"
#include "web/share_registry.h"
#include "web/share_server.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& folder = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Seconds for 8 curl clients fetching url at once; -1 when one failed.
double fetch_all(const std::string& url, size_t bytes) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> clients;
    for (int i = 0; i < 8; ++i)
        clients.push_back(spawn({"/usr/bin/curl", "-k", "-s", "-f", "-o", "/dev/null", "--max-time", "600", url}));
    bool ok = true;
    for (pid_t p : clients) {
        int status = 0;
        ok = ok && p > 0 && ::waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    (void)bytes;
    return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

bool wait_for_port(int port) {
    for (int i = 0; i < 100; ++i) {
        const pid_t p = spawn({"/usr/bin/curl", "-k", "-s", "-o", "/dev/null", "--max-time", "1",
                               "https://127.0.0.1:" + std::to_string(port) + "/"});
        int status = 0;
        ::waitpid(p, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// One nginx worker a client, as the share server gives each connection a
// thread of its own, but no more workers than this process may use cores.
int peer_workers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, std::min(8, usable));
}

// nginx's whole configuration for serving `www` over TLS on 127.0.0.1:port,
// with every path it writes inside `dir`. As root, its workers run as
// nobody, which is why `www` is a folder they may read.
std::string peer_config(const fs::path& dir, const fs::path& www, const fs::path& cert, const fs::path& key, int port,
                        int workers) {
    const std::string d = dir.string();
    std::string c;
    c += "daemon off;\nworker_processes " + std::to_string(workers) + ";\n";
    if (::geteuid() == 0) c += "user nobody nogroup;\n";
    c += "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log error;\n";
    c += "events { worker_connections 64; }\n";
    c += "http {\n  access_log off;\n  default_type text/html;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += "  " + std::string(t) + "_temp_path " + d + "/" + t + "_temp;\n";
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n";
    c += "    ssl_certificate " + cert.string() + ";\n    ssl_certificate_key " + key.string() + ";\n";
    c += "    root " + www.string() + ";\n  }\n}\n";
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("lan share");
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::string nginx = argc > 2 ? argv[2] : "/usr/sbin/nginx";
    if (::access(nginx.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no nginx at %s: bench/lan_share_bench.sh fetches one, or name it after the size\n",
                     nginx.c_str());
        return 2;
    }
    if (!enter_own_network()) {
        std::fprintf(stderr, "lan_share_bench needs its own network namespace: run it as root\n");
        return 2;
    }
    char pattern[] = "/tmp/lan-share-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    const fs::path data = pattern;
    setenv("LOCALAPPDATA", pattern, 1);

    std::string error;
    set_share_bind_address("127.0.0.1");
    if (!start_share_server(error)) {
        std::fprintf(stderr, "the share server did not start: %s\n", error.c_str());
        return 1;
    }
    const fs::path page = fs::path(shares_dir()) / "K7QD.html";
    {
        std::ofstream out(page, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (size_t i = 0; i < mb; ++i) out.write(block.data(), std::streamsize(block.size()));
    }
    register_share("K7QD", page.string(), "bench", new_share_token());
    const size_t bytes = fs::file_size(page);
    const double total_mb = 8.0 * double(bytes) / 1e6;

    const long rss_before = status_kib("VmRSS:");
    const double ours = fetch_all("https://127.0.0.1/K7QD", bytes);
    const long peak = status_kib("VmHWM:");
    stop_share_server();

    const fs::path lan = data / "KORVAN" / "lan";
    char peer_pattern[] = "/tmp/lan-share-bench-peer-XXXXXX";
    const bool made = ::mkdtemp(peer_pattern) != nullptr;
    std::error_code ec = made ? std::error_code() : std::make_error_code(std::errc::io_error);
    const fs::path peer = peer_pattern;
    const fs::path www = peer / "www";
    const int workers = peer_workers();
    double theirs = -1.0;
    if (!ec) fs::create_directory(www, ec);
    if (!ec) fs::permissions(peer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    if (!ec) fs::copy_file(page, www / "K7QD.html", ec);
    if (!ec) fs::permissions(www / "K7QD.html", fs::perms::others_read, fs::perm_options::add, ec);
    if (!ec) {
        std::ofstream(peer / "nginx.conf") << peer_config(peer, www, lan / "cert.pem", lan / "key.pem", 4433, workers);
        const pid_t reference = spawn({nginx, "-p", peer.string(), "-e", (peer / "error.log").string(), "-c",
                                       (peer / "nginx.conf").string()});
        if (reference > 0 && wait_for_port(4433)) theirs = fetch_all("https://127.0.0.1:4433/K7QD.html", bytes);
        if (reference > 0) {
            ::kill(reference, SIGTERM);
            ::waitpid(reference, nullptr, 0);
        }
        if (theirs < 0) {
            std::ifstream log(peer / "error.log");
            std::string line;
            while (std::getline(log, line)) std::fprintf(stderr, "nginx: %s\n", line.c_str());
        }
    }
    if (made) fs::remove_all(peer, ec);
    stop_all_shares();
    fs::remove_all(data);

    if (ours < 0 || theirs < 0) {
        std::fprintf(stderr, "a client failed (ours %.2f s, nginx %.2f s)\n", ours, theirs);
        return 1;
    }
    std::printf("8 clients x %.0f MB at once: share server %.1f MB/s (%.2f s), nginx with TLS, %d workers, %.1f MB/s "
                "(%.2f s), ratio %.2f (target >= 0.7)\n",
                double(bytes) / 1e6, total_mb / ours, ours, workers, total_mb / theirs, theirs, theirs / ours);
    std::printf("memory: resident %ld KiB before the fetch, peak %ld KiB (%+ld KiB)\n", rss_before, peak,
                peak - rss_before);
    return 0;
}
